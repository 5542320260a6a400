// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/carrier_scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/carrier/block_stream.h"
#include "cli/platform/display_text.h"
#include "cli/platform/progress.h"
#include "decode/stream_decoder.h"
#include "stream/adts_header.h"

namespace {

// Seconds from the start of the audio to the 16-bit sample `position`.
double SecondsAt(int64_t position, int32_t rate)
{
    // Positions count interleaved 16-bit samples, so halving gives the sample frame before
    // dividing by the rate: 96000 at 48000 Hz is 1.0 s. A rate of 0 or below gives 0 instead of
    // dividing by it.
    return rate > 0 ? static_cast<double>(position) / 2.0 / rate : 0.0;
}

// Odd positions are the second sample of an interleaved pair. For example, 48001 reads "sample
// frame 24000 (right channel)" followed by its time.
std::string Position(int64_t position, int32_t rate)
{
    std::string text = "sample frame " + std::to_string(position / 2);
    if (position % 2 != 0) text += " (right channel)";
    return text + " at " + Seconds(SecondsAt(position, rate), 3);
}

// Gives the raw sample position, its sample frame and its time, so JSON readers need not halve it
// themselves.
nlohmann::ordered_json PositionJson(int64_t position, int32_t rate)
{
    return {{"sample", position},
            {"sample_frame", position / 2},
            {"seconds", SecondsAt(position, rate)}};
}

// A time difference of `samples` 16-bit samples.
nlohmann::ordered_json OffsetJson(int64_t samples, int32_t rate)
{
    return {{"samples", samples}, {"milliseconds", TimelineFacts::Milliseconds(samples, rate)}};
}

// The "%+" flag always writes a sign, even "+0.0 ms". The timeline summary in ScanReportText
// relies on that when it strips the first character with substr(1).
std::string OffsetText(int64_t samples, int32_t rate)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.1f ms", TimelineFacts::Milliseconds(samples, rate));
    return text;
}

// Unlike SecondsAt, the count here is already in sample frames, so there is no halving.
double FramesSeconds(int64_t sampleFrames, int32_t rate)
{
    return rate > 0 ? static_cast<double>(sampleFrames) / rate : 0.0;
}

// A list of which the first entries are given: {"count", "truncated", "listed"}.
nlohmann::ordered_json ListJson(int64_t count, nlohmann::ordered_json listed)
{
    // Callers pass a list capped at kMaxListedGaps with the full count. A count of 1500 with 1000
    // listed gives truncated true.
    const bool truncated = count > static_cast<int64_t>(listed.size());
    return {{"count", count}, {"truncated", truncated}, {"listed", std::move(listed)}};
}

// "... and N more" under a text list that shows `shown` of `count` entries.
std::string MoreLine(int64_t count, size_t shown)
{
    // For example, a count of 25 with 20 shown adds "... and 5 more". The note names the JSON cap,
    // not the text cap.
    if (count <= static_cast<int64_t>(shown)) return "";
    return "  ... and " + std::to_string(count - static_cast<int64_t>(shown)) + " more (scan --json lists the first " +
           std::to_string(kMaxListedGaps) + ")\n";
}

// Samples of the timeline between the end of the frame before a discontinuity and its block
// (negative: the frames overlap).
int64_t BetweenSamples(const Discontinuity& d, const SlotGrid& grid) { return d.position - d.after - grid.start(1); }

