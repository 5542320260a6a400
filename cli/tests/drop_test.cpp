// SPDX-License-Identifier: GPL-2.0-or-later
// Files dropped on brelk.exe: the step each file's content calls for, the free output
// name beside it, the window's lines in English and Japanese, the key wait by who owns
// the console, and outputs byte for byte as the command each step stands for writes them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/drop.h"
#include "cli/platform/utf8_path.h"
#include "cli_test_support.h"

namespace {

// Tests the drop path of brelk in two layers. The first is the pure functions: they pick a step
// from a file's probed facts, name the output beside the input, tell a drop from a typed command
// line and build the window's text. The second is RunDroppedFiles run on real files in a temporary
// folder. Facts builds a readable DroppedFileFacts with its four flags set, so each table row
// reads as one kind of file. Drop replaces the key wait with a counter, and each drop's output is
// compared with what the matching brelk command writes into a separate folder.
DroppedFileFacts Facts(bool video, bool carrier, bool pcm, bool aac)
{
    DroppedFileFacts f;
    f.readable = true;
    f.video = video;
    f.carrierAudio = carrier;
    f.pcmAudio = pcm;
    f.aacAudio = aac;
    return f;
}

}  // namespace

// The table fixes the order of the rules. Carrier blocks in the audio beat an AAC track: the fifth
// row gives Mux though aac is set. AAC alone gives Wrap with or without video. PCM without carrier
// blocks gives no step whether or not video is present.
TEST(DropStep, ChosenFromWhatTheFileHolds)
{
    // what is printed beside a failing expectation, so a failing row names itself.
    struct Case {
        const char* what;
        DroppedFileFacts facts;
        DropStep step;
    };
    const Case cases[] = {
        {"recording: video and AAC", Facts(true, false, false, true), DropStep::Wrap},
        {"AAC stream alone (.aac, .m4a)", Facts(false, false, false, true), DropStep::Wrap},
        {"saved edit: video and carrier PCM", Facts(true, true, true, false), DropStep::Mux},
        {"carrier WAV or FLAC", Facts(false, true, true, false), DropStep::Extract},
        {"carrier PCM beside an AAC track: the carrier decides", Facts(true, true, true, true), DropStep::Mux},
        {"PCM without blocks", Facts(false, false, true, false), DropStep::None},
        {"saved edit whose audio holds no blocks", Facts(true, false, true, false), DropStep::None},
        {"video alone", Facts(true, false, false, false), DropStep::None},
        {"unreadable", DroppedFileFacts{}, DropStep::None},
    };
    // Each row is checked on its own; EXPECT_EQ records a failure and the loop goes on to the next
    // row.
    for (const Case& c : cases) EXPECT_EQ(ChooseDropStep(c.facts), c.step) << c.what;
    // NoStepReason gives one reason for readable audio without blocks and another for a file
    // nothing could be read from; the drop test below looks for the first of these words in its
    // log.
    EXPECT_EQ(NoStepReason(Facts(true, false, true, false)), "its audio holds no carrier blocks");
    EXPECT_EQ(NoStepReason(DroppedFileFacts{}), "neither audio nor video that brelk reads");
}

// Each step has its own suffix. Wrap replaces the last extension with .carrier.wav, Extract with
// .aac, and Mux with .mp4, or .mkv when mp4HoldsVideo is false. rec.carrier.wav becomes
// rec.carrier.aac, so only the last extension goes. A name without an extension simply gains one.
TEST(DropStep, OutputBesideTheInput)
{
    struct Case {
        const char* input;
        DropStep step;
        bool mp4HoldsVideo;
        const char* output;
    };
    const Case cases[] = {
        {"/v/放送 01.ts", DropStep::Wrap, true, "/v/放送 01.carrier.wav"},
        {"/v/music.aac", DropStep::Wrap, true, "/v/music.carrier.wav"},
        {"/v/保存 01.avi", DropStep::Mux, true, "/v/保存 01.mp4"},
        {"/v/保存 01.avi", DropStep::Mux, false, "/v/保存 01.mkv"},
        {"/v/rec.carrier.wav", DropStep::Extract, true, "/v/rec.carrier.aac"},
        {"/v/no extension", DropStep::Extract, true, "/v/no extension.aac"},
    };
    // Both sides are built with PathFromUtf8, so the expected path is made the same way as the
    // input, spaces and Japanese letters included.
    for (const Case& c : cases)
        EXPECT_EQ(DropOutputPath(PathFromUtf8(c.input), c.step, c.mp4HoldsVideo), PathFromUtf8(c.output)) << c.input;
}

