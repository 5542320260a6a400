// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The carrier's audio for the host emulator, read as the host asks for it and held only
// from shortly before the frame being processed.
#include <cstdint>
#include <vector>

#include "cli/io/audio_reader.h"

class SlidingSource {
public:
    explicit SlidingSource(AudioReader& reader) : reader_(reader) {}

    // Copies `count` stereo sample frames from sample frame `first` on to `dst`; frames past
    // the audio's end, or already forgotten, come back as silence.
    void fetch(int64_t first, int32_t count, int16_t* dst);

    // Forgets the audio before sample frame `keepFrom` (in steps of a whole chunk).
    void forgetBefore(int64_t keepFrom);

    // Sample frames held now.
    int64_t held() const { return static_cast<int64_t>(samples_.size() / 2); }

private:
    static constexpr int64_t kChunkFrames = 1 << 15;

    AudioReader& reader_;
    std::vector<int16_t> samples_;
    int64_t base_ = 0;
};
