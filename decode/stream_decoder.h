#pragma once
// One FAAD2 decoder kept open over a whole stream and fed one ADTS frame at a time, for the
// tool. Opened and primed as DecodeFrames does it (OpenConfiguredDecoder; the first frame
// decoded again when the fresh decoder gives nothing for it). Fed the frames of a stream in
// order, it gives what one DecodeFrames run over the concatenated frames gives, frame by
// frame, with memory for one frame only, except that a frame the decoder refuses is skipped
// where DecodeFrames ends its run (kToolRefusedFrame, see decode/decoder_setup.h).
#include <cstdint>
#include <span>

class StreamDecoder {
public:
    StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    ~StreamDecoder();

    // Decodes one frame. Returns its interleaved samples, valid until the next call;
    // empty when the decoder refused the frame (counted in refusedFrames()).
    std::span<const int16_t> decode(std::span<const uint8_t> frame);

    int64_t refusedFrames() const { return refused_; }
    // Of the last frame that decoded.
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t channels() const { return channels_; }
    // Whether the last frame that decoded carried spectral band replication data.
    bool sbr() const { return sbr_; }

private:
    void open();

    void* decoder_ = nullptr;  // NeAACDecHandle
    bool initialised_ = false;
    bool decodedAny_ = false;
    int64_t refused_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t channels_ = 0;
    bool sbr_ = false;
};
