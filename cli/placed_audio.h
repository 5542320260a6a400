#pragma once
// Decoded audio laid at positions in an output of a known length, written as it goes.
#include <cstdint>
#include <span>
#include <vector>

#include "cli/audio_writer.h"

// Writes `total` samples (16-bit, interleaved stereo) of which pieces are placed at
// rising positions; a later piece wins where two overlap and everything else is
// silence. Only the stretch from the latest piece on is held.
class PlacedAudio {
public:
    PlacedAudio(AudioWriter& writer, int64_t total) : writer_(writer), total_(total) {}

    // Places `samples` from sample `at` on; `at` must not fall below an earlier piece's.
    // What lies past `total` is dropped.
    void place(int64_t at, std::span<const int16_t> samples);
    // Writes what is held and the silence up to `total`.
    // Ends the audio at `end` samples (the length actually read) or at the total.
    void finish(int64_t end);

private:
    void flushBefore(int64_t at);

    AudioWriter& writer_;
    int64_t total_;
    int64_t base_ = 0;
    std::vector<int16_t> held_;
};
