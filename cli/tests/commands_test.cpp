// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the built `brelk` on temporary files: exit codes, messages, outputs.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "cli_test_support.h"
#include "decode/stream_decoder.h"

namespace {

// Every command that reads a carrier, with its output name.
const std::vector<std::vector<std::string>> kCarrierCommands = {
    {"extract", "OUT.aac"}, {"decode", "OUT.wav"}, {"play", "OUT.wav", "--fps", "30"}, {"scan"}};

// Placeholder outputs become paths in `dir` and other words are kept, e.g. {"play", "OUT.wav",
// "--fps", "30"} with input x gives play x dir/OUT.wav --fps 30; scan gets only its input.
std::vector<std::string> CarrierCommand(const std::vector<std::string>& command, const fs::path& input, const TempDir& dir)
{
    std::vector<std::string> args{command[0], input.string()};
    for (size_t i = 1; i < command.size(); ++i) args.push_back(command[i] == "OUT.aac" || command[i] == "OUT.wav"
                                                                    ? (dir / command[i]).string() : command[i]);
    return args;
}

}  // namespace

TEST(Commands, HelpForEveryCommand)
{
    // Each command's help must go to standard output with exit code 0.
    for (const char* command : {"wrap", "extract", "decode", "play", "scan", "mux"}) {
        const RunResult r = RunBrelk({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_TRUE(Contains(r.out, "Usage")) << command << ": " << r.out;
    }
    EXPECT_EQ(RunBrelk({"--help"}).exitCode, 0);
}

TEST(Commands, BadUsageExitsTwo)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav", "tones48.aac");
    // Each case is a usage error: no command, an unknown one, a missing output, a misspelt flag,
    // play without --fps, a zero rate, a rate with a comma, and decode onto its own input.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"extract", carrier.string()},
        {"scan", carrier.string(), "--jsn"},
        {"play", carrier.string(), (dir / "o.wav").string()},
        {"play", carrier.string(), (dir / "o.wav").string(), "--fps", "0"},
        {"play", carrier.string(), (dir / "o.wav").string(), "--fps", "29,97"},
        {"decode", carrier.string(), carrier.string()},
    };
    for (const auto& args : cases) {
        const RunResult r = RunBrelk(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // None of the refused runs may leave a file behind.
    EXPECT_EQ(dir.names(), std::set<std::string>{"c.wav"});
}

TEST(Commands, BadInputExitsOneNamingTheFileAndLeavesNoOutput)
{
    TempDir dir;
    const Samples carrier = WrapCarrier(LoadAdtsFrames("tones48.aac"), Wide16);
    WriteAudio(dir / "good.wav", carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The good carrier's bytes are kept and the file removed, so it is not one of the inputs
    // tried.
    const Bytes goodBytes = ReadFileBytes((dir / "good.wav").string());
    fs::remove(dir / "good.wav");

    // Each input fails in its own way: absent, not audio, cut to 40 bytes, float samples, one
    // channel, a lossy codec, and no samples at all.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> inputs = {
        {"missing.wav", [](const fs::path&) {}},
        {"notaudio.wav", [](const fs::path& p) { std::ofstream(p) << "plain text, not audio\n"; }},
        {"truncated.wav", [&](const fs::path& p) { WriteBytes(p, Bytes(goodBytes.begin(), goodBytes.begin() + 40)); }},
        {"float.wav", [&](const fs::path& p) { WriteAudio(p, carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }},
        {"mono.wav", [&](const fs::path& p) { WriteAudio(p, carrier, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16); }},
        {"lossy.ogg", [&](const fs::path& p) { WriteAudio(p, carrier, 48000, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS); }},
        {"empty.wav", [](const fs::path& p) { WriteAudio(p, {}, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16); }},
    };
    for (const auto& [name, make] : inputs) make(dir / name);
    // The snapshot is taken after the inputs are made; missing.wav is never created, so it is not
    // in it.
    const std::set<std::string> before = dir.names();
    for (const auto& [name, make] : inputs) {
        for (const auto& command : kCarrierCommands) {
            const RunResult r = RunBrelk(CarrierCommand(command, dir / name, dir));
            EXPECT_EQ(r.exitCode, 1) << command[0] << " " << name << ": " << r.err;
            // The message must start with the input's path followed by ": ".
            EXPECT_TRUE(Contains(r.err, (dir / name).string() + ": ")) << command[0] << " " << name << ": " << r.err;
        }
    }
    EXPECT_EQ(dir.names(), before);
}

TEST(Commands, CarrierWithoutBlocks)
{
    TempDir dir;
    Samples music(2 * 48000);
    // The values run from -10000 to 9999 in a pattern with no carrier blocks in it.
    for (size_t i = 0; i < music.size(); ++i) music[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    WriteAudio(dir / "plain.wav", music, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    for (const auto& [command, output] : {std::pair{"extract", "out.aac"}, std::pair{"decode", "out.wav"}}) {
        const RunResult r = RunBrelk({command, (dir / "plain.wav").string(), (dir / output).string()});
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_TRUE(Contains(r.err, (dir / "plain.wav").string() + ": no QEB blocks")) << r.err;
    }
    // Unlike extract and decode, play succeeds on plain music and hands it through unchanged.
    const RunResult play = RunBrelk({"play", (dir / "plain.wav").string(), (dir / "out.wav").string(), "--fps", "24"});
    EXPECT_EQ(play.exitCode, 0) << play.err;
    EXPECT_EQ(ReadAudio(dir / "out.wav"), music);
    const RunResult scan = RunBrelk({"scan", (dir / "plain.wav").string()});
    EXPECT_EQ(scan.exitCode, 0);
    EXPECT_TRUE(Contains(scan.out, "no blocks")) << scan.out;
    // The failed extract and decode leave neither out.aac nor a second file.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"plain.wav", "out.wav"}));
}

TEST(Commands, TruncatedOrLyingCarrierGivesTheWholeBlocksWithAWarning)
{
    TempDir dir;
    const auto frames = LoadAdtsFrames("tones48.aac");
    const fs::path carrier = WriteCarrier(dir, "c.wav", "tones48.aac");
    Bytes bytes = ReadFileBytes(carrier.string());
    // Cut in the middle of block 40: blocks 0..39 survive whole.
    const size_t dataStart = std::string(bytes.begin(), bytes.end()).find("data") + 8;
    // A Wide16 block takes 1024 stereo 16-bit sample frames, 4096 bytes, so 100 bytes into block
    // 40 is 25 sample frames in: 40 * 1024 + 25 = 40985, while the header still declares 95 * 1024
    // = 97280.
    WriteBytes(dir / "cut.wav", Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + 40 * 4096 + 100)));

    const RunResult r = RunBrelk({"extract", (dir / "cut.wav").string(), (dir / "cut.aac").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, (dir / "cut.wav").string() + ": the header declares 97280 sample frames but the input holds 40985 ")) << r.err;
    // The partial block 40 is reported as cut off, and only the 40 whole blocks come back.
    EXPECT_TRUE(Contains(r.out, "cut off 1")) << r.out;
    EXPECT_EQ(ReadFileBytes((dir / "cut.aac").string()), Concatenate({frames.begin(), frames.begin() + 40}));
}

TEST(Commands, ExtractOfWrapGivesTheStreamBackExactly)
{
    struct Case {
        const char* fixture;
        bool narrow;
        const char* carrierName;
    };
    const Case cases[] = {
        {"tones48.aac", false, "c.wav"}, {"tones48.aac", true, "c.wav"},  {"tones48.aac", false, "c.flac"},
        {"tones48.aac", true, "c.flac"}, {"stereo44.aac", false, "c.w64"}, {"highrate51.aac", false, "c.rf64"},
        {"highrate20.aac", true, "c.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.narrow ? " narrow " : " wide ") + c.carrierName);
        TempDir dir;
        std::vector<std::string> wrap{"wrap", DataPath(c.fixture), (dir / c.carrierName).string()};
        // Each case is wrapped Wide16 by default or Narrow8 with --narrow, in the container named
        // by the file's extension.
        if (c.narrow) wrap.push_back("--narrow");
        const RunResult wrapped = RunBrelk(wrap);
        ASSERT_EQ(wrapped.exitCode, 0) << wrapped.err;
        const RunResult extracted = RunBrelk({"extract", (dir / c.carrierName).string(), (dir / "back.aac").string()});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
        EXPECT_EQ(ReadFileBytes((dir / "back.aac").string()), ReadFileBytes(DataPath(c.fixture)));
    }
}

TEST(Commands, DecodeOfWrapEqualsAContinuousDecode)
{
    for (const char* fixture : {"tones48.aac", "stereo44.aac", "pns48.aac"}) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        ASSERT_EQ(RunBrelk({"wrap", DataPath(fixture), (dir / "c.wav").string()}).exitCode, 0);
        const RunResult r = RunBrelk({"decode", (dir / "c.wav").string(), (dir / "d.wav").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;

        const auto frames = LoadAdtsFrames(fixture);
        const auto reference = ContinuousDecode(frames);
        const Samples decoded = ReadAudio(dir / "d.wav");
        // The decoded output runs exactly as long as its carrier.
        ASSERT_EQ(decoded.size(), ReadAudio(dir / "c.wav").size());
        Samples expected;
        for (const Samples& frame : reference) expected.insert(expected.end(), frame.begin(), frame.end());
        ASSERT_EQ(expected.size(), decoded.size());
        if (std::string(fixture) == "pns48.aac") {
            // Noise substitution draws differ between decoder runs; the signal must not.
            EXPECT_GT(SnrDb(expected.data(), decoded.data(), expected.size()), 20.0);
            continue;
        }
        int worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(expected[i] - decoded[i]));
        // Outside noise substitution, each decoded sample may differ from the continuous decode by
        // at most 1.
        EXPECT_LE(worst, 1);
    }
}

TEST(Commands, PlayGivesWhatTheHostGets)
{
    TempDir dir;
    const fs::path carrier = WriteCarrier(dir, "c.wav", "stereo44.aac");
    const std::string c = carrier.string();
    ASSERT_EQ(RunBrelk({"decode", c, (dir / "decoded.wav").string()}).exitCode, 0);
    // 30000/1001 is given as a fraction, so a non-integer frame rate is exercised.
    const RunResult played = RunBrelk({"play", c, (dir / "played.wav").string(), "--fps", "30000/1001"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    ASSERT_EQ(RunBrelk({"play", c, (dir / "saved.wav").string(), "--fps", "25", "--saving"}).exitCode, 0);
    ASSERT_EQ(RunBrelk({"play", c, (dir / "saved-decoded.wav").string(), "--fps", "25", "--saving",
                        "--decode-while-saving"})
                  .exitCode,
              0);

    // Past the filter's cold start (its window reaches two frames back), the host hears
    // what one continuous decode gives.
    const Samples decoded = ReadAudio(dir / "decoded.wav");
    const Samples playedAudio = ReadAudio(dir / "played.wav");
    ASSERT_EQ(playedAudio.size(), decoded.size());
    // The first 2 * 4096 values, 4096 stereo sample frames, are left out of the comparison.
    EXPECT_TRUE(std::equal(decoded.begin() + 2 * 4096, decoded.end(), playedAudio.begin() + 2 * 4096));
    // Played audio must differ from the carrier, so the filter did replace it.
    EXPECT_NE(playedAudio, ReadAudio(carrier));
    // Saving keeps the carrier unless the box is ticked.
    EXPECT_EQ(ReadAudio(dir / "saved.wav"), ReadAudio(carrier));
    const Samples savedDecoded = ReadAudio(dir / "saved-decoded.wav");
    EXPECT_TRUE(std::equal(decoded.begin() + 2 * 4096, decoded.end(), savedDecoded.begin() + 2 * 4096));
}

TEST(Commands, WrapExplainsOrRefusesChannelLayoutsAndLargeFrames)
{
    TempDir dir;
    const auto out = [&](const char* name) { return (dir / name).string(); };

    const RunResult mono = RunBrelk({"wrap", CliDataPath("mono48.aac"), out("mono.wav")});
    EXPECT_EQ(mono.exitCode, 0) << mono.err;
    EXPECT_TRUE(Contains(mono.err, "mono")) << mono.err;
    const RunResult surround = RunBrelk({"wrap", DataPath("surround51.aac"), out("surround.wav")});
    EXPECT_EQ(surround.exitCode, 0) << surround.err;
    EXPECT_TRUE(Contains(surround.err, "folds them down to two")) << surround.err;

    // Three channels are refused with exit code 1, and the message names the input and the count.
    const RunResult three = RunBrelk({"wrap", CliDataPath("three48.aac"), out("three.wav")});
    EXPECT_EQ(three.exitCode, 1);
    EXPECT_TRUE(Contains(three.err, CliDataPath("three48.aac") + ": the decoder gives 3 channels")) << three.err;

    // This stream's frames are too large for a Narrow8 carrier, and the error names the frame.
    const RunResult large = RunBrelk({"wrap", DataPath("highrate51.aac"), out("large.wav"), "--narrow"});
    EXPECT_EQ(large.exitCode, 1);
    EXPECT_TRUE(Contains(large.err, "at most 1984 bytes in a Narrow8 carrier")) << large.err;
    EXPECT_TRUE(Contains(large.err, ": frame ")) << large.err;

    // A stream that goes bad after a good start: the bad frame is skipped, and the warning
    // names where and how much.
    Bytes stream = ReadFileBytes(DataPath("tones48.aac"));
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    const size_t goodBytes = frames[0].size();
    // `goodBytes` is frame 0's size, so this byte is the first of frame 1.
    stream[goodBytes] = 0x00;  // frame 1 loses its sync word
    WriteBytes(dir / "cut.aac", stream);
    const RunResult cut = RunBrelk({"wrap", out("cut.aac"), out("cut.wav")});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    // The skipped span is frame 1's size in bytes, placed at frame 1's offset.
    EXPECT_TRUE(Contains(cut.err, "warning: " + out("cut.aac") + ": " + std::to_string(frames[1].size()) + " bytes at byte " +
                                      std::to_string(goodBytes) + " are not ADTS frames"))
        << cut.err;

    WriteBytes(dir / "text.aac", Bytes(100, 'x'));
    const RunResult text = RunBrelk({"wrap", out("text.aac"), out("text.wav")});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(Contains(text.err, out("text.aac") + ": not an ADTS AAC stream")) << text.err;
    // A missing input fails with exit code 1.
    EXPECT_EQ(RunBrelk({"wrap", out("nothing.aac"), out("nothing.wav")}).exitCode, 1);

    // The refused runs leave no three.wav, large.wav, text.wav or nothing.wav.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"mono.wav", "surround.wav", "cut.aac", "cut.wav", "text.aac"}));
}

TEST(Commands, ScanJsonDescribesTheCarrier)
{
    TempDir dir;
    ASSERT_EQ(RunBrelk({"wrap", DataPath("stereo44.aac"), (dir / "c.wav").string(), "--narrow"}).exitCode, 0);
    const RunResult r = RunBrelk({"scan", (dir / "c.wav").string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    // The carrier was wrapped with --narrow, so scan must report Narrow8 and count one valid block
    // per frame of the stream.
    EXPECT_EQ(json["carrier_mode"], "Narrow8");
    EXPECT_EQ(json["blocks"]["valid"], LoadAdtsFrames("stereo44.aac").size());
    EXPECT_EQ(json["stream"]["sample_rate"], 44100);
    EXPECT_EQ(json["stream"]["profile"], "AAC LC");
    EXPECT_EQ(json["gaps"]["count"], 0);
}

TEST(Commands, DecodeAndPlayAgreeAtEditPoints)
{
    // Music, a carrier trimmed through a block, a splice off the grid into a Narrow8
    // carrier, a refused block, music again: the tool decodes run by run and lets the
    // music through as the filter does, so the two agree past the filter's first window.
    // Only the tail guard before the trimmed clip (1000 sample frames before its cut
    // block's end marker) may differ: the tool finds the cut block's slot from the two
    // blocks after its tail and keeps the music before it, where a filter window that does
    // not reach them silences the whole guard.
    const auto music = [](size_t frames, double f) {
        Samples s(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            s[2 * i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * f * static_cast<double>(i) / 48000));
            // The right channel is the left halved and negated plus 7, so the two channels differ.
            s[2 * i + 1] = static_cast<int16_t>(-s[2 * i] / 2 + 7);
        }
        return s;
    };
    const auto cut = [](const Samples& s, size_t fromFrame, size_t toFrame) {
        return Samples(s.begin() + static_cast<std::ptrdiff_t>(2 * fromFrame),
                       s.begin() + static_cast<std::ptrdiff_t>(2 * std::min(toFrame, s.size() / 2)));
    };
    const Samples tones = WrapCarrier(LoadAdtsFrames("tones48.aac"), Wide16);
    std::vector<Bytes> chordFrames = LoadAdtsFrames("chord48.aac");
    // A single bit is flipped in frame 20 so its block fails its check and is refused.
    chordFrames[20][30] ^= 0x40;  // its block is refused
    const Samples chord = WrapCarrier(chordFrames, Narrow8);
    Samples edit = music(12000, 440);
    // The edit runs 12000 music sample frames, 31180 of the Wide16 clip (10 * 1024 + 40 to 40 *
    // 1024 + 500), 30420 of the Narrow8 clip (5 * 1024 + 300 to 35 * 1024), then 12000 of music.
    for (const Samples& piece : {cut(tones, 10 * 1024 + 40, 40 * 1024 + 500), cut(chord, 5 * 1024 + 300, 35 * 1024),
                                 music(12000, 550)})
        edit.insert(edit.end(), piece.begin(), piece.end());

    TempDir dir;
    const fs::path input = dir / "edit.wav";
    WriteAudio(input, edit, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(RunBrelk({"decode", input.string(), (dir / "decoded.wav").string()}).exitCode, 0);
    for (const char* fps : {"30000/1001", "60"}) {
        // Both rates write the same played.wav, so each run replaces the previous run's output.
        ASSERT_EQ(RunBrelk({"play", "-y", input.string(), (dir / "played.wav").string(), "--fps", fps}).exitCode, 0);
        const Samples decoded = ReadAudio(dir / "decoded.wav");
        const Samples played = ReadAudio(dir / "played.wav");
        ASSERT_EQ(played.size(), decoded.size());
        // In interleaved values the guard covers sample frames 11000 to 11999, the last 1000
        // before the trimmed clip.
        const size_t guardFirst = 2 * (12000 - 1000), guardEnd = 2 * 12000;
        size_t differences = 0;
        for (size_t i = 2 * 4096; i < decoded.size(); ++i)
            if (decoded[i] != played[i] && (i < guardFirst || i >= guardEnd || decoded[i] != edit[i])) ++differences;
        EXPECT_EQ(differences, 0u) << fps << " fps";
        // The music before and after the carriers comes through untouched, before the
        // trimmed clip up to its cut block's slot (40 sample frames before the clip).
        EXPECT_TRUE(std::equal(edit.begin(), edit.begin() + 2 * (12000 - 40), decoded.begin()));
        // The last 11000 of the closing 12000 music sample frames must come through decode
        // unchanged.
        EXPECT_TRUE(std::equal(edit.end() - 2 * 11000, edit.end(), decoded.end() - 2 * 11000));
    }
}

// Streams whose frames cannot be timed or filled: extract says so and writes the frames
// one after another.
TEST(Commands, ExtractWithoutTimingOrSilentFramesSaysSo)
{
    struct Case {
        const char* name;
        // Each case changes every frame the same way, and `warning` is the text extract must
        // print.
        void (*alter)(Bytes& frame);
        const char* warning;
    };
    const Case cases[] = {
        {"no ADTS header", [](Bytes& f) { f[0] = 0x00; }, "the first frame has no ADTS header"},
        {"channels from a program config element",
         [](Bytes& f) {
             // The ADTS channel configuration spans the lowest bit of byte 2 and the top two bits
             // of byte 3; clearing them makes it zero, so the channels come from a program config
             // element.
             f[2] = static_cast<uint8_t>(f[2] & 0xFE);
             f[3] = static_cast<uint8_t>(f[3] & 0x3F);
         },
         "no silent frame can be made for this stream's configuration: 3 empty slots left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> frames;
        for (uint32_t k = 0; k < 10; ++k) {
            frames.push_back(SyntheticFrame(300, k + 1));
            c.alter(frames.back());
        }
        TempDir dir;
        // The carrier is 14 * 1024 sample frames long for 10 frames, so it has slots with no
        // block.
        WriteAudio(dir / "c.wav", WrapFrames(frames, Wide16, 1024, 3000, 14 * 1024), 48000, 2,
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const RunResult r = RunBrelk({"extract", (dir / "c.wav").string(), (dir / "out.aac").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.err, c.warning)) << r.err;
        // Without timing or silent frames, the frames come back one after another, with nothing
        // between them.
        EXPECT_EQ(ReadFileBytes((dir / "out.aac").string()), Concatenate(frames));
    }
}

TEST(Commands, DecodeNamesFaad2sReasonForARefusedFrame)
{
    // Valid blocks (their checksums match) whose frames FAAD2 refuses: the header kept, the
    // payload all ones.
    const auto frames = LoadAdtsFrames("tones48.aac");
    auto refused = [](Bytes frame) {
        // Bytes from 7 on follow a 7-byte ADTS header, so the header survives and only the payload
        // becomes 0xFF.
        std::fill(frame.begin() + 7, frame.end(), 0xFF);
        return frame;
    };
    std::vector<Bytes> oneRefused(frames.begin(), frames.begin() + 30);
    oneRefused[10] = refused(oneRefused[10]);
    std::vector<Bytes> allRefused;
    for (size_t k = 0; k < 4; ++k) allRefused.push_back(refused(frames[k]));

    // What FAAD2 says about the frame, in the tool's words.
    StreamDecoder decoder;
    // Frames 0 to 10 are decoded so frame 10 is the one refused, giving the exact text brelk
    // should quote.
    for (size_t k = 0; k <= 10; ++k) decoder.decode(oneRefused[k]);
    ASSERT_EQ(decoder.refusedFrames(), 1);
    const std::string reason = DecoderRefusalText(decoder.lastRefusal());
    ASSERT_EQ(reason.rfind("FAAD2 error ", 0), 0u) << reason;
    ASSERT_NE(reason.find(": "), std::string::npos) << "FAAD2 has a message for it: " << reason;

    TempDir dir;
    WriteAudio(dir / "one.wav", WrapCarrier(oneRefused, Wide16), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    RunResult r = RunBrelk({"decode", (dir / "one.wav").string(), (dir / "one-out.wav").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "brelk: warning: ")) << r.err;
    // Frame 10 starts at 10 * 1024 = 10240 sample frames, and 10240 / 48000 = 0.2133 s, printed as
    // 0.213 s.
    EXPECT_TRUE(Contains(r.err, "refused the frame at sample frame 10240 (0.213 s) (" + reason + ")")) << r.err;
    EXPECT_TRUE(Contains(r.out, "the decoder refused 1 frame")) << r.out;

    WriteAudio(dir / "all.wav", WrapCarrier(allRefused, Wide16), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    r = RunBrelk({"decode", (dir / "all.wav").string(), (dir / "all-out.wav").string()});
    // When every frame is refused, decode fails with exit code 1 and leaves no output file.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "refused all 4 frames of the stream (the last: " + reason + ")")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "all-out.wav"));
}
