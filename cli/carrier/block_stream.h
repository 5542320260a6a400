// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Walks a carrier of any length block by block with the filter's own walk (stream/block_walk.h),
// holding only a sliding window of the audio.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/io/audio_reader.h"
#include "stream/block_format.h"
#include "stream/block_walk.h"
#include "stream/carrier_mode.h"

struct FoundBlock {
    int64_t position;  // in 16-bit samples from the start of the audio (two per sample frame)
    CarrierMode mode;  // the block's own
    BlockReading reading;
    std::span<const uint8_t> frame;  // the frame of a valid block, until the next call
    int64_t extent;                  // the samples its bytes take (FoundBlockSamples)
    int64_t evidentExtent;           // as far as they evidently reach (EvidentBlockSamples)
    int64_t clipEnd;                 // a valid block's decoded frame is laid up to here (CarrierPaddingEnd)

    // A valid block with a frame: one that is decoded and extracted.
    bool valid() const { return reading.refusal == BlockAccepted && reading.frameBytes > 0; }
    bool endsStream() const { return EndsStream(reading); }
};

// The refusals the tool lists, in the order it lists them. The frame buffer holds the
// largest frame, so RefusedNoRoom never comes.
inline constexpr BlockRefusal kListedRefusals[] = {RefusedSize, RefusedEndMarker, RefusedChecksum, RefusedCutOff};

// A refusal's name as a JSON key: "end_marker".
std::string RefusalKey(BlockRefusal refusal);

// The blocks found, by what the reader made of them.
struct BlockCounts {
    int64_t found = 0;
    int64_t valid = 0;
    int64_t endOfStream = 0;                // valid blocks with an empty frame
    int64_t refused[kBlockRefusalKinds] = {};  // by BlockRefusal; [BlockAccepted] unused

    void add(const BlockReading& reading);
    int64_t refusedTotal() const;
    // "size 0, end marker 1, checksum 2, cut off 0"
    std::string refusedText() const;
};

class BlockStream {
public:
    explicit BlockStream(AudioReader& reader);

    // The next signature and what the reader made of its block; nullopt at the end of the
    // audio. Blocks after an end-of-stream block are found as any others. The window holds
    // kLongestDecodedFrameSamples after every block found, so its evident extent and its
    // clip's end are those the filter finds.
    std::optional<FoundBlock> next();

    // Hands every stretch of the audio to `watch`, in order and each sample once, as soon
    // as no block can start in it any more (the walk has passed it and every block before
    // has been returned); finishAudio() hands over the rest.
    using AudioWatch = std::function<void(int64_t first, std::span<const int16_t> samples)>;
    void watchAudio(AudioWatch watch) { watch_ = std::move(watch); }
    // After the last next(): the audio still held (all of it once the walk reached the end).
    void finishAudio();

    // Sample frames taken from the reader so far (for progress).
    int64_t framesRead() const { return reader_.framesRead(); }

private:
    void fill(int64_t wantedEnd);
    int64_t windowEnd() const { return windowBase_ + static_cast<int64_t>(window_.size()); }

    AudioReader& reader_;
    std::vector<int16_t> window_;  // samples [windowBase_, windowEnd())
    int64_t windowBase_ = 0;
    int64_t audioEnd_ = -1;  // samples in the audio, once the reader is exhausted
    BlockWalk walk_ = StartBlockWalk();
    AudioWatch watch_;
    std::array<uint8_t, kMaxFrameBytes + 1> frame_{};
};