// What lies at a discontinuity, in words: slots on the grid without their blocks, or an
// edit that moved the blocks off the grid and what it left between them.
std::string DiscontinuityText(const Discontinuity& d, const SlotGrid& grid, int32_t rate)
{
    // A negative count of lost frames marks a block that came less than a frame after the one
    // before. Only its shift is told.
    if (d.blocksLost < 0) return "shifted " + OffsetText(d.shift, rate) + ", closer than a frame to the block before";
    if (d.onGrid()) {
        std::string text = "on the grid after " + Counted(d.blocksLost, "frame") + " without a valid block (";
        // Refused blocks are counted as damaged only up to the number of empty slots. More
        // refusals than slots cannot make the remainder negative through this term.
        const int64_t damaged = std::min(d.refusedBlocks, d.blocksLost);
        // Whatever is neither damaged nor missing is put down to a stream's end. With 5 lost, 3
        // refused and 1 missing, that is 3 damaged and 1 ending a stream.
        const int64_t ends = d.blocksLost - damaged - d.missingBlocks;
        std::string parts;
        // Joins the non-empty parts with ", ". A kind whose count is 0 is left out of the
        // parentheses.
        const auto part = [&parts](const std::string& p) { parts += (parts.empty() ? "" : ", ") + p; };
        if (d.missingBlocks > 0) part(std::to_string(d.missingBlocks) + " missing");
        if (damaged > 0) part(std::to_string(damaged) + " damaged: found, refused by " + (damaged == 1 ? "its" : "their") + " checks");
        if (ends > 0) part(std::to_string(ends) + " ending a stream");
        return text + parts + ")";
    }
    // A negative distance means this block's frame starts before the previous frame ends. It is
    // shown as an overlap of its magnitude.
    const int64_t between = BetweenSamples(d, grid);
    std::string text = "shifted " + OffsetText(d.shift, rate) + " off the grid, ";
    text += between >= 0 ? Seconds(SecondsAt(between, rate), 3) + " after the frame before ends"
                         : "overlapping the frame before by " + Seconds(SecondsAt(-between, rate), 3);
    std::string parts;
    if (d.otherAudioFrames > 0) parts = Seconds(FramesSeconds(d.otherAudioFrames, rate), 3) + " of other audio between";
    if (d.refusedBlocks > 0) parts += (parts.empty() ? "" : ", ") + Counted(d.refusedBlocks, "refused block");
    return parts.empty() ? text : text + " (" + parts + ")";
}

nlohmann::ordered_json TimelineJson(const TimelineFacts& t, int64_t carrierSamples, int32_t rate)
{
    // Without a grid there is no frame length to measure against, so the whole timeline section is
    // JSON null.
    if (!t.grid) return nullptr;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    // The listed discontinuities may be fewer than discontinuityCount. ListJson sets "truncated"
    // from the difference.
    for (const Discontinuity& d : t.discontinuities)
        listed.push_back({{"after", PositionJson(d.after, rate)},
                          {"at", PositionJson(d.position, rate)},
                          {"shift", OffsetJson(d.shift, rate)},
                          {"on_grid", d.onGrid()},
                          {"frames_without_block", d.blocksLost},
                          {"missing_blocks", d.missingBlocks},
                          {"refused_blocks", d.refusedBlocks},
                          {"between", OffsetJson(BetweenSamples(d, *t.grid), rate)},
                          {"other_audio_seconds", FramesSeconds(d.otherAudioFrames, rate)}});
    // "not_in_stream_seconds" converts the milliseconds helper's result back to seconds.
    // carrierSamples is in 16-bit samples, as ScanReportJson passes twice the sample frames.
    return {{"frame_samples", t.grid->frameSamples()},
            {"discontinuities", ListJson(t.discontinuityCount, std::move(listed))},
            {"off_grid", t.offGridCount},
            {"refused_off_grid", t.refusedOffGrid},
            {"blocks_missing", t.blocksMissing},
            {"blocks_damaged", t.blocksDamaged},
            {"plain_concatenation",
             {{"worst_error", OffsetJson(t.concatenationWorstError, rate)},
              {"end_error", OffsetJson(t.concatenationEndError, rate)}}},
            {"extract",
             {{"frames_kept", t.framesKept},
              {"silent_frames", t.slotsEmpty},
              {"silent_leading", t.leadingSlots},
              {"frames_dropped", t.framesDropped},
              {"largest_error", OffsetJson(t.worstError, rate)},
              {"not_in_stream_seconds", TimelineFacts::Milliseconds(t.uncoveredSamples(carrierSamples), rate) / 1000.0}}},
            {"ordinary_audio_seconds", FramesSeconds(t.ordinaryAudioFrames, rate)},
            {"other_audio_between_blocks_seconds", FramesSeconds(t.otherAudioBetweenFrames, rate)},
            {"cut_tails", t.cutTails},
            {"carrier_remnants", t.carrierRemnants}};
}

}  // namespace

std::string SpacingUnknownReason(const ScanReport& report)
{
    // The reason depends only on whether the first valid block's frame carried an ADTS header. It
    // does not look at later blocks.
    return report.timeline.firstFrameHasHeader
               ? "the first valid block's ADTS header gives no known sample rate, so the frame's length is not known"
               : "the first valid block's frame has no ADTS header, so the frame's length is not known";
}

int32_t ChannelsOfConfig(int32_t channelConfig)
{
    // Configurations 1 to 6 already equal their channel count and 0 passes through as 0. Only 7
    // needs mapping.
    return channelConfig == 7 ? 8 : channelConfig;
}

