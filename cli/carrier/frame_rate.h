// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Video frame rates for `brelk play`, and what the filter can do at one.
#include <cstdint>
#include <optional>
#include <string>

#include "host/host_emulator.h"

// "N", "N/D" or a decimal ("29.97", "12.5"), at most 1000 frames per second. The usual
// NTSC rates given as decimals (23.976, 29.97, 47.952, 59.94, 119.88) mean N×1000/1001.
// Throws UsageError otherwise.
FrameRate ParseFrameRate(const std::string& text);

// Whether the filter, at frames of `frameLength` sample frames, reads enough earlier
// audio (its lookback) to prime the decoder before the current frame, within its buffer.
bool FilterPrimesAt(int32_t frameLength);
// The lowest frame rate at which the filter primes at `sampleRate`, in frames per second.
double LowestPrimingFps(int32_t sampleRate);
// "7.8" (one decimal).
std::string FpsText(double fps);
