#pragma once
// What the commands share: the reader's warnings, the input/output check, times in text.
#include <filesystem>
#include <ostream>
#include <string>

#include "cli/audio_reader.h"

// Prints the reader's warnings to `log`, one line each.
void PrintWarnings(const AudioReader& reader, std::ostream& log);

// Throws UsageError when `output` names the same file as `input`.
void CheckDistinct(const std::filesystem::path& input, const std::filesystem::path& output);

// "12.35 s": `seconds` with `decimals` places.
std::string Seconds(double seconds, int decimals = 2);
