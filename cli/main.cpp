// SPDX-License-Identifier: GPL-2.0-or-later
// brelk: makes, reads, decodes and plays QEB carrier audio with the module's own code.
#include <CLI/CLI.hpp>

#include <cstring>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "cli/io/audio_writer.h"
#include "cli/commands.h"
#include "cli/drop.h"
#include "cli/platform/console.h"
#include "cli/platform/errors.h"
#include "cli/io/output_file.h"
#include "cli/platform/system.h"
#include "cli/platform/utf8_path.h"

namespace {

// Used only to recognise a mistyped first word before CLI11 parses; it has to name every
// subcommand added in main, or that command would be turned away as unknown.
constexpr const char* kCommands[] = {"wrap", "scan", "extract", "decode", "play", "mux"};

// Shown by brelk --help below the option list.
constexpr const char* kMainFooter = R"(Conventions:
  -  as IN reads standard input, as OUT writes standard output (WAV for audio).
  An existing OUT is not replaced unless -y is given (-n: never, the default);
  a read-only file is never replaced. Devices and FIFOs are written as they are.
  Audio outputs: .wav (RF64 once past 4 GiB), .flac, .w64 or .rf64.

Exit codes:
  0 success, 1 bad input, 2 bad usage, 3 output or system error.

Examples:
  brelk wrap recording.mp4 carrier.wav
  brelk scan carrier.wav --json
  brelk decode carrier.flac decoded.wav -y
  ffmpeg -i clip.mov -f wav - | brelk extract - stream.aac
  brelk mux saved.avi final.mp4
  brelk play carrier.wav heard.wav --fps 29.97)";

// A CLI11 validator: an empty returned string accepts the value, any other is the error message;
// "non-empty" is its description. It turns away a file name given as ''.
CLI::Validator NonEmptyName()
{
    return CLI::Validator([](std::string& name) { return name.empty() ? std::string("the name is empty") : std::string(); },
                          "", "non-empty");
}

// Exact, case-sensitive match against kCommands.
bool IsCommand(const std::string& word)
{
    for (const char* c : kCommands)
        if (word == c) return true;
    return false;
}

#ifdef _WIN32
// The console facts the drop handling needs: whether the window closes with the tool, judged from
// how many processes share the console, the window's language, and how to wait for a key.
DropConsole ThisConsole()
{
    return {WindowClosesWithTool(ConsoleProcessCount()), WindowLanguageFor(UserUiLanguage()), WaitForKeyPress};
}

// Files dropped on brelk.exe or sent to it.
int RunDropped(std::span<const std::string> files)
{
    // Both streams are flushed before returning, so nothing is left buffered when main returns the
    // code.
    ConsoleBuffer outBuffer(stdout, false);
    ConsoleBuffer logBuffer(stderr, false);
    std::ostream out(&outBuffer);
    std::ostream log(&logBuffer);
    const int code = RunDroppedFiles(files, ThisConsole(), out, log);
    out.flush();
    log.flush();
    return code;
}

