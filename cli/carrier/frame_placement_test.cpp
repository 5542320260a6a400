// SPDX-License-Identifier: GPL-2.0-or-later
// Where wrap lays each frame: exact sample offsets from container times, frames before
// the timeline's start dropped, jumps in the time stamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "cli/carrier/frame_placement.h"

namespace {

struct OffsetCase {
    const char* what;
    MediaTime a, b;
    int64_t rate;
    std::optional<int64_t> samples;
};

TEST(SampleOffset, IsExactAndRoundsHalvesAwayFromZero)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const OffsetCase cases[] = {
        {"MP4 edit list: -1024 ticks of 1/48000", {-1024, 1, 48000}, {0, 1, 30000}, 48000, -1024},
        {"MPEG-TS, 90 kHz: audio 0.457 s early", {126000 - 41130, 1, 90000}, {126000, 1, 90000}, 48000, -21936},
        {"MPEG-TS at 44.1 kHz: 0.123 s late", {11070, 1, 90000}, {0, 1, 90000}, 44100, 5424},  // 5424.3
        {"Matroska milliseconds", {0, 1, 1000}, {21, 1, 1000}, 48000, -1008},
        {"a half above zero rounds up", {1, 1, 96000}, {0, 1, 1}, 48000, 1},
        {"a half below zero rounds down", {-1, 1, 96000}, {0, 1, 1}, 48000, -1},
        {"just under a half below zero", {-49, 1, 100000}, {0, 1, 1}, 1000, 0},
        {"time bases with numerators", {3, 1001, 30000}, {0, 1, 1}, 30000, 3003},
        {"large time stamps cancel", {int64_t{1} << 40, 1, 90000}, {(int64_t{1} << 40) - 90000, 1, 90000}, 48000, 48000},
        {"overflow gives nothing", {kMax / 2, 1, 90000}, {-(kMax / 2), 1, 90000}, 48000, std::nullopt},
        {"a zero time base gives nothing", {1, 1, 0}, {0, 1, 1}, 48000, std::nullopt},
        {"a zero rate gives nothing", {1, 1, 1}, {0, 1, 1}, 0, std::nullopt},
    };
    for (const OffsetCase& c : cases) EXPECT_EQ(SampleOffset(c.a, c.b, c.rate), c.samples) << c.what;
}

TEST(FramePlacer, DropsFramesBeforeTheStartAndKeepsTheGrid)
{
    FramePlacer placer(-22960, 1024);
    std::optional<int64_t> first;
    for (int k = 0; k < 30; ++k) {
        const FramePlacer::Decision d = placer.next(std::nullopt);
        EXPECT_EQ(d.kind, FramePlacer::Decision::OnGrid);
        if (k < 23) {
            EXPECT_FALSE(d.position) << k;
        } else {
            ASSERT_TRUE(d.position) << k;
            EXPECT_EQ(*d.position, -22960 + k * 1024);
        }
    }
    EXPECT_EQ(placer.dropped(), 23);
    EXPECT_EQ(placer.kept(), 7);
    EXPECT_EQ(placer.firstKept(), 592);  // within [0, one frame)
}

TEST(FramePlacer, FollowsTimeStampsOnlyWhereTheyJumpMoreThanHalfAFrame)
{
    FramePlacer placer(0, 1024);
    EXPECT_EQ(placer.next(0).position, 0);
    // Millisecond rounding and a time stamp a little off stay on the grid.
    EXPECT_EQ(placer.next(1024 + 24).position, 1024);
    EXPECT_EQ(placer.next(2048 - 512).position, 2048);
    // A gap: a new run at its own place, and the grid goes on from there.
    FramePlacer::Decision gap = placer.next(3072 + 5000);
    EXPECT_EQ(gap.kind, FramePlacer::Decision::Gap);
    EXPECT_EQ(gap.jump, 5000);
    EXPECT_EQ(gap.position, 8072);
    EXPECT_EQ(placer.next(std::nullopt).position, 9096);
    // A jump back cannot overwrite what is laid: the frames go on one after another.
    FramePlacer::Decision back = placer.next(0);
    EXPECT_EQ(back.kind, FramePlacer::Decision::Backwards);
    EXPECT_EQ(back.jump, -10120);
    EXPECT_EQ(back.position, 10120);
    EXPECT_EQ(placer.gaps(), 1);
    EXPECT_EQ(placer.backwardJumps(), 1);
}

TEST(FramePlacer, AGapOutOfTheDroppedStretchLandsAtItsOwnPlace)
{
    // Frames before the start, then a jump that carries the rest past it.
    FramePlacer placer(-4096, 1024);
    EXPECT_FALSE(placer.next(-4096).position);
    const FramePlacer::Decision d = placer.next(100);
    EXPECT_EQ(d.kind, FramePlacer::Decision::Gap);
    EXPECT_EQ(d.position, 100);
    EXPECT_EQ(placer.firstKept(), 100);
}

}  // namespace
