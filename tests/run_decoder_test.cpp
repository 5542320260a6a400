// SPDX-License-Identifier: GPL-2.0-or-later
// The filter's run decoder against FAAD2 as the build links it: where each decoded frame
// lands in the plan's memory, where runs start, and the bounds of that memory.
#include <gtest/gtest.h>

#include <cstring>

#include "decode/run_decoder.h"
#include "test_support.h"

namespace {

// Every sample of the memory starts as kSentinel, so a sample still holding it was not written by
// DecodeRuns.
constexpr int16_t kSentinel = 0x5A5A;
// Samples that one decoded frame of the fixture fills, as the tests compare it; plan positions
// that are multiples of it put frames back to back.
constexpr int64_t kStereoFrame = 2048;

// Returns true when n is zero.
bool AllSentinel(const int16_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kSentinel) return false;
    return true;
}

// A plan of frames[first + k] at positions[k], laid into `origin` (its whole size).
FramePlan PlanOf(const std::vector<Bytes>& frames, size_t first, const std::vector<int64_t>& positions,
                 Samples& origin)
{
    // Value-initialised, so entries past `count` stay zeroed; positions.size() must not exceed
    // kFramePlanCapacity, and frames[first + k] must exist for each k.
    FramePlan plan{};
    for (size_t k = 0; k < positions.size(); ++k) {
        const Bytes& f = frames[first + k];
        plan.frames[k] = {positions[k], f.data(), static_cast<int32_t>(f.size()), false, INT64_MAX};
    }
    plan.count = static_cast<int32_t>(positions.size());
    // The plan points into the caller's vector, which must outlive it and not be resized.
    plan.origin = origin.data();
    plan.originSamples = static_cast<int64_t>(origin.size());
    return plan;
}

// Compares `count` 16-bit samples byte for byte; b must hold at least that many.
bool Equal(const int16_t* a, const Samples& b, size_t count) { return std::memcmp(a, b.data(), count * 2) == 0; }

class RunDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { frames = LoadAdtsFrames("tones48.aac"); }
    std::vector<Bytes> frames;
};

}  // namespace

TEST_F(RunDecoderTest, FramesOneDecodedFrameApartAreOneRun)
{
    // One decoder fed frames 20 to 22 in order gives the reference output for a single run.
    const std::vector<Samples> run = ContinuousDecode({frames.begin() + 20, frames.begin() + 23});
    ASSERT_EQ(run.size(), 3u);
    Samples origin(5 * kStereoFrame, kSentinel);
    // Positions 2048, 4096 and 6144 follow each other exactly, so all three decode as one run,
    // spanning [2048, 8192).
    const FramePlan plan = PlanOf(frames, 20, {kStereoFrame, 2 * kStereoFrame, 3 * kStereoFrame}, origin);
    SpanList decoded = EmptySpans();
    EXPECT_EQ(DecodeRuns(plan, {INT64_MIN, INT64_MAX}, &decoded), 3);
    EXPECT_TRUE(AllSentinel(origin.data(), kStereoFrame));
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(Equal(origin.data() + (k + 1) * kStereoFrame, run[k], kStereoFrame)) << k;
    EXPECT_TRUE(AllSentinel(origin.data() + 4 * kStereoFrame, kStereoFrame));
    ASSERT_EQ(decoded.count, 1);
    EXPECT_EQ(decoded.start[0], kStereoFrame);
    EXPECT_EQ(decoded.end[0], 4 * kStereoFrame);
}

TEST_F(RunDecoderTest, EveryOtherPlacementStartsARunAndLaterFramesWin)
{
    // Out of order and overlapping: each frame starts its own run (a fresh decoder's
    // fade-in), and a later frame overwrites an earlier one where they overlap.
    constexpr int64_t F = kStereoFrame;
    Samples origin(5 * F, kSentinel);
    // Frame 21 fills [F, 2F), then frame 22 at 1.5F overwrites from 1.5F to 2.5F; only the first
    // F/2 of frame 21 survives, and [2.5F, 3F) is never written.
    const FramePlan plan = PlanOf(frames, 20, {3 * F, F, F + F / 2}, origin);
    SpanList decoded = EmptySpans();
    EXPECT_EQ(DecodeRuns(plan, {INT64_MIN, INT64_MAX}, &decoded), 3);
    const Samples alone0 = ContinuousDecode({frames[20]})[0];
    const Samples alone1 = ContinuousDecode({frames[21]})[0];
    const Samples alone2 = ContinuousDecode({frames[22]})[0];
    EXPECT_TRUE(AllSentinel(origin.data(), F));
    EXPECT_TRUE(Equal(origin.data() + F, alone1, F / 2));
    EXPECT_TRUE(Equal(origin.data() + F + F / 2, alone2, F));
    EXPECT_TRUE(AllSentinel(origin.data() + 2 * F + F / 2, F / 2));
    EXPECT_TRUE(Equal(origin.data() + 3 * F, alone0, F));
    EXPECT_TRUE(AllSentinel(origin.data() + 4 * F, F));
}

