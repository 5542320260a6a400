// SPDX-License-Identifier: GPL-2.0-or-later
// The frame decoder (ExtractDecode1QEB's) against FAAD2 as the build links it: the priming
// of a cold decoder and the bounds of the caller's memory.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/faad_api.h"
#include "decode/frame_decoder.h"
#include "test_support.h"

namespace {

TEST(FrameDecoder, LinksTheFaad2BuiltFromSource)
{
    // cmake/faad_source.cmake's version; 2.10.1 has decoder faults that 2.11 fixed.
    char* id = nullptr;
    char* copyright = nullptr;
    NeAACDecGetVersion(&id, &copyright);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "2.11.2");
}

// Fill value for output buffers: any sample still equal to it after a decode was never written,
// which is how these tests see where writing stopped.
constexpr int16_t kSentinel = 0x5A5A;
// Samples of one decoded AAC frame as two int16 channels: 1024 sample frames times 2.
constexpr int32_t kStereoFrame = 2048;

// Joins count frames, starting at index first, into one ADTS byte run that the decoder walks frame
// by frame; first + count must not pass frames.size().
Bytes Concatenate(const std::vector<Bytes>& frames, size_t first, size_t count)
{
    Bytes out;
    for (size_t k = first; k < first + count; ++k) out.insert(out.end(), frames[k].begin(), frames[k].end());
    return out;
}

// Uses all of dst as the capacity; the return is counted in int16 samples, so the tests compare it
// with multiples of kStereoFrame.
int32_t DecodeLinear(const Bytes& input, Samples& dst)
{
    return DecodeFrames(input.data(), static_cast<int32_t>(input.size()), dst.data(),
                        static_cast<int32_t>(dst.size()));
}

bool AllSentinel(const int16_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kSentinel) return false;
    return true;
}

class FrameDecoderTest : public ::testing::Test {
protected:
    // Each test reloads the fixture, so no test sees another's frames.
    void SetUp() override { frames = LoadAdtsFrames("tones48.aac"); }
    std::vector<Bytes> frames;
};

}  // namespace

TEST_F(FrameDecoderTest, OneFrameLinearFillsExactlyOneFrame)
{
    const Bytes one = frames[10];
    // Three frames of room for one frame: only the first 2048 samples may change.
    Samples dst(3 * kStereoFrame, kSentinel);
    EXPECT_EQ(DecodeLinear(one, dst), kStereoFrame);
    EXPECT_FALSE(AllSentinel(dst.data(), kStereoFrame));
    EXPECT_TRUE(AllSentinel(dst.data() + kStereoFrame, dst.size() - kStereoFrame));
}

TEST_F(FrameDecoderTest, ThreeFramesGiveThreeOutputs)
{
    const Bytes three = Concatenate(frames, 20, 3);
    // The 64 spare samples catch any write past the three decoded frames.
    Samples linear(3 * kStereoFrame + 64, kSentinel);
    ASSERT_EQ(DecodeLinear(three, linear), 3 * kStereoFrame);
    EXPECT_TRUE(AllSentinel(linear.data() + 3 * kStereoFrame, 64));
}

TEST_F(FrameDecoderTest, FramesAreCutAtTheCapacity)
{
    const Bytes two = Concatenate(frames, 30, 2);
    Samples linear(2 * kStereoFrame, kSentinel);
    ASSERT_EQ(DecodeLinear(two, linear), 2 * kStereoFrame);

    // Linear output stops at the capacity; the total still counts what was decoded.
    Samples small(3000 + 64, kSentinel);
    // A capacity of 3000 is one and a half frames: the first 3000 samples (6000 bytes) must match
    // the uncut decode, the 64 after stay sentinel, and the return is still 4096.
    EXPECT_EQ(DecodeFrames(two.data(), static_cast<int32_t>(two.size()), small.data(), 3000),
              2 * kStereoFrame);
    EXPECT_EQ(0, std::memcmp(small.data(), linear.data(), 3000 * 2));
    EXPECT_TRUE(AllSentinel(small.data() + 3000, 64));
    Samples untouched(64, kSentinel);
    // With a capacity of 0 nothing is written, yet both frames are still counted.
    EXPECT_EQ(DecodeFrames(two.data(), static_cast<int32_t>(two.size()), untouched.data(), 0),
              2 * kStereoFrame);
    EXPECT_TRUE(AllSentinel(untouched.data(), 64));
}

