// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Picture against sound, end to end. Sources (MP4, MPEG-TS, Matroska, M4A) with a white
// flash in the video and a click in the audio at the same instants, made with Debian's
// ffmpeg; where each click lands against its flash in any file, read the way a player lays
// the streams out (each stream's time stamps, edit lists and skipped samples honoured, as
// ffmpeg decodes them); a host's save of an edit (whole video frames cut, the same span
// of carrier audio cut with them) into an AVI; and the user's two ways from source to
// final file. Shared by the sync test (sync_workflow_test.cpp) and `brelk_measure_sync`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sync_media {

namespace fs = std::filesystem;

struct FrameRate {
    int64_t num;
    int64_t den;
    double seconds(int64_t frame) const { return static_cast<double>(frame * den) / static_cast<double>(num); }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

struct SourceRecipe {
    std::string name;       // for tables and test names: letters, digits and '_'
    std::string extension;  // "mp4", "ts", "mkv" (video and audio) or "m4a" (audio alone)
    FrameRate fps;
    int32_t rate;
    // Where the first sample given to the audio encoder plays against the first video
    // frame, in sample frames (negative: before it). In MP4 the part before the video
    // lies behind the edit list, which thus skips the encoder's 1024 samples and these.
    int64_t audioStartSampleFrames;
    bool matroska() const { return extension == "mkv"; }
};

// The sources the table and the test cover.
std::vector<SourceRecipe> StandardSources();

// The instants of the events, in seconds from the first video frame: irregular, so that
// no whole video or AAC frame of misplacement maps one event onto another's place.
const std::vector<double>& EventSeconds();
// The video frame of each event's flash; the click starts with that frame.
std::vector<int64_t> FlashFrames(const FrameRate& fps);
// The video's length in frames.
int64_t SourceFrames(const FrameRate& fps);

// Runs a program found on the path and returns its exit code; standard output goes to
// `stdoutPath` when given (else is dropped), standard error is kept in *err.
int Run(const std::vector<std::string>& argv, std::string* err, const fs::path& stdoutPath = {});
// The same, throwing std::runtime_error with the command and its messages on failure.
void MustRun(const std::vector<std::string>& argv, const fs::path& stdoutPath = {});
// `producer | consumer`; returns the consumer's exit code (the producer's must be 0).
int RunPiped(const std::vector<std::string>& producer, const std::vector<std::string>& consumer, std::string* err);
bool FfmpegAvailable();

// Makes the source into `dir`; returns its path. Video: H.264 (MPEG-2 in MPEG-TS) at
// 160x90, black with white frames; audio: ffmpeg's AAC encoder (-aac_pns 0), stereo.
fs::path MakeSource(const SourceRecipe& recipe, const fs::path& dir);

// Where the events land in a file, on the timeline of its first video frame. A file
// without video (a WAV played by the host) starts at the host's first frame.
struct Placement {
    int32_t rate = 0;
    int64_t audioStart = 0;        // the first decoded sample, in sample frames
    std::vector<int16_t> left;     // the decoded audio's first channel
    std::vector<double> flashes;   // seconds; empty for a file without video
    std::vector<double> clicks;    // each click's onset, in sample frames
    double at(int64_t timelineSample) const;  // the decoded sample there (0 outside)
};
// Reads a file's flashes and clicks; `flashesFrom` supplies the flashes of a file without
// video (the host's picture for a played WAV).
Placement Measure(const fs::path& file, const std::vector<double>& flashesFrom = {});

// The click nearest `seconds` within `within` seconds, in sample frames on the timeline.
std::optional<double> ClickNear(const Placement& p, double seconds, double within = 0.7);
// How far `test`'s click lies from `reference`'s click at `referenceClick` (sample frames
// on the timeline): the lag that best matches a window around the click, searched around
// `coarse` (the onsets' difference). The decoders may differ slightly; the lag is exact.
int64_t ClickShift(const Placement& reference, double referenceClick, const Placement& test, double coarse);

// Each flash of `test` with the click nearest it: click minus flash, and (given the
// source's placement) how far the click lies from where the source plays it, in sample
// frames. Missing when no click lies within 0.7 s of the flash.
struct EventResult {
    double flashSeconds;
    std::optional<double> clickMinusFlashMs;
    std::optional<int64_t> shiftFromSource;
};
std::vector<EventResult> CompareEvents(const Placement& test, const Placement* source = nullptr);

// A host's save. Frame f of the edit holds the audio of sample frames
// [floor(f * rate / fps), floor((f + 1) * rate / fps)); a cut of whole frames removes
// exactly that span of the carrier with its video frames.
struct Cut {
    int64_t firstFrame;
    int64_t frames;
};
int64_t FrameStartSample(int64_t frame, const FrameRate& fps, int32_t rate);
// Three cuts between the events, each through a block of the carrier at its start or end
// (both where nearby frames allow).
std::vector<Cut> CutsThroughBlocks(const fs::path& carrier, const FrameRate& fps, int32_t rate);
// The source's video (re-encoded to MPEG-4 Part 2, which AVI and MP4 both hold) and the
// carrier's audio (16-bit PCM) into an AVI, with the cuts made in both.
void SimulateSave(const fs::path& source, const fs::path& carrier, const FrameRate& fps, int32_t rate,
                  const std::vector<Cut>& cuts, const fs::path& savedAvi);
// The flash times an edit with these cuts shows (seconds), from the source's.
std::vector<double> FlashesAfterCuts(const FrameRate& fps, const std::vector<Cut>& cuts);

// The user's two ways. Adts: the stream copied out as raw ADTS with ffmpeg, wrapped, and
// the final file made with `brelk extract` and ffmpeg (the README's commands before
// `wrap` read containers). Container: `brelk wrap SOURCE`, `brelk mux SAVED`.
enum class Workflow { Adts, Container };
const char* WorkflowName(Workflow w);

struct Tools {
    fs::path brelk;
    std::vector<std::string> brelkArgs(std::initializer_list<std::string> args) const;
};
fs::path Wrap(const Tools& tools, Workflow w, const fs::path& source, const fs::path& dir);
fs::path Play(const Tools& tools, const fs::path& carrier, const FrameRate& fps, const fs::path& dir);
// The final file, `final.EXTENSION` in `dir` ("mp4" or "mkv").
fs::path Finish(const Tools& tools, Workflow w, const fs::path& savedAvi, const fs::path& dir,
                const std::string& extension = "mp4");
// What the brelk at hand offers: `wrap` from containers (it takes --delay), `mux`.
bool HasContainerWrap(const Tools& tools);
bool HasMux(const Tools& tools);

// Where a source's first AAC packet starts against its first video frame (its encoder
// delay, edit list and time stamps included), in sample frames: what a wrap from the
// container must honour and a raw ADTS copy loses. 0 for a file without video and
// without an edit list.
int64_t FirstPacketOffset(const fs::path& source);

}  // namespace sync_media