TEST_F(RunDecoderTest, EveryPlanEntryIsUsedAndTheLastEndsAtTheOrigin)
{
    std::vector<int64_t> positions;
    // Fills the plan to capacity, every frame back to back from zero.
    for (int64_t k = 0; k < kFramePlanCapacity; ++k) positions.push_back(k * kStereoFrame);
    const std::vector<Samples> run = ContinuousDecode({frames.begin(), frames.begin() + kFramePlanCapacity});
    // The memory ends 700 samples into the last frame; under ASan any write past it faults.
    const size_t usable = (kFramePlanCapacity - 1) * kStereoFrame + 700;
    Samples origin(usable, kSentinel);
    FramePlan plan = PlanOf(frames, 0, positions, origin);
    SpanList decoded = EmptySpans();
    EXPECT_EQ(DecodeRuns(plan, {INT64_MIN, INT64_MAX}, &decoded), kFramePlanCapacity);
    for (int32_t k = 0; k + 1 < kFramePlanCapacity; ++k)
        EXPECT_TRUE(Equal(origin.data() + k * kStereoFrame, run[static_cast<size_t>(k)], kStereoFrame)) << k;
    // The last frame is cut at the memory's end, and the decoded span ends there too.
    EXPECT_TRUE(Equal(origin.data() + usable - 700, run.back(), 700));
    ASSERT_EQ(decoded.count, 1);
    EXPECT_EQ(decoded.end[0], static_cast<int64_t>(usable));

    // Frames at or past `needEnd` are not decoded.
    std::fill(origin.begin(), origin.end(), kSentinel);
    decoded = EmptySpans();
    // With needEnd at 2F, only the frames at 0 and F are decoded, so the count is 2.
    EXPECT_EQ(DecodeRuns(plan, {INT64_MIN, 2 * kStereoFrame}, &decoded), 2);
    EXPECT_TRUE(AllSentinel(origin.data() + 2 * kStereoFrame, usable - 2 * kStereoFrame));
}

TEST_F(RunDecoderTest, ARefusedFrameEndsItsRunAndTheNextStartsAfresh)
{
    Bytes broken = frames[42];
    // Keeps the first seven bytes of frame 42 and sets every later byte to 0xFF, so the decoder
    // refuses the frame.
    std::fill(broken.begin() + 7, broken.end(), 0xFF);
    const std::vector<Bytes> input = {frames[40], frames[41], broken, frames[43]};
    Samples origin(4 * kStereoFrame, kSentinel);
    const FramePlan plan = PlanOf(input, 0, {0, kStereoFrame, 2 * kStereoFrame, 3 * kStereoFrame}, origin);
    SpanList decoded = EmptySpans();
    // Three of the four frames are laid; the refused one leaves its slot untouched.
    EXPECT_EQ(DecodeRuns(plan, {INT64_MIN, INT64_MAX}, &decoded), 3);
    const std::vector<Samples> before = ContinuousDecode({frames[40], frames[41]});
    EXPECT_TRUE(Equal(origin.data(), before[0], kStereoFrame));
    EXPECT_TRUE(Equal(origin.data() + kStereoFrame, before[1], kStereoFrame));
    EXPECT_TRUE(AllSentinel(origin.data() + 2 * kStereoFrame, kStereoFrame));
    // Frame 43 matches a decode of that frame alone, because the refusal ended the run and the
    // next frame started a new one.
    EXPECT_TRUE(Equal(origin.data() + 3 * kStereoFrame, ContinuousDecode({frames[43]})[0], kStereoFrame));
    // Two spans result: [0, 2F), and a second span from 3F.
    ASSERT_EQ(decoded.count, 2);
    EXPECT_EQ(decoded.end[0], 2 * kStereoFrame);
    EXPECT_EQ(decoded.start[1], 3 * kStereoFrame);
}