// FreeOutputPath asks a given test whether a name is taken and never replaces a taken name; the
// test here is a set of names, so no disk is touched.
TEST(DropStep, FreeNameNeverReplaces)
{
    // takenOf captures the set by value, so each returned test owns its names.
    const auto takenOf = [](std::set<std::string> names) {
        return [names](const fs::path& p) { return names.count(PathToUtf8(p)) > 0; };
    };
    const fs::path wanted = PathFromUtf8("/v/収録 01.carrier.wav");
    EXPECT_EQ(FreeOutputPath(wanted, takenOf({})), wanted);
    // A taken name gets " (2)" before its last extension, after ".carrier" and not before it.
    EXPECT_EQ(FreeOutputPath(wanted, takenOf({"/v/収録 01.carrier.wav"})), PathFromUtf8("/v/収録 01.carrier (2).wav"));
    EXPECT_EQ(FreeOutputPath(wanted, takenOf({"/v/収録 01.carrier.wav", "/v/収録 01.carrier (2).wav"})),
              PathFromUtf8("/v/収録 01.carrier (3).wav"));
    // The search takes the lowest free number: with x.aac and x (3).aac taken it gives x (2).aac
    // rather than counting past the highest.
    EXPECT_EQ(FreeOutputPath(PathFromUtf8("/v/x.aac"), takenOf({"/v/x.aac", "/v/x (3).aac"})), PathFromUtf8("/v/x (2).aac"));
    // When every candidate is taken the result is an empty path, which is how no free name is
    // reported.
    EXPECT_TRUE(FreeOutputPath(wanted, [](const fs::path&) { return true; }).empty());
}

// A command line is a drop only if it has at least one argument and every argument is an absolute
// Windows path: a drive letter with a slash or backslash, or a UNC share. A command word, an
// option, a bare name, a root-relative or POSIX path, or no argument at all makes it a typed
// command.
TEST(DropStep, OnlyFullPathsAreDroppedFiles)
{
    struct Case {
        std::vector<std::string> args;
        bool dropped;
    };
    const Case cases[] = {
        {{"C:\\Users\\me\\Videos\\収録 01.mp4"}, true},
        {{"c:/v/a.ts", "D:\\b.avi"}, true},
        {{"\\\\server\\share\\a.wav"}, true},
        {{}, false},
        {{"wrap", "C:\\a.mp4", "C:\\a.wav"}, false},
        {{"C:\\a.mp4", "-y"}, false},
        {{"a.mp4"}, false},
        {{"C:a.mp4"}, false},  // relative to drive C's current folder: typed, not dropped
        {{"\\a.mp4"}, false},
        {{"/home/me/a.mp4"}, false},
        {{"--help"}, false},
    };
    // A failing row is labelled by its first argument, or by "(none)" for the empty row, which has
    // no args[0].
    for (const Case& c : cases)
        EXPECT_EQ(IsDroppedFilesCommandLine(c.args), c.dropped) << (c.args.empty() ? "(none)" : c.args[0]);
}