TEST_F(FrameDecoderTest, FailuresReturnZeroAndWriteNothing)
{
    const Bytes good = frames[5];
    Bytes reservedRate = good;  // sampling frequency index 15: the decoder cannot initialise
    reservedRate[2] = static_cast<uint8_t>((reservedRate[2] & ~0x3C) | (15 << 2));
    Bytes garbage(400);
    // A fixed byte pattern, so the same garbage is fed on every run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes badPayload = good;  // a good header, a payload the first decode rejects
    std::fill(badPayload.begin() + 7, badPayload.end(), 0xFF);

    // Each bad input must give 0 and leave every sentinel in place.
    for (const Bytes* input : {&reservedRate, &garbage, &badPayload}) {
        Samples dst(2 * kStereoFrame, kSentinel);
        EXPECT_EQ(DecodeLinear(*input, dst), 0);
        EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
    }
    Samples dst(kStereoFrame, kSentinel);
    // A zero or negative length, or a null input, returns 0 without writing.
    EXPECT_EQ(DecodeFrames(good.data(), 0, dst.data(), kStereoFrame), 0);
    EXPECT_EQ(DecodeFrames(good.data(), -5, dst.data(), kStereoFrame), 0);
    EXPECT_EQ(DecodeFrames(nullptr, 100, dst.data(), kStereoFrame), 0);
    EXPECT_TRUE(AllSentinel(dst.data(), dst.size()));
}

TEST_F(FrameDecoderTest, ADecodeErrorEndsTheRunKeepingWhatWasWritten)
{
    Bytes input = Concatenate(frames, 40, 2);
    Bytes broken = frames[42];
    std::fill(broken.begin() + 7, broken.end(), 0xFF);
    input.insert(input.end(), broken.begin(), broken.end());
    const Bytes after = Concatenate(frames, 43, 2);
    input.insert(input.end(), after.begin(), after.end());

    Samples linear(5 * kStereoFrame, kSentinel);
    // The run stops at broken frame 42: frames 40 and 41 give 4096 samples, and frames 43 and 44
    // behind it are never decoded.
    EXPECT_EQ(DecodeLinear(input, linear), 2 * kStereoFrame);
    Samples expected(2 * kStereoFrame, kSentinel);
    const Bytes two = Concatenate(frames, 40, 2);
    ASSERT_EQ(DecodeLinear(two, expected), 2 * kStereoFrame);
    // The kept output equals a separate decode of frames 40 and 41 alone, so the error does not
    // disturb what came before it.
    EXPECT_EQ(0, std::memcmp(linear.data(), expected.data(), expected.size() * 2));
    // The three frames of room left after the error stay sentinel.
    EXPECT_TRUE(AllSentinel(linear.data() + 2 * kStereoFrame, 3 * kStereoFrame));
}

TEST(FrameDecoder, FiveOneFoldsToTwoChannels)
{
    const auto frames = LoadAdtsFrames("surround51.aac");
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    Samples dst(frames.size() * kStereoFrame + 64, kSentinel);
    // Each frame of the six-channel fixture yields kStereoFrame samples, and the 64 guard samples
    // after them stay untouched.
    EXPECT_EQ(DecodeLinear(all, dst), static_cast<int32_t>(frames.size()) * kStereoFrame);
    EXPECT_TRUE(AllSentinel(dst.data() + frames.size() * kStereoFrame, 64));
}
