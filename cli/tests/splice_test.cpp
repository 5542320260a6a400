// SPDX-License-Identifier: GPL-2.0-or-later
// Clips spliced one after another, as an editor lays them: the tool keeps every clip the
// filter plays, whether a clip ends with an end-of-stream block or the next one rides in
// the other carrier mode, and a decode from a pipe equals the decode of the file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "cli_test_support.h"
#include "stream/block_writer.h"

namespace {

// Sample frames of ordinary audio around the clips: whole frames of the 48 kHz streams,
// so that every block lies on one grid.
constexpr size_t kMusicFrames = 24 * 1024;

Samples Music(size_t frames, double frequency)
{
    Samples s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 48000));
        s[2 * i + 1] = static_cast<int16_t>(-s[2 * i] / 2 + 7);
    }
    return s;
}

struct Clip {
    const char* fixture;
    CarrierMode mode;
    bool endOfStreamBlock;  // a valid block with an empty frame after the last frame
};

// The clip's carrier; with an end-of-stream block, one frame's room longer for it.
Samples ClipCarrier(const Clip& clip, size_t* frameCount)
{
    const std::vector<Bytes> frames = LoadAdtsFrames(clip.fixture);
    *frameCount = frames.size();
    Samples carrier = WrapCarrier(frames, clip.mode);
    if (clip.endOfStreamBlock) {
        const size_t at = carrier.size();
        carrier.resize(at + 2 * 1024, 0);
        const std::vector<uint8_t> block = MakeBlock(nullptr, 0);
        LayStreamBytes(block.data(), block.size(), clip.mode, carrier.data() + at);
    }
    return carrier;
}

double Rms(const Samples& s, size_t first, size_t end)
{
    double sum = 0;
    for (size_t i = first; i < end; ++i) sum += static_cast<double>(s[i]) * s[i];
    return end > first ? std::sqrt(sum / static_cast<double>(end - first)) / 32768.0 : 0.0;
}

}  // namespace

TEST(Splices, TheToolKeepsEveryClipTheFilterPlays)
{
    struct Case {
        const char* what;
        Clip first;
        Clip second;
    };
    const Case cases[] = {
        {"two clips, each ending with an end-of-stream block", {"tones48.aac", Wide16, true}, {"chord48.aac", Wide16, true}},
        {"a Narrow8 clip, then a Wide16 clip", {"tones48.aac", Narrow8, false}, {"chord48.aac", Wide16, false}},
        {"a Wide16 clip, then a Narrow8 clip ending a stream", {"chord48.aac", Wide16, false},
         {"tones48.aac", Narrow8, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t firstFrames = 0, secondFrames = 0;
        const Samples first = ClipCarrier(c.first, &firstFrames);
        const Samples second = ClipCarrier(c.second, &secondFrames);
        Samples edit = Music(kMusicFrames, 440);
        const size_t firstAt = edit.size();
        edit.insert(edit.end(), first.begin(), first.end());
        const Samples between = Music(kMusicFrames / 2, 660);
        edit.insert(edit.end(), between.begin(), between.end());
        const size_t secondAt = edit.size();
        edit.insert(edit.end(), second.begin(), second.end());
        const Samples after = Music(kMusicFrames, 550);
        edit.insert(edit.end(), after.begin(), after.end());

        TempDir dir;
        const fs::path input = dir / "edit.wav";
        WriteAudio(input, edit, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

        // decode gives what the filter plays, both clips and the music around them.
        const RunResult decodedRun = RunBrelk({"decode", input.string(), (dir / "decoded.wav").string()});
        ASSERT_EQ(decodedRun.exitCode, 0) << decodedRun.err;
        const RunResult playedRun =
            RunBrelk({"play", input.string(), (dir / "played.wav").string(), "--fps", "30000/1001"});
        ASSERT_EQ(playedRun.exitCode, 0) << playedRun.err;
        const Samples decoded = ReadAudio(dir / "decoded.wav");
        const Samples played = ReadAudio(dir / "played.wav");
        ASSERT_EQ(decoded.size(), edit.size());
        ASSERT_EQ(played.size(), edit.size());
        const struct {
            const char* name;
            size_t first;
            size_t end;
        } clips[] = {{"first clip", firstAt, firstAt + first.size()}, {"second clip", secondAt, secondAt + second.size()}};
        for (const auto& clip : clips) {
            EXPECT_GT(Rms(played, clip.first, clip.end), 0.02) << clip.name << " played";
            EXPECT_NEAR(Rms(decoded, clip.first, clip.end), Rms(played, clip.first, clip.end), 1e-9) << clip.name;
        }
        // Past the filter's first window the two agree sample for sample.
        size_t differences = 0;
        for (size_t i = 2 * 4096; i < decoded.size(); ++i) differences += decoded[i] != played[i];
        EXPECT_EQ(differences, 0u);

        // extract keeps every frame of both clips.
        const RunResult extracted = RunBrelk({"extract", input.string(), (dir / "out.aac").string(), "--json"});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        const auto summary = nlohmann::json::parse(extracted.out);
        EXPECT_EQ(summary["blocks"]["valid"], firstFrames + secondFrames);
        EXPECT_EQ(summary["frames"]["kept"], firstFrames + secondFrames);

        // scan counts every block and, as ordinary audio, the music alone.
        const RunResult scanned = RunBrelk({"scan", input.string(), "--json"});
        ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
        const auto scan = nlohmann::json::parse(scanned.out);
        EXPECT_EQ(scan["blocks"]["valid"], firstFrames + secondFrames);
        EXPECT_NEAR(scan["timeline"]["ordinary_audio_seconds"].get<double>(), 2.5 * kMusicFrames / 48000.0, 0.001);
    }
}

TEST(Splices, DecodeFromAPipeEqualsDecodeOfTheFile)
{
    // Music around a clip, so that the host's own audio matters: from a pipe it is kept too.
    size_t frames = 0;
    const Samples clip = ClipCarrier({"tones48.aac", Wide16, true}, &frames);
    Samples edit = Music(kMusicFrames, 440);
    edit.insert(edit.end(), clip.begin(), clip.end());
    const Samples after = Music(kMusicFrames, 550);
    edit.insert(edit.end(), after.begin(), after.end());
    TempDir dir;
    for (const auto& [what, format] : {std::pair{"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(what);
        const fs::path input = dir / (std::string("edit.") + (format & SF_FORMAT_FLAC ? "flac" : "wav"));
        WriteAudio(input, edit, 48000, 2, format);
        const RunResult fromFile = RunBrelk({"decode", input.string(), (dir / "file.wav").string(), "-y"});
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        const RunResult fromPipe =
            RunBrelkPiped({"decode", "-", (dir / "pipe.wav").string(), "-y"}, ReadFileBytes(input.string()));
        ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
        const Bytes fileBytes = ReadFileBytes((dir / "file.wav").string());
        const Bytes pipeBytes = ReadFileBytes((dir / "pipe.wav").string());
        EXPECT_TRUE(pipeBytes == fileBytes) << "the outputs differ (" << pipeBytes.size() << " and " << fileBytes.size()
                                            << " bytes)";
        EXPECT_GT(Rms(ReadAudio(dir / "pipe.wav"), 0, 2 * kMusicFrames), 0.05) << "the music before the clip";
    }
}
