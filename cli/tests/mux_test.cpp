// SPDX-License-Identifier: GPL-2.0-or-later
// `brelk mux` on saved edits made with ffmpeg (a video stream and the carrier as 16-bit
// PCM in an AVI): the MP4's edit list read from its boxes, and the muxed audio as ffmpeg
// decodes it against `brelk decode`, which lays every frame at its block's exact sample.
// Skipped where ffmpeg is not installed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "cli/io/audio_reader.h"
#include "cli_test_support.h"
#include "stream/silent_frame.h"
#include "timeline_edit.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int64_t kFrame = 1024;  // sample frames per decoded frame, 48 kHz LC

bool Ffmpeg(const std::string& args)
{
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The saved edit: a test picture in `videoCodec` and `edit` as `audioCodec` audio.
fs::path SaveEdit(const TempDir& dir, const Samples& edit, const std::string& name, const std::string& videoCodec = "mpeg4",
                  const std::string& audioCodec = "pcm_s16le")
{
    WriteAudio(dir / "edit.wav", edit, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Raw samples: ffmpeg takes a WAV carrier for compressed audio (IEC 61937) and fails.
    WriteAudio(dir / "edit.raw", edit, kRate, 2, SF_FORMAT_RAW | SF_FORMAT_PCM_16);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(edit.size() / 2) / kRate);
    const fs::path saved = dir / name;
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f s16le -ar 48000 -ac 2 -i " + Quoted(dir / "edit.raw") +
                       " -map 0:v -map 1:a -t " + seconds + " -c:v " + videoCodec + " -c:a " + audioCodec + " " +
                       Quoted(saved)))
        << name;
    return saved;
}

// ffmpeg's decode of a file's audio, 16-bit stereo; with `fromZero`, silence ahead of a
// stream that starts late, as a player keeps it on the picture's clock.
Samples FfmpegAudio(const fs::path& path, bool fromZero)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + Quoted(path) + " -map 0:a " +
                                (fromZero ? "-af aresample=async=1:first_pts=0 " : "") + "-ac 2 -f s16le - 2>/dev/null";
    Samples decoded;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return decoded;
    int16_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, sizeof(int16_t), 4096, pipe)) > 0) decoded.insert(decoded.end(), chunk, chunk + n);
    pclose(pipe);
    return decoded;
}

// The offset (sample frames, within `range`) at which `test` best matches `reference`
// over the left channel's sample frames [from, from + count): test[i + offset] ~ reference[i].
struct Match {
    int64_t offset = 0;
    double snrDb = 0;
};
Match BestOffset(const Samples& reference, const Samples& test, int64_t from, int64_t count, int64_t range)
{
    Match best{0, -1e9};
    double bestError = -1;
    double power = 0;
    for (int64_t i = from; i < from + count; ++i) power += std::pow(static_cast<double>(reference[static_cast<size_t>(2 * i)]), 2);
    for (int64_t offset = -range; offset <= range; ++offset) {
        double error = 0;
        for (int64_t i = from; i < from + count; ++i) {
            const int64_t j = i + offset;
            const double t = j >= 0 && 2 * j < static_cast<int64_t>(test.size()) ? test[static_cast<size_t>(2 * j)] : 0.0;
            error += std::pow(reference[static_cast<size_t>(2 * i)] - t, 2);
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best.offset = offset;
        }
    }
    best.snrDb = 10 * std::log10(power / std::max(bestError, 1.0));
    return best;
}

// An MP4 track's clock and edit list, read from its boxes.
struct TrackEdits {
    std::string handler;  // "soun", "vide"
    uint32_t timescale = 0;
    struct Entry {
        int64_t segmentDuration;
        int64_t mediaTime;
    };
    std::vector<Entry> entries;
};

