// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>

#include <nlohmann/json.hpp>

#include "cli/carrier/block_stream.h"
#include "cli/carrier/frame_rate.h"
#include "cli/carrier/carrier_scan.h"
#include "cli/platform/errors.h"
#include "decode/stream_decoder.h"
#include "cli_test_support.h"
#include "stream/adts_header.h"
#include "stream/block_writer.h"
#include "stream/edit_rules.h"

namespace {

// Lays the block's bytes as samples of the given mode, cutting them at the carrier's end so a
// block can be placed there cut off.
void LayBlock(Samples& carrier, int64_t position, const Bytes& block, CarrierMode mode)
{
    Samples laid(CarrierSamplesFor(block.size(), mode));
    LayStreamBytes(block.data(), block.size(), mode, laid.data());
    // Measured in samples from position to the carrier's end; a block longer than that keeps only
    // its head.
    const size_t room = carrier.size() - static_cast<size_t>(position);
    std::copy_n(laid.begin(), std::min(room, laid.size()), carrier.begin() + position);
}

// A frame of `size` bytes whose ADTS header declares that size.
Bytes FakeFrame(int32_t size)
{
    Bytes frame(static_cast<size_t>(size), 0x55);
    const uint8_t header[7] = {0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0xFC};
    std::copy_n(header, 7, frame.begin());
    SetAdtsFrameLength(frame.data(), size);
    return frame;
}

// Each block's position and what the reader made of it: a refusal's name, "valid" or
// "end of stream".
using Seen = std::vector<std::pair<int64_t, std::string>>;
// Opens the file and records every block the stream returns until next() gives nullopt.
Seen Walk(const fs::path& path)
{
    AudioReader reader = AudioReader::Open(path);
    BlockStream blocks(reader);
    Seen seen;
    while (auto block = blocks.next())
        seen.emplace_back(block->position, block->endsStream() ? "end of stream" : RefusalName(block->reading.refusal));
    return seen;
}

}  // namespace