const char* ProfileName(int32_t profile)
{
    // Profile values 0 to 3 are named. Any other value, including the -1 that ScanReport starts
    // with, reads "unknown".
    switch (profile) {
    case 0: return "AAC Main";
    case 1: return "AAC LC";
    case 2: return "AAC SSR";
    case 3: return "AAC LTP";
    default: return "unknown";
    }
}

ScanReport ScanCarrier(AudioReader& reader)
{
    ScanReport report;
    report.file = reader.name();
    report.format = reader.format().description;
    report.carrierRate = reader.format().sampleRate;
    report.carrierSampleFrames = reader.format().sampleFrames;
    report.warnings = reader.warnings();

    BlockStream blocks(reader);
    Timeline timeline(report.carrierRate);
    // The ordinary-audio count is switched on before the watcher is registered, so the timeline is
    // set to count from the first samples it is handed.
    timeline.countOrdinaryAudio();
    // Every stretch of samples the block stream reads reaches the timeline with its first
    // position. Frames and refused blocks are added separately in the loop below.
    blocks.watchAudio([&timeline](int64_t first, std::span<const int16_t> samples) { timeline.audio(first, samples); });
    Progress progress("scan", report.carrierSampleFrames);
    // Stays 1 unless a parsed header sets it. samplesPerFrame is computed only when a header gave
    // a sample rate.
    int64_t rawBlocks = 1;
    StreamDecoder probe;
    // At most 8 accepted frames are tried with the probe decoder. If none decodes, decodedRate
    // stays 0 and the report shows no decoded format.
    int probed = 0;
    bool sawNarrow = false, sawWide = false;
    while (auto block = blocks.next()) {
        progress.update(blocks.framesRead());
        report.counts.add(block->reading);
        if (!report.mode) report.mode = IsNarrow(block->mode) ? "Narrow8" : "Wide16";
        (IsNarrow(block->mode) ? sawNarrow : sawWide) = true;
        // Blocks that are not valid are placed on the timeline with their extent, so the grid can
        // tell damaged slots from missing ones. This happens before the refusal check skips them.
        if (!block->valid()) timeline.refused(block->position, block->extent, block->endsStream());
        if (block->reading.refusal != BlockAccepted) {
            // Every refusal is counted through report.counts. Only the first kMaxListedGaps get a
            // listed position and reason.
            if (report.refused.size() < kMaxListedGaps)
                report.refused.push_back({block->position, RefusalName(block->reading.refusal)});
            continue;
        }
        // An accepted end-of-stream block records only the first such position. It adds nothing to
        // the frame bytes, the header fields or the timeline's frames.
        if (block->endsStream()) {
            if (!report.endOfStreamAt) report.endOfStreamAt = block->position;
            continue;
        }

        report.frameBytesTotal += static_cast<int64_t>(block->frame.size());
        AdtsHeader header{};
        // Header fields are taken once, from the first frame whose ADTS header parses, because
        // profile stays -1 until then. Later changes come from the timeline's stream changes.
        if (report.profile < 0 && ParseAdtsHeader(block->frame.data(), block->frame.size(), &header)) {
            report.sampleRate = header.sampleRate;
            report.channelConfig = header.channelConfig;
            report.profile = header.profile;
            rawBlocks = header.rawBlocks;
        }
        timeline.add(block->position, block->frame);
        timeline.validBytes(block->position, block->extent);
        // Probing stops at the first frame that yields decoded output. An empty result moves on to
        // the next accepted frame.
        if (report.decodedRate == 0 && probed < 8) {
            ++probed;
            if (!probe.decodeAt(block->position, block->frame).empty()) {
                report.decodedRate = static_cast<int32_t>(probe.sampleRate());
                report.decodedChannels = static_cast<int32_t>(probe.channels());
            }
        }
    }
    // finishAudio comes before timeline.finish(), so any audio it still hands to the watcher
    // reaches the timeline before its facts are computed.
    blocks.finishAudio();
    timeline.finish();
    report.timeline = timeline.facts();
    const TimelineFacts& t = report.timeline;
    report.firstBlock = t.firstBlock;
    report.lastBlock = t.lastBlock;
    report.framesWithoutAdts = t.framesWithoutAdts;
    // All changes are counted in streamChangeCount, but only the first kMaxListedGaps are copied.
    for (const TimelineFacts::StreamChange& c : t.changes)
        if (report.streamChanges.size() < kMaxListedGaps)
            report.streamChanges.push_back({c.position, c.header.sampleRate, c.header.channelConfig, c.header.profile});
    report.streamChangeCount = t.streamChanges;
    // Rounds the grid's fractional frame length to the nearest whole sample, halves up. A
    // numerator of 2049 over 2 gives (2049 + 1) / 2 = 1025.
    if (t.grid) report.spacing = (t.grid->numerator + t.grid->denominator / 2) / t.grid->denominator;
    report.gapCount = t.gapCount;
    for (const Discontinuity& d : t.gaps)
        if (report.gaps.size() < kMaxListedGaps) report.gaps.push_back({d.after, d.position, d.missingBlocks});
    // Only the audio actually read counts: a stream from a pipe states no length.
    report.carrierSampleFrames = reader.readToEnd();
    reader.takeWarnings();  // a container's come while it is read
    report.warnings = reader.warnings();
    if (sawNarrow && sawWide) report.mode = *report.mode == "Narrow8" ? "Narrow8 and Wide16" : "Wide16 and Narrow8";
    if (report.sampleRate > 0) {
        // For example, 1000 valid frames of 1024 samples at 48000 Hz last 21.333 s. Total frame
        // bytes times 8 over that gives bits per second. The count includes every valid block.
        report.samplesPerFrame = 1024 * rawBlocks;
        report.duration = static_cast<double>(report.counts.valid * report.samplesPerFrame) / report.sampleRate;
        if (report.duration > 0) report.bitrate = static_cast<double>(report.frameBytesTotal) * 8.0 / report.duration;
    }
    return report;
}

