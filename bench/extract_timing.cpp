// SPDX-License-Identifier: GPL-2.0-or-later
// How far `brelk extract` puts frames from their blocks' places after an editor's cuts:
// a 60 s 48 kHz carrier (tests/data/tones48.aac over and over), segments of 1 sample frame
// to 1 s removed at random samples, extracted with --frames-only (the frames one after
// another), with the timeline kept, and with the grid chosen for the smallest worst segment
// (--best-grid). Each extracted frame is matched to its block by its
// bytes; its error is where it plays (j frames from the start) minus where its block lies
// on the edit's timeline. Negative: the sound comes before the picture.
//
//   build/default/bench/brelk_extract_timing [runs per row, default 20]
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "stream/silent_frame.h"
#include "timeline_edit.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kRate = 48000;
constexpr int64_t kFrame = 1024;
constexpr int64_t kSeconds = 60;
constexpr int64_t kLongestCut = kRate;

void WriteWav(const fs::path& path, const Samples& samples)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr || sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())) !=
                               static_cast<sf_count_t>(samples.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    sf_close(file);
}

struct Errors {
    double worst = 0;  // ms, the largest by size with its sign
    double end = 0;    // ms, the last frame's
};

Errors Measure(const fs::path& dir, const Samples& edit, const std::vector<Bytes>& stream,
               const std::vector<PlacedBlock>& blocks, const Bytes& silent, bool framesOnly, bool bestGrid = false)
{
    const fs::path in = dir / "edit.wav";
    const fs::path out = dir / (framesOnly ? "plain.aac" : "timed.aac");
    fs::remove(out);
    WriteWav(in, edit);
    std::ostringstream summary, log;
    RunExtract({in, out, framesOnly, true, bestGrid}, summary, log);
    const nlohmann::json record = nlohmann::json::parse(summary.str());
    const int64_t skip = framesOnly ? 0 : record["grid"]["skip_sample_frames"].get<int64_t>();
    const FramePlaces places = PlaceFrames(SplitAdts(ReadFileBytes(out.string())), stream, blocks, silent, kFrame, skip);
    if (places.unmatched != 0) std::fprintf(stderr, "warning: %zu frames matched no block\n", places.unmatched);
    Errors e;
    for (int64_t error : places.errors) {
        const double ms = 1000.0 * static_cast<double>(error) / kRate;
        if (std::abs(ms) > std::abs(e.worst)) e.worst = ms;
        e.end = ms;
    }
    return e;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::vector<Bytes> fixture = LoadAdtsFrames("tones48.aac");
    std::vector<Bytes> stream;
    while (static_cast<int64_t>(stream.size()) * kFrame < kSeconds * kRate)
        stream.insert(stream.end(), fixture.begin(), fixture.end());
    stream.resize(static_cast<size_t>(kSeconds * kRate / kFrame));
    const WrappedCarrier carrier = WrapForEdit(stream, kFrame);
    Bytes silent(kSilentFrameMaxBytes);
    silent.resize(static_cast<size_t>(WriteSilentFrameLike(stream[0].data(), 7, false, silent.data(), kSilentFrameMaxBytes)));
    const fs::path dir = fs::temp_directory_path() / ("brelk-extract-timing-" + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("60 s 48 kHz carrier, %d runs per row, cuts of 1 sample frame to 1 s at random samples\n", runs);
    std::printf("errors in ms (frame's time minus its block's; worst by size over the runs, and run 1)\n\n");
    std::printf("| cuts | before: worst | before: at the end | after: worst | after: at the end | --best-grid: worst | run 1 before (worst / end) | run 1 after (worst / end) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (int cuts : {5, 20, 50}) {
        Errors before, after, best, firstBefore, firstAfter;
        for (int run = 1; run <= runs; ++run) {
            const std::vector<EditPiece> pieces =
                RandomCuts(static_cast<int64_t>(stream.size()) * kFrame, cuts, kLongestCut, static_cast<uint32_t>(1000 * cuts + run));
            const Samples edit = RenderEdit(carrier, pieces);
            const std::vector<PlacedBlock> blocks = BlocksInEdit(carrier, pieces);
            const Errors b = Measure(dir, edit, stream, blocks, silent, true);
            const Errors a = Measure(dir, edit, stream, blocks, silent, false);
            const Errors g = Measure(dir, edit, stream, blocks, silent, false, true);
            if (std::abs(g.worst) > std::abs(best.worst)) best.worst = g.worst;
            if (run == 1) firstBefore = b, firstAfter = a;
            if (std::abs(b.worst) > std::abs(before.worst)) before.worst = b.worst;
            if (std::abs(b.end) > std::abs(before.end)) before.end = b.end;
            if (std::abs(a.worst) > std::abs(after.worst)) after.worst = a.worst;
            if (std::abs(a.end) > std::abs(after.end)) after.end = a.end;
        }
        std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f / %.1f | %.1f / %.1f |\n", cuts, before.worst, before.end,
                    after.worst, after.end, best.worst, firstBefore.worst, firstBefore.end, firstAfter.worst, firstAfter.end);
    }
    fs::remove_all(dir);
    return 0;
}
