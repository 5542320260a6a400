// SPDX-License-Identifier: GPL-2.0-or-later
// Where the filter starts decoding a window: for AAC-LC above 24 kHz at the frame before
// the first whose output reaches the needed stretch; for every other stream at the
// window's first frame, as its output depends on a longer history.
#include <gtest/gtest.h>

#include <functional>

#include "decode/run_decoder.h"
#include "test_support.h"

namespace {

constexpr int64_t kSpacing = 2048;  // one stereo frame's samples: the frames tile
constexpr int32_t kFrames = 20;

// ADTS header byte 2: profile (bits 7-6), sample rate index (bits 5-2); byte 6: raw
// blocks - 1 (bits 1-0).
void SetProfile(Bytes& frame, int profile) { frame[2] = static_cast<uint8_t>((frame[2] & 0x3F) | (profile << 6)); }
void SetRateIndex(Bytes& frame, int index) { frame[2] = static_cast<uint8_t>((frame[2] & 0xC3) | (index << 2)); }

struct StartCase {
    const char* name;
    int64_t needFirst;
    int64_t needEnd;
    std::function<void(Bytes&)> alter;  // applied to frame 12 of the window
    int32_t expected;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class FirstFrameToDecodeCases : public ::testing::TestWithParam<StartCase> {};

TEST_P(FirstFrameToDecodeCases, StartsWhereTheStreamAllows)
{
    const StartCase& c = GetParam();
    std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    ASSERT_GE(frames.size(), static_cast<size_t>(kFrames));
    frames.resize(kFrames);
    if (c.alter) c.alter(frames[12]);
    FramePlan plan{};
    for (int32_t k = 0; k < kFrames; ++k)
        plan.frames[k] = {k * kSpacing + 100, frames[static_cast<size_t>(k)].data(),
                          static_cast<int32_t>(frames[static_cast<size_t>(k)].size()), false, INT64_MAX};
    plan.count = kFrames;
    EXPECT_EQ(FirstFrameToDecode(plan, DecodeNeed{c.needFirst, c.needEnd}), c.expected);
}

const auto kMain = [](Bytes& f) { SetProfile(f, 0); };
const auto kLtp = [](Bytes& f) { SetProfile(f, 3); };
const auto kRate24k = [](Bytes& f) { SetRateIndex(f, 6); };
const auto kTwoRawBlocks = [](Bytes& f) { f[6] = static_cast<uint8_t>((f[6] & 0xFC) | 1); };
const auto kLayoutInStream = [](Bytes& f) {
    f[2] = static_cast<uint8_t>(f[2] & 0xFE);
    f[3] = static_cast<uint8_t>(f[3] & 0x3F);
};

// Frame k lies at 100 + 2048 k: frame 10 covers [20580, 22628).
INSTANTIATE_TEST_SUITE_P(
    Windows, FirstFrameToDecodeCases,
    ::testing::Values(
        StartCase{"PrimingFrameBeforeTheFirstReaching", 21000, 24000, nullptr, 9},
        StartCase{"FrameEndingAtTheNeedDoesNotReach", 20580, 24000, nullptr, 9},
        StartCase{"FrameEndingJustPastTheNeedReaches", 20579, 24000, nullptr, 8},
        StartCase{"NeedAtTheWindowStart", 0, 24000, nullptr, 0},
        StartCase{"NoFrameReaches", 50000, 60000, nullptr, kFrames},
        StartCase{"MainFrameInTheWindow", 21000, 30000, kMain, 0},
        StartCase{"LtpFrameInTheWindow", 21000, 30000, kLtp, 0},
        StartCase{"LcAt24kHzMayCarrySbr", 21000, 30000, kRate24k, 0},
        StartCase{"TwoRawBlocks", 21000, 30000, kTwoRawBlocks, 0},
        StartCase{"ChannelLayoutInTheStream", 21000, 30000, kLayoutInStream, 0},
        // Frames from need.end on are not decoded, so they do not count.
        StartCase{"OtherStreamPastTheNeed", 21000, 24000, kMain, 9}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

// FAAD2 gives a mono frame as two channels, so its output reaches as far as a stereo frame's:
// reckoned as one channel, frame 10 would seem to end at 21604 and be taken for the primer.
TEST(FirstFrameToDecode, MonoFramesReachAsFarAsTheirTwoChannelOutput)
{
    std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    ASSERT_GE(frames.size(), static_cast<size_t>(kFrames));
    frames.resize(kFrames);
    FramePlan plan{};
    for (int32_t k = 0; k < kFrames; ++k) {
        Bytes& f = frames[static_cast<size_t>(k)];
        f[2] = static_cast<uint8_t>(f[2] & 0xFE);                  // channel configuration 1
        f[3] = static_cast<uint8_t>((f[3] & 0x3F) | (1 << 6));
        plan.frames[k] = {k * kSpacing + 100, f.data(), static_cast<int32_t>(f.size()), false, INT64_MAX};
    }
    plan.count = kFrames;
    EXPECT_EQ(FirstFrameToDecode(plan, DecodeNeed{21700, 24000}), 9);
}

}  // namespace
