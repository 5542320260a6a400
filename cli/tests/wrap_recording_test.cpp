// SPDX-License-Identifier: GPL-2.0-or-later
// wrap from recordings: each container's record of where the audio starts against the
// first video frame puts the blocks, and a damaged or unsuitable file is refused whole.
// The recordings are made here with ffmpeg: 3 s of a 48 kHz stereo tone (ffmpeg's AAC
// encoder, 1024 samples of priming, which MP4 records in its edit list) beside a
// 29.97 fps picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli_test_support.h"

namespace {

constexpr int64_t kFrame = 1024;

bool Ffmpeg(const std::string& arguments)
{
    const bool ok = std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    if (!ok) std::fprintf(stderr, "failed: ffmpeg %s\n", arguments.c_str());
    return ok;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The recordings every test here reads, made once.
class Recordings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!FfmpegInstalled()) return;
        dir_ = new TempDir;
        const auto at = [](const char* name) { return Quoted(*dir_ / name); };
        ready_ =
            Ffmpeg("-f lavfi -i sine=f=440:d=3:r=48000 -f lavfi -i testsrc=d=3:r=30000/1001:s=96x64 -ac 2 -c:a aac "
                   "-aac_pns 0 -b:a 96k -c:v mpeg4 " + at("src.mp4")) &&
            Ffmpeg("-i " + at("src.mp4") + " -vn -c copy " + at("src.m4a")) &&
            Ffmpeg("-i " + at("src.mp4") + " -vn -c copy -f adts " + at("src.aac")) &&
            Ffmpeg("-i " + at("src.mp4") + " -c copy " + at("src.mkv")) &&
            // The video 0.457 s later than the audio, then the audio 0.123 s later than the video.
            Ffmpeg("-i " + at("src.mp4") + " -itsoffset 0.457 -i " + at("src.mp4") + " -map 1:v -map 0:a -c copy " +
                   at("early.ts")) &&
            Ffmpeg("-i " + at("src.mp4") + " -itsoffset 0.123 -i " + at("src.mp4") + " -map 0:v -map 1:a -c copy " +
                   at("late.ts")) &&
            Ffmpeg("-i " + at("src.mp4") + " -map 0:v -map 0:a -map 0:a -c copy " + at("two.mkv")) &&
            Ffmpeg("-i " + at("src.mp4") + " -map 0:v -c:v copy -map 0:a -c:a pcm_s16le " + at("pcm.mkv")) &&
            Ffmpeg("-i " + at("src.mp4") + " -map 0:v -map 0:a -c copy -bsf:a 'setts=ts=TS+if(gte(N\\,40)\\,2400\\,0)' " +
                   at("gap.mkv"));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!FfmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(ready_) << "ffmpeg could not make the recordings";
    }

    static std::string path(const std::string& name) { return (*dir_ / name).string(); }
    // The stream's frames as ffmpeg copies them out of the MP4.
    static std::vector<Bytes> frames() { return SplitAdts(ReadFileBytes(path("src.aac"))); }

    static TempDir* dir_;
    static bool ready_;
};
TempDir* Recordings::dir_ = nullptr;
bool Recordings::ready_ = false;

struct PlacementCase {
    const char* source;
    std::vector<std::string> options;
    int64_t frame0;  // where frame 0's decoded sample 0 goes, by construction
    const char* container;
};

TEST_F(Recordings, EachContainerPutsTheBlocksWhereItsPlayerPlaysTheFrames)
{
    const PlacementCase cases[] = {
        {"src.mp4", {}, -1024, "MP4"},             // the edit list skips the priming
        {"src.m4a", {}, -1024, "MP4"},             // no video: the first presented sample
        {"src.aac", {"--delay", "1024"}, -1024, "ADTS"},
        {"src.aac", {}, 0, "ADTS"},                // raw ADTS records no delay
        {"early.ts", {}, -1024 - 21936, "MPEG-TS"},  // 0.457 s x 48000
        {"late.ts", {}, -1024 + 5904, "MPEG-TS"},    // 0.123 s x 48000
        {"src.mkv", {}, -1008, "Matroska"},        // milliseconds: 21 ms
        {"src.mp4", {"--start", "0.5"}, -1024 - 24000, "MP4"},
    };
    const std::vector<Bytes> all = frames();
    ASSERT_GT(all.size(), 100u);
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.options.empty() ? "" : " " + c.options[0] + " " + c.options[1]));
        TempDir out;
        std::vector<std::string> args{"wrap", path(c.source), (out / "c.wav").string(), "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunBrelk(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["container"], c.container);
        EXPECT_EQ(j["placement"]["frame0_sample"], c.frame0);
        // Whole frames before the first video frame are dropped; the first block kept lies
        // within one frame of the start.
        const int64_t dropped = c.frame0 < 0 ? (-c.frame0 + kFrame - 1) / kFrame : 0;
        const int64_t firstBlock = c.frame0 + dropped * kFrame;
        EXPECT_EQ(j["frames"]["dropped"], dropped);
        EXPECT_EQ(j["placement"]["first_block_sample"], firstBlock);
        EXPECT_EQ(j["placement"]["exact_from_sample"], firstBlock + kFrame);
        const std::vector<Bytes> kept(all.begin() + dropped, all.end());
        EXPECT_EQ(j["frames"]["wrapped"], static_cast<int64_t>(kept.size()));
        const int64_t length = firstBlock + static_cast<int64_t>(kept.size()) * kFrame;
        const Samples carrier = ReadAudio(out / "c.wav");
        ASSERT_EQ(static_cast<int64_t>(carrier.size()), 2 * length);
        EXPECT_TRUE(carrier == WrapFrames(kept, Wide16, kFrame, firstBlock, length)) << "the blocks are not where expected";
    }
}

