// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Text the tool shows: file names made safe to print, counted nouns, times.
#include <cstdint>
#include <string>
#include <string_view>

// A file name as messages, summaries and reports show it: valid UTF-8 stays as it is,
// while control characters (which could drive the terminal) and bytes that are not
// UTF-8 are written as \xNN. The result is always valid, printable UTF-8; an already
// shown name passes unchanged.
std::string DisplayName(std::string_view name);

// "1 block", "2 blocks": `count` followed by `noun`, with an "s" unless it is one.
std::string Counted(int64_t count, std::string_view noun);

// "12.35 s": `seconds` with `decimals` places.
std::string Seconds(double seconds, int decimals = 2);
// "sample frame 17760 (0.370 s)" at `rate`.
std::string SampleFrameAt(int64_t sampleFrames, int32_t rate);
