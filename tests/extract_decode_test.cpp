// SPDX-License-Identifier: GPL-2.0-or-later
// The one-block export: no search, both carrier modes, the Narrow8 conversion scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "decode/frame_decoder.h"
#include "plugin/extract_decode.h"
#include "stream/adts_header.h"
#include "stream/block_format.h"
#include "stream/block_writer.h"
#include "test_support.h"

namespace {

constexpr int16_t kSentinel = 0x5A5A;
constexpr int32_t kStereoFrame = 2048;

// Runs the export on an exact-size heap copy of `input` (reads past it are caught under
// ASan) with an output of one frame plus a guard zone that must stay untouched.
struct Extracted {
    int32_t result;
    Samples out;
};

Extracted Extract(const Samples& input, int32_t count, uint32_t narrow)
{
    std::unique_ptr<int16_t[]> copy(new int16_t[input.size() + 1]);
    std::memcpy(copy.get(), input.data(), input.size() * 2);
    Samples out(kStereoFrame + 64, kSentinel);
    const int32_t r = ExtractDecode1QEB(copy.get(), count, out.data(), narrow);
    for (size_t i = static_cast<size_t>(std::max(r, 0)); i < out.size(); ++i)
        if (out[i] != kSentinel) {
            ADD_FAILURE() << "written past the decoded samples at " << i;
            break;
        }
    return {r, out};
}

Extracted Extract(const Samples& input, uint32_t narrow)
{
    return Extract(input, static_cast<int32_t>(input.size()), narrow);
}

// A real frame padded with zero bytes to `size` and its length field set to match: the
// decoder stops at the frame's end element, so it decodes as the original frame does.
Bytes PaddedFrame(const Bytes& frame, int32_t size)
{
    Bytes padded = frame;
    padded.resize(static_cast<size_t>(size), 0);
    SetAdtsFrameLength(padded.data(), size);
    return padded;
}

class ExtractDecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frames = LoadAdtsFrames("tones48.aac");
        // A frame of even size, so that its trailer words sit on sample boundaries.
        size_t k = 12;
        while (frames[k].size() % 2 != 0) ++k;
        frame = frames[k];
        Samples linear(kStereoFrame, 0);
        ASSERT_EQ(DecodeFrames(frame.data(), static_cast<int32_t>(frame.size()), linear.data(), kStereoFrame),
                  kStereoFrame);
        expected = linear;
    }
    std::vector<Bytes> frames;
    Bytes frame;
    Samples expected;
};

}  // namespace

TEST_F(ExtractDecodeTest, Wide16AndEquivalentNarrow8GiveTheSamePcm)
{
    const Samples wide = BlockSamples(frame, Wide16);
    const Samples narrow = BlockSamples(frame, Narrow8);
    ASSERT_EQ(wide.size(), (frame.size() + 24 + 1) / 2);
    const Extracted w = Extract(wide, 0);
    const Extracted n = Extract(narrow, 1);
    ASSERT_EQ(w.result, kStereoFrame);
    ASSERT_EQ(n.result, kStereoFrame);
    EXPECT_EQ(0, std::memcmp(w.out.data(), expected.data(), kStereoFrame * 2));
    EXPECT_EQ(0, std::memcmp(n.out.data(), expected.data(), kStereoFrame * 2));

    // 8-bit unsigned PCM widened to 16 bits: the low bytes carry anything.
    Samples noisyLow = narrow;
    for (size_t i = 0; i < noisyLow.size(); ++i)
        noisyLow[i] = static_cast<int16_t>((noisyLow[i] & 0xFF00) | ((i * 29 + 3) & 0xFF));
    const Extracted nl = Extract(noisyLow, 0xFFFFFF01u);
    ASSERT_EQ(nl.result, kStereoFrame);
    EXPECT_EQ(0, std::memcmp(nl.out.data(), expected.data(), kStereoFrame * 2));
}

TEST_F(ExtractDecodeTest, SignatureIsNotComparedButThePositionIsFixed)
{
    for (CarrierMode mode : {Wide16, Narrow8}) {
        Samples zeroed = BlockSamples(frame, mode);
        std::fill_n(zeroed.begin(), IsNarrow(mode) ? 8 : 4, 0);
        const Extracted z = Extract(zeroed, mode);
        ASSERT_EQ(z.result, kStereoFrame) << int(mode);
        EXPECT_EQ(0, std::memcmp(z.out.data(), expected.data(), kStereoFrame * 2));

        Samples shifted(1, 0);
        const Samples block = BlockSamples(frame, mode);
        shifted.insert(shifted.end(), block.begin(), block.end());
        const Extracted s = Extract(shifted, mode);
        EXPECT_EQ(s.result, 0) << int(mode);
        EXPECT_EQ(s.out, Samples(s.out.size(), kSentinel));
    }
}

