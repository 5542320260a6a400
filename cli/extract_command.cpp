// SPDX-License-Identifier: GPL-2.0-or-later
// `brelk extract`: the AAC stream back out of a carrier, each frame at its block's place on
// the timeline (cli/timeline.h): empty slots get a silent frame of the stream's
// configuration, so that the stream can be muxed with the edit's video as it is.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "cli/io/audio_reader.h"
#include "cli/carrier/block_stream.h"
#include "cli/carrier/carrier_scan.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/platform/display_text.h"
#include "cli/io/output_file.h"
#include "cli/platform/progress.h"
#include "cli/carrier/slot_writer.h"
#include "cli/carrier/timeline.h"
#include "cli/carrier/timeline_report.h"
#include "cli/carrier/valid_frames.h"
#include "decode/stream_decoder.h"
#include "stream/silent_frame.h"

namespace fs = std::filesystem;

namespace {

// RunExtract reads the carrier once, or twice with --best-grid, where the first pass only chooses
// the grid origin. It feeds every valid frame to a Timeline. In the timeline layout the Timeline
// places each frame into a SlotWriter at its grid slot; with --frames-only, or when the stream has
// no grid, frames are written straight to the output. Refused blocks and the watched host audio go
// to the same Timeline, whose facts then drive the warnings, the text summary and the JSON record.
// The helpers above RunExtract only format times and warnings.
std::string Milliseconds(int64_t samples, int32_t rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f ms", TimelineFacts::Milliseconds(samples, rate));
    return text;
}

std::string Within(int64_t samples, int32_t rate)
{
    // Unsigned, for an error bound: -3.2 ms and +3.2 ms both print as 3.2 ms.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", std::abs(TimelineFacts::Milliseconds(samples, rate)));
    return text;
}

// Where a block at `position` (16-bit samples) lies.
std::string At(int64_t position, int32_t rate) { return SampleFrameAt(position / 2, rate); }

std::vector<std::string> Warnings(const TimelineFacts& t, int32_t rate, bool framesOnly, int64_t unfilledSlots)
{
    std::vector<std::string> w;
    // Without a grid the function returns this one warning alone, whatever else the facts hold.
    if (!t.grid) {
        w.push_back("the first frame has no ADTS header, so the stream's timeline is unknown; the frames are "
                    "written one after another");
        return w;
    }
    // The result of a gap differs by layout: the timeline fills it with silent frames, while
    // frames-only has nothing there and shifts later audio early.
    const std::string fill = framesOnly ? "; the extracted stream has no frames for them, and what follows plays early"
                                        : "; silent frames take their place";
    if (t.blocksMissing > 0)
        w.push_back(Counted(t.blocksMissing, "block") + " missing in " + Counted(t.gapCount, "gap") +
                    " on the grid (the first after " + At(*t.firstGapAfter, rate) + ")" + fill);
    if (t.blocksDamaged > 0)
        w.push_back(Counted(t.blocksDamaged, "damaged block") + " in " + (t.blocksDamaged == 1 ? "its slot" : "their slots") +
                    " on the grid, refused by " + (t.blocksDamaged == 1 ? "its" : "their") + " checks (the first after " +
                    At(*t.firstDamageAfter, rate) + ")" + fill);
    // Off-grid edits matter only to the timeline layout, which moves frames onto the grid; with
    // --frames-only the concatenation warning below covers timing instead.
    if (!framesOnly && t.offGridCount > 0) {
        std::string text = "edits move the blocks off the grid of frames at " + Counted(t.offGridCount, "place");
        std::string between;
        if (t.refusedOffGrid > 0) between = Counted(t.refusedOffGrid, "refused block");
        // Other audio is given in seconds at the carrier's rate, so 24000 frames at 48000 Hz read
        // 0.500 s; a zero rate reads 0.
        if (t.otherAudioBetweenFrames > 0)
            between += (between.empty() ? "" : " and ") +
                       Seconds(rate > 0 ? static_cast<double>(t.otherAudioBetweenFrames) / rate : 0.0, 3) + " of other audio";
        if (!between.empty()) text += ", with " + between + " between blocks";
        text += " (brelk scan lists them); every frame is kept at its block's place within " + Within(t.worstError, rate);
        if (t.framesDropped > 0)
            text += ", " + Counted(t.framesDropped, "frame") + " dropped where two blocks fell into one frame's time";
        w.push_back(text);
    }
    if (framesOnly && t.concatenationWorstError != 0)
        w.push_back("written one after another, the frames play up to " + Milliseconds(t.concatenationWorstError, rate) +
                    " away from their blocks' places (" + Milliseconds(t.concatenationEndError, rate) +
                    " at the end); without --frames-only they keep their places");
    if (unfilledSlots > 0)
        w.push_back("no silent frame can be made for this stream's configuration: " + Counted(unfilledSlots, "empty slot") +
                    " left out, and what follows plays early");
    if (t.streamChanges > 0)
        w.push_back(std::string("the stream changes its rate, channels or profile ") +
                    (t.streamChanges == 1 ? "once" : std::to_string(t.streamChanges) + " times") + " (first at " +
                    At(*t.firstChangeAt, rate) +
                    "); the extracted file holds several streams one after another, timed in the first one's frames");
    return w;
}

}  // namespace

