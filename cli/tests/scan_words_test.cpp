// SPDX-License-Identifier: GPL-2.0-or-later
// What scan says of edited and damaged carriers, in words and counts, and that extract
// counts the same.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

#include "cli/carrier/carrier_scan.h"
#include "cli/commands.h"
#include "cli_test_support.h"
#include "stream/block_writer.h"

namespace {

using Json = nlohmann::json;

// Wrapped lays block k at sample k * kSlot, counted in interleaved values, so a slot is 1024
// stereo sample frames; block 29's slot, for example, starts at sample frame 29 * 1024 = 29696.
constexpr int64_t kSlot = 2048;  // 16-bit samples of one 48 kHz frame in a 48 kHz carrier

// `count` blocks of the tones fixture, one per slot from the start.
Samples Wrapped(size_t count)
{
    // The modulo below cycles through the fixture's frames, so `count` may exceed the fixture's
    // length; LongLists asks for 4201 blocks.
    const std::vector<Bytes> tones = LoadAdtsFrames("tones48.aac");
    std::vector<Bytes> frames;
    for (size_t k = 0; k < count; ++k) frames.push_back(tones[k % tones.size()]);
    // Each frame becomes one block in a 16-bit-wide carrier, packed back to back from sample 0
    // with no audio before the first block.
    return WrapCarrier(frames, Wide16);
}

// Sound that is never digital silence: `sampleFrames` stereo sample frames.
Samples OtherAudio(int64_t sampleFrames)
{
    // The values are interleaved, two per stereo sample frame.
    Samples audio(static_cast<size_t>(2 * sampleFrames));
    // The values repeat every 97 and run from 1000 to 1000 + 96 * 31 = 3976, so none is zero and
    // no stretch reads as silence or as a block.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<int16_t>(1000 + static_cast<int>(i % 97) * 31);
    return audio;
}

// Joins the pieces in the order given; the callers use it to build edited carriers from slices and
// inserted audio.
Samples Joined(std::initializer_list<Samples> pieces)
{
    Samples all;
    for (const Samples& p : pieces) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// `from` and `to` count interleaved values, not sample frames, and form a half-open range; callers
// keep 0 <= from <= to <= s.size().
Samples Slice(const Samples& s, int64_t from, int64_t to)
{
    return Samples(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to));
}

// One second of other audio put between blocks 20 and 21.
Samples InsertedAudio()
{
    // The split at 21 * kSlot is the boundary after block 20's slot; OtherAudio(48000) is one
    // second at 48 kHz, or 96000 interleaved values.
    const Samples c = Wrapped(60);
    return Joined({Slice(c, 0, 21 * kSlot), OtherAudio(48000), Slice(c, 21 * kSlot, static_cast<int64_t>(c.size()))});
}

// Block 30 fails its checksum where it lies, on the grid.
Samples DamagedOnTheGrid()
{
    // Sixty blocks, so block 30 has valid neighbours on both sides.
    Samples c = Wrapped(60);
    // Flips bit 8 of one value 60 values into block 30's slot; the case expects it found but
    // refused with reason "checksum", still in its own slot.
    c[30 * kSlot + 60] ^= 0x0100;
    return c;
}

// 3000 sample frames of other audio after block 39's frame, then block 40 cut at its head
// (its signature's first two sample frames gone), the rest of the carrier after it.
Samples CutTailAfterOtherAudio()
{
    // 3000 sample frames are 3000 / 48000 = 0.0625 s, which the text rounds to 0.062 s.
    const Samples c = Wrapped(60);
    // Skipping 4 interleaved values drops 2 stereo sample frames from block 40's start, so the
    // block cannot be read, yet the rest of its slot is still carrier.
    return Joined({Slice(c, 0, 40 * kSlot), OtherAudio(3000), Slice(c, 40 * kSlot + 4, static_cast<int64_t>(c.size()))});
}

// Valid blocks whose frames have no ADTS sync word (their length field is where the block
// reader takes its size from).
Samples FramesWithoutAdts()
{
    // Ten frames, so the case expects frames_without_adts to be 10.
    std::vector<Bytes> frames;
    for (uint32_t k = 0; k < 10; ++k) {
        Bytes frame = SyntheticFrame(300, k + 1);
        // An ADTS sync word begins with an all-ones byte; a zero first byte makes sure no frame
        // starts with one.
        frame[0] = 0x00;
        frames.push_back(frame);
    }
    return WrapCarrier(frames, Wide16);
}

// 4201 slots: below 4200, k % 4 == 1 holds a block refused by its checksum, k % 4 == 3 none at all.
// 1050 damaged blocks, 1050 gaps and 2100 discontinuities: every list past 1000 entries.
Samples LongLists()
{
    // Slot 4200, the last, is left whole, so the final gap ends at a valid block.
    Samples c = Wrapped(4201);
    // The odd k from 1 to 4199 take turns: k % 4 == 1 gives 1, 5, …, 4197, which is 1050 damaged
    // blocks; k % 4 == 3 gives 3, 7, …, 4199, which is 1050 zeroed slots. That makes 2100
    // discontinuities.
    for (int64_t k = 1; k < 4200; k += 2) {
        if (k % 4 == 1) c[static_cast<size_t>(k * kSlot + 60)] ^= 0x0100;
        else std::fill_n(c.begin() + static_cast<std::ptrdiff_t>(k * kSlot), kSlot, int16_t{0});
    }
    return c;
}

// One row of the parameterized test: a builder for the carrier, text fragments that must or must
// not appear, and a case-specific check.
struct ScanCase {
    const char* name;
    std::function<Samples()> carrier;
    std::vector<std::string> textHas;     // in scan's text
    std::vector<std::string> textLacks;
    std::vector<std::string> warningHas;  // in extract's warnings
    std::vector<std::string> warningLacks;
    // Called with the parsed scan JSON and the parsed extract JSON after the shared text and
    // warning checks.
    std::function<void(const Json& scan, const Json& extract)> check;
};

// INSTANTIATE_TEST_SUITE_P names the rows case0, case1, … by their position, so reordering the
// rows renames the tests.
const ScanCase kScanCases[] = {
    {"other audio inserted between blocks is no block missing",
     InsertedAudio,
     {"blocks missing: none", "shifted -2.7 ms off the grid, 1.000 s after the frame before ends (1.000 s of other audio between)",
      "ordinary audio outside the blocks' frames: 1.000 s (1.000 s of it between blocks)"},
     {"47 blocks missing", "47 frames without a block"},
     {"edits move the blocks off the grid of frames at 1 place, with 1.000 s of other audio between blocks"},
     {"missing"},
     [](const Json& scan, const Json& extract) {
         // Inserted audio is not a gap: no slot on the grid is missing a block.
         EXPECT_EQ(scan["gaps"]["count"], 0);
         const Json& d = scan["timeline"]["discontinuities"]["listed"][0];
         EXPECT_EQ(d["on_grid"], false);
         EXPECT_EQ(d["missing_blocks"], 0);
         // Forty-seven frames span 47 * 1024 = 48128 sample frames, 128 more than the 48000
         // inserted; 128 / 48000 s is about 2.7 ms, the -2.7 ms shift the text reports.
         EXPECT_EQ(d["frames_without_block"], 47);
         EXPECT_DOUBLE_EQ(d["other_audio_seconds"].get<double>(), 1.0);
         // The gap between blocks is counted in interleaved values: 2 * 48000.
         EXPECT_EQ(d["between"]["samples"], 2 * 48000);
         EXPECT_EQ(scan["timeline"]["off_grid"], 1);
         EXPECT_EQ(extract["frames"]["silent_inserted"], 47);  // the timeline keeps its length
     }},
    {"a damaged block on the grid stays on the grid",
     DamagedOnTheGrid,
     {"blocks missing: none", "blocks damaged: 1 on the grid",
      "on the grid after 1 frame without a valid block (1 damaged: found, refused by its checks)",
      "1 discontinuity (0 off the grid)"},
     {"shifted", "1 block missing"},
     {"1 damaged block in its slot on the grid, refused by its checks (the first after sample frame 29696"},
     {"leave the grid", "off the grid", "missing"},
     [](const Json& scan, const Json&) {
         // A refused block in its own slot counts as damaged, not as a gap.
         EXPECT_EQ(scan["gaps"]["count"], 0);
         EXPECT_EQ(scan["timeline"]["blocks_damaged"], 1);
         EXPECT_EQ(scan["timeline"]["off_grid"], 0);
         EXPECT_EQ(scan["blocks"]["refusals"]["count"], 1);
         // One refusal is far below the list limit, so the list is whole.
         EXPECT_EQ(scan["blocks"]["refusals"]["truncated"], false);
         EXPECT_EQ(scan["blocks"]["refusals"]["listed"][0]["reason"], "checksum");
     }},
    {"a cut block's tail is carrier, not ordinary audio",
     CutTailAfterOtherAudio,
     {"ordinary audio outside the blocks' frames: 0.062 s (0.062 s of it between blocks)",
      "left by cuts (carrier, silent in decode, not counted as audio): 1 tail of blocks cut at their head"},
     {},
     {},
     {"missing"},
     [](const Json& scan, const Json&) {
         // Exactly the other audio: none of the tail's sample frames.
         EXPECT_DOUBLE_EQ(scan["timeline"]["ordinary_audio_seconds"].get<double>(), 3000.0 / 48000);
         // The tail left by the cut counts here, not in ordinary_audio_seconds, which the previous
         // expectation limits to the 3000 inserted sample frames.
         EXPECT_EQ(scan["timeline"]["cut_tails"], 1);
         EXPECT_EQ(scan["timeline"]["blocks_missing"], 0);
     }},
    {"frames without an ADTS header leave the spacing unknown",
     FramesWithoutAdts,
     {"spacing: unknown: the first valid block's frame has no ADTS header, so the frame's length is not known"},
     {"spacing: 0", "blocks missing"},
     {"the first frame has no ADTS header"},
     {},
     [](const Json& scan, const Json&) {
         // Each of the ten blocks is valid but its frame lacks the sync word.
         EXPECT_EQ(scan["blocks"]["frames_without_adts"], 10);
         // With the frame length unknown there is no spacing, and so no grid; the timeline is
         // null, and the shared test stops after comparing block counts.
         EXPECT_TRUE(scan["spacing_samples"].is_null());
         EXPECT_TRUE(scan["spacing_sample_frames"].is_null());
         EXPECT_TRUE(scan["spacing_unknown"].is_string());
         EXPECT_TRUE(scan["timeline"].is_null());
     }},
    {"lists past 1000 entries say that they are cut short",
     LongLists,
     {"blocks missing: 1050 in 1050 gaps on the grid", "  ... and 1030 more (scan --json lists the first 1000)",
      "  ... and 2080 more (scan --json lists the first 1000)", "blocks damaged: 1050 on the grid"},
     {},
     {"1050 blocks missing in 1050 gaps on the grid", "1050 damaged blocks in their slots on the grid"},
     {},
     [](const Json& scan, const Json&) {
         // Each list holds exactly kMaxListedGaps entries and is marked truncated; the text's "...
         // and N more" counts are 20 below each total (1050 − 1030, 2100 − 2080).
         for (const Json* list : {&scan["gaps"], &scan["blocks"]["refusals"], &scan["timeline"]["discontinuities"]}) {
             EXPECT_EQ((*list)["truncated"], true);
             EXPECT_EQ((*list)["listed"].size(), kMaxListedGaps);
         }
         EXPECT_EQ(scan["gaps"]["count"], 1050);
         EXPECT_EQ(scan["blocks"]["refusals"]["count"], 1050);
         EXPECT_EQ(scan["timeline"]["discontinuities"]["count"], 2100);
         // Every block comes from one fixture, so the stream never changes.
         EXPECT_EQ(scan["stream_changes"]["count"], 0);
         EXPECT_EQ(scan["stream_changes"]["truncated"], false);
     }},
};

// gtest finds this overload through argument-dependent lookup in the same namespace and prints the
// case name instead of the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// The fixture adds nothing; it only carries the ScanCase parameter.
class ScanWords : public ::testing::TestWithParam<ScanCase> {};

}  // namespace

