// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Decoded audio laid at positions in an output of a known length, written as it goes.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cli/io/audio_writer.h"
#include "stream/edit_rules.h"

// Writes `total` samples (16-bit, interleaved stereo) of which pieces are placed at
// rising positions; a later piece wins where two overlap. Where no piece lies: silence, or,
// with `passHostAudio`, the host's own audio the pieces were decoded from by the filter's
// pass-through step (stream/edit_rules.h): silent within the bytes of every block found as
// far as they evidently reach, over the tail of a block cut at its head, and over the
// remnants of blocks cut at a discontinuity. The host's audio comes in once, in order, as the
// block walk lets go of it (BlockStream::watchAudio), so a stream from a pipe keeps it as a
// file does; only the stretch from a few blocks back on is held.
//
// The evidence reaches as far as the filter's at every frame rate: a stretch is written once
// the host's audio (and so every block found in it) reaches kTailGuardSamples past it, where
// an end marker may still guard it, and kGridReachSamples past that, where the two valid
// blocks after a cut tail give its slot's start (TailGuards).
class PlacedAudio {
public:
    PlacedAudio(AudioWriter& writer, int64_t total, bool passHostAudio = false)
        : writer_(writer), total_(total), passHostAudio_(passHostAudio)
    {
    }

    // Valid blocks after a cut tail are looked for this far past the end marker's guard.
    static constexpr int64_t kGridReachSamples = 2 * kLongestDecodedFrameSamples;

    // A found block's bytes, [first, end) as far as they evidently reach, and whether it is
    // valid; blocks come in rising order of `first`, each before any piece placed at or
    // after it and before the host's audio at `first`.
    void blockBytes(int64_t first, int64_t end, bool valid);
    // Places `samples` from sample `at` on; `at` must not fall below an earlier piece's.
    // What lies past `total` is dropped.
    void place(int64_t at, std::span<const int16_t> samples);
    // The host's samples from `first` on, following those given before; every block whose
    // bytes begin before their end, and every piece placed there, is given already.
    void hostAudio(int64_t first, std::span<const int16_t> samples);
    // Writes what is held and what follows up to `end` samples (the length actually read)
    // or `total`, whichever is less.
    void finish(int64_t end);

private:
    void flushBefore(int64_t at);
    void writeHostStretch(int64_t first, int64_t end);

    AudioWriter& writer_;
    int64_t total_;
    bool passHostAudio_;
    int64_t base_ = 0;
    std::vector<int16_t> held_;                          // pieces from base_ on
    std::vector<std::pair<int64_t, int64_t>> pieces_;    // where they lie, joined, from base_ on
    std::vector<std::pair<int64_t, int64_t>> blocks_;    // found blocks' bytes that may still matter
    std::vector<int64_t> validPositions_;                // valid blocks that may still give a grid
    std::vector<int16_t> hostHeld_;                      // the host's samples from hostBase_ on
    int64_t hostBase_ = 0;
};