// For both modes, lays blocks with known verdicts at chosen positions in silent stereo audio, then
// expects the walk to report exactly those positions, in order, with those verdicts.
TEST(BlockStream, TellsWhatTheReaderMadeOfEachBlockAcrossTheWholeFile)
{
    const Bytes frame = LoadAdtsFrames("tones48.aac")[5];
    for (CarrierMode mode : {Wide16, Narrow8}) {
        SCOPED_TRACE(IsNarrow(mode) ? "Narrow8" : "Wide16");
        // 2 * 100000 samples: 100000 stereo frames of silence.
        Samples carrier(2 * 100000, 0);
        Seen expected;
        const auto lay = [&](int64_t at, Bytes block, BlockRefusal refusal) {
            LayBlock(carrier, at, block, mode);
            expected.emplace_back(at, RefusalName(refusal));
        };
        Bytes block = MakeBlock(frame.data(), frame.size());
        lay(1000, block, BlockAccepted);
        Bytes badSum = block;
        // One flipped bit inside the frame leaves size and end marker intact, so only the checksum
        // fails.
        badSum[100] ^= 0x01;
        lay(5000, badSum, RefusedChecksum);
        Bytes noMarker = block;
        // The trailer's last byte is changed, so the end marker no longer matches.
        noMarker.at(kSignatureBytes + frame.size() + kTrailerBytes - 1) = 0x01;
        lay(9000, noMarker, RefusedEndMarker);
        // One byte over the mode's largest frame is refused by size; exactly the largest, next, is
        // accepted.
        const Bytes big = FakeFrame(MaxFilterFrameBytes(mode) + 1);
        lay(13000, MakeBlock(big.data(), big.size()), RefusedSize);
        const Bytes largest = FakeFrame(MaxFilterFrameBytes(mode));
        lay(20000, MakeBlock(largest.data(), largest.size()), BlockAccepted);
        // 65530 is six samples before 65536, so the block starts in the first search piece and
        // runs into the next.
        lay(65530, block, BlockAccepted);       // across the scanner's chunk boundary
        // 2 * 65536 + 7 is an odd sample index, the right channel of a frame.
        lay(2 * 65536 + 7, block, BlockAccepted);  // on a right-channel sample
        // Only 100 samples are left, fewer than any of these blocks needs, so it is cut off.
        lay(static_cast<int64_t>(carrier.size()) - 100, block, RefusedCutOff);

        TempDir dir;
        // Narrow8 carriers are written as unsigned 8-bit WAV.
        const int format = SF_FORMAT_WAV | (IsNarrow(mode) ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
        WriteAudio(dir / "c.wav", carrier, 48000, 2, format);
        // Positions were laid in rising order, so expected is already in walk order.
        EXPECT_EQ(Walk(dir / "c.wav"), expected);
    }
}

// The audio watch sees every sample once, in order, across the window's moves, and the
// blocks' extents are their sizes in the carrier.
TEST(BlockStream, WatchedAudioIsTheWholeAudioOnce)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    for (CarrierMode mode : {Wide16, Narrow8}) {
        SCOPED_TRACE(IsNarrow(mode) ? "Narrow8" : "Wide16");
        Samples carrier = WrapFrames(frames, mode, 1024, 1200, 3 * 65536 + 123);
        // The first 2000 samples become a ramp that wraps in int16, so the watch is checked on
        // audio that is not all zero.
        for (size_t i = 0; i < 2000; ++i) carrier[i] = static_cast<int16_t>(i * 37);  // ordinary audio first
        TempDir dir;
        WriteAudio(dir / "c.wav", carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        AudioReader reader = AudioReader::Open(dir / "c.wav");
        BlockStream blocks(reader);
        Samples watched;
        blocks.watchAudio([&](int64_t first, std::span<const int16_t> samples) {
            // Each stretch must begin exactly where the previous one ended.
            EXPECT_EQ(first, static_cast<int64_t>(watched.size()));
            watched.insert(watched.end(), samples.begin(), samples.end());
        });
        size_t k = 0;
        while (auto block = blocks.next()) {
            ASSERT_LT(k, frames.size());
            const size_t bytes = frames[k++].size() + kBlockOverheadBytes;
            // Narrow8 takes one sample per byte; Wide16 two bytes per sample, rounded up: a
            // 491-byte block takes 246 samples.
            EXPECT_EQ(block->extent, static_cast<int64_t>(IsNarrow(mode) ? bytes : (bytes + 1) / 2));
            // No sample at or after a returned block's position has been handed to the watch yet.
            EXPECT_LE(static_cast<int64_t>(watched.size()), block->position);
        }
        // Hands over what the window still holds, so watched must then equal the whole carrier.
        blocks.finishAudio();
        EXPECT_EQ(k, frames.size());
        EXPECT_EQ(watched, carrier);
    }
}

// The tool reads around a block what the filter reads, wherever the block lies in its
// window: the padding after it as far as the longest decoded frame (where its clip ends),
// the bytes of a block cut at its end only as far as their evidence, and past the file's
// end silence, as the filter's cleared buffer holds.
TEST(BlockStream, ReadsAroundEachBlockAsTheFilterDoes)
{
    const Bytes frame = LoadAdtsFrames("tones48.aac")[5];  // 467 bytes: a 491-byte block
    const Bytes block = MakeBlock(frame.data(), frame.size());
    const int64_t all = static_cast<int64_t>(block.size());
    // Wide16 rounding up: 491 bytes take 246 samples.
    const int64_t blockSamples = (all + 1) / 2;
    constexpr int16_t kOther = 1234;  // ordinary audio: no signature, no ADTS sync word
    struct Case {
        const char* what;
        int64_t position;
        int64_t keptBytes;     // of the block laid
        int64_t otherAudioAt;  // samples after the laid bytes where ordinary audio starts; -1: none
        int64_t total;         // samples in the file
        bool valid;
        int64_t evident;  // samples from the position
        int64_t clipEnd;  // samples from the position
    };
    // Other audio 3001 samples on starts on a right-channel sample, so the clip ends 3000 on, at
    // the frame boundary before it; with no other audio the clip reaches
    // kLongestDecodedFrameSamples.
    const Case cases[] = {
        {"other audio 3000 samples on, the block at the scanner's chunk's end", 65536 - 100, all, 3000, 200000, true,
         blockSamples, blockSamples + 3000},
        {"other audio on a right-channel sample: the clip ends at the sample frame before it", 1000, all, 3001, 200000,
         true, blockSamples, blockSamples + 3000},
        {"no other audio within the longest decoded frame", 1000, all, -1, 200000, true, blockSamples,
         kLongestDecodedFrameSamples},
        {"cut after its signature, other audio after it: its size field is not its own", 1000, kSignatureBytes, 0,
         200000, false, kSignatureBytes / 2, -1},
        {"the file ends one zero byte short of the block's end", 1001, all, -1, 1001 + blockSamples - 1, true,
         blockSamples, kLongestDecodedFrameSamples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Samples carrier(static_cast<size_t>(c.total), 0);
        LayBlock(carrier, c.position, Bytes(block.begin(), block.begin() + c.keptBytes), Wide16);
        if (c.otherAudioAt >= 0) {
            // Ordinary audio starts otherAudioAt samples after the laid bytes' last sample: 65436
            // + 246 + 3000 = 68682 in the first case.
            const int64_t from = c.position + (c.keptBytes + 1) / 2 + c.otherAudioAt;
            // 2000 samples of it, cut at the file's end.
            std::fill(carrier.begin() + from, carrier.begin() + std::min(from + 2000, c.total), kOther);
        }
        TempDir dir;
        WriteAudio(dir / "c.wav", carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        AudioReader reader = AudioReader::Open(dir / "c.wav");
        BlockStream blocks(reader);
        // Each file holds one block, so only the first one returned is checked.
        const std::optional<FoundBlock> found = blocks.next();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->position, c.position);
        EXPECT_EQ(found->valid(), c.valid) << RefusalName(found->reading.refusal);
        EXPECT_EQ(found->evidentExtent, c.evident);
        if (c.valid) {
            // clipEnd is absolute, so it is compared as an offset from the position.
            EXPECT_EQ(found->clipEnd - found->position, c.clipEnd);
        }
    }
}

TEST(BlockStream, EmptyFrameBlockEndsItsRunAndTheWalkGoesOn)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    Samples carrier = WrapCarrier(frames, Wide16);
    // The slot's old block is cleared first, so only the empty-frame block remains there.
    std::fill(carrier.begin() + 10 * 2048, carrier.begin() + 11 * 2048, int16_t{0});
    LayBlock(carrier, 10 * 2048, MakeBlock(nullptr, 0), Wide16);
    TempDir dir;
    WriteAudio(dir / "c.wav", carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Seen seen = Walk(dir / "c.wav");
    ASSERT_EQ(seen.size(), frames.size());  // every block, those after the end of a stream too
    EXPECT_EQ(seen[10], std::make_pair(int64_t{10 * 2048}, std::string("end of stream")));
    EXPECT_EQ(seen[11], std::make_pair(int64_t{11 * 2048}, std::string("valid")));

    const ScanReport report = ScanCarrier(dir / "c.wav");
    // End-of-stream blocks are not counted as valid, so the count is one below the number of
    // frames.
    EXPECT_EQ(report.counts.valid, static_cast<int64_t>(frames.size()) - 1);
    EXPECT_EQ(report.counts.endOfStream, 1);
    ASSERT_TRUE(report.endOfStreamAt.has_value());
    EXPECT_EQ(*report.endOfStreamAt, 10 * 2048);
}

// For three fixtures, decoding frame by frame through one StreamDecoder must give each frame's
// output exactly as a continuous decode of all frames does.
TEST(StreamDecoder, FrameByFrameEqualsOneContinuousRun)
{
    for (const char* fixture : {"tones48.aac", "stereo44.aac", "surround51.aac"}) {
        SCOPED_TRACE(fixture);
        const auto frames = LoadAdtsFrames(fixture);
        const auto reference = ContinuousDecode(frames);
        ASSERT_EQ(reference.size(), frames.size());
        StreamDecoder decoder;
        for (size_t k = 0; k < frames.size(); ++k) {
            const auto out = decoder.decode(frames[k]);
            ASSERT_EQ(Samples(out.begin(), out.end()), reference[k]) << "frame " << k;
        }
        EXPECT_EQ(decoder.refusedFrames(), 0);
    }
}

TEST(StreamDecoder, RefusesGarbageAndGoesOn)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    StreamDecoder decoder;
    // 300 bytes of 0x11 give no output and count as a refused frame; the frames after them still
    // decode.
    EXPECT_TRUE(decoder.decode(Bytes(300, 0x11)).empty());
    EXPECT_EQ(decoder.decode(frames[0]).size(), 2048u);
    EXPECT_EQ(decoder.decode(frames[1]).size(), 2048u);
    EXPECT_TRUE(decoder.decode(Bytes(300, 0x11)).empty());
    EXPECT_EQ(decoder.decode(frames[2]).size(), 2048u);
    // Both garbage inputs are counted, and no real frame.
    EXPECT_EQ(decoder.refusedFrames(), 2);
}

TEST(Scan, ReportsStreamPositionsAndGaps)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    Samples carrier = WrapCarrier(frames, Wide16);
    // Zeroing slots 10, 11 and 50 removes their blocks entirely.
    for (int missing : {10, 11, 50})
        std::fill(carrier.begin() + missing * 2048, carrier.begin() + (missing + 1) * 2048, int16_t{0});
    // Flips one bit in the sample 60 samples into block 30, leaving its signature in place.
    carrier[2048 * 30 + 60] ^= 0x0100;  // a checksum failure inside block 30
    TempDir dir;
    WriteAudio(dir / "c.wav", carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    const ScanReport r = ScanCarrier(dir / "c.wav");
    EXPECT_EQ(r.mode, std::optional<std::string>("Wide16"));
    // Three blocks are gone; the damaged one is still found.
    EXPECT_EQ(r.counts.found, static_cast<int64_t>(frames.size()) - 3);
    // One fewer again: the damaged block is found but not valid.
    EXPECT_EQ(r.counts.valid, static_cast<int64_t>(frames.size()) - 4);
    EXPECT_EQ(r.counts.refused[RefusedChecksum], 1);
    EXPECT_EQ(r.counts.refusedTotal(), 1);
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_EQ(r.channelConfig, 2);
    EXPECT_STREQ(ProfileName(r.profile), "AAC LC");
    EXPECT_NEAR(r.bitrate, 192000, 10000);
    EXPECT_EQ(r.firstBlock, std::optional<int64_t>(0));
    EXPECT_EQ(r.lastBlock, std::optional<int64_t>(2048 * (static_cast<int64_t>(frames.size()) - 1)));
    // Blocks lie 2048 samples apart.
    EXPECT_EQ(r.spacing, 2048);
    // Blocks 10, 11 and 50 are missing; block 30 is in its slot, damaged: no gap.
    ASSERT_EQ(r.gapCount, 2);
    // Each gap runs from the last block before it to the first after: slots 9 to 12 miss 2 blocks,
    // 49 to 51 miss 1.
    const std::vector<std::tuple<int64_t, int64_t, int64_t>> gaps = {{9 * 2048, 12 * 2048, 2}, {49 * 2048, 51 * 2048, 1}};
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(r.gaps[i].afterPosition, std::get<0>(gaps[i]));
        EXPECT_EQ(r.gaps[i].nextPosition, std::get<1>(gaps[i]));
        EXPECT_EQ(r.gaps[i].missingBlocks, std::get<2>(gaps[i]));
    }
    const auto json = ScanReportJson(r);
    EXPECT_EQ(json["blocks"]["refused"]["checksum"], 1);
    EXPECT_EQ(json["gaps"]["count"], 2);

    // Every slot without a valid block as a discontinuity on the timeline: no shift, frames
    // without a block, missing or damaged. Put one after another, the frames after the last
    // play four frames early.
    const std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t>> expected = {
        {9 * 2048, 12 * 2048, 2, 2, 0}, {29 * 2048, 31 * 2048, 1, 0, 1}, {49 * 2048, 51 * 2048, 1, 1, 0}};
    const auto& timeline = json["timeline"];
    EXPECT_EQ(timeline["frame_samples"], 2048.0);
    ASSERT_EQ(timeline["discontinuities"]["count"], 3);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& d = timeline["discontinuities"]["listed"][i];
        EXPECT_EQ(d["after"]["sample"], std::get<0>(expected[i]));
        EXPECT_EQ(d["at"]["sample"], std::get<1>(expected[i]));
        EXPECT_EQ(d["shift"]["samples"], 0);
        EXPECT_EQ(d["on_grid"], true);
        EXPECT_EQ(d["frames_without_block"], std::get<2>(expected[i]));
        EXPECT_EQ(d["missing_blocks"], std::get<3>(expected[i]));
        EXPECT_EQ(d["refused_blocks"], std::get<4>(expected[i]));
    }
    EXPECT_EQ(timeline["blocks_missing"], 3);
    EXPECT_EQ(timeline["blocks_damaged"], 1);
    EXPECT_EQ(timeline["off_grid"], 0);
    // Four slots lack a valid block (three missing, one damaged): -4 * 2048 = -8192 samples.
    EXPECT_EQ(timeline["plain_concatenation"]["end_error"]["samples"], -4 * 2048);
    // Extraction puts a silent frame in each of the four slots, so no frame is off its slot.
    EXPECT_EQ(timeline["extract"]["silent_frames"], 4);
    EXPECT_EQ(timeline["extract"]["largest_error"]["samples"], 0);
    EXPECT_EQ(json["schema_version"], 4);
}