TEST_F(ExtractDecodeTest, RefusalsGiveZeroAndLeaveTheOutputAlone)
{
    const Samples wide = BlockSamples(frame, Wide16);
    const Samples narrow = BlockSamples(frame, Narrow8);
    Samples badXor = wide;
    badXor[(8 + frame.size() + 2) / 2] ^= 0x0100;  // trailer byte 3: XOR high byte
    Samples badSum = wide;
    badSum[(8 + frame.size()) / 2] ^= 0x0001;

    struct Case {
        const char* what;
        const Samples* input;
        int32_t count;
        uint32_t narrow;
    };
    const Case cases[] = {
        {"Wide16 count 9 (limit 18)", &wide, 9, 0},
        {"Narrow8 count 19 (limit 18)", &narrow, 19, 1},
        {"Wide16 one sample short", &wide, static_cast<int32_t>(wide.size()) - 1, 0},
        {"Narrow8 one sample short", &narrow, static_cast<int32_t>(narrow.size()) - 1, 1},
        {"count 0", &wide, 0, 0},
        {"negative count", &wide, -5, 0},
        {"bad XOR, good sum", &badXor, static_cast<int32_t>(badXor.size()), 0},
        {"bad sum", &badSum, static_cast<int32_t>(badSum.size()), 0},
        {"Narrow8 input read as Wide16 (narrow 0x100)", &narrow, static_cast<int32_t>(narrow.size()), 0x100},
        {"Wide16 input read as Narrow8", &wide, static_cast<int32_t>(wide.size()), 1},
    };
    for (const Case& c : cases) {
        const Extracted e = Extract(*c.input, c.count, c.narrow);
        EXPECT_EQ(e.result, 0) << c.what;
        EXPECT_EQ(e.out, Samples(e.out.size(), kSentinel)) << c.what;
    }

    // An empty-frame block is valid but decodes to nothing.
    const Samples empty = LayBlock(MakeBlock(nullptr, 0), Wide16);
    EXPECT_EQ(Extract(empty, 0).result, 0);

    // A null input or output is refused.
    Samples out(16, kSentinel);
    EXPECT_EQ(ExtractDecode1QEB(nullptr, 100, out.data(), 0), 0);
    EXPECT_EQ(ExtractDecode1QEB(wide.data(), static_cast<int32_t>(wide.size()), nullptr, 0), 0);
}

TEST_F(ExtractDecodeTest, OnlyTheLowByteOfNarrowSelectsTheMode)
{
    const Samples wide = BlockSamples(frame, Wide16);
    for (uint32_t narrow : {0x100u, 0xFF00u, 0x80000000u}) {
        const Extracted e = Extract(wide, narrow);
        EXPECT_EQ(e.result, kStereoFrame) << std::hex << narrow;
        EXPECT_EQ(0, std::memcmp(e.out.data(), expected.data(), kStereoFrame * 2));
    }
}

TEST_F(ExtractDecodeTest, Narrow8ConvertsOnlyTheFirst8000Samples)
{
    // The block of a frame padded to 7976 bytes ends exactly at sample 8000; padded to
    // 7980 it ends at 8004. Both decode in Wide16. In Narrow8, with more samples than the
    // scratch holds, the first still decodes and the second is refused.
    const Bytes fits = PaddedFrame(frame, 7976);
    const Bytes beyond = PaddedFrame(frame, 7980);
    for (const Bytes* f : {&fits, &beyond}) {
        const Extracted w = Extract(BlockSamples(*f, Wide16), 0);
        ASSERT_EQ(w.result, kStereoFrame);
        EXPECT_EQ(0, std::memcmp(w.out.data(), expected.data(), kStereoFrame * 2));
    }
    Samples narrowFits = BlockSamples(fits, Narrow8);
    ASSERT_EQ(narrowFits.size(), 8000u);
    narrowFits.resize(12000, 0x1234);
    const Extracted a = Extract(narrowFits, 1);
    EXPECT_EQ(a.result, kStereoFrame);
    EXPECT_EQ(0, std::memcmp(a.out.data(), expected.data(), kStereoFrame * 2));

    Samples narrowBeyond = BlockSamples(beyond, Narrow8);
    ASSERT_EQ(narrowBeyond.size(), 8004u);
    const Extracted b = Extract(narrowBeyond, 1);
    EXPECT_EQ(b.result, 0);
    narrowBeyond.resize(20000, 0);
    EXPECT_EQ(Extract(narrowBeyond, 1).result, 0);
}

TEST(ExtractDecode, FiveOneGivesTwoChannelsAndHighRateFramesPass)
{
    for (const char* fixture : {"surround51.aac", "highrate51.aac"}) {
        const auto frames = LoadAdtsFrames(fixture);
        int decoded = 0;
        for (size_t k = 0; k < frames.size(); k += 3) {
            const Extracted e = Extract(BlockSamples(frames[k], Wide16), 0);
            EXPECT_EQ(e.result, kStereoFrame) << fixture << " frame " << k;
            decoded += e.result == kStereoFrame;
        }
        EXPECT_GT(decoded, 0);
    }
}
