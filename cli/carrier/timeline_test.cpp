// SPDX-License-Identifier: GPL-2.0-or-later
// The timeline analysis: the grid, the slot each block takes, the discontinuities, and the
// errors of a plain concatenation and of the slotted frames.
#include <gtest/gtest.h>

#include "cli/carrier/timeline.h"
#include "stream/silent_frame.h"
#include "test_support.h"

namespace {

constexpr int64_t kFrame = 2048;  // 16-bit samples of one 48 kHz LC frame in a 48 kHz carrier

struct Placed {
    int64_t slot;
    int64_t position;
    bool operator==(const Placed&) const = default;
};

struct TimelineCase {
    const char* name;
    std::vector<int64_t> positions;  // 16-bit samples
    std::vector<Placed> placed;
    int64_t dropped;
    int64_t emptySlots;
    int64_t worstError;
    std::vector<Discontinuity> discontinuities;
    int64_t concatenationWorst;
    int64_t concatenationEnd;
};

const TimelineCase kCases[] = {
    {"unedited", {0, kFrame, 2 * kFrame}, {{0, 0}, {1, kFrame}, {2, 2 * kFrame}}, 0, 0, 0, {}, 0, 0},
    {"audio before the first block: the grid is laid from it, leading slots before it",
     {7554, 7554 + kFrame},
     {{4, 7554}, {5, 7554 + kFrame}},
     0, 4, 0, {}, -7554, -7554},
    {"a cut inside a frame shifts what follows",
     {0, kFrame, 2 * kFrame - 600, 3 * kFrame - 600},
     {{0, 0}, {1, kFrame}, {2, 2 * kFrame - 600}, {3, 3 * kFrame - 600}},
     0, 0, 600, {{kFrame, 2 * kFrame - 600, -600, 0}}, 600, 600},
    {"two blocks lost: their slots stay empty",
     {0, kFrame, 4 * kFrame},
     {{0, 0}, {1, kFrame}, {4, 4 * kFrame}},
     0, 2, 0, {{kFrame, 4 * kFrame, 0, 2, 0, 2}}, -2 * kFrame, -2 * kFrame},
    {"two blocks in one slot: the nearer stays, the later one goes",
     {0, kFrame, 2900, 2900 + kFrame},
     {{0, 0}, {1, kFrame}, {2, 2900 + kFrame}},
     1, 0, 2 * kFrame - 2900 - kFrame, {{kFrame, 2900, 2900 - kFrame, -1}}, 3 * kFrame - 2900 - kFrame,
     3 * kFrame - 2900 - kFrame},
    {"two blocks in one slot: the nearer stays, the earlier one goes",
     {0, 1900, 2100},
     {{0, 0}, {1, 2100}},
     1, 0, kFrame - 2100, {{0, 1900, 1900 - kFrame, 0}, {1900, 2100, 200, -1}}, 2 * kFrame - 2100,
     2 * kFrame - 2100},
    {"a right-channel block a sample frame off is no discontinuity",
     {0, kFrame + 1, 2 * kFrame + 2},
     {{0, 0}, {1, kFrame + 1}, {2, 2 * kFrame + 2}},
     0, 0, -2, {}, -2, -2},
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<TimelineCase>& param) { return "case" + std::to_string(param.index); }

class TimelineSlots : public ::testing::TestWithParam<TimelineCase> {};

}  // namespace

