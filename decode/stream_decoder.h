// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One FAAD2 decoder kept open over a run of a stream and fed one ADTS frame at a time, for
// the tool. Each run starts as the filter starts one (StartRun: a fresh decoder primed with a
// silent frame), so that fed the frames of a run in order it gives what the filter's run
// gives, frame by frame, with memory for one frame only. A frame the decoder refuses ends the
// run: the next frame starts a new one, as in the filter.
#include <cstdint>
#include <span>
#include <string>

// Why the decoder refused a frame: FAAD2's error number as FAAD2 reported it, or the step
// that failed before FAAD2 could say.
struct DecoderRefusal {
    enum class Cause : uint8_t {
        None,
        EmptyFrame,        // no bytes, or more than the decoder takes at once
        CannotInitialise,  // FAAD2 could not start a decoder on the frame's configuration
        DecodeError,       // FAAD2 reported `faadError`
        NoSamples,         // FAAD2 reported no error and gave no samples
    };
    Cause cause = Cause::None;
    uint8_t faadError = 0;
};

// The refusal in words for the user: FAAD2's own message for a decode error (its number
// when FAAD2 has no message for it).
std::string DecoderRefusalText(const DecoderRefusal& refusal);

class StreamDecoder {
public:
    StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    ~StreamDecoder();

    // Decodes one frame. Returns its interleaved samples, valid until the next call;
    // empty when the decoder refused the frame (counted in refusedFrames()).
    std::span<const int16_t> decode(std::span<const uint8_t> frame);
    // Starts a new run at the next frame (a block that does not continue the run).
    void restart();
    // Whether the current run has given a decoded frame: until it has, every frame continues it.
    bool runHasOutput() const { return runHasOutput_; }

    int64_t refusedFrames() const { return refused_; }
    // Why the last refused frame was refused; Cause::None until a frame is.
    const DecoderRefusal& lastRefusal() const { return lastRefusal_; }
    // Of the last frame that decoded.
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t channels() const { return channels_; }
    // Whether the last frame that decoded carried spectral band replication data.
    bool sbr() const { return sbr_; }

private:
    void open();
    std::span<const int16_t> refuse(DecoderRefusal refusal);

    void* decoder_ = nullptr;  // NeAACDecHandle
    bool initialised_ = false;
    bool primed_ = false;
    bool runHasOutput_ = false;
    int64_t refused_ = 0;
    DecoderRefusal lastRefusal_;
    uint32_t sampleRate_ = 0;
    uint32_t channels_ = 0;
    bool sbr_ = false;
};
