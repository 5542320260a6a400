#include "decode/stream_decoder.h"

#include <cstring>
#include <new>

#include "decode/decoder_setup.h"

static_assert(kToolRefusedFrame == RefusedFrameSkipped, "a stream decoder goes on after a refused frame");

StreamDecoder::StreamDecoder() { open(); }

void StreamDecoder::open()
{
    decoder_ = OpenConfiguredDecoder();
    if (decoder_ == nullptr) throw std::bad_alloc();
}

StreamDecoder::~StreamDecoder()
{
    if (decoder_ != nullptr) NeAACDecClose(decoder_);
}

std::span<const int16_t> StreamDecoder::decode(std::span<const uint8_t> frame)
{
    if (decoder_ == nullptr) open();
    if (frame.empty()) {
        ++refused_;
        return {};
    }
    // FAAD2 takes non-const input pointers but does not write through them.
    auto* data = const_cast<unsigned char*>(frame.data());
    const auto length = static_cast<unsigned long>(frame.size());
    if (!initialised_) {
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(decoder_, data, length, &rate, &channels) < 0) {
            ++refused_;
            return {};
        }
        initialised_ = true;
    }
    NeAACDecFrameInfo info;
    // An error refuses the frame; so do idle decodes beyond kMaxIdleDecodes.
    for (int32_t attempt = 0; attempt <= kMaxIdleDecodes; ++attempt) {
        std::memset(&info, 0, sizeof info);
        void* output = NeAACDecDecode(decoder_, &info, data, length);
        if (info.error != 0) break;
        if (info.samples != 0 && output != nullptr) {
            decodedAny_ = true;
            sampleRate_ = static_cast<uint32_t>(info.samplerate);
            channels_ = info.channels;
            sbr_ = info.sbr == SBR_UPSAMPLED || info.sbr == SBR_DOWNSAMPLED;
            return {static_cast<const int16_t*>(output), static_cast<size_t>(info.samples)};
        }
    }
    ++refused_;
    if (!decodedAny_) {
        // The decoder took its set-up from a frame it could not decode; start afresh on the next.
        NeAACDecClose(decoder_);
        decoder_ = nullptr;
        initialised_ = false;
        open();
    }
    return {};
}
