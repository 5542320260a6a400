// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/timeline_report.h"

#include <cstdio>

#include "cli/platform/display_text.h"

namespace {

// Pairs the raw error in 16-bit samples with its milliseconds; at a carrier rate of zero or below
// the milliseconds read 0.
nlohmann::ordered_json ErrorJson(int64_t samples, int32_t rate)
{
    return {{"samples", samples}, {"milliseconds", TimelineFacts::Milliseconds(samples, rate)}};
}

nlohmann::ordered_json SegmentJson(const Segment& s, int32_t rate)
{
    // The position is halved from 16-bit samples to sample frames (two per frame); the error stays
    // in 16-bit samples.
    return {{"position_sample_frames", s.position / 2}, {"blocks", s.blocks}, {"error", ErrorJson(s.error, rate)}};
}

}  // namespace

std::string SignedMilliseconds(int64_t samples, int32_t carrierRate)
{
    char text[32];
    // The + flag always prints the sign: 240 samples at 48000 Hz give 240 * 500 / 48000 = 2.5, so
    // "+2.5 ms".
    std::snprintf(text, sizeof text, "%+.1f ms", TimelineFacts::Milliseconds(samples, carrierRate));
    return text;
}

nlohmann::ordered_json GridJson(const TimelineFacts& t, bool best)
{
    // With the first block at 1184 and a 2048-sample frame, the origin is -864, so the offset
    // reads 592 and the skip reads 432 sample frames.
    return {{"first_block_offset_sample_frames", t.firstBlockOffset / 2},
            {"skip_sample_frames", SkipSampleFrames(t)},
            {"choice", best ? "best" : "first_block"}};
}

nlohmann::ordered_json SegmentsJson(const TimelineFacts& t, int32_t carrierRate)
{
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const Segment& s : t.segments) listed.push_back(SegmentJson(s, carrierRate));
    // With no segments, "worst" is JSON null rather than the zeroed default Segment.
    return {{"count", t.segmentCount},
            {"worst", t.segmentCount > 0 ? SegmentJson(t.worstSegment, carrierRate) : nlohmann::ordered_json()},
            {"listed", listed}};
}

std::string GridText(const TimelineFacts& t, int32_t carrierRate, bool best, const std::string& skipUse)
{
    std::string text;
    // The grid line appears only when it has something to say: a chosen grid, or a stream that
    // starts before the timeline.
    if (best || t.origin != 0) {
        text += "  grid: ";
        text += best ? "chosen for the smallest worst segment error" : "laid from the first block";
        text += ", which lies " + std::to_string(t.firstBlockOffset / 2) +
                " sample frames past a frame boundary counted from the start; the stream starts " +
                std::to_string(SkipSampleFrames(t)) + " sample frames before the timeline";
        if (!skipUse.empty()) text += " (" + skipUse + ")";
        text += "\n";
    }
    // A single segment has no shifted runs to compare, so the segments line needs two or more.
    if (t.segmentCount > 1)
        text += "  " + Counted(t.segmentCount, "segment") + " (runs of blocks on one grid), worst timing error " +
                SignedMilliseconds(t.worstSegment.error, carrierRate) + " (from sample frame " +
                std::to_string(t.worstSegment.position / 2) + ")" +
                (best ? "" : "; --best-grid chooses the grid that makes it smallest") + "\n";
    return text;
}
