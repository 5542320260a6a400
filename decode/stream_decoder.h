// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The tool's run decoder: the filter's run rule and priming (decode/run_decoder.h) over a
// stream fed one ADTS frame at a time, so that fed the frames of a run in order it gives what
// the filter's run gives, frame by frame, with memory for one frame only.
#include <cstdint>
#include <span>
#include <string>

#include "decode/run_decoder.h"

// The refusal in words for the user: FAAD2's own message for a decode error (its number
// when FAAD2 has no message for it).
std::string DecoderRefusalText(const DecoderRefusal& refusal);

class StreamDecoder {
public:
    StreamDecoder() = default;
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    ~StreamDecoder() { EndRun(&run_); }

    // Decodes the frame of the valid block at `position` by the run rule (DecodeAt). Returns
    // its interleaved samples, valid until the next call; empty when the frame primed its run
    // or the decoder refused it (counted in refusedFrames()).
    std::span<const int16_t> decodeAt(int64_t position, std::span<const uint8_t> frame);
    // Decodes one frame in the open run, whatever its position.
    std::span<const int16_t> decode(std::span<const uint8_t> frame);
    // Ends the open run (an end-of-stream block): the next frame starts a new one.
    void endRun() { EndRun(&run_); }

    int64_t refusedFrames() const { return refused_; }
    // Why the last refused frame was refused; Cause::None until a frame is.
    const DecoderRefusal& lastRefusal() const { return lastRefusal_; }
    // Of the last frame that decoded.
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t channels() const { return channels_; }
    // Whether the last frame that decoded carried spectral band replication data.
    bool sbr() const { return sbr_; }

private:
    std::span<const int16_t> take(const DecodedFrame& decoded);

    RunState run_ = NoRun();
    int64_t refused_ = 0;
    DecoderRefusal lastRefusal_;
    uint32_t sampleRate_ = 0;
    uint32_t channels_ = 0;
    bool sbr_ = false;
};
