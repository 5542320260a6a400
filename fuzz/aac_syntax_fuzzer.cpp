// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder's deep paths through the module: ADTS frames written from the AAC syntax
// (aac_syntax.h) are wrapped as checksum-valid blocks and go through ExtractDecode1QEB
// (the first frame) and through ProcessAudio under a well-behaved host (every frame, laid
// one AAC frame apart in a carrier). Properties: ExtractDecode1QEB gives 0 or one decoded
// frame and writes nothing past it; ProcessAudio returns 1 and hands back the frame's
// length; the sanitizers watch the decoder itself.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "aac_syntax.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "host/host_emulator.h"
#include "plugin/extract_decode.h"
#include "stream/block_writer.h"

namespace {
constexpr size_t kLargestDecodedFrame = 2048 * 64;  // 2048 samples (SBR) for 64 channels at most
constexpr int16_t kUntouched = 0x5A5A;
constexpr int32_t kSampleRate = 48000;
constexpr size_t kBlockSpacing = 1024;  // sample frames
}  // namespace

// Input: u8 flags (bit 0 Narrow8, bit 1 skip ProcessAudio), u8 frame count (1..4), then the
// syntax choices of the stream and of each frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const uint8_t flags = in.u8();
    const size_t frameCount = 1 + in.u8() % 4;
    const CarrierMode mode = (flags & 1) != 0 ? Narrow8 : Wide16;
    const AdtsStreamShape shape = ChooseStreamShape(in);
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < frameCount; ++i) {
        const std::vector<uint8_t> frame = WriteAdtsFrame(shape, in);
        blocks.push_back(MakeBlock(frame.data(), frame.size()));
    }

    // The first block alone, in an exact-size copy.
    std::vector<int16_t> first(CarrierSamplesFor(blocks[0].size(), mode));
    LayStreamBytes(blocks[0].data(), blocks[0].size(), mode, first.data());
    static const std::vector<int16_t> untouched(kLargestDecodedFrame, kUntouched);
    static std::vector<int16_t> out = untouched;
    const int32_t result =
        ExtractDecode1QEB(first.data(), static_cast<int32_t>(first.size()), out.data(), IsNarrow(mode) ? 1 : 0);
    FUZZ_CHECK(result >= 0 && static_cast<size_t>(result) <= kLargestDecodedFrame);
    FUZZ_CHECK(std::equal(out.begin() + result, out.end(), untouched.begin() + result));
    std::copy_n(untouched.begin(), result, out.begin());
    if ((flags & 2) != 0) return 0;

    // Every block in a stereo carrier, one video frame at 10 fps holding them all.
    std::vector<int16_t> carrier(2 * kSampleRate / 10 * 2, 0);
    for (size_t i = 0; i < blocks.size(); ++i)
        LayStreamBytes(blocks[i].data(), blocks[i].size(), mode, carrier.data() + 2 * kBlockSpacing * i);
    HostEmulator host(carrier, kSampleRate, {10, 1});
    std::vector<int16_t> audio(carrier.begin(), carrier.begin() + 2 * host.frameLength(0));
    FUZZ_CHECK(host.processFrame(0, audio) == 1);
    FUZZ_CHECK(audio.size() == 2 * static_cast<size_t>(host.frameLength(0)));
    return 0;
}
