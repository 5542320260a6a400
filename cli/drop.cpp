// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/drop.h"

#include <algorithm>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "cli/carrier/block_stream.h"
#include "cli/commands.h"
#include "cli/io/aac_source.h"
#include "cli/io/audio_reader.h"
#include "cli/io/container_audio.h"
#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"
#include "cli/platform/system.h"
#include "cli/platform/utf8_path.h"

namespace fs = std::filesystem;

// Handles files dropped on the executable. ProbeDroppedFile looks inside each file, ChooseDropStep
// picks wrap, mux or extract from what it found, and DropOutputPath and FreeOutputPath pick a name
// beside the input that no file has. RunStep then runs the same command the command line would.
// TakeDroppedFile turns every failure into an exit code so one bad file does not stop the others.
// When the console window is the tool's own, RunDroppedFiles ends with a closing text in English
// or Japanese and a key wait.
DropStep ChooseDropStep(const DroppedFileFacts& facts)
{
    if (!facts.readable) return DropStep::None;
    if (facts.carrierAudio) return facts.video ? DropStep::Mux : DropStep::Extract;
    if (facts.aacAudio) return DropStep::Wrap;
    return DropStep::None;
}

std::string NoStepReason(const DroppedFileFacts& facts)
{
    if (!facts.readable) return "neither audio nor video that brelk reads";
    if (facts.pcmAudio) return "its audio holds no carrier blocks";
    return "holds neither an AAC stream nor carrier audio";
}

fs::path DropOutputPath(const fs::path& input, DropStep step, bool mp4HoldsVideo)
{
    // replace_extension swaps only the last extension: clip.mp4 becomes clip.carrier.wav, and
    // take.edit.avi becomes take.edit.mp4.
    fs::path output = input;
    switch (step) {
    case DropStep::Wrap: return output.replace_extension(".carrier.wav");
    case DropStep::Mux: return output.replace_extension(mp4HoldsVideo ? ".mp4" : ".mkv");
    case DropStep::Extract: return output.replace_extension(".aac");
    case DropStep::None: break;
    }
    return {};
}

fs::path FreeOutputPath(const fs::path& wanted, const std::function<bool(const fs::path&)>& taken)
{
    if (!taken(wanted)) return wanted;
    // The number goes before the last extension only: for clip.carrier.wav the stem is
    // clip.carrier, so the second try is clip.carrier (2).wav.
    const fs::path extension = wanted.extension();
    for (int n = 2; n <= kMaxFreeNameNumber; ++n) {
        fs::path candidate = wanted;
        candidate.replace_filename(PathFromUtf8(PathToUtf8(wanted.stem()) + " (" + std::to_string(n) + ")"));
        candidate += extension;
        if (!taken(candidate)) return candidate;
    }
    // Every name from 2 up to kMaxFreeNameNumber was taken; the caller turns this empty path into
    // an OutputError.
    return {};
}

namespace {

// Whether the PCM audio holds a valid block; reads until it finds one.
bool HoldsValidBlock(AudioReader& reader)
{
    BlockStream blocks(reader);
    // Stops at the first valid block, so a carrier is read only as far as its first valid frame;
    // without one, the whole audio is read.
    while (const std::optional<FoundBlock> block = blocks.next())
        if (block->valid()) return true;
    return false;
}

}  // namespace

DroppedFileFacts ProbeDroppedFile(const fs::path& input)
{
    DroppedFileFacts facts;
    if (InspectPath(input).kind != FileKind::Regular) return facts;
    SilenceLibav();
    std::string error;
    // A container opens for video files too, so video and mp4HoldsVideo come from here even when
    // the audio tests below fail.
    if (FormatContextPtr container = OpenContainerFile(input, error)) {
        facts.readable = true;
        const int video = FirstVideoStream(*container);
        facts.video = video >= 0;
        if (facts.video) facts.mp4HoldsVideo = MuxerHoldsVideo("mp4", container->streams[video]->codecpar->codec_id);
    }
    // Opening as PCM audio marks the file readable even when the container probe failed; an
    // InputError or UsageError here only means it is not PCM audio.
    try {
        AudioReader reader = AudioReader::Open(input);
        facts.readable = true;
        facts.pcmAudio = true;
        facts.carrierAudio = HoldsValidBlock(reader);
    } catch (const InputError&) {
        // Not PCM audio (or none at all): perhaps an AAC stream.
    } catch (const UsageError&) {
    }
    // The AAC probe runs only when no carrier was found, since carrier audio already decides the
    // step.
    if (!facts.carrierAudio) {
        try {
            facts.aacAudio = AacSource::Open(input, std::nullopt) != nullptr;
            facts.readable = facts.readable || facts.aacAudio;
        } catch (const InputError&) {
        } catch (const UsageError&) {
        }
    }
    return facts;
}

