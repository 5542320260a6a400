// SPDX-License-Identifier: GPL-2.0-or-later
// The workflow the check box is for: wrap, edit as a host does, save with the box clear,
// extract, and the extracted stream keeps every frame at its block's place on the edit's
// timeline (within half a frame), as FAAD2 decodes it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include <nlohmann/json.hpp>

#include "cli_test_support.h"
#include "decode/stream_decoder.h"
#include "stream/silent_frame.h"
#include "timeline_edit.h"

namespace {

constexpr int64_t kFrame = 1024;  // sample frames per decoded frame, 48 kHz LC

Bytes SilentLike(const Bytes& frame, bool sbr)
{
    Bytes silent(kSilentFrameMaxBytes);
    const int32_t length =
        WriteSilentFrameLike(frame.data(), static_cast<int32_t>(frame.size()), sbr, silent.data(), kSilentFrameMaxBytes);
    silent.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return silent;
}

bool AllZero(std::span<const int16_t> samples)
{
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

// ffmpeg's decode of an ADTS file; false when ffmpeg is not installed or fails.
bool FfmpegDecode(const fs::path& path, Samples* decoded)
{
    return FfmpegInstalled() && FfmpegDecodeAdts(path.string(), decoded);
}

struct Extracted {
    nlohmann::json summary;
    std::vector<Bytes> frames;
    std::string warnings;
};

// Saves `edit` through the filter with the box clear (the audio must come back as it
// was) and extracts the stream from what was saved.
Extracted SaveAndExtract(const TempDir& dir, const Samples& edit, std::vector<std::string> extraArgs = {})
{
    WriteAudio(dir / "edit.wav", edit, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const RunResult saved = RunBrelk({"play", (dir / "edit.wav").string(), (dir / "saved.wav").string(), "--fps",
                                      "30000/1001", "--saving", "-y"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(ReadAudio(dir / "saved.wav"), edit) << "the filter changed the audio while saving with the box clear";
    std::vector<std::string> args{"extract", (dir / "saved.wav").string(), (dir / "out.aac").string(), "--json", "-y"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const RunResult r = RunBrelk(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return {nlohmann::json::parse(r.out), SplitAdts(ReadFileBytes((dir / "out.aac").string())), r.err};
}

}  // namespace

TEST(Workflow, ExtractedFramesKeepTheirPlacesOnTheEditsTimeline)
{
    const std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    const WrappedCarrier carrier = WrapForEdit(stream, kFrame);
    const int64_t total = static_cast<int64_t>(stream.size()) * kFrame;
    // Ordinary audio and silence ahead of the first clip, cuts at arbitrary samples, a clip
    // from late in the carrier moved ahead of an earlier one, and gaps between clips.
    const std::vector<EditPiece> pieces = {
        {EditPiece::Audio, 0, 3000},
        {EditPiece::Silence, 0, 777},
        {EditPiece::Carrier, 0, 20 * kFrame + 333},
        {EditPiece::Carrier, 21 * kFrame + 900, 9 * kFrame + 17},      // a cut of 1591 sample frames
        {EditPiece::Carrier, 70 * kFrame + 101, 15 * kFrame},          // moved ahead
        {EditPiece::Silence, 0, 2500},
        {EditPiece::Carrier, 31 * kFrame + 600, 5 * kFrame + 10},      // 600 samples short of a block
        {EditPiece::Audio, 0, 4321},
        {EditPiece::Carrier, 40 * kFrame + 511, 25 * kFrame},
        {EditPiece::Carrier, 66 * kFrame + 1000, 3 * kFrame},          // less than a frame cut
        {EditPiece::Carrier, 88 * kFrame + 55, total - 88 * kFrame - 55},
    };
    Samples edit = RenderEdit(carrier, pieces);
    std::vector<PlacedBlock> blocks = BlocksInEdit(carrier, pieces);
    ASSERT_GT(blocks.size(), 60u);
    // Damage one block the edit kept whole: the checksum refuses it.
    const PlacedBlock damaged = blocks[30];
    edit[static_cast<size_t>(2 * damaged.editPosition + 40)] ^= 0x0101;
    blocks.erase(blocks.begin() + 30);

    TempDir dir;
    const Extracted out = SaveAndExtract(dir, edit);
    const nlohmann::json& s = out.summary;
    EXPECT_EQ(s["layout"], "timeline");
    EXPECT_EQ(s["blocks"]["refused"]["checksum"], 1);
    EXPECT_LE(std::abs(s["largest_timing_error"]["milliseconds"].get<double>()), 1000.0 * kFrame / 2 / 48000);
    EXPECT_LT(s["plain_concatenation"]["worst_error"]["milliseconds"].get<double>(), -100.0);
    EXPECT_GT(s["timeline"]["not_in_stream_seconds"].get<double>(), (3000.0 + 777 + 2500 + 4321) / 48000);
    // The ordinary audio, less what the frame of the block before it covers.
    const double ordinary = s["timeline"]["ordinary_audio_seconds"].get<double>() * 48000;
    EXPECT_LE(ordinary, 3000 + 4321);
    EXPECT_GT(ordinary, 3000 + 4321 - kFrame);
    // The damaged block is the first of the clip moved ahead, at an edit: refused there with
    // the head of a block an edit cut, and no block is missing from a slot of the grid.
    int64_t refused = 0;
    for (const auto& [reason, count] : s["blocks"]["refused"].items()) refused += count.get<int64_t>();
    EXPECT_EQ(refused, 2);
    EXPECT_NE(out.warnings.find("with 2 refused blocks and"), std::string::npos) << out.warnings;
    EXPECT_EQ(out.warnings.find("missing"), std::string::npos) << out.warnings;

    // FAAD2 decodes every frame, silent ones included, to one frame's length: frame j
    // plays at j frames. A silent frame after silence is digital silence.
    const Bytes silent = SilentLike(stream[0], false);
    StreamDecoder decoder;
    for (size_t j = 0; j < out.frames.size(); ++j) {
        const std::span<const int16_t> decoded = decoder.decode(out.frames[j]);
        ASSERT_EQ(decoded.size(), static_cast<size_t>(2 * kFrame)) << "frame " << j;
        if (j > 0 && out.frames[j] == silent && out.frames[j - 1] == silent) {
            EXPECT_TRUE(AllZero(decoded)) << "silent frame " << j;
        }
    }
    EXPECT_EQ(s["frames"]["kept"].get<size_t>() + s["frames"]["silent_inserted"].get<size_t>(), out.frames.size());
    // The grid is laid from the first block: the stream starts that far before the timeline
    // that the first block's frame starts its slot.
    const int64_t skip = s["grid"]["skip_sample_frames"].get<int64_t>();
    EXPECT_EQ(skip, kFrame - (3000 + 777) % kFrame);
    EXPECT_EQ(s["frames"]["silent_leading"], (3000 + 777 + skip) / kFrame);

    // ffmpeg, as the mux's players decode, also gives one frame's length for every frame,
    // and silence for the leading silent frames.
    Samples byFfmpeg;
    if (FfmpegDecode(dir / "out.aac", &byFfmpeg)) {
        EXPECT_EQ(byFfmpeg.size(), out.frames.size() * 2 * kFrame);
        const size_t leading = s["frames"]["silent_leading"].get<size_t>();
        EXPECT_TRUE(AllZero(std::span<const int16_t>(byFfmpeg.data(), std::min(byFfmpeg.size(), leading * 2 * kFrame))));
    }

    const FramePlaces places = PlaceFrames(out.frames, stream, blocks, silent, kFrame, skip);
    EXPECT_EQ(places.unmatched, 0u);
    EXPECT_EQ(places.errors.size(), s["frames"]["kept"].get<size_t>());
    EXPECT_EQ(places.errors.front(), 0) << "the first block's frame starts its slot";
    EXPECT_EQ(places.skippedBlocks, s["frames"]["dropped"].get<size_t>());
    for (size_t k = 0; k < places.errors.size(); ++k)
        EXPECT_LE(std::abs(places.errors[k]), kFrame / 2) << "kept frame " << k;

    // --frames-only gives today's plain concatenation of the valid frames.
    const Extracted plain = SaveAndExtract(dir, edit, {"--frames-only"});
    std::vector<Bytes> expected;
    for (const PlacedBlock& b : blocks) expected.push_back(stream[b.frame]);
    EXPECT_EQ(plain.frames, expected);
    EXPECT_EQ(plain.summary["layout"], "frames_only");
}

// Random cuts as an editor makes them, each at an arbitrary sample: every kept frame
// stays within half a frame, and no block is lost but the ones the cuts destroyed or
// two-in-a-slot dropped.
TEST(Workflow, RandomCutsStayWithinHalfAFrame)
{
    std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    const WrappedCarrier carrier = WrapForEdit(stream, kFrame);
    const Bytes silent = SilentLike(stream[0], false);
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<EditPiece> pieces =
            RandomCuts(static_cast<int64_t>(stream.size()) * kFrame, 8, 3 * kFrame, seed);
        const std::vector<PlacedBlock> blocks = BlocksInEdit(carrier, pieces);
        TempDir dir;
        const Extracted out = SaveAndExtract(dir, RenderEdit(carrier, pieces));
        const FramePlaces places = PlaceFrames(out.frames, stream, blocks, silent, kFrame,
                                               out.summary["grid"]["skip_sample_frames"].get<int64_t>());
        EXPECT_EQ(places.unmatched, 0u);
        EXPECT_EQ(places.skippedBlocks, out.summary["frames"]["dropped"].get<size_t>());
        for (int64_t e : places.errors) EXPECT_LE(std::abs(e), kFrame / 2);
    }
}

// --best-grid: of all grids the one whose worst segment is smallest (an exhaustive search
// over the blocks' places agrees), never worse than the grid from the first block, and
// every extracted frame within that worst error of its block.
TEST(Workflow, BestGridMakesTheWorstSegmentSmallest)
{
    std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    const WrappedCarrier carrier = WrapForEdit(stream, kFrame);
    const Bytes silent = SilentLike(stream[0], false);
    for (uint32_t seed : {4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        const std::vector<EditPiece> pieces =
            RandomCuts(static_cast<int64_t>(stream.size()) * kFrame, 4, 2 * kFrame, seed);
        const std::vector<PlacedBlock> blocks = BlocksInEdit(carrier, pieces);
        const int64_t smallest = SmallestWorstError(blocks, kFrame);
        TempDir dir;
        const Samples edit = RenderEdit(carrier, pieces);
        const Extracted plain = SaveAndExtract(dir, edit);
        const Extracted best = SaveAndExtract(dir, edit, {"--best-grid"});
        const auto worstOf = [](const Extracted& e) {
            return std::abs(e.summary["segments"]["worst"]["error"]["samples"].get<int64_t>()) / 2;
        };
        EXPECT_EQ(best.summary["grid"]["choice"], "best");
        EXPECT_LE(worstOf(best), worstOf(plain));
        EXPECT_LE(worstOf(best), smallest + 1);
        const FramePlaces places = PlaceFrames(best.frames, stream, blocks, silent, kFrame,
                                               best.summary["grid"]["skip_sample_frames"].get<int64_t>());
        EXPECT_EQ(places.unmatched, 0u);
        for (int64_t e : places.errors) EXPECT_LE(std::abs(e), worstOf(best) + 1);
    }
}

// An SBR stream (here made of silent SBR frames, the encoder at hand makes no SBR) leads
// with silent frames in the SBR form, so that a player fixes its rate at twice the core
// rate, and fills later gaps with the plain form.
TEST(Workflow, SbrStreamLeadsWithSbrSilence)
{
    const StreamConfig config{0, 1, 6, 2};  // LC, 24 kHz core, stereo
    Bytes sbrFrame(kSilentFrameMaxBytes);
    sbrFrame.resize(static_cast<size_t>(WriteSilentFrame(config, true, sbrFrame.data(), kSilentFrameMaxBytes)));
    const std::vector<Bytes> stream(40, sbrFrame);
    constexpr int64_t kSbrFrame = 2048;  // carried at 48 kHz
    const WrappedCarrier carrier = WrapForEdit(stream, kSbrFrame);
    const std::vector<EditPiece> pieces = {
        {EditPiece::Silence, 0, 2 * kSbrFrame + 100},
        {EditPiece::Carrier, 0, 10 * kSbrFrame + 5},
        {EditPiece::Silence, 0, kSbrFrame},
        {EditPiece::Carrier, 13 * kSbrFrame, 27 * kSbrFrame},
    };
    TempDir dir;
    const Extracted out = SaveAndExtract(dir, RenderEdit(carrier, pieces));
    const Bytes plainSilent = SilentLike(sbrFrame, false);
    // The grid is laid from the first block, 100 sample frames into a frame: three leading
    // slots, the first block's frame in the fourth.
    EXPECT_EQ(out.summary["grid"]["skip_sample_frames"], kSbrFrame - 100);
    ASSERT_EQ(out.frames.size(), 3u + 10 + 1 + 27) << out.summary.dump();
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(out.frames[j], sbrFrame);  // the SBR form of silence is the stream's own frame here
    EXPECT_EQ(out.frames[13], plainSilent);
    EXPECT_EQ(out.summary["frames"]["silent_inserted"], 4);
    // ffmpeg plays the whole stream at twice the core rate, the plain silent frame too.
    Samples byFfmpeg;
    if (FfmpegDecode(dir / "out.aac", &byFfmpeg)) {
        EXPECT_EQ(byFfmpeg.size(), out.frames.size() * 2 * kSbrFrame);
    }
}
