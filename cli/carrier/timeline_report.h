// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How extract and mux tell where the stream sits: the grid's origin (the samples the
// stream starts before the timeline) and the segments' timing errors, as text and JSON.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/carrier/timeline.h"

// "+5.2 ms": 16-bit samples at the carrier's rate, with the sign.
std::string SignedMilliseconds(int64_t samples, int32_t carrierRate);

// Sample frames the extracted stream starts before the timeline's first sample.
inline int64_t SkipSampleFrames(const TimelineFacts& t) { return -t.origin / 2; }

// {"first_block_offset_sample_frames", "skip_sample_frames", "choice"}
nlohmann::ordered_json GridJson(const TimelineFacts& t, bool best);
// {"count", "worst": {...}, "listed": [{"position_sample_frames", "blocks", "error"}...]}
nlohmann::ordered_json SegmentsJson(const TimelineFacts& t, int32_t carrierRate);

// "  grid: ...\n  segments: ...\n", for a stream with a grid; `skipUse` says what honours
// the skip (e.g. "brelk mux honours it").
std::string GridText(const TimelineFacts& t, int32_t carrierRate, bool best, const std::string& skipUse);