bool IsDroppedFilesCommandLine(std::span<const std::string> arguments)
{
    const auto isFullPath = [](const std::string& a) {
        const auto separator = [](char c) { return c == '\\' || c == '/'; };
        // A drive path needs a letter, a colon and a separator, as in C:\clips\a.mp4; a share path
        // needs two backslashes, then a character that is not a separator, as in
        // \\server\clip.mp4.
        const bool drive = a.size() >= 3 && ((a[0] >= 'A' && a[0] <= 'Z') || (a[0] >= 'a' && a[0] <= 'z')) && a[1] == ':' &&
                           separator(a[2]);
        const bool share = a.size() >= 3 && a[0] == '\\' && a[1] == '\\' && !separator(a[2]);
        return drive || share;
    };
    // An empty list is not a drop, and one argument that is not a full path, such as an option,
    // makes the whole list a command line.
    return !arguments.empty() && std::all_of(arguments.begin(), arguments.end(), isFullPath);
}

WindowLanguage WindowLanguageFor(uint16_t uiLanguage)
{
    constexpr uint16_t kPrimaryLanguageMask = 0x3FF;  // the low ten bits; the rest name the region
    constexpr uint16_t kJapanese = 0x11;             // LANG_JAPANESE
    // The mask keeps only the primary language, so an identifier such as 0x0411 reduces to 0x11
    // and gives Japanese; every other language gives English.
    return (uiLanguage & kPrimaryLanguageMask) == kJapanese ? WindowLanguage::Japanese : WindowLanguage::English;
}

// A count of 1 means only this process is attached to the console.
bool WindowClosesWithTool(uint32_t consoleProcesses) { return consoleProcesses == 1; }

namespace {

// Each field is one line of window text; both tables below fill the fields by position, so their
// order must match this field order.
struct WindowWords {
    const char* wrapped;
    const char* muxed;
    const char* extracted;
    const char* failed;
    const char* noStep;
    const char* guideTitle;
    const char* guideRecording;
    const char* guideSaved;
    const char* guideCarrier;
    const char* guideStart;
    const char* guideCommands;
    const char* pressAnyKey;
};

constexpr WindowWords kEnglish = {
    "made the carrier audio (use it in the editor in place of the recording's sound):",
    "made the finished video with its AAC stream:",
    "took out the AAC stream:",
    "not done (the message above says why)",
    "not a file brelk can work on",
    "Files to drop on brelk.exe:",
    "  a recording or AAC stream (.mp4 .m4a .mov .mkv .ts .m2ts .aac) -> NAME.carrier.wav",
    "  an edit saved with its carrier audio (.avi and others)          -> NAME.mp4",
    "  carrier audio (.wav .flac)                                      -> NAME.aac",
    "brelk: drop files on brelk.exe, or send them to it (right-click, Send to).",
    "In a command prompt, brelk --help lists the commands.",
    "Press any key to close this window.",
};

constexpr WindowWords kJapanese = {
    "キャリア音声を作りました（編集では録画の音声の代わりにこれを使います）:",
    "AAC ストリーム入りの完成動画を作りました:",
    "AAC ストリームを取り出しました:",
    "できませんでした（理由は上のメッセージにあります）",
    "brelk が扱えるファイルではありません",
    "brelk.exe にドロップできるファイル:",
    "  録画や AAC ストリーム (.mp4 .m4a .mov .mkv .ts .m2ts .aac) → 名前.carrier.wav",
    "  キャリア音声のまま保存した編集 (.avi など) → 名前.mp4",
    "  キャリア音声 (.wav .flac) → 名前.aac",
    "brelk: ファイルを brelk.exe にドロップするか、右クリックの「送る」で brelk.exe に送ってください。",
    "コマンドプロンプトでは brelk --help でコマンドの一覧を表示します。",
    "何かキーを押すと、このウィンドウを閉じます。",
};

const WindowWords& WordsFor(WindowLanguage language) { return language == WindowLanguage::Japanese ? kJapanese : kEnglish; }

std::string Shown(const fs::path& path) { return DisplayName(PathToUtf8(path)); }

void AppendGuide(std::string& text, const WindowWords& words)
{
    for (const char* line : {words.guideTitle, words.guideRecording, words.guideSaved, words.guideCarrier})
        text += std::string(line) + "\n";
}

}  // namespace

