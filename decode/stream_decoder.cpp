// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode/stream_decoder.h"

#include <climits>

namespace {

int32_t Bytes(std::span<const uint8_t> frame)
{
    return frame.size() > INT32_MAX ? 0 : static_cast<int32_t>(frame.size());
}

}  // namespace

std::span<const int16_t> StreamDecoder::take(const DecodedFrame& decoded)
{
    if (decoded.outcome == FrameRefused) ++refused_;
    if (decoded.outcome != FrameDecoded) return {};
    sampleRate_ = decoded.sampleRate;
    channels_ = decoded.channels;
    sbr_ = decoded.sbr;
    return {decoded.samples, static_cast<size_t>(decoded.count)};
}

std::span<const int16_t> StreamDecoder::decodeAt(int64_t position, std::span<const uint8_t> frame)
{
    return take(DecodeAt(&run_, position, frame.data(), Bytes(frame)));
}

std::span<const int16_t> StreamDecoder::decode(std::span<const uint8_t> frame)
{
    return take(DecodeInRun(&run_, frame.data(), Bytes(frame)));
}