TEST_F(Recordings, RawADTSWithTheEncodersDelayGivesTheSameCarrierAsItsMP4)
{
    TempDir out;
    ASSERT_EQ(RunBrelk({"wrap", path("src.m4a"), (out / "m4a.wav").string()}).exitCode, 0);
    ASSERT_EQ(RunBrelk({"wrap", path("src.aac"), (out / "aac.wav").string(), "--delay", "1024"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes((out / "m4a.wav").string()), ReadFileBytes((out / "aac.wav").string()));
    const RunResult plain = RunBrelk({"wrap", path("src.aac"), (out / "plain.wav").string()});
    EXPECT_NE(plain.err.find("records no encoder delay"), std::string::npos) << plain.err;
}

TEST_F(Recordings, AJumpInTheTimeStampsStartsANewRunAtItsOwnPlace)
{
    TempDir out;
    const RunResult r = RunBrelk({"wrap", path("gap.mkv"), (out / "c.wav").string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["placement"]["runs"], 2);
    EXPECT_NE(r.err.find("jump +2399.667 ms at frame 40"), std::string::npos) << r.err;
    // Frame 40 lies where its own time stamp says: 853 ms (40 frames, in milliseconds) plus
    // the 2.4 s jump, from the first video frame at 21 ms.
    const std::vector<Bytes> all = frames();
    const Samples carrier = ReadAudio(out / "c.wav");
    const int64_t at = (853 + 2400 - 21) * 48;
    const Samples block = BlockSamples(all[40], Wide16);
    ASSERT_GE(static_cast<int64_t>(carrier.size()), 2 * at + static_cast<int64_t>(block.size()));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), carrier.begin() + 2 * at));
}

TEST_F(Recordings, TwoAACStreamsTakeTheFirstAndSaySo)
{
    TempDir out;
    const RunResult first = RunBrelk({"wrap", path("two.mkv"), (out / "a.wav").string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.err.find("2 AAC streams (AAC: streams 1, 2); stream 1 is wrapped"), std::string::npos) << first.err;
    const RunResult second = RunBrelk({"wrap", path("two.mkv"), (out / "b.wav").string(), "--stream", "2"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(ReadFileBytes((out / "a.wav").string()), ReadFileBytes((out / "b.wav").string()));
}

struct RefusalCase {
    const char* what;
    std::vector<std::string> args;  // "@name" is a recording, "%name" a file of the test's own
    int exitCode;
    const char* message;
};

TEST_F(Recordings, UnsuitableOrDamagedRecordingsAreRefusedWithoutOutput)
{
    TempDir own;
    const Bytes mp4 = ReadFileBytes(path("src.mp4"));
    // Cut before the index that MP4 keeps at its end.
    WriteBytes(own / "cut.mp4", Bytes(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(mp4.size() / 2)));
    Bytes scrambled = mp4;
    for (size_t i = 0; i < 64 && i < scrambled.size(); ++i) scrambled[i] ^= 0x5A;
    WriteBytes(own / "scrambled.mp4", scrambled);
    const RefusalCase cases[] = {
        {"an MP4 cut short", {"%cut.mp4"}, 1, "cut.mp4: not an ADTS AAC stream nor a recording that can be read"},
        {"its first bytes damaged", {"%scrambled.mp4"}, 1, "scrambled.mp4: "},
        {"no AAC", {"@pcm.mkv"}, 1, "holds no AAC stream (streams 0: mpeg4, 1: pcm_s16le)"},
        {"--stream picks the video", {"@src.mp4", "--stream", "0"}, 1, "stream 0 is mpeg4, not AAC (AAC: stream 1)"},
        {"--stream past the last", {"@src.mp4", "--stream", "7"}, 2, "has 2 streams"},
        {"--delay with a container", {"@src.mp4", "--delay", "1024"}, 2, "records where its audio starts"},
        {"all the audio before the start", {"@src.mp4", "--start", "60"}, 1, "lie before the first video frame"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        std::vector<std::string> args{"wrap"};
        for (const std::string& a : c.args)
            args.push_back(a[0] == '@' ? path(a.substr(1)) : a[0] == '%' ? (own / a.substr(1)).string() : a);
        args.insert(args.begin() + 2, (out / "c.wav").string());
        const RunResult r = RunBrelk(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(out.names().empty()) << "an output was left behind";
    }
}

}  // namespace