// WindowLanguageFor gives Japanese for the neutral Japanese identifier and for both regional ones
// shown. Every other identifier shown, 0 included, falls back to English.
TEST(DropWindow, LanguageAndOwnership)
{
    EXPECT_EQ(WindowLanguageFor(0x0411), WindowLanguage::Japanese);  // ja-JP
    EXPECT_EQ(WindowLanguageFor(0x0011), WindowLanguage::Japanese);  // Japanese, no region
    EXPECT_EQ(WindowLanguageFor(0x0409), WindowLanguage::English);   // en-US
    EXPECT_EQ(WindowLanguageFor(0x0412), WindowLanguage::English);   // ko-KR
    EXPECT_EQ(WindowLanguageFor(0x0404), WindowLanguage::English);   // zh-TW
    EXPECT_EQ(WindowLanguageFor(0x0811), WindowLanguage::Japanese);  // a region sublanguage of Japanese
    EXPECT_EQ(WindowLanguageFor(0), WindowLanguage::English);
    // The drop tests below build on this rule: a drop in the tool's own window waits for one key,
    // and one in a shared console waits for none.
    EXPECT_FALSE(WindowClosesWithTool(0));  // no console (output redirected, POSIX)
    EXPECT_TRUE(WindowClosesWithTool(1));   // Explorer started brelk.exe in its own window
    EXPECT_FALSE(WindowClosesWithTool(2));  // cmd.exe or PowerShell shares it
}

// With every outcome at code 0 the closing text is a blank line, then for each file its name, a
// line saying what was made and the output path indented by two spaces, then a blank line and the
// key prompt. No drop guide is added.
TEST(DropWindow, ClosingTextForARecordingAndASavedEdit)
{
    // The paths mix a backslash and a slash. The name shown is the part after the last separator,
    // while the output line repeats the path exactly as given.
    const DropOutcome ts{PathFromUtf8("C:\\v/放送 01.ts"), DropStep::Wrap, PathFromUtf8("C:\\v/放送 01.carrier.wav"), 0};
    const DropOutcome avi{PathFromUtf8("C:\\v/保存 01.avi"), DropStep::Mux, PathFromUtf8("C:\\v/保存 01 (2).mp4"), 0};
    const DropOutcome outcomes[] = {ts, avi};
    EXPECT_EQ(WindowClosingText(outcomes, WindowLanguage::Japanese),
              "\n"
              "放送 01.ts: キャリア音声を作りました（編集では録画の音声の代わりにこれを使います）:\n"
              "  C:\\v/放送 01.carrier.wav\n"
              "保存 01.avi: AAC ストリーム入りの完成動画を作りました:\n"
              "  C:\\v/保存 01 (2).mp4\n"
              "\n"
              "何かキーを押すと、このウィンドウを閉じます。\n");
    // The English text has the same layout; only the file names stay in Japanese.
    EXPECT_EQ(WindowClosingText(outcomes, WindowLanguage::English),
              "\n"
              "放送 01.ts: made the carrier audio (use it in the editor in place of the recording's sound):\n"
              "  C:\\v/放送 01.carrier.wav\n"
              "保存 01.avi: made the finished video with its AAC stream:\n"
              "  C:\\v/保存 01 (2).mp4\n"
              "\n"
              "Press any key to close this window.\n");
}

// A file with no step and code 2 reads as one brelk cannot work on, and a step with a nonzero code
// reads as not done, pointing to the earlier log line. The drop guide follows the per-file lines
// and comes only when some outcome had no step.
TEST(DropWindow, ClosingTextForFailuresAndFilesWithoutAStep)
{
    const DropOutcome outcomes[] = {
        {PathFromUtf8("/v/memo.txt"), DropStep::None, {}, 2},
        {PathFromUtf8("/v/c.wav"), DropStep::Extract, PathFromUtf8("/v/c.aac"), 1},
    };
    EXPECT_EQ(WindowClosingText(outcomes, WindowLanguage::Japanese),
              "\n"
              "memo.txt: brelk が扱えるファイルではありません\n"
              "c.wav: できませんでした（理由は上のメッセージにあります）\n"
              "\n"
              "brelk.exe にドロップできるファイル:\n"
              "  録画や AAC ストリーム (.mp4 .m4a .mov .mkv .ts .m2ts .aac) → 名前.carrier.wav\n"
              "  キャリア音声のまま保存した編集 (.avi など) → 名前.mp4\n"
              "  キャリア音声 (.wav .flac) → 名前.aac\n"
              "\n"
              "何かキーを押すと、このウィンドウを閉じます。\n");
    const std::string english = WindowClosingText(outcomes, WindowLanguage::English);
    EXPECT_TRUE(Contains(english, "memo.txt: not a file brelk can work on\n")) << english;
    EXPECT_TRUE(Contains(english, "c.wav: not done (the message above says why)\n")) << english;
    EXPECT_TRUE(Contains(english, "Files to drop on brelk.exe:\n")) << english;
    // A file with a step that failed does not bring the guide.
    EXPECT_FALSE(Contains(WindowClosingText(std::span(outcomes).subspan(1), WindowLanguage::English), "Files to drop"));
}