ScanReport ScanCarrier(const std::filesystem::path& path)
{
    // Opening may throw for unreadable input, as the header states. The scan itself is the same
    // for files and memory images.
    AudioReader reader = AudioReader::Open(path);
    return ScanCarrier(reader);
}

ScanReport ScanCarrierBytes(std::span<const uint8_t> bytes, const std::string& name)
{
    AudioReader reader = AudioReader::OpenMemory(bytes, name);
    return ScanCarrier(reader);
}

nlohmann::ordered_json RefusedJson(const BlockCounts& counts)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Every listed refusal gets a key, including those with a count of 0, so the JSON object has
    // the same shape for every file.
    for (BlockRefusal r : kListedRefusals) j[RefusalKey(r)] = counts.refused[r];
    return j;
}

nlohmann::ordered_json ScanReportJson(const ScanReport& r)
{
    nlohmann::ordered_json j;
    j["schema_version"] = kScanSchemaVersion;
    j["file"] = DisplayName(r.file);
    j["format"] = r.format;
    j["sample_rate"] = r.carrierRate;
    j["sample_frames"] = r.carrierSampleFrames;
    // Uses the sample frames actually read, since ScanCarrier overwrote the format's count. A rate
    // of 0 gives 0 seconds.
    j["seconds"] = r.carrierRate > 0 ? static_cast<double>(r.carrierSampleFrames) / r.carrierRate : 0.0;
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const std::string& w : r.warnings) warnings.push_back(DisplayName(w));
    j["warnings"] = warnings;
    // Null when no block signature was found.
    j["carrier_mode"] = r.mode ? nlohmann::ordered_json(*r.mode) : nlohmann::ordered_json(nullptr);
    j["blocks"] = {{"found", r.counts.found},
                   {"valid", r.counts.valid},
                   {"refused", RefusedJson(r.counts)},
                   {"frames_without_adts", r.framesWithoutAdts}};
    nlohmann::ordered_json refused = nlohmann::ordered_json::array();
    for (const RefusedBlock& b : r.refused)
        refused.push_back({{"at", PositionJson(b.position, r.carrierRate)}, {"reason", b.reason}});
    // The count covers every refused block, while the list holds at most kMaxListedGaps of them.
    j["blocks"]["refusals"] = ListJson(r.counts.refusedTotal(), std::move(refused));
    j["end_of_stream"] = r.endOfStreamAt ? PositionJson(*r.endOfStreamAt, r.carrierRate) : nlohmann::ordered_json(nullptr);
    // The stream section exists only when some frame's ADTS header parsed, which is what sets
    // profile to 0 or more.
    if (r.profile >= 0) {
        // "decoded" is what `brelk decode` and the filter give (SBR doubles the rate,
        // mono comes out as two channels); the rest describes the coded stream.
        j["stream"] = {{"sample_rate", r.sampleRate},
                       {"channels", ChannelsOfConfig(r.channelConfig)},
                       {"channel_configuration", r.channelConfig},
                       {"profile", ProfileName(r.profile)},
                       {"bitrate", r.bitrate},
                       {"duration", r.duration},
                       {"frames", r.counts.valid},
                       {"sample_frames_per_frame", r.samplesPerFrame},
                       {"decoded", r.decodedRate > 0 ? nlohmann::ordered_json{{"sample_rate", r.decodedRate},
                                                                              {"channels", r.decodedChannels}}
                                                     : nlohmann::ordered_json(nullptr)}};
    } else {
        j["stream"] = nullptr;
    }
    j["first_block"] = r.firstBlock ? PositionJson(*r.firstBlock, r.carrierRate) : nlohmann::ordered_json(nullptr);
    j["last_block"] = r.lastBlock ? PositionJson(*r.lastBlock, r.carrierRate) : nlohmann::ordered_json(nullptr);
    // Spacing is in 16-bit samples. An odd value such as 2049 becomes 1024.5 sample frames.
    if (r.spacing) {
        j["spacing_samples"] = *r.spacing;  // 16-bit samples, two per sample frame
        j["spacing_sample_frames"] = static_cast<double>(*r.spacing) / 2.0;
    } else {
        j["spacing_samples"] = nullptr;
        j["spacing_sample_frames"] = nullptr;
        // The reason is given only when there were valid blocks. With none, a null spacing needs
        // no explanation.
        if (r.counts.valid > 0) j["spacing_unknown"] = SpacingUnknownReason(r);
    }
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const StreamChange& c : r.streamChanges)
        changes.push_back({{"at", PositionJson(c.position, r.carrierRate)},
                           {"sample_rate", c.sampleRate},
                           {"channels", ChannelsOfConfig(c.channelConfig)},
                           {"profile", ProfileName(c.profile)}});
    j["stream_changes"] = ListJson(r.streamChangeCount, std::move(changes));
    nlohmann::ordered_json gaps = nlohmann::ordered_json::array();
    for (const BlockGap& g : r.gaps)
        gaps.push_back({{"after", PositionJson(g.afterPosition, r.carrierRate)},
                        {"next", PositionJson(g.nextPosition, r.carrierRate)},
                        {"missing_blocks", g.missingBlocks}});
    j["gaps"] = ListJson(r.gapCount, std::move(gaps));
    // Doubling the sample frames gives the carrier's length in interleaved 16-bit samples, the
    // unit the timeline's positions use.
    j["timeline"] = TimelineJson(r.timeline, 2 * r.carrierSampleFrames, r.carrierRate);
    return j;
}

