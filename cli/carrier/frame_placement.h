// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where wrap lays each frame of a stream on the edit's timeline, so that the filter plays
// it where a player of the source would. The timeline starts at the source's first video
// frame; frame k's decoded sample 0 goes to P + k * (samples per decoded frame), P being
// where the container's time stamps put frame 0. Frames before the timeline's start are
// dropped; a jump in the time stamps starts a new run at its own place.
#include <cstdint>
#include <optional>

#include "cli/io/media_time.h"

// round((a - b) x rate) in samples, exact (halves away from zero); nothing when the
// values are out of range or a time base is not positive.
std::optional<int64_t> SampleOffset(const MediaTime& a, const MediaTime& b, int64_t rate);

class FramePlacer {
public:
    // `firstPosition`: where frame 0 goes (sample frames from the timeline's start, maybe
    // negative); `frameSamples`: sample frames per decoded frame.
    FramePlacer(int64_t firstPosition, int64_t frameSamples);

    struct Decision {
        std::optional<int64_t> position;  // none: dropped, before the timeline's start
        int64_t jump = 0;                 // where the time stamp left the grid: its distance from it
        enum Kind { OnGrid, Gap, Backwards } kind = OnGrid;
    };
    // The next frame, with where its own time stamp puts it when it has one.
    Decision next(std::optional<int64_t> stampedPosition);

    int64_t dropped() const { return dropped_; }
    int64_t kept() const { return kept_; }
    std::optional<int64_t> firstKept() const { return firstKept_; }
    int64_t gaps() const { return gaps_; }
    int64_t backwardJumps() const { return backwards_; }

private:
    int64_t frameSamples_;
    int64_t grid_;  // where the next frame goes on the grid
    int64_t dropped_ = 0;
    int64_t kept_ = 0;
    std::optional<int64_t> firstKept_;
    int64_t gaps_ = 0;
    int64_t backwards_ = 0;
};