// WindowGuideText is the text for a start with no files. It says how to drop or send a file, gives
// the same list of droppable kinds as the closing text, names the help command for a command
// prompt and ends with the key prompt.
TEST(DropWindow, GuideOnADoubleClick)
{
    EXPECT_EQ(WindowGuideText(WindowLanguage::Japanese),
              "brelk: ファイルを brelk.exe にドロップするか、右クリックの「送る」で brelk.exe に送ってください。\n"
              "\n"
              "brelk.exe にドロップできるファイル:\n"
              "  録画や AAC ストリーム (.mp4 .m4a .mov .mkv .ts .m2ts .aac) → 名前.carrier.wav\n"
              "  キャリア音声のまま保存した編集 (.avi など) → 名前.mp4\n"
              "  キャリア音声 (.wav .flac) → 名前.aac\n"
              "\n"
              "コマンドプロンプトでは brelk --help でコマンドの一覧を表示します。\n"
              "\n"
              "何かキーを押すと、このウィンドウを閉じます。\n");
    // Only one phrase of the English guide is checked: that it names the Send to menu.
    EXPECT_TRUE(Contains(WindowGuideText(WindowLanguage::English), "Send to"));
}

namespace {

// Runs ffmpeg through the shell with overwriting on and all output thrown away, so only its exit
// status tells success. Callers quote paths themselves. Calling it with -version asks whether
// ffmpeg is installed at all.
bool Ffmpeg(const std::string& args)
{
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep a path with a space, like the test folder's, as one shell word.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What one drop left behind: its exit code, the window's text written to out, the log, and how
// many times the key wait ran.
struct Dropped {
    int code;
    std::string out;
    std::string log;
    int waits;
};

// Runs RunDroppedFiles in-process with the Japanese window; ownWindow says whether the window is
// the tool's own. The key wait only counts, so a pause shows as waits == 1 instead of blocking on
// input.
Dropped Drop(const std::vector<fs::path>& files, bool ownWindow)
{
    std::vector<std::string> args;
    for (const fs::path& f : files) args.push_back(PathToUtf8(f));
    Dropped d{0, {}, {}, 0};
    const DropConsole console{ownWindow, WindowLanguage::Japanese, [&d] { ++d.waits; }};
    std::ostringstream out, log;
    d.code = RunDroppedFiles(args, console, out, log);
    d.out = out.str();
    d.log = log.str();
    return d;
}

// The packets of every stream with their times, as ffmpeg reads them: what two Matroska
// files share when only the muxer's random segment identifier tells them apart.
std::string PacketDigest(const fs::path& file)
{
    // The digest is written next to the file and removed once read, so it never shows among the
    // test's outputs; if ffmpeg fails the result is "(unreadable)".
    const fs::path digest = file.string() + ".framemd5";
    if (!Ffmpeg("-i " + Quoted(file) + " -map 0 -c copy -f framemd5 " + Quoted(digest))) return "(unreadable)";
    const Bytes bytes = ReadFileBytes(digest.string());
    fs::remove(digest);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the Linux command the step stands for into `dir/expected` and returns its bytes.
Bytes CommandOutput(const std::string& command, const fs::path& input, const fs::path& output)
{
    // A nonzero exit records a failure without stopping the test, and the output file is still
    // read for the comparison that follows.
    const RunResult r = RunBrelk({command, input.string(), output.string()});
    EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
    return ReadFileBytes(output.string());
}

}  // namespace

// Each kind of file, in a folder with a space and Japanese names: the step's output
// beside it, the same bytes as the command, a second drop under "NAME (2)", and the key
// wait only in the tool's own window.
TEST(DropFiles, EachKindAsItsCommandWritesIt)
{
    TempDir dir;
    // The folder name holds a space and Japanese letters, so both the shell quoting in Ffmpeg and
    // the drop's path handling are exercised.
    const fs::path folder = dir / "音声 files";
    fs::create_directories(folder);
    // The reference outputs go to their own folder, so they never take a drop's name and the first
    // drop gets the plain name.
    const fs::path expected = dir / "expected";
    fs::create_directories(expected);

    const fs::path adts = folder / "素材 01.aac";
    fs::copy_file(std::string(BRELK_TEST_DATA) + "/tones48.aac", adts);
    // WrapCarrier turns the test stream's ADTS frames into carrier samples; written as 16-bit
    // stereo WAV at 48000 Hz, this is the file the Extract step takes.
    const Samples carrier = WrapCarrier(LoadAdtsFrames("tones48.aac"), Wide16);
    const fs::path wav = folder / "キャリア 01.wav";
    WriteAudio(wav, carrier, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    struct Case {
        fs::path input;
        const char* command;
        const char* output;
        const char* second;
        bool matroska = false;  // the muxer draws a random segment identifier: compare packets
    };
    std::vector<Case> cases = {
        {adts, "wrap", "素材 01.carrier.wav", "素材 01.carrier (2).wav"},
        {wav, "extract", "キャリア 01.aac", "キャリア 01 (2).aac"},
    };
    // The ADTS and WAV cases always run; the saved AVI, the MPEG-TS and the FFV1 AVI are made and
    // tested only when ffmpeg answers -version.
    if (Ffmpeg("-version")) {
        const fs::path raw = dir / "carrier.raw";
        // The carrier is written as headerless 16-bit samples with the rate and channel count the
        // AVI's PCM track is given, so that track holds the carrier samples as written.
        WriteAudio(raw, carrier, 48000, 2, SF_FORMAT_RAW | SF_FORMAT_PCM_16);
        const fs::path avi = folder / "保存 01.avi";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f s16le -ar 48000 -ac 2 -i " + Quoted(raw) +
                           " -map 0:v -map 1:a -t 1 -c:v mpeg4 -c:a pcm_s16le " + Quoted(avi)));
        // The TS copies the ADTS stream as its audio beside generated video: the recording case
        // that Wrap handles.
        const fs::path ts = folder / "放送 01.ts";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -i " + Quoted(adts) +
                           " -map 0:v -map 1:a -t 1 -c:v mpeg2video -c:a copy " + Quoted(ts)));
        // An FFV1 AVI is the case whose expected output is .mkv rather than .mp4.
        const fs::path ffv1 = folder / "保存 ffv1.avi";
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f s16le -ar 48000 -ac 2 -i " + Quoted(raw) +
                           " -map 0:v -map 1:a -t 1 -c:v ffv1 -c:a pcm_s16le " + Quoted(ffv1)));
        cases.push_back({avi, "mux", "保存 01.mp4", "保存 01 (2).mp4"});
        cases.push_back({ts, "wrap", "放送 01.carrier.wav", "放送 01.carrier (2).wav"});
        cases.push_back({ffv1, "mux", "保存 ffv1.mkv", "保存 ffv1 (2).mkv", true});
    } else {
        std::cerr << "ffmpeg is not installed: the saved AVI and the MPEG-TS are left out\n";
    }

    // Each case is dropped twice. The first drop runs in a shared console and must write the plain
    // name and wait for no key. The second runs in the tool's own window and must pick "NAME (2)"
    // and wait once.
    for (const Case& c : cases) {
        SCOPED_TRACE(PathToUtf8(c.input.filename()));
        const Bytes reference = CommandOutput(c.command, c.input, expected / c.output);
        const Dropped first = Drop({c.input}, false);
        EXPECT_EQ(first.code, 0) << first.log;
        EXPECT_EQ(first.waits, 0);
        // Matroska outputs are compared by packet digest, since two muxer runs differ in the
        // segment identifier; every other output must match the command's bytes exactly.
        const auto same = [&](const fs::path& made) {
            return c.matroska ? PacketDigest(made) == PacketDigest(expected / c.output)
                              : ReadFileBytes(PathToUtf8(made)) == reference;
        };
        EXPECT_TRUE(same(folder / c.output));
        EXPECT_TRUE(Contains(first.out, std::string(c.command) + ": ")) << first.out;
        // In a shared console a drop prints only the command's one-line summary, and no window
        // text.
        EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1) << first.out;

        const Dropped second = Drop({c.input}, true);
        EXPECT_EQ(second.code, 0) << second.log;
        EXPECT_EQ(second.waits, 1);
        EXPECT_TRUE(same(folder / c.second));
        EXPECT_TRUE(same(folder / c.output));  // the first is left as it was
        EXPECT_TRUE(Contains(second.out, PathToUtf8(folder / c.second))) << second.out;
        EXPECT_TRUE(Contains(second.out, "何かキーを押すと")) << second.out;
    }
}