uint64_t BigEndian(const Bytes& b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

void ReadBoxes(const Bytes& file, size_t from, size_t end, std::vector<TrackEdits>& tracks)
{
    while (from + 8 <= end) {
        uint64_t size = BigEndian(file, from, 4);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(from + 4), file.begin() + static_cast<std::ptrdiff_t>(from + 8));
        size_t header = 8;
        if (size == 1) {
            size = BigEndian(file, from + 8, 8);
            header = 16;
        }
        if (size == 0) size = end - from;
        ASSERT_GE(size, header);
        ASSERT_LE(from + size, end);
        const size_t body = from + header;
        if (type == "trak") tracks.emplace_back();
        if (type == "moov" || type == "trak" || type == "edts" || type == "mdia") ReadBoxes(file, body, from + size, tracks);
        if (!tracks.empty()) {
            TrackEdits& t = tracks.back();
            const int version = file.at(body);
            if (type == "hdlr") t.handler.assign(file.begin() + static_cast<std::ptrdiff_t>(body + 8), file.begin() + static_cast<std::ptrdiff_t>(body + 12));
            if (type == "mdhd") t.timescale = static_cast<uint32_t>(BigEndian(file, body + (version == 1 ? 20 : 12), 4));
            if (type == "elst") {
                const uint64_t count = BigEndian(file, body + 4, 4);
                size_t at = body + 8;
                for (uint64_t k = 0; k < count; ++k) {
                    const int width = version == 1 ? 8 : 4;
                    const auto duration = static_cast<int64_t>(BigEndian(file, at, width));
                    auto media = static_cast<int64_t>(BigEndian(file, at + static_cast<size_t>(width), width));
                    if (width == 4) media = static_cast<int32_t>(media);
                    t.entries.push_back({duration, media});
                    at += static_cast<size_t>(2 * width + 4);
                }
            }
        }
        from += size;
    }
}

TrackEdits AudioTrackEdits(const fs::path& mp4)
{
    const Bytes file = ReadFileBytes(mp4.string());
    std::vector<TrackEdits> tracks;
    ReadBoxes(file, 0, file.size(), tracks);
    for (const TrackEdits& t : tracks)
        if (t.handler == "soun") return t;
    ADD_FAILURE() << "no sound track in " << mp4;
    return {};
}

// A carrier of tones48.aac with `lead` sample frames of silence ahead.
Samples CarrierAfter(int64_t lead)
{
    const WrappedCarrier carrier = WrapForEdit(LoadAdtsFrames("tones48.aac"), kFrame);
    Samples edit(static_cast<size_t>(2 * lead), 0);
    edit.insert(edit.end(), carrier.audio.begin(), carrier.audio.end());
    return edit;
}

