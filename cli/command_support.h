// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the commands share: the reader's warnings and the input/output check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "cli/io/audio_reader.h"

// The input's length when its header can be trusted (not a stream from a pipe).
std::optional<int64_t> KnownLength(const AudioFormat& format);

// Prints the reader's warnings not printed before to `log`, one line each (call again
// after reading: a container's come while it is read).
void PrintWarnings(AudioReader& reader, std::ostream& log);

// Throws UsageError when `output` names the same file as `input`.
void CheckDistinct(const std::filesystem::path& input, const std::filesystem::path& output);
