// SPDX-License-Identifier: GPL-2.0-or-later
// Picture and sound in step, from the user's source to the final file: a source with a
// flash and a click at the same instants (MP4 with its edit list, MPEG-TS with the audio
// starting before or after the video, Matroska) is wrapped, played through the filter as
// the host plays it, saved as a host saves (AVI, whole frames cut with their audio) and
// muxed. Unedited, every click plays where the source plays it (within one sample; within
// the millisecond rounding of Matroska's time stamps); after three cuts through blocks,
// every click of the final file stays within half an AAC frame of its flash. The final
// file is MP4; Matroska too where it is made unedited (within its milliseconds).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "cli_test_support.h"
#include "sync_media.h"

using namespace sync_media;

namespace sync_media {
// Test listings name the source, not its bytes.
void PrintTo(const SourceRecipe& recipe, std::ostream* out) { *out << recipe.name; }
}  // namespace sync_media

namespace {

constexpr int64_t kAacFrame = 1024;

Tools TheTools() { return Tools{BRELK_CLI_PATH}; }

// How far from where the source plays it a click may land, in sample frames: one sample,
// or a millisecond where a Matroska file's time stamps (whole milliseconds) place it.
int64_t PlacementTolerance(const SourceRecipe& recipe) { return recipe.matroska() ? recipe.rate / 1000 : 1; }

// Every flash has its click, each within `tolerance` samples of the source's.
void ExpectSameAsSource(const Placement& truth, const Placement& test, int64_t tolerance, const char* stage)
{
    const std::vector<EventResult> events = CompareEvents(test, &truth);
    ASSERT_EQ(events.size(), EventSeconds().size()) << stage << ": flashes";
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_TRUE(events[i].shiftFromSource.has_value()) << stage << ": no click near flash " << i;
        EXPECT_LE(std::abs(*events[i].shiftFromSource), tolerance)
            << stage << ", event " << i << ": the click lies " << *events[i].shiftFromSource
            << " samples from where the source plays it";
    }
}

class SyncWorkflow : public ::testing::TestWithParam<SourceRecipe> {};

}  // namespace

TEST_P(SyncWorkflow, ClicksStayWithTheirFlashes)
{
    if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the sources";
    const SourceRecipe& recipe = GetParam();
    const Tools tools = TheTools();
    TempDir dir;
    fs::create_directories(dir / "source");
    const fs::path source = MakeSource(recipe, dir / "source");
    const Placement truth = Measure(source);

    // The source itself: each click starts with its flash frame, as a player shows them.
    const std::vector<EventResult> own = CompareEvents(truth);
    ASSERT_EQ(own.size(), EventSeconds().size());
    for (const EventResult& e : own) {
        ASSERT_TRUE(e.clickMinusFlashMs.has_value()) << "no click at the flash at " << e.flashSeconds << " s";
        EXPECT_LE(std::abs(*e.clickMinusFlashMs), recipe.matroska() ? 1.0 : 0.1) << "flash at " << e.flashSeconds << " s";
    }

    // The measurement catches what a raw ADTS copy loses: the copy's carrier plays every
    // click off by exactly the first packet's offset from the first video frame.
    {
        const fs::path work = dir / "adts";
        fs::create_directories(work);
        const fs::path carrier = Wrap(tools, Workflow::Adts, source, work);
        const std::vector<EventResult> played = CompareEvents(Measure(Play(tools, carrier, recipe.fps, work), truth.flashes), &truth);
        const int64_t lost = -FirstPacketOffset(source);
        ASSERT_NE(lost, 0);
        for (const EventResult& e : played) {
            ASSERT_TRUE(e.shiftFromSource.has_value()) << "raw ADTS, no click near the flash at " << e.flashSeconds << " s";
            EXPECT_EQ(*e.shiftFromSource, lost) << "raw ADTS, the flash at " << e.flashSeconds << " s";
        }
    }

    const fs::path work = dir / "container";
    fs::create_directories(work);
    const fs::path carrier = Wrap(tools, Workflow::Container, source, work);
    ExpectSameAsSource(truth, Measure(Play(tools, carrier, recipe.fps, work), truth.flashes), PlacementTolerance(recipe),
                       "play");

    SimulateSave(source, carrier, recipe.fps, recipe.rate, {}, work / "saved.avi");
    ExpectSameAsSource(truth, Measure(Finish(tools, Workflow::Container, work / "saved.avi", work)),
                       PlacementTolerance(recipe), "final MP4");
    // Matroska out keeps milliseconds, as Matroska in does.
    ExpectSameAsSource(truth, Measure(Finish(tools, Workflow::Container, work / "saved.avi", work, "mkv")),
                       recipe.rate / 1000, "final Matroska");

    // Three cuts, each through a block at its start or end: every block a cut runs through is lost
    // and the stream is copied, not re-encoded, so its frames can land up to half a frame
    // off; the onsets may differ by a couple of samples on top of that.
    const std::vector<Cut> cuts = CutsThroughBlocks(carrier, recipe.fps, recipe.rate);
    const fs::path cutDir = work / "cuts";
    fs::create_directories(cutDir);
    SimulateSave(source, carrier, recipe.fps, recipe.rate, cuts, cutDir / "saved.avi");
    const Placement edited = Measure(Finish(tools, Workflow::Container, cutDir / "saved.avi", cutDir));
    const std::vector<double> flashes = FlashesAfterCuts(recipe.fps, cuts);
    ASSERT_EQ(edited.flashes.size(), flashes.size());
    for (size_t i = 0; i < flashes.size(); ++i) EXPECT_NEAR(edited.flashes[i], flashes[i], 0.001) << "flash " << i;
    const double halfFrameMs = 1000.0 * (kAacFrame / 2 + 2) / recipe.rate;
    for (const EventResult& e : CompareEvents(edited)) {
        ASSERT_TRUE(e.clickMinusFlashMs.has_value()) << "cut edit, no click near the flash at " << e.flashSeconds << " s";
        EXPECT_LE(std::abs(*e.clickMinusFlashMs), halfFrameMs) << "cut edit, the flash at " << e.flashSeconds << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SyncWorkflow, ::testing::ValuesIn(StandardSources()),
                         [](const ::testing::TestParamInfo<SourceRecipe>& source) { return source.param.name; });

// A raw ADTS copy of an M4A's stream, wrapped with the M4A's encoder delay, is the same
// carrier as the M4A wrapped directly, byte for byte.
TEST(SyncWrap, RawAdtsWithItsDelayWrapsLikeTheM4a)
{
    if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make the sources";
    const Tools tools = TheTools();
    TempDir dir;
    fs::create_directories(dir / "source");
    const fs::path m4a = MakeSource({"m4a_48k", "m4a", {30000, 1001}, 48000, 0}, dir / "source");
    ASSERT_EQ(FirstPacketOffset(m4a), -kAacFrame);  // ffmpeg's encoder delay, behind the edit list
    MustRun({"ffmpeg", "-nostdin", "-v", "error", "-i", m4a.string(), "-c:a", "copy", "-f", "adts", (dir / "copy.aac").string()});
    MustRun(tools.brelkArgs({"wrap", (dir / "copy.aac").string(), (dir / "from-adts.wav").string(), "--delay", "1024"}));
    MustRun(tools.brelkArgs({"wrap", m4a.string(), (dir / "from-m4a.wav").string()}));
    const Bytes fromAdts = ReadFileBytes((dir / "from-adts.wav").string());
    EXPECT_FALSE(fromAdts.empty());
    EXPECT_TRUE(fromAdts == ReadFileBytes((dir / "from-m4a.wav").string()));
}
