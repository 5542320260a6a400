// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the commands share: the reader's warnings, the input/output check, times in text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "cli/audio_reader.h"

// The input's length when its header can be trusted (not a stream from a pipe).
std::optional<int64_t> KnownLength(const AudioFormat& format);

// Prints the reader's warnings not printed before to `log`, one line each (call again
// after reading: a container's come while it is read).
void PrintWarnings(AudioReader& reader, std::ostream& log);

// Throws UsageError when `output` names the same file as `input`.
void CheckDistinct(const std::filesystem::path& input, const std::filesystem::path& output);

// "12.35 s": `seconds` with `decimals` places.
std::string Seconds(double seconds, int decimals = 2);
// "sample frame 17760 (0.370 s)" at `rate`.
std::string SampleFrameAt(int64_t sampleFrames, int32_t rate);
