// SPDX-License-Identifier: GPL-2.0-or-later
// `brelk wrap`: a recording's AAC stream laid into a carrier, a block every decoded frame,
// each at the place where a player of the recording plays it against the first video frame.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "cli/io/aac_source.h"
#include "cli/io/audio_writer.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"
#include "cli/platform/system.h"
#include "cli/carrier/frame_placement.h"
#include "cli/io/output_file.h"
#include "cli/platform/progress.h"
#include "decode/stream_decoder.h"
#include "stream/block_format.h"
#include "stream/block_writer.h"

namespace {

// Frames given to the decoder before giving up on learning the stream's output layout.
constexpr size_t kProbeFrames = 8;
// Jumps in the time stamps listed one by one; the rest are counted.
constexpr int64_t kListedJumps = 5;

// The result is signed with three decimals, and a zero or negative rate gives +0.000 ms. For
// example, 48 samples at 48000 Hz give +1.000 ms.
std::string Milliseconds(int64_t samples, int32_t rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.3f ms", rate > 0 ? static_cast<double>(samples) * 1000.0 / rate : 0.0);
    return text;
}

// Computes seconds as ticks·num/den, in double.
double SecondsOf(const MediaTime& t) { return static_cast<double>(t.ticks) * static_cast<double>(t.num) / static_cast<double>(t.den); }

// Where the timeline starts and where frame 0 lies on it.
struct Placement {
    std::optional<MediaTime> origin;  // the timeline's start in the container's times
    const char* originIs = "";        // what the origin is, for the summary
    int64_t firstPosition = 0;        // frame 0's decoded sample 0, sample frames from the origin
    int64_t startShift = 0;           // --start in sample frames
};

// Sets where frame 0 lands, in sample frames from the origin, less the --start shift. The origin
// is the first video frame if there is one, else the audio's recorded start, else the first
// packet's time.
Placement PlaceStream(const AacSource& source, const WrapOptions& options, const std::optional<MediaTime>& firstTime,
                      int32_t rate)
{
    Placement p;
    // For example, 0.5 s at 48000 Hz gives 24000.
    p.startShift = static_cast<int64_t>(std::llround(options.startSeconds * rate));
    if (!source.recordsTimes()) {
        // Raw ADTS has no times: a --delay of 1024 puts frame 0 at -1024, so its first 1024
        // decoded sample frames fall before the carrier's start.
        p.firstPosition = -options.delaySamples - p.startShift;
        return p;
    }
    if (source.videoStart()) {
        p.origin = source.videoStart();
        p.originIs = "the first video frame";
    } else if (source.audioStart()) {
        p.origin = source.audioStart();
        p.originIs = "the audio's first presented sample (no video)";
    } else {
        p.origin = firstTime;
        p.originIs = "the first frame's time (no video)";
    }
    // Without a time to measure from, frame 0 sits at the origin, moved only by --start.
    if (!firstTime || !p.origin) {
        p.firstPosition = -p.startShift;
        return p;
    }
    const auto offset = SampleOffset(*firstTime, *p.origin, rate);
    if (!offset) throw InputError(source.name(), "its time stamps are out of range");
    p.firstPosition = *offset - p.startShift;
    return p;
}

// The carrier's length in sample frames, when it is known before any frame is laid: raw
// ADTS in a file records no times, so its frames lie one after another from the first
// position. A WAV that will pass 4 GiB is then RF64 from its first byte, into any output,
// and a pipe gets exact sizes.
std::optional<int64_t> KnownCarrierLength(const AacSource& source, const std::filesystem::path& input,
                                          int64_t firstPosition, int64_t frameSamples)
{
    // Only raw ADTS from a regular file is counted ahead; standard input ("-") and other file
    // kinds get no known length. Counting reads the whole file once with a second reader.
    if (source.recordsTimes() || input == "-" || InspectPath(input).kind != FileKind::Regular) return std::nullopt;
    AdtsReader counter(input);
    int64_t frames = 0;
    while (counter.next()) ++frames;
    // For example, 100 frames of 1024 starting at -1024 put the last at 100352, so the carrier is
    // 101376 long.
    const int64_t lastPosition = firstPosition + (frames - 1) * frameSamples;
    // No frames, or every frame before the start, gives no known length.
    if (frames == 0 || lastPosition < 0) return std::nullopt;
    return lastPosition + frameSamples;
}

}  // namespace