// A double click: the window says what to do instead of closing at once.
int ShowDropGuide(const DropConsole& console)
{
    // A window of its own with no arguments means a double click: the guide is shown in the
    // window's language, waits for a key, and the bad-usage code is returned.
    const std::string text = WindowGuideText(console.language);
    WriteText(stdout, text.data(), text.size());
    console.waitForKey();
    return kExitBadUsage;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    SetUpConsole();
    CLI::App app{"brelk: make, read, decode and play QEB carrier audio\n(AAC frames carried in PCM audio)."};
    app.name("brelk");
    // Exactly one command must be given.
    app.require_subcommand(1);
    app.set_version_flag("--version", "brelk " BRELK_VERSION);
    app.footer(kMainFooter);
    // Widens the name column of the help text.
    app.get_formatter()->column_width(26);

    bool overwrite = false, noOverwrite = false, quiet = false;
    // excludes makes -y together with -n a parse error; with neither, the rule below is Refuse.
    CLI::Option* yes = app.add_flag("-y,--overwrite", overwrite, "replace an existing output file");
    app.add_flag("-n,--no-overwrite", noOverwrite, "never replace an existing output file (the default)")->excludes(yes);
    app.add_flag("-q,--quiet", quiet, "no progress, summary or notes (warnings stay)");

    WrapOptions wrap;
    std::string wrapIn, wrapOut;
    CLI::App* wrapCmd = app.add_subcommand("wrap", "recording or ADTS AAC stream -> carrier audio");
    wrapCmd->footer(R"(Reads the AAC stream of a recording (.mp4 .m4a .mov, .mkv .mka .webm, .ts .m2ts
.mts, .avi) or raw ADTS (.aac), and lays block k where a player of the recording
plays frame k against its first video frame: frame 0's first decoded sample at
P = (first audio time - first video time) x rate, block k at P + k x (samples per
decoded frame), silence elsewhere. MP4 edit lists and MPEG-TS and Matroska time
stamps are honoured. Frames before the first video frame are dropped; the first
kept block then decodes with a fade-in, and the audio is exact from the next.
Jumps in the time stamps start a new run at its own place, with a warning.
Raw ADTS records no delay: frame 0 goes to the start unless --delay says how
many samples the encoder put before the sound.
16-bit stereo PCM (Wide16) or, with --narrow, 8-bit (Narrow8).

Examples:
  brelk wrap recording.mp4 carrier.wav
  brelk wrap broadcast.ts carrier.wav --stream 2
  brelk wrap music.aac carrier.wav --delay 1024
  brelk wrap capture.m2ts carrier.flac --narrow --start 0.5)");
    // Positional arguments take the command's words in order: IN, then OUT.
    wrapCmd->add_option("IN", wrapIn, "recording or ADTS AAC stream (- for standard input: raw ADTS)")->required();
    // NonEmptyName turns away ''; the extension itself is checked after parsing, by
    // CheckAudioOutputName.
    wrapCmd->add_option("OUT.wav", wrapOut, "carrier to write: .wav, .flac, .w64, .rf64 or -")
        ->required()->check(NonEmptyName());
    wrapCmd->add_flag("--narrow", wrap.narrow, "8-bit unsigned carrier, one stream byte per sample (Narrow8)");
    wrapCmd->add_option("--stream", wrap.stream, "the container's stream N (as ffprobe numbers them); default: the first AAC stream")
        ->check(CLI::NonNegativeNumber)->type_name("N");
    // --delay from 0 to 2^24 = 16777216 samples.
    wrapCmd->add_option("--delay", wrap.delaySamples,
                        "raw ADTS: samples of encoder delay before the sound (1024 for ffmpeg's encoder, 2112 for most others)")
        ->check(CLI::Range(int64_t{0}, int64_t{1} << 24))->type_name("SAMPLES");
    // --start within one day either way: 86400 seconds.
    wrapCmd->add_option("--start", wrap.startSeconds,
                        "the host's first frame lies SECONDS after the recording's first video frame (e.g. where "
                        "its input plug-in starts an MPEG-TS)")
        ->check(CLI::Range(-86400.0, 86400.0))->type_name("SECONDS");
    wrapCmd->add_flag("--json", wrap.json, "the summary as a JSON record");

    ExtractOptions extract;
    std::string extractIn, extractOut;
    CLI::App* extractCmd = app.add_subcommand("extract", "carrier -> the AAC stream, frames kept in time");
    extractCmd->footer(R"(Writes the valid blocks' ADTS frames so that frame j plays j frames after
the grid's start: each frame in the slot nearest its block, a silent
frame of the stream's configuration where no block is (audio or silence before
the first block, blocks lost to cuts), and of two blocks in one slot the nearer
one. Every frame then plays within half a frame of its block's place, ready to
mux with the edit's video. An unedited carrier gives the stream back byte for
byte. The grid is laid from the first block: where it lies off the grid of
the start, the stream starts with a silent frame that much earlier (the
summary's skip, which brelk mux honours). --best-grid lays it where the worst
segment's error is smallest instead (reads IN twice: a file, not a pipe).

Examples:
  brelk extract carrier.wav stream.aac
  brelk extract saved.wav stream.aac --json
  brelk extract saved.avi stream.aac --best-grid
  ffmpeg -i saved.mov -vn -c:a pcm_s16le -f wav - | brelk extract - stream.aac)");
    extractCmd->add_option("IN.wav", extractIn, "carrier audio (- for standard input)")->required();
    extractCmd->add_option("OUT.aac", extractOut, "ADTS AAC stream to write: .aac, .adts or -")
        ->required()->check(NonEmptyName());
    extractCmd->add_flag("--frames-only", extract.framesOnly,
                         "the frames one after another, without the timeline");
    extractCmd->add_flag("--json", extract.json, "the summary as a JSON record");
    extractCmd->add_flag("--best-grid", extract.bestGrid,
                         "the grid that makes the worst segment smallest");

    std::string decodeIn, decodeOut;
    CLI::App* decodeCmd = app.add_subcommand("decode", "carrier -> decoded audio, as the filter decodes it");
    decodeCmd->footer(R"(Decodes the stream as the filter does, run by run (a fresh decoder wherever
the blocks leave their spacing), each decoded frame laid at its block's
position and the input's own audio where no frame lands: 16-bit stereo of the
input's rate and length.

