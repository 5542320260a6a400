// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode/stream_decoder.h"

#include <cstring>
#include <new>

#include "decode/faad_api.h"

#include "decode/decoder_setup.h"
#include "decode/run_decoder.h"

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

void StreamDecoder::restart()
{
    if (decoder_ != nullptr) NeAACDecClose(decoder_);
    decoder_ = nullptr;
    initialised_ = false;
    runHasOutput_ = false;
}

std::span<const int16_t> StreamDecoder::decode(std::span<const uint8_t> frame)
{
    if (decoder_ == nullptr) open();
    if (frame.empty() || frame.size() > INT32_MAX) return refuse({DecoderRefusal::Cause::EmptyFrame});
    // FAAD2 takes non-const input pointers but does not write through them.
    auto* data = const_cast<unsigned char*>(frame.data());
    const auto length = static_cast<unsigned long>(frame.size());
    if (!initialised_) {
        if (!StartRun(static_cast<NeAACDecHandle>(decoder_), frame.data(), static_cast<int32_t>(frame.size()),
                      &primed_))
            return refuse({DecoderRefusal::Cause::CannotInitialise});
        initialised_ = true;
    }
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* output = NeAACDecDecode(decoder_, &info, data, length);
    if (info.error == 0 && info.samples != 0 && output != nullptr) {
        runHasOutput_ = true;
        sampleRate_ = static_cast<uint32_t>(info.samplerate);
        channels_ = info.channels;
        sbr_ = info.sbr == SBR_UPSAMPLED || info.sbr == SBR_DOWNSAMPLED;
        return {static_cast<const int16_t*>(output), static_cast<size_t>(info.samples)};
    }
    // A run that could not be primed with a silent frame is primed by its first frame.
    if (info.error == 0 && !primed_ && !runHasOutput_) {
        primed_ = true;
        return {};
    }
    if (info.error != 0) return refuse({DecoderRefusal::Cause::DecodeError, info.error});
    return refuse({DecoderRefusal::Cause::NoSamples});
}

std::span<const int16_t> StreamDecoder::refuse(DecoderRefusal refusal)
{
    ++refused_;
    lastRefusal_ = refusal;
    restart();
    return {};
}

std::string DecoderRefusalText(const DecoderRefusal& refusal)
{
    switch (refusal.cause) {
    case DecoderRefusal::Cause::None:
        return "not refused";
    case DecoderRefusal::Cause::EmptyFrame:
        return "the frame is empty or too large for the decoder";
    case DecoderRefusal::Cause::CannotInitialise:
        return "FAAD2 cannot start a decoder on the frame's configuration";
    case DecoderRefusal::Cause::DecodeError: {
        // FAAD2 returns null for a number it has no message for.
        const char* message = NeAACDecGetErrorMessage(refusal.faadError);
        const std::string number = "FAAD2 error " + std::to_string(refusal.faadError);
        return message != nullptr ? number + ": " + message : number;
    }
    case DecoderRefusal::Cause::NoSamples:
        return "FAAD2 gave no samples for it";
    }
    return "unknown";
}