Samples BrelkDecode(const TempDir& dir)
{
    const RunResult r = RunBrelk({"decode", (dir / "edit.wav").string(), (dir / "decoded.wav").string(), "-y", "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadAudio(dir / "decoded.wav");
}

nlohmann::json MuxJson(const fs::path& saved, const fs::path& out, std::vector<std::string> extra = {})
{
    std::vector<std::string> args{"mux", saved.string(), out.string(), "--json", "-y"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = RunBrelk(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

#define SKIP_WITHOUT_FFMPEG()                                            \
    do {                                                                 \
        if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed"; \
    } while (false)

}  // namespace

// MP4: the stream starts on the grid laid from its first block, and the audio track's one
// edit list entry skips, in the track's own clock, to the picture's start. ffmpeg then
// plays every decoded sample where `brelk decode` puts it, and silence ahead.
TEST(Mux, Mp4EditListSkipsToThePicturesStartSampleExact)
{
    SKIP_WITHOUT_FFMPEG();
    for (int64_t lead : {int64_t{0}, int64_t{17760}, int64_t{3 * kFrame + 1}}) {
        SCOPED_TRACE(lead);
        TempDir dir;
        const fs::path saved = SaveEdit(dir, CarrierAfter(lead), "saved.avi");
        const nlohmann::json s = MuxJson(saved, dir / "out.mp4");
        const int64_t skip = (kFrame - lead % kFrame) % kFrame;
        EXPECT_EQ(s["grid"]["skip_sample_frames"], skip);
        EXPECT_EQ(s["grid"]["first_block_offset_sample_frames"], lead % kFrame);
        EXPECT_EQ(s["edit_list"]["media_time"], skip);
        EXPECT_EQ(s["audio"]["silent_inserted"], (lead + skip) / kFrame);

        const TrackEdits edits = AudioTrackEdits(dir / "out.mp4");
        EXPECT_EQ(edits.timescale, static_cast<uint32_t>(kRate));
        ASSERT_EQ(edits.entries.size(), 1u) << "an empty edit would count in the movie's milliseconds";
        EXPECT_EQ(edits.entries[0].mediaTime, skip);

        const Samples reference = BrelkDecode(dir);
        const Samples played = FfmpegAudio(dir / "out.mp4", false);
        EXPECT_EQ(played.size(), reference.size());
        const Match m = BestOffset(reference, played, lead + 2 * kFrame, 8 * kFrame, 40);
        EXPECT_EQ(m.offset, 0);
        EXPECT_GT(m.snrDb, 60.0);
        EXPECT_TRUE(std::all_of(played.begin(), played.begin() + std::min<std::ptrdiff_t>(2 * lead, static_cast<std::ptrdiff_t>(played.size())),
                                [](int16_t v) { return v == 0; }));

        // The saved file's carrier reads as the WAV does: extract gives the same stream.
        ASSERT_EQ(RunBrelk({"extract", saved.string(), (dir / "a.aac").string(), "-q"}).exitCode, 0);
        ASSERT_EQ(RunBrelk({"extract", (dir / "edit.wav").string(), (dir / "b.aac").string(), "-q"}).exitCode, 0);
        EXPECT_EQ(ReadFileBytes((dir / "a.aac").string()), ReadFileBytes((dir / "b.aac").string()));
    }
}

// Matroska starts at the first block's frame, its time in milliseconds: the first block
// plays within half a millisecond of its place.
TEST(Mux, MatroskaStartsTheFirstBlocksFrameAtItsMillisecond)
{
    SKIP_WITHOUT_FFMPEG();
    for (int64_t lead : {int64_t{17760}, int64_t{17777}}) {
        SCOPED_TRACE(lead);
        TempDir dir;
        const fs::path saved = SaveEdit(dir, CarrierAfter(lead), "saved.avi");
        const nlohmann::json s = MuxJson(saved, dir / "out.mkv");
        EXPECT_EQ(s["container"], "matroska");
        EXPECT_EQ(s["first_frame"]["milliseconds"], std::llround(1000.0 * static_cast<double>(lead) / kRate));
        EXPECT_EQ(s["audio"]["frames"], 95) << "no leading silent frame";
        const Samples reference = BrelkDecode(dir);
        const Samples played = FfmpegAudio(dir / "out.mkv", true);
        const Match m = BestOffset(reference, played, lead + 2 * kFrame, 8 * kFrame, 64);
        EXPECT_LE(std::abs(m.offset), kRate / 2000);
        EXPECT_EQ(m.offset, std::llround(1000.0 * static_cast<double>(lead) / kRate) * kRate / 1000 - lead);
        EXPECT_GT(m.snrDb, 60.0);
    }
}

// After cuts each segment plays within half a frame of its blocks, and ffmpeg plays each
// where mux says; --best-grid makes the worst segment as small as any grid can, which an
// exhaustive search over the blocks' places confirms.
TEST(Mux, SegmentsAfterCutsAndTheBestGrid)
{
    SKIP_WITHOUT_FFMPEG();
    const std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    const WrappedCarrier carrier = WrapForEdit(stream, kFrame);
    const int64_t total = static_cast<int64_t>(stream.size()) * kFrame;
    const std::vector<EditPiece> pieces = {
        {EditPiece::Silence, 0, 700},
        {EditPiece::Carrier, 0, 24 * kFrame + 100},
        {EditPiece::Carrier, 24 * kFrame + 400, 24 * kFrame},         // a cut of 300 sample frames
        {EditPiece::Carrier, 48 * kFrame + 1100, 24 * kFrame},        // 700 more
        {EditPiece::Carrier, 72 * kFrame + 1250, total - 72 * kFrame - 1250},  // 150 more
    };
    TempDir dir;
    const fs::path saved = SaveEdit(dir, RenderEdit(carrier, pieces), "saved.avi");
    const std::vector<PlacedBlock> blocks = BlocksInEdit(carrier, pieces);

    // The smallest worst error any grid gives, by trying every origin on the blocks.
    const int64_t smallest = SmallestWorstError(blocks, kFrame);

    const Samples reference = BrelkDecode(dir);
    int64_t defaultWorst = 0;
    for (bool best : {false, true}) {
        SCOPED_TRACE(best ? "--best-grid" : "grid from the first block");
        const fs::path out = dir / (best ? "best.mp4" : "plain.mp4");
        const nlohmann::json s = MuxJson(saved, out, best ? std::vector<std::string>{"--best-grid"} : std::vector<std::string>{});
        ASSERT_EQ(s["segments"]["count"], 4) << s.dump();
        const int64_t worst = std::abs(s["segments"]["worst"]["error"]["samples"].get<int64_t>()) / 2;
        EXPECT_LE(worst, kFrame / 2);
        if (best) {
            EXPECT_EQ(s["grid"]["choice"], "best");
            EXPECT_LE(worst, smallest + 1);
            EXPECT_LE(worst, defaultWorst);
        } else {
            defaultWorst = worst;
            // The grid from the first block: the cuts move the later segments 300, 1000 and
            // 1150 sample frames ahead, which the grid meets at +300, -24 and +126.
            EXPECT_EQ(worst, 300);
        }
        const TrackEdits edits = AudioTrackEdits(out);
        ASSERT_EQ(edits.entries.size(), 1u);
        EXPECT_EQ(edits.entries[0].mediaTime, s["edit_list"]["media_time"].get<int64_t>());

        // ffmpeg plays each segment's middle that many samples from where brelk decode puts it.
        const Samples played = FfmpegAudio(out, false);
        for (const auto& segment : s["segments"]["listed"]) {
            const int64_t at = segment["position_sample_frames"].get<int64_t>();
            const int64_t error = segment["error"]["samples"].get<int64_t>() / 2;
            const Match m = BestOffset(reference, played, at + 8 * kFrame, 2 * kFrame, kFrame / 2 + 8);
            EXPECT_LE(std::abs(m.offset - error), 1) << "segment at " << at;
            EXPECT_GT(m.snrDb, 40.0) << "segment at " << at;
        }
    }
}

// A video codec MP4 cannot hold: the message names Matroska, nothing is written, and the
// .mkv takes it.
TEST(Mux, VideoCodecTheContainerCannotHold)
{
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const fs::path saved = SaveEdit(dir, CarrierAfter(0), "saved.avi", "ffv1");
    const RunResult r = RunBrelk({"mux", saved.string(), (dir / "out.mp4").string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "MP4 cannot hold ffv1 video")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Matroska")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    const RunResult mkv = RunBrelk({"mux", saved.string(), (dir / "out.mkv").string()});
    EXPECT_EQ(mkv.exitCode, 0) << mkv.err;
    EXPECT_TRUE(Contains(mkv.out, "video ffv1 copied")) << mkv.out;
}

// A carrier beside a video-only file starts with the picture.
TEST(Mux, CarrierBesideAVideoOnlyFile)
{
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const int64_t lead = 5000;
    SaveEdit(dir, CarrierAfter(lead), "saved.avi");
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(dir / "saved.avi") + " -map 0:v -c copy " + Quoted(dir / "video.mp4")));
    const nlohmann::json s = MuxJson(dir / "video.mp4", dir / "out.mp4", {"--audio", (dir / "edit.wav").string()});
    EXPECT_EQ(s["edit_list"]["media_time"], kFrame - lead % kFrame);
    const Samples reference = BrelkDecode(dir);
    const Match m = BestOffset(reference, FfmpegAudio(dir / "out.mp4", false), lead + 2 * kFrame, 8 * kFrame, 40);
    EXPECT_EQ(m.offset, 0);
    EXPECT_GT(m.snrDb, 60.0);
}

// Saved files mux cannot use: a clear message naming the file, exit 1, nothing written.
TEST(Mux, HostileSavedFiles)
{
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const Samples edit = CarrierAfter(1000);
    const fs::path good = SaveEdit(dir, edit, "good.avi");
    const Bytes bytes = ReadFileBytes(good.string());
    WriteBytes(dir / "truncated.avi", Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10)));
    WriteBytes(dir / "garbage.avi", Bytes(bytes.begin() + 5000, bytes.begin() + 9000));
    SaveEdit(dir, edit, "s24.avi", "mpeg4", "pcm_s24le");
    SaveEdit(dir, edit, "lossy.mkv", "mpeg4", "aac");
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(good) + " -map 0:a -c copy " + Quoted(dir / "novideo.avi")));
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(good) + " -map 0:v -c copy " + Quoted(dir / "noaudio.avi")));
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(good) + " -map 0:v -map 0:a -c:v copy -c:a pcm_s16le -ac 1 " + Quoted(dir / "mono.avi")));
    struct HostileCase {
        const char* file;
        const char* says;
    };
    const HostileCase cases[] = {
        {"truncated.avi", "cut short"},
        {"garbage.avi", "not a video file"},
        {"novideo.avi", "no video stream"},
        {"noaudio.avi", "no audio stream"},
        {"s24.avi", "pcm_s24le"},
        {"lossy.mkv", "lossy"},
        {"mono.avi", "1 channel"},
        {"missing.avi", "no such file"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::set<std::string> before = dir.names();
        const RunResult r = RunBrelk({"mux", (dir / c.file).string(), (dir / "out.mp4").string()});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, c.file)) << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
        EXPECT_EQ(dir.names(), before) << "an output or a temporary file was left";
    }
    // --best-grid reads the carrier twice, which a pipe cannot give; mux writes a file.
    const RunResult piped = RunBrelkPiped({"mux", good.string(), (dir / "out.mp4").string(), "--audio", "-", "--best-grid"},
                                          ReadFileBytes((dir / "edit.wav").string()));
    EXPECT_EQ(piped.exitCode, 2) << piped.err;
    EXPECT_TRUE(Contains(piped.err, "--best-grid")) << piped.err;
    const RunResult toStdout = RunBrelk({"mux", good.string(), "-"});
    EXPECT_EQ(toStdout.exitCode, 2) << toStdout.err;
    // An existing output stays unless -y, refused before the carrier is read.
    WriteBytes(dir / "exists.mp4", Bytes{1, 2, 3});
    const RunResult exists = RunBrelk({"mux", good.string(), (dir / "exists.mp4").string()});
    EXPECT_EQ(exists.exitCode, 3) << exists.err;
    EXPECT_EQ(ReadFileBytes((dir / "exists.mp4").string()), (Bytes{1, 2, 3}));
    EXPECT_EQ(RunBrelk({"mux", good.string(), (dir / "exists.mp4").string(), "-y", "-q"}).exitCode, 0);
    EXPECT_GT(ReadFileBytes((dir / "exists.mp4").string()).size(), 3u);
}