TEST_P(ScanWords, SayWhatLiesBetweenTheBlocksAndExtractCountsTheSame)
{
    // The returned reference points into kScanCases, which lives for the whole program.
    const ScanCase& c = GetParam();
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path carrier = dir / "c.wav";
    // Stereo, 48 kHz, 16-bit PCM, matching the rate and sample width that kSlot assumes.
    WriteAudio(carrier, c.carrier(), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // Text and JSON come from one report, so they describe the same scan.
    const ScanReport report = ScanCarrier(carrier);
    const std::string text = ScanReportText(report);
    const Json scan = Json::parse(ScanReportJsonText(report));
    // Extract writes its JSON summary to the first stream and its warnings to the second; the
    // warning expectations search the second.
    std::ostringstream extractOut, extractLog;
    ExtractOptions options;
    options.input = carrier;
    options.output = dir / "s.aac";
    // Without this, extractOut would not hold JSON and the parse below would throw.
    options.json = true;
    RunExtract(options, extractOut, extractLog);
    const Json extract = Json::parse(extractOut.str());
    const std::string warnings = extractLog.str();

    // On failure, each message shows the fragment and the whole text it was searched in.
    for (const std::string& part : c.textHas) EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
    for (const std::string& part : c.textLacks) EXPECT_FALSE(Contains(text, part)) << part << "\n" << text;
    for (const std::string& part : c.warningHas) EXPECT_TRUE(Contains(warnings, part)) << part << "\n" << warnings;
    for (const std::string& part : c.warningLacks) EXPECT_FALSE(Contains(warnings, part)) << part << "\n" << warnings;
    c.check(scan, extract);

    // The scan JSON schema this test is written against.
    EXPECT_EQ(scan["schema_version"], 4);
    // Scan and extract must agree on what they found and accepted.
    EXPECT_EQ(scan["blocks"]["found"], extract["blocks"]["found"]);
    EXPECT_EQ(scan["blocks"]["valid"], extract["blocks"]["valid"]);
    // A null timeline, as when spacing is unknown, leaves nothing more to compare.
    if (scan["timeline"].is_null()) return;
    const Json& s = scan["timeline"];
    const Json& e = extract["timeline"];
    // Scan reports discontinuities as an object with a count; extract reports a bare number.
    EXPECT_EQ(s["discontinuities"]["count"], e["discontinuities"]);
    // JSON equality compares the seconds fields exactly, so both commands must compute them the
    // same way.
    for (const char* key : {"off_grid", "refused_off_grid", "blocks_missing", "blocks_damaged", "cut_tails", "carrier_remnants",
                            "ordinary_audio_seconds", "other_audio_between_blocks_seconds"})
        EXPECT_EQ(s[key], e[key]) << key;
    EXPECT_EQ(s["extract"]["silent_frames"], extract["frames"]["silent_inserted"]);
}

// The lambda names instances by index; the parameter's name is printed through PrintTo.
INSTANTIATE_TEST_SUITE_P(Cases, ScanWords, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& p) { return "case" + std::to_string(p.index); });
