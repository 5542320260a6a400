// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode/stream_decoder.h"

#include <climits>

#include "decode/faad_api.h"

namespace {

// The size is passed on as an int32_t; a span longer than INT32_MAX becomes 0 bytes, which
// DecodeInRun refuses as EmptyFrame instead of passing on a truncated length.
int32_t Bytes(std::span<const uint8_t> frame)
{
    return frame.size() > INT32_MAX ? 0 : static_cast<int32_t>(frame.size());
}

}  // namespace

std::span<const int16_t> StreamDecoder::take(const DecodedFrame& decoded)
{
    // A refusal is counted and remembered before the early return below, while a frame that only
    // primed its run leaves both the count and lastRefusal() as they were.
    if (decoded.outcome == FrameRefused) {
        ++refused_;
        lastRefusal_ = decoded.refusal;
    }
    if (decoded.outcome != FrameDecoded) return {};
    // The format fields change only on FrameDecoded, so after a refusal or a priming frame they
    // still describe the last frame that gave samples.
    sampleRate_ = decoded.sampleRate;
    channels_ = decoded.channels;
    sbr_ = decoded.sbr;
    // The span views the decoder's own output buffer; it is valid only until the run's next decode
    // or until the run is closed.
    return {decoded.samples, static_cast<size_t>(decoded.count)};
}

std::span<const int16_t> StreamDecoder::decodeAt(int64_t position, std::span<const uint8_t> frame)
{
    // Unlike decode(), this first applies the run rule, so a jump in position or a change of
    // configuration closes the open run and primes a new decoder.
    return take(DecodeAt(&run_, position, frame.data(), Bytes(frame)));
}

std::span<const int16_t> StreamDecoder::decode(std::span<const uint8_t> frame)
{
    return take(DecodeInRun(&run_, frame.data(), Bytes(frame)));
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
    // Reached only for a cause value outside the enumerators, since every named cause returns
    // inside the switch.
    return "unknown";
}