Examples:
  brelk decode carrier.wav decoded.wav
  brelk decode carrier.wav - | aplay)");
    decodeCmd->add_option("IN.wav", decodeIn, "carrier audio (- for standard input)")->required();
    decodeCmd->add_option("OUT.wav", decodeOut, "decoded audio: .wav, .flac, .w64, .rf64 or -")
        ->required()->check(NonEmptyName());

    PlayOptions play;
    std::string playIn, playOut, fps;
    CLI::App* playCmd = app.add_subcommand("play", "carrier -> what the host hears, frame by frame");
    playCmd->footer(R"(Runs the audio frame by frame through the filter's ProcessAudio in the host
emulator. Audio without blocks passes through. Needs an input of known length
(a file, not a pipe), as the host knows its edit's length.

Examples:
  brelk play carrier.wav heard.wav --fps 29.97
  brelk play carrier.wav saved.wav --fps 25 --saving --decode-while-saving)");
    playCmd->add_option("IN.wav", playIn, "carrier audio")->required();
    playCmd->add_option("OUT.wav", playOut, "audio as the host receives it: .wav, .flac, .w64, .rf64 or -")
        ->required()->check(NonEmptyName());
    // --fps is kept as text here and parsed by ParseFrameRate inside the try below, so a bad rate
    // reaches ReportFailure.
    playCmd->add_option("--fps", fps, "video frame rate: N, N/D or decimal (30, 30000/1001, 29.97)")->required();
    playCmd->add_flag("--saving", play.saving, "the host is saving its output (not playing back)");
    playCmd->add_flag("--decode-while-saving", play.decodeWhileSaving,
                      "tick the filter's check box: decode also while saving");

    MuxOptions mux;
    std::string muxIn, muxOut, muxAudio;
    CLI::App* muxCmd = app.add_subcommand("mux", "saved edit -> video + the AAC stream, kept in time");
    muxCmd->footer(R"(Copies the saved file's video and takes the AAC stream out of its carrier
audio (16-bit PCM, as the host saves it; or --audio CARRIER beside a video-only
file) without re-encoding, laid as extract lays it. MP4 (.mp4, .m4v, .mov):
the stream starts on the grid laid from its first block, and one edit list
entry in the audio track's own time scale skips to the picture's start: an
unedited carrier plays sample-exact. Matroska (.mkv) keeps milliseconds: the
first block's frame starts at its place to the millisecond. After cuts every
segment plays within half a frame of its blocks; --best-grid lays the grid so
that the worst segment is as good as it gets (reads the carrier twice). For
every segment exact, mux the sound that brelk decode gives instead.

Examples:
  brelk mux saved.avi final.mp4
  brelk mux saved.avi final.mkv --best-grid
  brelk mux video.mp4 final.mp4 --audio carrier.wav --json)");
    muxCmd->add_option("SAVED", muxIn, "saved edit: video + carrier audio (AVI, MP4, MKV...)")->required();
    muxCmd->add_option("OUT.mp4", muxOut, "video file to write: .mp4, .m4v, .mov or .mkv")
        ->required()->check(NonEmptyName());
    // --audio is optional; muxAudio left empty means it was not given.
    muxCmd->add_option("--audio", muxAudio, "the carrier beside a video-only SAVED (- stdin)")
        ->check(NonEmptyName());
    muxCmd->add_flag("--best-grid", mux.bestGrid,
                     "the grid that makes the worst segment smallest");
    muxCmd->add_flag("--json", mux.json, "the summary as a JSON record");

    std::string scanIn;
    bool scanJson = false;
    CLI::App* scanCmd = app.add_subcommand("scan", "report what a carrier holds");
    scanCmd->footer(R"(Reports the carrier mode, the blocks found (valid and refused, with why), the
stream as coded and as decoded, first and last block, blocks missing from slots
of the grid and damaged in them, stream changes, and the timeline: each
discontinuity (where; on the grid, its slots without a valid block; off it,
the shift an edit made and the other audio and refused blocks between), how
far the frames put one after another would play from their blocks, what
extract makes of it, the ordinary audio and what cuts left of the carrier.
Lists show their first 20 entries in text and their first 1000 in --json,
which gives the count of all and "truncated": true when a list is cut short.

Examples:
  brelk scan carrier.wav
  brelk scan carrier.wav --json | jq .blocks)");
    scanCmd->add_option("IN.wav", scanIn, "carrier audio (- for standard input)")->required();
    scanCmd->add_flag("--json", scanJson, "report as JSON");

    // fallthrough lets a subcommand pass options it does not know up to the main command, so -y,
    // -n and -q may follow the file names, as in "brelk decode carrier.flac decoded.wav -y".
    for (CLI::App* command : {wrapCmd, extractCmd, decodeCmd, playCmd, scanCmd, muxCmd}) command->fallthrough();

    // File names stay UTF-8 text until they become paths.
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
#ifdef _WIN32
    // On Windows a command line of dropped files is handled before CLI11 sees it; a bare start in
    // a window of its own shows the guide instead of a usage error.
    if (args.size() > 1 && IsDroppedFilesCommandLine(std::span(args).subspan(1)))
        return RunDropped(std::span(args).subspan(1));
    if (const DropConsole console = ThisConsole(); args.size() == 1 && console.ownWindow) return ShowDropGuide(console);