TEST_P(TimelineSlots, PlacesBlocksAndFindsDiscontinuities)
{
    const TimelineCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const Bytes frame = SyntheticFrame(200);
    std::vector<Placed> placed;
    Timeline timeline(48000, [&](const SlotFrame& f) {
        placed.push_back({f.slot, f.position});
        EXPECT_TRUE(std::equal(f.frame.begin(), f.frame.end(), frame.begin(), frame.end()));
    });
    for (int64_t p : c.positions) timeline.add(p, frame);
    timeline.finish();
    const TimelineFacts& t = timeline.facts();
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(t.framesKept, static_cast<int64_t>(c.placed.size()));
    EXPECT_EQ(t.framesDropped, c.dropped);
    EXPECT_EQ(t.slotsEmpty, c.emptySlots);
    EXPECT_EQ(t.worstError, c.worstError);
    EXPECT_LE(std::abs(t.worstError), kFrame / 2);
    EXPECT_EQ(t.discontinuities, c.discontinuities);
    EXPECT_EQ(t.discontinuityCount, static_cast<int64_t>(c.discontinuities.size()));
    EXPECT_EQ(t.concatenationWorstError, c.concatenationWorst);
    EXPECT_EQ(t.concatenationEndError, c.concatenationEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineSlots, ::testing::ValuesIn(kCases), CaseName);

// One frame in carrier samples: 1024 per raw data block at the coded rate, in the
// carrier's rate (an SBR stream's 24 kHz core in a 48 kHz carrier: 2048 sample frames).
TEST(TimelineGrid, FrameLengthFromTheHeaderAndTheCarrierRate)
{
    struct GridCase {
        StreamConfig config;
        int32_t carrierRate;
        double frameSamples;
    };
    const GridCase cases[] = {
        {{0, 1, 3, 2}, 48000, 2048.0},
        {{0, 1, 4, 2}, 44100, 2048.0},
        {{0, 1, 6, 2}, 48000, 4096.0},
        {{0, 1, 4, 2}, 48000, 2.0 * 1024 * 48000 / 44100},
    };
    for (const GridCase& c : cases) {
        uint8_t frame[kSilentFrameMaxBytes];
        const int32_t length = WriteSilentFrame(c.config, false, frame, kSilentFrameMaxBytes);
        ASSERT_GT(length, 0);
        AdtsHeader header{};
        ASSERT_TRUE(ParseAdtsHeader(frame, static_cast<size_t>(length), &header));
        const auto grid = GridFor(header, c.carrierRate);
        ASSERT_TRUE(grid.has_value());
        EXPECT_DOUBLE_EQ(grid->frameSamples(), c.frameSamples);
        for (int64_t slot : {0, 1, 7, 1000, 1000000}) {
            EXPECT_EQ(grid->nearest(grid->start(slot)), slot);
            EXPECT_EQ(grid->nearest(grid->start(slot) + static_cast<int64_t>(c.frameSamples / 2) - 1), slot);
        }
    }
    AdtsHeader reserved{};
    reserved.sampleRate = 0;
    reserved.rawBlocks = 1;
    EXPECT_FALSE(GridFor(reserved, 48000).has_value());
}

// Without an ADTS header on the first frame there is no grid: nothing is placed, and the
// caller writes the frames one after another.
TEST(TimelineGrid, NoHeaderNoGrid)
{
    int placed = 0;
    Timeline timeline(48000, [&](const SlotFrame&) { ++placed; });
    const Bytes noHeader(100, 0x11);
    timeline.add(0, noHeader);
    timeline.add(kFrame, SyntheticFrame(200));
    timeline.finish();
    EXPECT_FALSE(timeline.facts().grid.has_value());
    EXPECT_EQ(timeline.facts().framesWithoutAdts, 1);
    EXPECT_EQ(placed, 0);
}

// Ordinary audio: sample frames with sound outside every valid block's frame and every
// refused block, each counted once however the audio is handed over.
TEST(TimelineAudio, CountsSoundOutsideTheBlocks)
{
    Timeline timeline(48000);
    timeline.countOrdinaryAudio();
    timeline.add(100, SyntheticFrame(200));  // its frame covers [100, 2148)
    timeline.refused(3000, 50);
    timeline.add(7000, SyntheticFrame(200));
    Samples audio(7000, 3);
    audio[4001] = 0;  // a frame with one channel silent still sounds
    audio[5000] = audio[5001] = 0;  // a silent frame does not
    timeline.audio(0, std::span<const int16_t>(audio.data(), 2501));
    timeline.audio(2501, std::span<const int16_t>(audio.data() + 2501, audio.size() - 2501));
    timeline.finish();
    // Frames 0-49, 1074-1499 and 1525-3499 less the silent frame 2500.
    EXPECT_EQ(timeline.facts().ordinaryAudioFrames, 50 + 426 + 1975 - 1);
}

// The grid is laid from the first valid block: its origin lies in (-frame, 0] and is even
// (the stream starts on a sample frame), and the first block starts its slot, within half
// a sample frame for a block on the right channel or a grid that does not fall on samples.
TEST(TimelineGrid, OriginMakesTheFirstBlockStartASlot)
{
    const SlotGrid lc48{2 * 1024 * 48000, 48000};        // 2048 16-bit samples
    const SlotGrid lc44in48{2 * 1024 * 48000, 44100};    // 2229.1 16-bit samples
    struct OriginCase {
        SlotGrid grid;
        int64_t firstBlock;
        int64_t origin;
        int64_t slot;   // the first block's
        int64_t error;  // its slot's start minus its position
    };
    const OriginCase cases[] = {
        {lc48, 0, 0, 0, 0},
        {lc48, 3 * kFrame, 0, 3, 0},
        {lc48, 1184, 1184 - kFrame, 1, 0},
        {lc48, 7554, 7554 - 4 * kFrame, 4, 0},
        {lc48, 1185, 1186 - kFrame, 1, 1},
        {lc48, kFrame - 1, 0, 1, 1},
        {lc44in48, 5000, -1686, 3, 1},
        {lc44in48, 6687, 0, 3, 0},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.firstBlock);
        const int64_t origin = OriginFor(c.grid, c.firstBlock);
        EXPECT_EQ(origin, c.origin);
        EXPECT_EQ(origin % 2, 0);
        EXPECT_LE(origin, 0);
        EXPECT_GT(static_cast<double>(origin), -c.grid.frameSamples());
        EXPECT_EQ(c.grid.nearest(c.firstBlock - origin), c.slot);
        EXPECT_EQ(SlotError(c.grid, origin, c.firstBlock), c.error);
    }
}