// Files that take no step: the message says what can be dropped, exit 2, nothing written;
// several files go on after one that fails, one line each.
TEST(DropFiles, UnsupportedFilesAndSeveralAtOnce)
{
    TempDir dir;
    const fs::path text = dir / "メモ.txt";
    std::ofstream(text) << "not audio\n";
    const fs::path plain = dir / "plain.wav";
    // One second of a constant 16-bit stereo value: readable audio that holds no carrier blocks.
    WriteAudio(plain, Samples(48000 * 2, 1000), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const fs::path carrier = dir / "c.wav";
    WriteAudio(carrier, WrapCarrier(LoadAdtsFrames("tones48.aac"), Wide16), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // The folder's names are taken first, so the check after the loop shows that no failed drop
    // wrote or left anything.
    const std::set<std::string> before = dir.names();
    // Text, PCM without blocks, a path that does not exist and the folder itself. Each must give
    // exit 2, one key wait, the log's explanation and the drop guide in the window.
    for (const fs::path& input : {text, plain, dir / "missing.mp4", fs::path(dir / "")}) {
        const Dropped d = Drop({input}, true);
        EXPECT_EQ(d.code, 2) << input;
        EXPECT_EQ(d.waits, 1);
        EXPECT_TRUE(Contains(d.log, "brelk.exe takes a recording or AAC stream")) << d.log;
        EXPECT_TRUE(Contains(d.out, "brelk.exe にドロップできるファイル:")) << d.out;
    }
    // In a shared console the log names the file and gives the reason NoStepReason words for PCM
    // without blocks.
    EXPECT_TRUE(Contains(Drop({plain}, false).log, "plain.wav: its audio holds no carrier blocks")) << Drop({plain}, false).log;
    EXPECT_EQ(dir.names(), before);

    // The carrier in the middle is still extracted after the text file fails; the exit code is 2
    // because two of the three files took no step.
    const Dropped several = Drop({text, carrier, plain}, true);
    EXPECT_EQ(several.code, 2);
    EXPECT_EQ(several.waits, 1);
    EXPECT_TRUE(fs::exists(dir / "c.aac"));
    EXPECT_TRUE(several.out.rfind("extract: ", 0) == 0) << several.out;  // one summary line, then the window's
    EXPECT_TRUE(Contains(several.out, "c.wav: AAC ストリームを取り出しました:\n")) << several.out;
    EXPECT_TRUE(Contains(several.out, "メモ.txt: brelk が扱えるファイルではありません\n")) << several.out;
}

// On Linux a file name alone is no command: a usage error that names the commands.
TEST(DropFiles, LinuxToolTakesNoDroppedFile)
{
    TempDir dir;
    const fs::path carrier = dir / "c.wav";
    WriteAudio(carrier, WrapCarrier(LoadAdtsFrames("tones48.aac"), Wide16), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // On Linux a lone file path is a typed command line, so brelk gives a usage error listing the
    // commands and writes no c.aac.
    const RunResult r = RunBrelk({carrier.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "commands: wrap, scan, extract, decode, play, mux")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "c.aac"));
}
