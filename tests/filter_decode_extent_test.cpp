// SPDX-License-Identifier: GPL-2.0-or-later
// The filter stops decoding after the last frame whose block starts before the end of
// the current frame's stretch. Over whole streams the host must receive exactly what it
// receives when every frame in the window is decoded.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/host_emulator.h"
#include "plugin/process_audio.h"
#include "test_support.h"

namespace {

int32_t BRELK_CDECL ProcessWholeWindow(FilterRecord* filter, ProcessInfo* info)
{
    return ProcessAudioWith(filter, info, DecodeWholeWindow);
}

// Block k at sample (not sample frame) lead + k * spacing, over music, so that the
// stretches the decoded frames leave uncovered carry the music through; block `corrupted`
// gets a broken checksum.
Samples LayBlocks(const std::vector<Bytes>& frames, CarrierMode mode, size_t leadSamples, size_t spacingSamples,
                  size_t corrupted)
{
    const Samples music = ReadS16File(DataPath("tones48.ref.s16"));
    Samples carrier(leadSamples + frames.size() * spacingSamples + 8192);
    for (size_t i = 0; i < carrier.size(); ++i) carrier[i] = music[i % music.size()];
    for (size_t k = 0; k < frames.size(); ++k) {
        Samples block = BlockSamples(frames[k], mode);
        if (k == corrupted) block[20] = static_cast<int16_t>(block[20] ^ 0x0100);
        std::copy(block.begin(), block.end(), carrier.begin() + static_cast<std::ptrdiff_t>(leadSamples + k * spacingSamples));
    }
    return carrier;
}

struct ExtentCase {
    const char* name;
    CarrierMode mode;
    size_t leadSamples;
    size_t spacingSamples;
    size_t corrupted;
    FrameRate rate;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.name; }

class FilterDecodeExtent : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(FilterDecodeExtent, HostReceivesTheSameAudioAsWithTheWholeWindowDecoded)
{
    const ExtentCase& c = GetParam();
    const Samples carrier =
        LayBlocks(LoadAdtsFrames("tones48.aac"), c.mode, c.leadSamples, c.spacingSamples, c.corrupted);

    HostEmulator shortened(carrier, 48000, c.rate);
    const Samples received = shortened.processAll();
    HostEmulator whole(carrier, 48000, c.rate);
    whole.setProcessFunction(&ProcessWholeWindow);
    const Samples reference = whole.processAll();

    ASSERT_EQ(received.size(), reference.size());
    const auto mismatch = std::mismatch(received.begin(), received.end(), reference.begin());
    EXPECT_TRUE(mismatch.first == received.end())
        << "first difference at sample " << (mismatch.first - received.begin());
    // The stream was decoded: the host got audio, not the carrier, and the music around
    // the blocks where no decoded frame lies.
    EXPECT_GT(std::count_if(reference.begin(), reference.end(), [](int16_t s) { return s > 1000; }), 10000);
    size_t passedThrough = 0;
    for (size_t i = 0; i < carrier.size(); ++i) passedThrough += reference[i] == carrier[i] && carrier[i] != 0;
    EXPECT_GT(passedThrough, 1000u);
    EXPECT_NE(received, carrier);
}

constexpr size_t kNoCorruption = SIZE_MAX;

INSTANTIATE_TEST_SUITE_P(
    WholeStreams, FilterDecodeExtent,
    ::testing::Values(
        // One block per 1024 sample frames, as streams are laid.
        ExtentCase{"Wide16_29_97", Wide16, 600, 2048, kNoCorruption, {30000, 1001}},
        ExtentCase{"Wide16_60", Wide16, 600, 2048, kNoCorruption, {60, 1}},
        ExtentCase{"Wide16_10", Wide16, 600, 2048, kNoCorruption, {10, 1}},
        ExtentCase{"Wide16_24", Wide16, 600, 2048, kNoCorruption, {24, 1}},
        ExtentCase{"Narrow8_29_97", Narrow8, 600, 2048, kNoCorruption, {30000, 1001}},
        ExtentCase{"Narrow8_60", Narrow8, 600, 2048, kNoCorruption, {60, 1}},
        ExtentCase{"Narrow8_10", Narrow8, 600, 2048, kNoCorruption, {10, 1}},
        // Gaps between the decoded frames, and one broken block that leaves a frame out.
        ExtentCase{"Wide16_gaps_29_97", Wide16, 600, 2800, 30, {30000, 1001}},
        ExtentCase{"Narrow8_gaps_60", Narrow8, 600, 2800, 30, {60, 1}},
        ExtentCase{"Wide16_gaps_10", Wide16, 600, 2800, 30, {10, 1}},
        // Blocks closer than a decoded frame (later frames overwrite earlier ones), on
        // right-channel samples, with one broken block in the middle.
        ExtentCase{"Wide16_overlapping_29_97", Wide16, 601, 1401, 40, {30000, 1001}},
        ExtentCase{"Wide16_overlapping_60", Wide16, 601, 1401, 40, {60, 1}},
        ExtentCase{"Narrow8_overlapping_25", Narrow8, 601, 1401, 40, {25, 1}},
        ExtentCase{"Narrow8_overlapping_10", Narrow8, 601, 1401, 40, {10, 1}}),
    [](const ::testing::TestParamInfo<ExtentCase>& param) { return std::string(param.param.name); });

}  // namespace