std::string ScanReportJsonText(const ScanReport& report)
{
    // Indents by two spaces, keeps non-ASCII text unescaped, and replaces invalid UTF-8 instead of
    // throwing when dumping.
    return ScanReportJson(report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string ScanReportText(const ScanReport& r)
{
    std::ostringstream out;
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s, %d Hz, %" PRId64 " sample frames (%.3f s)\n", r.file.c_str(),
                  r.format.c_str(), r.carrierRate, r.carrierSampleFrames,
                  r.carrierRate > 0 ? static_cast<double>(r.carrierSampleFrames) / r.carrierRate : 0.0);
    out << line;
    for (const std::string& w : r.warnings) out << "warning: " << w << "\n";
    if (r.counts.found == 0) {
        out << "no blocks: this audio carries no QEB stream\n";
        return out.str();
    }
    out << "carrier mode: " << *r.mode << "\n";
    out << "blocks: " << r.counts.found << " found, " << r.counts.valid << " valid, "
        << r.counts.refusedTotal() << " refused (" << r.counts.refusedText() << ")\n";
    if (r.endOfStreamAt) out << "end-of-stream block at " << Position(*r.endOfStreamAt, r.carrierRate) << "\n";
    if (r.framesWithoutAdts > 0) out << "frames without an ADTS header: " << r.framesWithoutAdts << "\n";
    if (r.profile >= 0) {
        std::snprintf(line, sizeof line, "stream: %s, %d Hz, %d channel%s, %.1f kb/s, %.3f s (%" PRId64 " frames)\n",
                      ProfileName(r.profile), r.sampleRate, ChannelsOfConfig(r.channelConfig),
                      ChannelsOfConfig(r.channelConfig) == 1 ? "" : "s",
                      r.bitrate / 1000.0, r.duration, r.counts.valid);
        out << line;
    }
    if (r.decodedRate > 0)
        out << "decodes to: " << r.decodedRate << " Hz, " << Counted(r.decodedChannels, "channel")
            << " (what decode and the filter give)\n";
    // The text lists stop at 20 entries each. MoreLine counts the rest against the full count.
    constexpr size_t kTextListed = 20;  // the JSON report lists more
    for (size_t i = 0; i < r.streamChanges.size() && i < kTextListed; ++i) {
        const StreamChange& c = r.streamChanges[i];
        out << "stream changes at " << Position(c.position, r.carrierRate) << ": " << ProfileName(c.profile) << ", "
            << c.sampleRate << " Hz, " << Counted(ChannelsOfConfig(c.channelConfig), "channel") << "\n";
    }
    out << MoreLine(r.streamChangeCount, std::min(r.streamChanges.size(), kTextListed));
    if (r.firstBlock) out << "first block: " << Position(*r.firstBlock, r.carrierRate) << "\n";
    if (r.lastBlock) out << "last block: " << Position(*r.lastBlock, r.carrierRate) << "\n";
    const TimelineFacts& t = r.timeline;
    // The spacing line needs at least two valid blocks. With one block there is nothing to be
    // spaced.
    if (r.counts.valid > 1 && !r.spacing) out << "spacing: unknown: " << SpacingUnknownReason(r) << "\n";
    if (r.counts.valid > 1 && r.spacing) {
        // Halves the sample spacing into sample frames. An odd spacing such as 2049 reads "1024
        // sample frames and one sample".
        out << "spacing: " << *r.spacing / 2 << " sample frames" << (*r.spacing % 2 ? " and one sample" : "") << "\n";
        // Only slots of the grid with no block found count as missing: blocks after an edit
        // that moved them off the grid are not, whatever lies between.
        if (r.gapCount == 0) out << "blocks missing: none\n";
        else out << "blocks missing: " << t.blocksMissing << " in " << Counted(r.gapCount, "gap") << " on the grid\n";
        // Gaps are listed by the positions of the blocks around them, with the time of the next
        // valid block.
        for (size_t i = 0; i < r.gaps.size() && i < kTextListed; ++i)
            out << "  after " << Position(r.gaps[i].afterPosition, r.carrierRate) << ": "
                << Counted(r.gaps[i].missingBlocks, "block") << " missing before "
                << Seconds(SecondsAt(r.gaps[i].nextPosition, r.carrierRate), 3) << "\n";
        out << MoreLine(r.gapCount, std::min(r.gaps.size(), kTextListed));
        if (t.blocksDamaged > 0)
            out << "blocks damaged: " << t.blocksDamaged << " on the grid, in their slots but refused by their checks\n";
    }
    if (t.grid) {
        out << "timeline: " << t.discontinuityCount << (t.discontinuityCount == 1 ? " discontinuity" : " discontinuities") << " (" << t.offGridCount
            << " off the grid); frames one after another play up to "
            << OffsetText(t.concatenationWorstError, r.carrierRate) << " off ("
            << OffsetText(t.concatenationEndError, r.carrierRate) << " at the end); extract keeps them within "
            << OffsetText(std::llabs(t.worstError), r.carrierRate).substr(1) << " (" << Counted(t.slotsEmpty, "silent frame") << ", "
            << t.framesDropped << " dropped)\n";
        for (size_t i = 0; i < t.discontinuities.size() && i < kTextListed; ++i)
            out << "  at " << Position(t.discontinuities[i].position, r.carrierRate) << ": "
                << DiscontinuityText(t.discontinuities[i], *t.grid, r.carrierRate) << "\n";
        out << MoreLine(t.discontinuityCount, std::min(t.discontinuities.size(), kTextListed));
    }
    // Ordinary audio is reported only once a first block exists on the timeline.
    if (t.firstBlock) {
        out << "ordinary audio outside the blocks' frames: " << Seconds(FramesSeconds(t.ordinaryAudioFrames, r.carrierRate), 3);
        if (t.otherAudioBetweenFrames > 0)
            out << " (" << Seconds(FramesSeconds(t.otherAudioBetweenFrames, r.carrierRate), 3) << " of it between blocks)";
        out << "\n";
    }
    // Printed only when a cut left tails or remnants. Both counts appear together even if one of
    // them is 0.
    if (t.cutTails > 0 || t.carrierRemnants > 0)
        out << "left by cuts (carrier, silent in decode, not counted as audio): " << Counted(t.cutTails, "tail")
            << " of blocks cut at their head, " << Counted(t.carrierRemnants, "remnant") << " of signatures or end markers\n";
    return out.str();
}
