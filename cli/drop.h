// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Files dropped on brelk.exe (or sent to it from Explorer's "Send to" menu): each takes
// the one step its content calls for, written beside it under a name no file has yet,
// through the same code as the command it stands for. When the console window is the
// tool's own, it says what was done in the user's language and waits for a key before
// it closes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

enum class DropStep {
    Wrap,     // a recording or AAC stream -> NAME.carrier.wav
    Mux,      // a saved edit: video and carrier audio -> NAME.mp4 (or .mkv)
    Extract,  // carrier audio without video -> NAME.aac
    None,     // nothing brelk makes from it
};

// What a look into a dropped file found.
struct DroppedFileFacts {
    bool readable = false;       // a regular file that opened
    bool video = false;          // a video stream (not cover art)
    bool carrierAudio = false;   // PCM audio holding at least one valid block
    bool pcmAudio = false;       // PCM audio, blocks or not
    bool aacAudio = false;       // an AAC stream: raw ADTS or a container's
    bool mp4HoldsVideo = true;   // MP4 as mux writes it can hold the video
};

// The step for a file: carrier audio decides first (with video mux, alone extract), then
// an AAC stream (wrap); an extension alone never does.
DropStep ChooseDropStep(const DroppedFileFacts& facts);

// Why a file takes no step, for the message naming it.
std::string NoStepReason(const DroppedFileFacts& facts);

// The output's name beside `input` before a free one is sought: NAME.carrier.wav,
// NAME.mp4 (NAME.mkv when MP4 cannot hold the video) or NAME.aac.
std::filesystem::path DropOutputPath(const std::filesystem::path& input, DropStep step, bool mp4HoldsVideo);

// `wanted`, or the first of "NAME (2).EXT", "NAME (3).EXT", ... for which `taken` is
// false; an empty path when every one up to kMaxFreeNameNumber is taken.
inline constexpr int kMaxFreeNameNumber = 9999;
std::filesystem::path FreeOutputPath(const std::filesystem::path& wanted,
                                     const std::function<bool(const std::filesystem::path&)>& taken);

// Opens the file and looks at its streams and, for PCM audio, for its first valid block.
DroppedFileFacts ProbeDroppedFile(const std::filesystem::path& input);

// Whether the arguments are files handed over by Explorer: full Windows paths ("C:\...",
// "\\server\..."), which no command word or option ever is. Anything else is a command
// line to parse.
bool IsDroppedFilesCommandLine(std::span<const std::string> arguments);

enum class WindowLanguage { English, Japanese };
// Japanese when a Windows UI language identifier's primary language is Japanese.
WindowLanguage WindowLanguageFor(uint16_t uiLanguage);

// The console window closes with the tool when no other process shares it (Explorer
// started the tool for a dropped file); one opened by the user stays.
bool WindowClosesWithTool(uint32_t consoleProcesses);

// What became of one dropped file.
struct DropOutcome {
    std::filesystem::path input;
    DropStep step = DropStep::None;
    std::filesystem::path output;  // written when exitCode is 0
    int exitCode = 0;
};

// The window's own lines after the files: what was done and where each output is, what
// went wrong, what can be dropped (when a file took no step) and the key to press.
std::string WindowClosingText(std::span<const DropOutcome> outcomes, WindowLanguage language);
// The window's text when brelk.exe is started with no file (a double click).
std::string WindowGuideText(WindowLanguage language);

// What the window needs from the system, a seam for the tests.
struct DropConsole {
    bool ownWindow = false;  // WindowClosesWithTool
    WindowLanguage language = WindowLanguage::English;
    std::function<void()> waitForKey;
};

// Takes each file in turn: the step, the free output name, the command's own run. One
// summary line each to `out`, problems to `log`; in the tool's own window the closing
// text, then the wait. Returns the worst exit code (2 when a file took no step).
int RunDroppedFiles(std::span<const std::string> files, const DropConsole& console, std::ostream& out, std::ostream& log);