// extract lays its grid from the first block: a carrier whose first block lies off the
// grid of its start gets a leading silent frame, and the first block's frame starts its
// slot; the skip is reported.
TEST(ExtractGrid, FirstBlockOffTheGrid)
{
    const std::vector<Bytes> stream = LoadAdtsFrames("tones48.aac");
    TempDir dir;
    WriteAudio(dir / "c.wav", CarrierAfter(592), kRate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const RunResult r = RunBrelk({"extract", (dir / "c.wav").string(), (dir / "out.aac").string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json s = nlohmann::json::parse(r.out);
    EXPECT_EQ(s["grid"]["first_block_offset_sample_frames"], 592);
    EXPECT_EQ(s["grid"]["skip_sample_frames"], kFrame - 592);
    EXPECT_EQ(s["largest_timing_error"]["samples"], 0);
    const std::vector<Bytes> frames = SplitAdts(ReadFileBytes((dir / "out.aac").string()));
    ASSERT_EQ(frames.size(), stream.size() + 1);
    Bytes silent(kSilentFrameMaxBytes);
    silent.resize(static_cast<size_t>(WriteSilentFrameLike(stream[0].data(), 7, false, silent.data(), kSilentFrameMaxBytes)));
    EXPECT_EQ(frames[0], silent);
    EXPECT_TRUE(std::equal(frames.begin() + 1, frames.end(), stream.begin()));
    const RunResult text = RunBrelk({"extract", (dir / "c.wav").string(), (dir / "out2.aac").string()});
    EXPECT_TRUE(Contains(text.out, "the stream starts 432 sample frames before the timeline")) << text.out;
}

// The carrier in a video container reads as the WAV does, through a file and through an
// image in memory (scan's and the fuzzer's way); 8-bit audio widened as the host widens it.
TEST(ContainerAudio, ReadsTheSavedAudioAsTheWavHoldsIt)
{
    SKIP_WITHOUT_FFMPEG();
    Samples edit = CarrierAfter(3000);
    for (int64_t i = 0; i < 2 * 3000; ++i) edit[static_cast<size_t>(i)] = OrdinarySample(i);  // sound ahead of the carrier
    Samples widened(edit.size());
    for (size_t i = 0; i < edit.size(); ++i) widened[i] = static_cast<int16_t>((edit[i] >> 8) * 256);
    struct ContainerCase {
        const char* name;
        const char* audioCodec;
        const Samples* expected;
    };
    const ContainerCase cases[] = {
        {"saved.avi", "pcm_s16le", &edit},
        {"saved.mkv", "pcm_s16le", &edit},
        {"saved.mov", "pcm_s16le", &edit},
        {"saved16be.mov", "pcm_s16be", &edit},
        {"saved8.avi", "pcm_u8", &widened},
    };
    TempDir dir;
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path saved = SaveEdit(dir, edit, c.name, "mpeg4", c.audioCodec);
        const Bytes image = ReadFileBytes(saved.string());
        for (bool inMemory : {false, true}) {
            AudioReader reader = inMemory ? AudioReader::OpenMemory(image, c.name) : AudioReader::Open(saved);
            EXPECT_EQ(reader.format().bitsPerSample, std::string(c.audioCodec) == "pcm_u8" ? 8 : 16);
            EXPECT_NE(reader.format().description.find("PCM"), std::string::npos) << reader.format().description;
            EXPECT_EQ(reader.format().sampleRate, kRate);
            EXPECT_EQ(reader.format().startAfterVideo, std::optional<int64_t>(0));
            Samples read;
            Samples chunk(2 * 777);
            while (const size_t n = reader.read(chunk)) read.insert(read.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(2 * n));
            EXPECT_TRUE(read == *c.expected) << read.size() << " samples against " << c.expected->size();
            EXPECT_TRUE(reader.takeWarnings().empty());
        }
        // decode reads it twice, the second time for the sound outside the blocks.
        if (c.expected == &edit) {
            const fs::path out = dir / (std::string(c.name) + ".wav");
            ASSERT_EQ(RunBrelk({"decode", saved.string(), out.string(), "-q"}).exitCode, 0);
            EXPECT_EQ(ReadAudio(out), BrelkDecode(dir));
        }
    }
}

// Audio that starts after the picture in the saved file (Matroska keeps the offset): the
// stream moves with it, MP4 puts silent frames ahead so that one edit still does.
TEST(Mux, AudioThatStartsAfterThePicture)
{
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const int64_t lead = 1000;
    const int64_t late = kRate / 4;  // 250 ms
    SaveEdit(dir, CarrierAfter(lead), "saved.avi");
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(dir / "saved.avi") + " -itsoffset 0.25 -i " + Quoted(dir / "saved.avi") +
                       " -map 0:v -map 1:a -c copy " + Quoted(dir / "late.mkv")));
    Samples reference = BrelkDecode(dir);
    reference.insert(reference.begin(), static_cast<size_t>(2 * late), 0);

    const nlohmann::json mp4 = MuxJson(dir / "late.mkv", dir / "out.mp4");
    EXPECT_EQ(mp4["audio"]["start_after_video_sample_frames"], late);
    // Slot 0 at 12000 - 24 sample frames: twelve silent frames ahead reach back past 0.
    EXPECT_EQ(mp4["edit_list"]["media_time"], 12 * kFrame - (late - (kFrame - lead)));
    const Match m = BestOffset(reference, FfmpegAudio(dir / "out.mp4", false), late + lead + 2 * kFrame, 8 * kFrame, 40);
    EXPECT_EQ(m.offset, 0);
    EXPECT_GT(m.snrDb, 60.0);

    const nlohmann::json mkv = MuxJson(dir / "late.mkv", dir / "out.mkv");
    EXPECT_EQ(mkv["first_frame"]["milliseconds"], std::llround(1000.0 * static_cast<double>(late + lead) / kRate));
}

