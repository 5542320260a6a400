// SPDX-License-Identifier: GPL-2.0-or-later
// ExtractDecode1QEB on arbitrary input in both modes. With the wrap flag the payload is
// laid as a block with valid checksums (its size field set to its length), so that the
// decoder is fed hostile frames; without it the input is taken as it comes. The input
// is an exact-size heap copy of `count` samples. Properties: the result is 0 or a sample
// count that fits the largest decoded frame, of one decoded frame at most; nothing past
// it is written; and an input that cannot hold a block gives 0.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "decode/faad_api.h"
#include "plugin/extract_decode.h"
#include "stream/adts_header.h"
#include "stream/block_format.h"
#include "stream/block_writer.h"

// The decoder's frame calls are counted on the way through (linked with
// --wrap=NeAACDecDecode): one block must give at most one decoded frame, whatever its
// frame holds, since the caller has room for one.
extern "C" void* __real_NeAACDecDecode(NeAACDecHandle, NeAACDecFrameInfo*, unsigned char*, unsigned long);
static int decodedFrames = 0;
extern "C" void* __wrap_NeAACDecDecode(NeAACDecHandle decoder, NeAACDecFrameInfo* info, unsigned char* data,
                                       unsigned long size)
{
    void* samples = __real_NeAACDecDecode(decoder, info, data, size);
    if (info->error == 0 && info->samples > 0) ++decodedFrames;
    return samples;
}

namespace {
// The largest frame the decoder can deliver: 2048 samples (SBR) for each of its 64
// channels at most.
constexpr size_t kLargestDecodedFrame = 2048 * 64;
constexpr int16_t kUntouched = 0x5A5A;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const uint32_t narrowArg = in.u32();
    const uint8_t flags = in.u8();
    const uint16_t countTrim = in.u16();
    const uint16_t tail = in.u16();
    const bool narrow = (narrowArg & 0xFF) != 0;

    std::vector<int16_t> input;
    if (flags & kFlagRawFirst) {
        size_t payloadBytes = 0;
        const uint8_t* p = in.bytes(kMaxFrameBytes, &payloadBytes);
        std::vector<uint8_t> frame(p, p + payloadBytes);
        if (frame.size() < 6) frame.resize(6, 0);
        SetAdtsFrameLength(frame.data(), static_cast<int32_t>(frame.size()));
        const std::vector<uint8_t> block = MakeBlock(frame.data(), frame.size());
        const CarrierMode mode = narrow ? Narrow8 : Wide16;
        input.resize(CarrierSamplesFor(block.size(), mode) + tail, 0);
        LayStreamBytes(block.data(), block.size(), mode, input.data());
    } else {
        const size_t samples = std::min<size_t>(in.restSize(), 1 << 20) / 2;
        input.resize(samples);
        for (size_t i = 0; i < samples; ++i)
            input[i] = static_cast<int16_t>(in.rest()[2 * i] | (in.rest()[2 * i + 1] << 8));
    }
    input.resize(input.size() - std::min<size_t>(countTrim, input.size()));
    const int32_t count = static_cast<int32_t>(input.size());
    // An exact-size copy: the vector's spare capacity would hide an over-read.
    std::vector<int16_t> exact(input.begin(), input.end());

    static const std::vector<int16_t> untouched(kLargestDecodedFrame, kUntouched);
    static std::vector<int16_t> out = untouched;
    decodedFrames = 0;
    const int32_t result = ExtractDecode1QEB(exact.data(), count, out.data(), narrowArg);
    FUZZ_CHECK(decodedFrames <= 1);
    FUZZ_CHECK(result >= 0 && static_cast<size_t>(result) <= kLargestDecodedFrame);
    FUZZ_CHECK(std::equal(out.begin() + result, out.end(), untouched.begin() + result));
    std::copy_n(untouched.begin(), result, out.begin());
    if (count < (narrow ? 20 : 10)) FUZZ_CHECK(result == 0);
    return 0;
}