std::string WindowClosingText(std::span<const DropOutcome> outcomes, WindowLanguage language)
{
    const WindowWords& words = WordsFor(language);
    std::string text = "\n";
    bool anyWithoutStep = false;
    for (const DropOutcome& outcome : outcomes) {
        text += Shown(outcome.input.filename()) + ": ";
        // None is tested before the exit code because such a file also carries exit code 2 and
        // must get the no-step line, with one guide for all such files after the list.
        if (outcome.step == DropStep::None) {
            text += std::string(words.noStep) + "\n";
            anyWithoutStep = true;
        } else if (outcome.exitCode != kExitSuccess) {
            text += std::string(words.failed) + "\n";
        } else {
            text += outcome.step == DropStep::Wrap  ? words.wrapped
                    : outcome.step == DropStep::Mux ? words.muxed
                                                    : words.extracted;
            text += "\n  ";
            text += Shown(outcome.output);
            text += "\n";
        }
    }
    if (anyWithoutStep) {
        text += "\n";
        AppendGuide(text, words);
    }
    text += "\n";
    text += words.pressAnyKey;
    text += "\n";
    return text;
}

std::string WindowGuideText(WindowLanguage language)
{
    const WindowWords& words = WordsFor(language);
    std::string text = std::string(words.guideStart) + "\n\n";
    AppendGuide(text, words);
    text += "\n";
    text += words.guideCommands;
    text += "\n\n";
    text += words.pressAnyKey;
    text += "\n";
    return text;
}

namespace {

// Runs the command the step stands for, with that command's defaults, as the command
// line `brelk STEP INPUT OUTPUT` would; its summary goes to `summary`.
void RunStep(DropStep step, const fs::path& input, const fs::path& output, std::ostream& summary, std::ostream& log)
{
    // Each options struct keeps its defaults except input and output; None runs nothing.
    switch (step) {
    case DropStep::Wrap: {
        WrapOptions options;
        options.input = input;
        options.output = output;
        RunWrap(options, summary, log);
        return;
    }
    case DropStep::Mux: {
        MuxOptions options;
        options.input = input;
        options.output = output;
        RunMux(options, summary, log);
        return;
    }
    case DropStep::Extract: {
        ExtractOptions options;
        options.input = input;
        options.output = output;
        RunExtract(options, summary, log);
        return;
    }
    case DropStep::None: break;
    }
}

DropOutcome TakeDroppedFile(const fs::path& input, std::ostream& out, std::ostream& log)
{
    DropOutcome outcome;
    outcome.input = input;
    try {
        const DroppedFileFacts facts = ProbeDroppedFile(input);
        outcome.step = ChooseDropStep(facts);
        // A missing step is a usage problem reported without an exception, so the outcome keeps
        // its None step and exit code 2.
        if (outcome.step == DropStep::None) {
            log << "brelk: " << Shown(input) << ": " << NoStepReason(facts)
                << "; brelk.exe takes a recording or AAC stream (wrap), an edit saved with carrier audio (mux) or "
                   "carrier audio (extract); for anything else, see brelk --help\n";
            outcome.exitCode = kExitBadUsage;
            return outcome;
        }
        const fs::path wanted = DropOutputPath(input, outcome.step, facts.mp4HoldsVideo);
        outcome.output = FreeOutputPath(wanted, [](const fs::path& p) { return InspectPath(p).kind != FileKind::Missing; });
        if (outcome.output.empty())
            throw OutputError(PathToUtf8(wanted), "exists, and so do its numbered names up to (" +
                                                      std::to_string(kMaxFreeNameNumber) + ")");
        std::ostringstream summary;
        RunStep(outcome.step, input, outcome.output, summary, log);
        // The command's summary is captured whole and only its first line reaches out; when it has
        // no newline, find returns npos and substr keeps all of it.
        const std::string text = summary.str();
        out << text.substr(0, text.find('\n')) << "\n";
    } catch (...) {
        outcome.exitCode = ReportFailure(log);
    }
    return outcome;
}

}  // namespace

int RunDroppedFiles(std::span<const std::string> files, const DropConsole& console, std::ostream& out, std::ostream& log)
{
    std::vector<DropOutcome> outcomes;
    int code = kExitSuccess;
    for (const std::string& file : files) {
        outcomes.push_back(TakeDroppedFile(PathFromUtf8(file), out, log));
        // The largest code across all files is returned; for example, codes 0, 2 and 1 give 2.
        code = std::max(code, outcomes.back().exitCode);
    }
    if (console.ownWindow) {
        out << WindowClosingText(outcomes, console.language);
        // Both streams are flushed before the wait so every line shows in the window while it
        // waits for the key.
        out.flush();
        log.flush();
        if (console.waitForKey) console.waitForKey();
    }
    return code;
}