TEST(FrameRate, ParsesWholeFractionalAndDecimalRates)
{
    // A whole number needs no denominator.
    EXPECT_EQ(ParseFrameRate("30").numerator, 30);
    const FrameRate ntsc = ParseFrameRate("30000/1001");
    EXPECT_EQ(ntsc.numerator, 30000);
    EXPECT_EQ(ntsc.denominator, 1001);
    const std::pair<const char*, FrameRate> decimals[] = {
        {"29.97", {30000, 1001}}, {"23.976", {24000, 1001}}, {"59.94", {60000, 1001}}, {"47.952", {48000, 1001}},
        {"119.88", {120000, 1001}}, {"12.5", {125, 10}}, {"25.0", {250, 10}}, {"0.5", {5, 10}}};
    for (const auto& [text, rate] : decimals) {
        const FrameRate parsed = ParseFrameRate(text);
        // Compared by cross-multiplying, so any equal fraction passes: 25/2 matches 125/10 as 25 *
        // 10 = 125 * 2.
        EXPECT_EQ(parsed.numerator * rate.denominator, rate.numerator * parsed.denominator) << text;
    }
    // Empty, zero, negative, zero-denominator, half-written, malformed and trailing-text rates are
    // refused, as are rates of 1000.5 and above tried here and an overlong digit string.
    for (const char* bad : {"", "0", "-30", "30/0", "30/", "/1001", "29.9.7", "29.", ".", "-2.5", "abc", "30x", "2000",
                            "1000.5", "99999999999999"})
        EXPECT_THROW(ParseFrameRate(bad), UsageError) << bad;
}