// An SBR stream: MP4 keeps its track at the core rate, as decoders read the edit list's
// skip for SBR (ffmpeg counts it twice at the decoded rate): ffmpeg plays exactly the
// saved audio's length, at twice the core rate.
TEST(Mux, SbrStreamTimedAtItsDecodedRate)
{
    SKIP_WITHOUT_FFMPEG();
    const StreamConfig config{0, 1, 6, 2};  // LC, 24 kHz core, stereo: 48 kHz decoded
    Bytes sbrFrame(kSilentFrameMaxBytes);
    sbrFrame.resize(static_cast<size_t>(WriteSilentFrame(config, true, sbrFrame.data(), kSilentFrameMaxBytes)));
    constexpr int64_t kSbrFrame = 2048;
    const int64_t lead = 100;
    const WrappedCarrier carrier = WrapForEdit(std::vector<Bytes>(40, sbrFrame), kSbrFrame);
    Samples edit(static_cast<size_t>(2 * lead), 0);
    edit.insert(edit.end(), carrier.audio.begin(), carrier.audio.end());
    TempDir dir;
    const fs::path saved = SaveEdit(dir, edit, "saved.avi");
    const nlohmann::json s = MuxJson(saved, dir / "out.mp4");
    EXPECT_EQ(s["audio"]["sbr"], true);
    EXPECT_EQ(s["audio"]["rate"], kRate);
    EXPECT_EQ(s["edit_list"]["timescale"], kRate / 2);
    EXPECT_EQ(s["edit_list"]["media_time"], (kSbrFrame - lead) / 2);
    const TrackEdits edits = AudioTrackEdits(dir / "out.mp4");
    EXPECT_EQ(edits.timescale, static_cast<uint32_t>(kRate / 2));
    ASSERT_EQ(edits.entries.size(), 1u);
    EXPECT_EQ(edits.entries[0].mediaTime, (kSbrFrame - lead) / 2);
    EXPECT_EQ(FfmpegAudio(dir / "out.mp4", false).size(), edit.size());
}

