// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The commands of `brelk`. Each works on files in a streaming way (memory does not grow
// with the length of the audio), writes its output whole or not at all, prints a short
// summary to `out` and notes and warnings to `log`, and throws InputError (exit 1),
// UsageError (exit 2) or OutputError (exit 3) with a message naming the file and the problem.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "cli/carrier/frame_rate.h"
#include "host/host_emulator.h"

struct WrapOptions {
    std::filesystem::path input;  // a recording (MP4, Matroska, MPEG-TS, AVI) or raw ADTS
    std::filesystem::path output;
    bool narrow = false;  // Narrow8: 8-bit unsigned PCM, one stream byte per sample
    std::optional<int> stream;    // the container's stream; by default its first AAC stream
    int64_t delaySamples = 0;     // raw ADTS: the encoder's delay, which it does not record
    double startSeconds = 0;      // where the host's first frame lies after the recording's
    bool json = false;
};

struct ExtractOptions {
    std::filesystem::path input;
    std::filesystem::path output;  // ADTS AAC
    bool framesOnly = false;       // the valid frames one after another, without the timeline
    bool json = false;             // the summary as a JSON record
    bool bestGrid = false;         // the grid that makes the worst segment's error smallest (reads the input twice)
};

struct MuxOptions {
    std::filesystem::path input;   // the saved edit: video and carrier audio in one container
    std::filesystem::path output;  // .mp4, .m4v, .mov or .mkv
    std::filesystem::path audio;   // the carrier beside a video-only input, when given
    bool bestGrid = false;
    bool json = false;
};

struct PlayOptions {
    std::filesystem::path input;
    std::filesystem::path output;
    FrameRate fps{30, 1};
    bool saving = false;
    bool decodeWhileSaving = false;
};

void RunWrap(const WrapOptions& options, std::ostream& out, std::ostream& log);
void RunExtract(const ExtractOptions& options, std::ostream& out, std::ostream& log);
void RunDecode(const std::filesystem::path& input, const std::filesystem::path& output, std::ostream& out,
               std::ostream& log);
void RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& log);
void RunMux(const MuxOptions& options, std::ostream& out, std::ostream& log);
// Whether mux can copy video of this codec (an AVCodecID) into libavformat's `muxer`
// ("mp4", "mov", "matroska").
bool MuxerHoldsVideo(const char* muxer, int codecId);
void RunScan(const std::filesystem::path& input, bool json, std::ostream& out, std::ostream& log);


// Inside a catch block: prints the failure being handled to `log` as "brelk: MESSAGE" and
// returns its exit code (InputError 1, UsageError 2, anything else 3).
int ReportFailure(std::ostream& log);