void RunExtract(const ExtractOptions& options, std::ostream& out, std::ostream& log)
{
    CheckDistinct(options.input, options.output);
    // --best-grid has no effect with --frames-only, so neither the reread check nor the first pass
    // happens then.
    const bool bestGrid = options.bestGrid && !options.framesOnly;
    // Checked before any reading, so a pipe is refused before its data is used up.
    if (bestGrid) CheckRereadable(options.input, "--best-grid");
    std::optional<int64_t> origin;
    if (bestGrid) {
        // The first pass uses its own reader, closed at the end of this block, before the second
        // open reads the file again from the start.
        AudioReader first = AudioReader::Open(options.input);
        origin = ChooseBestOrigin(first, "extract");
    }
    AudioReader reader = AudioReader::Open(options.input);
    PrintWarnings(reader, log);
    const int32_t rate = reader.format().sampleRate;
    BlockStream blocks(reader);
    OutputFile file(options.output);
    Progress progress("extract", reader.format().sampleFrames);

    SbrProbe probe;
    SlotWriter slots([&file](std::span<const uint8_t> bytes) { file.write(bytes); });
    int64_t concatenatedBytes = 0;
    Timeline::PlaceFrame place;
    // Only the timeline layout connects the Timeline to the SlotWriter.
    if (!options.framesOnly) place = [&slots](const SlotFrame& frame) { slots.place(frame); };
    Timeline timeline(rate, place, origin);
    timeline.countOrdinaryAudio();
    // Host audio from the same single walk feeds the count of ordinary audio enabled just above,
    // so no extra read is needed.
    blocks.watchAudio([&timeline](int64_t first, std::span<const int16_t> samples) { timeline.audio(first, samples); });
    // Passed as ForEachValidFrame's see callback, it runs for every block but records only refused
    // ones, with their extent and whether they end the stream.
    const auto noteRefused = [&timeline](const FoundBlock& block) {
        if (!block.valid()) timeline.refused(block.position, block.extent, block.endsStream());
    };
    const BlockCounts counts = ForEachValidFrame(blocks, reader.name(), progress, [&](const auto& block) {
        // Whenever feed returns true, the slot writer takes the probe's current SBR value;
        // frames-only skips the probe entirely.
        if (!options.framesOnly && probe.feed(block.frame)) slots.setSbr(probe.sbr());
        timeline.add(block.position, block.frame);
        timeline.validBytes(block.position, block.extent);
        // Without a grid (no ADTS header to time the frames by) the frames go one after another.
        if (options.framesOnly || !timeline.facts().grid) {
            file.write(block.frame);
            concatenatedBytes += static_cast<int64_t>(block.frame.size());
        }
    }, noteRefused);
    blocks.finishAudio();
    timeline.finish();
    // Reading to the end gives the carrier's true length even from a pipe, used for the uncovered
    // time and the timeline's seconds.
    const int64_t carrierFrames = reader.readToEnd();
    PrintWarnings(reader, log);
    // The output is committed before any summary is printed, so the warnings and summary below
    // describe a file already in place.
    file.commit();

    const TimelineFacts& t = timeline.facts();
    // timed is false with --frames-only or without a grid; each figure below then falls back to
    // the concatenation's values, with silent frames and drops reported as 0.
    const bool timed = !options.framesOnly && t.grid.has_value();
    const int64_t kept = timed ? t.framesKept : counts.valid;
    const int64_t dropped = timed ? t.framesDropped : 0;
    const int64_t silent = timed ? slots.silentFrames() : 0;
    // Leading slots are counted only when no slot was left unfilled; otherwise 0 is reported.
    const int64_t leading = timed && slots.unfilledSlots() == 0 ? t.leadingSlots : 0;
    const int64_t bytes = timed ? slots.bytes() : concatenatedBytes;
    const int64_t worst = timed ? t.worstError : t.concatenationWorstError;
    // uncoveredSamples takes the carrier's length in 16-bit samples, two per stereo frame.
    const int64_t uncovered = t.uncoveredSamples(2 * carrierFrames);
    const std::vector<std::string> warnings = Warnings(t, rate, options.framesOnly, timed ? slots.unfilledSlots() : 0);
    for (const std::string& w : warnings) log << "brelk: warning: " << DisplayName(reader.name()) << ": " << w << "\n";

    if (options.json) {
        const auto time = [rate](int64_t samples) {
            return nlohmann::ordered_json{{"samples", samples},
                                          {"milliseconds", TimelineFacts::Milliseconds(samples, rate)}};
        };
        nlohmann::ordered_json j;
        j["file"] = DisplayName(reader.name());
        j["output"] = DisplayName(file.name());
        j["layout"] = timed ? "timeline" : "frames_only";
        j["frames"] = {{"kept", kept}, {"silent_inserted", silent}, {"silent_leading", leading}, {"dropped", dropped},
                       {"bytes", bytes}};
        j["largest_timing_error"] = time(worst);
        if (timed) {
            j["grid"] = GridJson(t, bestGrid);
            j["segments"] = SegmentsJson(t, rate);
        }
        j["plain_concatenation"] = {{"worst_error", time(t.concatenationWorstError)},
                                    {"end_error", time(t.concatenationEndError)}};
        // Every division by rate is guarded, so a zero rate reports 0 seconds instead of dividing
        // by zero.
        j["timeline"] = {{"seconds", rate > 0 ? static_cast<double>(carrierFrames) / rate : 0.0},
                         {"frame_samples", t.grid ? t.grid->frameSamples() : 0.0},
                         {"not_in_stream_seconds", TimelineFacts::Milliseconds(uncovered, rate) / 1000.0},
                         {"ordinary_audio_seconds", rate > 0 ? static_cast<double>(t.ordinaryAudioFrames) / rate : 0.0},
                         {"other_audio_between_blocks_seconds",
                          rate > 0 ? static_cast<double>(t.otherAudioBetweenFrames) / rate : 0.0},
                         {"cut_tails", t.cutTails},
                         {"carrier_remnants", t.carrierRemnants},
                         {"discontinuities", t.discontinuityCount},
                         {"off_grid", t.offGridCount},
                         {"refused_off_grid", t.refusedOffGrid},
                         {"blocks_missing", t.blocksMissing},
                         {"blocks_damaged", t.blocksDamaged},
                         {"stream_changes", t.streamChanges}};
        j["blocks"] = {{"found", counts.found},
                       {"valid", counts.valid},
                       {"refused", RefusedJson(counts)}};
        nlohmann::ordered_json listed = nlohmann::ordered_json::array();
        // Warnings pass through DisplayName like the file names, and dump replaces any invalid
        // UTF-8 instead of throwing.
        for (const std::string& w : warnings) listed.push_back(DisplayName(w));
        j["warnings"] = listed;
        out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return;
    }

    out << "extract: " << Counted(kept, "frame") << " (" << bytes << " bytes) from " << reader.name() << " -> "
        << file.name();
    if (counts.refusedTotal() > 0)
        out << "; " << Counted(counts.refusedTotal(), "block") << " refused (" << counts.refusedText() << ")";
    out << "\n";
    // Without a grid only the first line is printed, since the timing lines need a grid.
    if (!t.grid) return;
    // The timed layout reports silent frames, drops and the grid; frames-only reports only the
    // drift of the concatenation, at worst and at the end.
    if (timed)
        out << "  timeline kept: " << Counted(silent, "silent frame") << " inserted (" << leading << " before the first), "
            << Counted(dropped, "frame") << " dropped, largest timing error " << Milliseconds(worst, rate)
            << " (one after another: " << Milliseconds(t.concatenationWorstError, rate) << ")\n"
            << GridText(t, rate, bestGrid, "brelk mux honours it; a player of the bare stream plays it that early");
    else
        out << "  frames one after another: largest timing error " << Milliseconds(worst, rate) << ", "
            << Milliseconds(t.concatenationEndError, rate) << " at the end\n";
    out << "  not in the stream: " << Seconds(TimelineFacts::Milliseconds(uncovered, rate) / 1000.0, 3) << " of the "
        << Seconds(rate > 0 ? static_cast<double>(carrierFrames) / rate : 0.0, 3) << " timeline; ordinary audio "
        << Seconds(rate > 0 ? static_cast<double>(t.ordinaryAudioFrames) / rate : 0.0, 3)
        << " (sound outside the blocks' frames, silent in the extracted stream)\n";
}