// Segments: the runs of blocks between the discontinuities that shift the grid; blocks
// lost without a shift stay in their run. Each carries its blocks' error on the grid.
TEST(TimelineSegments, RunsBetweenShiftsWithTheirErrors)
{
    const int64_t first = 1184;  // 592 sample frames into a frame: the grid is laid from it
    const std::vector<int64_t> positions = {
        first, first + kFrame,                                           // on the grid
        first + 2 * kFrame - 600, first + 3 * kFrame - 600,              // a cut of 300 sample frames
        first + 6 * kFrame - 600,                                        // two blocks lost, no shift
        first + 7 * kFrame - 300,                                        // a gap of 150 sample frames
    };
    Timeline timeline(48000);
    timeline.collectSegmentStarts();
    for (int64_t p : positions) timeline.add(p, SyntheticFrame(200));
    timeline.finish();
    const TimelineFacts& t = timeline.facts();
    EXPECT_EQ(t.origin, first - kFrame);
    EXPECT_EQ(t.firstBlockOffset, first);
    const std::vector<Segment> expected = {{first, 2, 0}, {first + 2 * kFrame - 600, 3, 600}, {first + 7 * kFrame - 300, 1, 300}};
    EXPECT_EQ(t.segments, expected);
    EXPECT_EQ(t.segmentCount, 3);
    EXPECT_EQ(t.worstSegment, expected[1]);
    EXPECT_EQ(t.worstError, 600);
    EXPECT_EQ(t.segmentStarts, (std::vector<int64_t>{positions[0], positions[2], positions[5]}));

    // The best grid splits the difference: every segment within 300 16-bit samples.
    const int64_t best = BestOrigin(*t.grid, t.segmentStarts);
    Timeline rebuilt(48000, {}, best);
    for (int64_t p : positions) rebuilt.add(p, SyntheticFrame(200));
    rebuilt.finish();
    EXPECT_EQ(rebuilt.facts().origin, best);
    EXPECT_EQ(std::abs(rebuilt.facts().worstSegment.error), 300);
    EXPECT_EQ(std::abs(rebuilt.facts().worstError), 300);
}

// BestOrigin against every even origin tried: no origin makes the worst segment smaller,
// on a grid on whole samples and on one that is not (a 44.1 kHz stream in 48 kHz).
TEST(TimelineSegments, BestOriginBeatsEveryOtherOrigin)
{
    const SlotGrid grids[] = {{2 * 1024 * 48000, 48000}, {2 * 1024 * 48000, 44100}};
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const SlotGrid& grid : grids) {
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<int64_t> starts;
            int64_t at = next() % 5000;
            for (int s = 0, n = 1 + trial % 7; s < n; ++s) {
                starts.push_back(at);
                at += 2 * (next() % 40000) + 1;
            }
            const auto worst = [&](int64_t origin) {
                int64_t w = 0;
                for (int64_t p : starts) w = std::max<int64_t>(w, std::abs(SlotError(grid, origin, p)));
                return w;
            };
            const int64_t best = BestOrigin(grid, starts);
            EXPECT_EQ(best % 2, 0);
            EXPECT_LE(best, 0);
            EXPECT_GT(static_cast<double>(best), -grid.frameSamples());
            int64_t smallest = INT64_MAX;
            for (int64_t origin = 0; static_cast<double>(origin) > -grid.frameSamples(); origin -= 2)
                smallest = std::min(smallest, worst(origin));
            EXPECT_EQ(worst(best), smallest) << "trial " << trial;
            EXPECT_LE(worst(best), worst(OriginFor(grid, starts.front())));
        }
    }
}