void RunWrap(const WrapOptions& options, std::ostream& out, std::ostream& log)
{
    CheckDistinct(options.input, options.output);
    const std::unique_ptr<AacSource> source = AacSource::Open(options.input, options.stream);
    const std::string& name = source->name();
    // --delay is refused for containers with times, since their recorded start places the audio
    // instead.
    if (options.delaySamples != 0 && source->recordsTimes())
        throw UsageError("--delay: " + DisplayName(name) + " is " + source->container() +
                         ", which records where its audio starts; --delay is for raw ADTS, which does not");

    // Learn what the decoder makes of the stream: its output rate, channels and frame length.
    std::deque<AacPacket> held;
    // Feeds frames until one decodes to samples or kProbeFrames have been tried, since a fresh
    // decoder may yield nothing for its first frames. The fed packets stay in held so they are
    // still laid below.
    StreamDecoder probe;
    size_t decodedSamples = 0;
    while (held.size() < kProbeFrames && decodedSamples == 0) {
        auto packet = source->next();
        if (!packet) break;
        held.push_back(std::move(*packet));
        // The size counts interleaved samples over all channels.
        decodedSamples = probe.decode(held.back().frame.bytes).size();
    }
    if (held.empty()) throw InputError(name, "holds no AAC frames");
    if (decodedSamples == 0)
        throw InputError(name, "the AAC decoder cannot decode the stream's first frames (" +
                                   std::to_string(held.size()) + " tried): not an AAC stream the filter can play");
    const AdtsHeader first = held.front().frame.header;
    const uint32_t channels = probe.channels();
    const int32_t rate = static_cast<int32_t>(probe.sampleRate());
    // 2048 samples over 2 channels give 1024; the max guards against a zero channel count.
    const int64_t samplesPerChannel = static_cast<int64_t>(decodedSamples / std::max<uint32_t>(channels, 1));
    // Mono and 5.x streams pass this check only because the decoder already gives two channels for
    // them; the notes below only inform.
    if (channels != 2)
        throw InputError(name, "the decoder gives " + std::to_string(channels) + " channels for this stream (channel "
                               "configuration " + std::to_string(first.channelConfig) + "), and the filter lays "
                               "decoded samples into two-channel audio without conversion: the result would be "
                               "garbled. Mix the audio down to stereo (or 5.1) before encoding");
    if (first.channelConfig == 1)
        log << "brelk: note: " << name << " is mono; the decoder gives it as two channels, which the filter plays\n";
    if (first.channelConfig == 5 || first.channelConfig == 6)
        log << "brelk: note: " << name << " has " << (first.channelConfig == 6 ? "5.1" : "5.0")
            << " channels; the decoder folds them down to two, and the filter plays those (no other channel conversion)\n";
    // The decoder's output rate, not the header's, sets the carrier's rate and every position.
    if (rate != first.sampleRate)
        log << "brelk: note: " << name << " is coded at " << first.sampleRate << " Hz and decodes at " << rate
            << " Hz; the carrier is made at " << rate << " Hz\n";
    if (!source->recordsTimes() && options.delaySamples == 0 && !options.json)
        log << "brelk: note: " << name << " is raw ADTS, which records no encoder delay: its frame 0 is laid at the "
            << "start. Wrap the recording it came from instead, or give --delay SAMPLES (1024 for ffmpeg's AAC "
            << "encoder, 2112 for most others)\n";

    const std::optional<MediaTime> firstTime = held.front().time;
    const Placement placement = PlaceStream(*source, options, firstTime, rate);
    // The placer gets frame 0's position and one decoded frame's length in sample frames.
    FramePlacer placer(placement.firstPosition, samplesPerChannel);
    // Gives a packet's own time as a position on the same timeline as firstPosition. It is null
    // when the packet or placement has no time or SampleOffset fails, leaving the position to the
    // placer.
    const auto stampedPosition = [&](const AacPacket& packet) -> std::optional<int64_t> {
        if (!packet.time || !placement.origin) return std::nullopt;
        const auto offset = SampleOffset(*packet.time, *placement.origin, rate);
        if (!offset) return std::nullopt;
        return *offset - placement.startShift;
    };

    const CarrierMode mode = options.narrow ? Narrow8 : Wide16;
    const int32_t maxFrame = MaxFilterFrameBytes(mode);
    // The spacing is in interleaved carrier samples per decoded frame: 1024 sample frames give
    // 2048.
    const size_t spacingSamples = static_cast<size_t>(2 * samplesPerChannel);

    OutputFile output(options.output);
    // The carrier length is passed up front when known, and is null otherwise.
    AudioWriter writer(output, rate, 2, options.narrow,
                       KnownCarrierLength(*source, options.input, placement.firstPosition, samplesPerChannel));
    // One slot's buffer, reused for every block.
    std::vector<int16_t> slot(spacingSamples);
    Progress progress("wrap", source->fileBytes());
    std::vector<std::string> warnings;
    int64_t written = 0;  // sample frames
    int64_t listedJumps = 0;
    const auto lay = [&](const AacPacket& packet) {
        const AdtsFrame& frame = packet.frame;
        const std::string which = "frame " + std::to_string(frame.index) +
                                  (frame.byteOffset >= 0 ? " (byte " + std::to_string(frame.byteOffset) + ")" : std::string());
        // Each frame, the probe's included, is checked against the first frame; a change throws
        // before finish and commit run.
        if (frame.header.sampleRateIndex != first.sampleRateIndex || frame.header.channelConfig != first.channelConfig)
            throw InputError(name, which + " changes the sample rate or channel layout; a carrier holds one stream");
        const int32_t size = frame.header.frameBytes;
        // The filter's per-frame byte limit depends on the carrier mode.
        if (size > maxFrame)
            throw InputError(name, which + " is " + std::to_string(size) + " bytes; the filter reads frames of at most " +
                                       std::to_string(maxFrame) + " bytes in a " + (options.narrow ? "Narrow8" : "Wide16") +
                                       " carrier" + (options.narrow ? " (use Wide16, without --narrow, or a lower bitrate)" : " (encode at a lower bitrate)"));
        const std::vector<uint8_t> block = MakeBlock(frame.bytes.data(), frame.bytes.size());
        const size_t blockSamples = CarrierSamplesFor(block.size(), mode);
        // A block longer than the spacing would run into the next block's slot.
        if (blockSamples > spacingSamples)
            throw InputError(name, which + " is " + std::to_string(size) + " bytes; its block takes " +
                                       std::to_string(blockSamples) + " samples, more than the " +
                                       std::to_string(spacingSamples) + " between blocks");
        // Only the first kListedJumps jumps are worded here; the rest are totalled after the loop
        // from the placer's own counts.
        const FramePlacer::Decision decision = placer.next(stampedPosition(packet));
        if (decision.kind != FramePlacer::Decision::OnGrid && listedJumps++ < kListedJumps) {
            const std::string jump = Milliseconds(decision.jump, rate);
            warnings.push_back(decision.kind == FramePlacer::Decision::Gap
                                   ? "the audio's time stamps jump " + jump + " at " + which +
                                         ": the frames from there on are laid at their own place, a new run the filter "
                                         "starts with a fade-in"
                                   : "the audio's time stamps jump back " + jump + " at " + which +
                                         ": the frames from there on are laid one after another");
        }
        // Progress advances before the drop check, so dropped frames still move it.
        progress.update(source->bytesRead());
        // With no position the placer has dropped this frame, for example one before the start,
        // and nothing is written.
        if (!decision.position) return;
        // Fills the gap from the end of the last slot up to this block with silence, in
        // interleaved samples: written 2048 and position 4096 give 4096 samples.
        writer.writeSilence(2 * (*decision.position - written));
        // The slot is zeroed each time so samples after the block's bytes are silence, not the
        // previous block's.
        std::fill(slot.begin(), slot.end(), int16_t{0});
        LayStreamBytes(block.data(), block.size(), mode, slot.data());
        writer.write(slot);
        // written is in sample frames and moves to the end of this slot.
        written = *decision.position + samplesPerChannel;
    };
    // The probe's packets are laid first, in order, then the rest of the stream.
    for (const AacPacket& packet : held) lay(packet);
    held.clear();
    while (auto packet = source->next()) lay(*packet);
    // Both totals come from the placer, which counts every jump, including those past the listed
    // ones.
    const int64_t jumps = placer.gaps() + placer.backwardJumps();
    if (jumps > kListedJumps)
        warnings.push_back(std::to_string(jumps - kListedJumps) + " more jumps in the audio's time stamps");
    for (const std::string& note : source->notes()) warnings.push_back(note);
    // If every frame was dropped, this throws before finish and commit, so no carrier is
    // completed.
    if (!placer.firstKept())
        throw InputError(name, "all " + Counted(placer.dropped(), "frame") + " of its audio lie before " +
                                   (placement.origin ? std::string(placement.originIs) : std::string("the start")) +
                                   ": nothing to wrap");
    writer.finish();
    output.commit();

    // firstKept was checked above, so it holds a value here.
    const int64_t firstBlock = *placer.firstKept();
    // The first block of every run decodes from a silent history: the stream is exact from
    // the second frame on.
    const int64_t exactFrom = firstBlock + samplesPerChannel;
    const int64_t frames = placer.kept();
    // The seconds include any leading silence before the first block.
    const double seconds = static_cast<double>(written) / rate;
    for (const std::string& w : warnings) log << "brelk: warning: " << DisplayName(w) << "\n";
    // JSON goes to out and returns before the text summary; the warnings were already logged above
    // in either case.
    if (options.json) {
        nlohmann::ordered_json j;
        j["file"] = DisplayName(name);
        j["output"] = DisplayName(output.name());
        j["container"] = source->container();
        j["stream"] = source->streamIndex();
        j["mode"] = options.narrow ? "Narrow8" : "Wide16";
        j["sample_rate"] = rate;
        j["frame_samples"] = samplesPerChannel;
        // wrapped counts the kept frames, and dropped counts the frames the placer put nowhere.
        j["frames"] = {{"wrapped", frames}, {"dropped", placer.dropped()}};
        nlohmann::ordered_json where;
        where["timeline_start"] = placement.origin ? placement.originIs : "the stream's frame 0 (raw ADTS records no times)";
        where["video_start_seconds"] = source->videoStart() ? nlohmann::ordered_json(SecondsOf(*source->videoStart())) : nullptr;
        where["audio_start_seconds"] = firstTime ? nlohmann::ordered_json(SecondsOf(*firstTime)) : nullptr;
        where["frame0_sample"] = placement.firstPosition;
        where["first_block_sample"] = firstBlock;
        where["exact_from_sample"] = exactFrom;
        where["runs"] = 1 + placer.gaps();
        where["time_stamp_jumps"] = jumps;
        where["delay_samples"] = options.delaySamples;
        where["start_seconds"] = options.startSeconds;
        // runs is one plus the gap count, since each gap starts a new run that the filter fades
        // in.
        j["placement"] = where;
        j["seconds"] = seconds;
        nlohmann::ordered_json listed = nlohmann::ordered_json::array();
        for (const std::string& w : warnings) listed.push_back(DisplayName(w));
        j["warnings"] = listed;
        // The replace handler substitutes a replacement character for invalid UTF-8 instead of
        // letting dump throw.
        out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return;
    }
    // In the text summary, the container and stream index appear only for sources that record
    // times.
    out << "wrap: " << Counted(frames, "frame") << " of " << name;
    if (source->recordsTimes()) out << " (" << source->container() << ", stream " << source->streamIndex() << ")";
    out << " -> " << output.name() << " (" << (options.narrow ? "Narrow8, 8-bit" : "Wide16, 16-bit") << " stereo, "
        << rate << " Hz, a block every " << samplesPerChannel << " sample frames, " << Seconds(seconds, 2) << ")\n";
    // Frame 0's position can be negative when --delay or --start moves it before the origin.
    out << "  placed: frame 0 at " << SampleFrameAt(placement.firstPosition, rate) << " from "
        << (placement.origin ? placement.originIs : "the start (raw ADTS records no times)");
    if (options.delaySamples != 0) out << ", after a delay of " << options.delaySamples << " samples";
    if (placement.startShift != 0) out << ", --start " << options.startSeconds << " s";
    out << "; " << Counted(placer.dropped(), "frame") << " before the start dropped; first block at "
        << SampleFrameAt(firstBlock, rate) << ", exact from " << SampleFrameAt(exactFrom, rate) << "\n";
}