#endif
    // A first word that is neither an option nor a command gets a message listing the commands,
    // instead of CLI11's; words starting with '-', such as --help or --version, are left to CLI11,
    // and so is a missing command.
    if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' && !IsCommand(args[1])) {
        std::cerr << "brelk: unknown command '" << DisplayName(args[1])
                  << "' (commands: wrap, scan, extract, decode, play, mux; see brelk --help)\n";
        return kExitBadUsage;
    }
    // CLI11 parses the UTF-8 strings; the pointers stay valid while args lives, which is to the
    // end of main.
    std::vector<const char*> argPointers;
    for (const std::string& a : args) argPointers.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argPointers.size()), argPointers.data());
    } catch (const CLI::ParseError& e) {
        // Exit code 0 comes from --help or --version: app.exit prints the text and returns 0.
        if (e.get_exit_code() == 0) return app.exit(e);
        // The parser's message is escaped by DisplayName; then every argument after the command
        // and before "--" that starts with '-', is more than "-" alone, and names an existing file
        // gets the hint below.
        std::cerr << "brelk: " << DisplayName(e.what()) << "\n";
        // A file whose name starts with '-' is read as options, and the message above then
        // speaks of something else.
        for (size_t i = 2; i < args.size() && args[i] != "--"; ++i)
            if (args[i].size() > 1 && args[i][0] == '-' && InspectPath(PathFromUtf8(args[i])).kind != FileKind::Missing)
                std::cerr << "brelk: " << DisplayName(args[i]) << " was read as an option; for a file of that name "
                          << "write -- before the file names, or ./" << DisplayName(args[i]) << "\n";
        std::cerr << "Run 'brelk --help' or 'brelk COMMAND --help' for usage.\n";
        return kExitBadUsage;
    }
    // Both rules are set before any command runs, so every OutputFile the commands make takes the
    // chosen default.
    SetQuiet(quiet);
    // -y gives Replace only without -n; since excludes already makes both together an error, this
    // is Refuse whenever -y is absent.
    SetOverwriteRule(overwrite && !noOverwrite ? Overwrite::Replace : Overwrite::Refuse);

    // Summaries go to standard output, unless the audio does; quiet drops them, but not
    // scan's report or extract's JSON record, which are the command's output.
    std::string output;
    // Only one command is active, so at most one of these assigns; scan writes no file, and output
    // then stays empty.
    if (*wrapCmd) output = wrapOut;
    if (*extractCmd) output = extractOut;
    if (*decodeCmd) output = decodeOut;
    if (*playCmd) output = playOut;
    if (*muxCmd) output = muxOut;
    // When the audio goes to standard output, summaries move to standard error so no text is mixed
    // into the audio bytes, as in "brelk decode carrier.wav - | aplay".
    const bool audioOnStdout = !output.empty() && IsStandardOutput(PathFromUtf8(output));
    // The second argument is true only where -q may silence the stream: "brelk extract a.wav s.aac
    // --json -q" still prints the record, because extract with --json passes false.
    ConsoleBuffer outBuffer(audioOnStdout ? stderr : stdout,
                            !*scanCmd && !(*extractCmd && extract.json) && !(*wrapCmd && wrap.json) &&
                                !(*muxCmd && mux.json));
    // The log is made with the flag false, the same value passed for output that -q must not drop.
    ConsoleBuffer logBuffer(stderr, false);
    std::ostream out(&outBuffer);
    std::ostream log(&logBuffer);

    int code = kExitSuccess;
    try {
        // Output names are checked before any input is read, so a wrong extension or a directory
        // fails at once; wrap, decode and play share the audio list through CheckAudioOutputName.
        if (*wrapCmd || *decodeCmd || *playCmd) CheckAudioOutputName(PathFromUtf8(output));
        if (*extractCmd) CheckOutputName(PathFromUtf8(extractOut), {".aac", ".adts"}, "an ADTS AAC stream");
        if (*muxCmd) CheckOutputName(PathFromUtf8(muxOut), {".mp4", ".m4v", ".mov", ".mkv"}, "MP4 or Matroska video");
        if (*wrapCmd) {
            wrap.input = PathFromUtf8(wrapIn);
            wrap.output = PathFromUtf8(wrapOut);
            RunWrap(wrap, out, log);
        }
        if (*extractCmd) {
            extract.input = PathFromUtf8(extractIn);
            extract.output = PathFromUtf8(extractOut);
            RunExtract(extract, out, log);
        }
        // decode takes its two paths directly, with no options struct.
        if (*decodeCmd) RunDecode(PathFromUtf8(decodeIn), PathFromUtf8(decodeOut), out, log);
        if (*playCmd) {
            play.input = PathFromUtf8(playIn);
            play.output = PathFromUtf8(playOut);
            play.fps = ParseFrameRate(fps);
            RunPlay(play, out, log);
        }
        if (*scanCmd) RunScan(PathFromUtf8(scanIn), scanJson, out, log);
        if (*muxCmd) {
            mux.input = PathFromUtf8(muxIn);
            mux.output = PathFromUtf8(muxOut);
            // mux.audio is set only when --audio was given, and stays unset for a carrier within
            // SAVED.
            if (!muxAudio.empty()) mux.audio = PathFromUtf8(muxAudio);
            RunMux(mux, out, log);
        }
    } catch (...) {
        // Every exception, including those from path conversion and frame-rate parsing, becomes a
        // message on the log and an exit code through ReportFailure.
        code = ReportFailure(log);
    }
    // Flushed before failed() is read, so a write error from the last buffered text is seen too.
    out.flush();
    log.flush();
    // A failed write to the summary stream, such as into a closed pipe, turns success into the
    // output-or-system code but keeps an earlier failure's code; the message names standard error
    // when summaries were sent there.
    if (outBuffer.failed()) {
        std::fprintf(stderr, "brelk: %s: cannot write (%s)\n", audioOnStdout ? "standard error" : "standard output",
                     outBuffer.error().c_str());
        if (code == kExitSuccess) code = kExitOutputOrSystem;
    }
    return code;
}