// A gap in the saved audio's time stamps reads as the silence a player plays there, so
// the blocks after it keep the places the file gives them: a segment of their own.
TEST(Mux, GapInTheAudiosTimeStampsIsSilence)
{
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const int64_t lead = 17760;
    const int64_t gap = kRate / 2;
    SaveEdit(dir, CarrierAfter(lead), "saved.avi");
    // From 1 s on the audio's time stamps run half a second late (Matroska keeps them).
    ASSERT_TRUE(Ffmpeg("-i " + Quoted(dir / "saved.avi") + " -map 0:v -map 0:a -c:v copy -c:a pcm_s16le -af "
                       "'asetpts=PTS+if(gte(T\\,1)\\,24000\\,0)' " + Quoted(dir / "gap.mkv")));
    const RunResult r = RunBrelk({"mux", (dir / "gap.mkv").string(), (dir / "out.mp4").string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "gap.mkv: the audio's time stamps leave a gap of")) << r.err;
    const nlohmann::json s = nlohmann::json::parse(r.out);
    ASSERT_EQ(s["segments"]["count"], 2) << s.dump();
    // The first block after the gap: block 30, half a second (and a millisecond's
    // rounding of Matroska's clock) later than in the carrier.
    const int64_t moved = s["segments"]["listed"][1]["position_sample_frames"].get<int64_t>();
    EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(lead + 30 * kFrame + gap), kRate / 1000.0);
}
