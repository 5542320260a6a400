#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>

#include "cli/adts_reader.h"
#include "cli/audio_reader.h"
#include "cli/audio_writer.h"
#include "cli/block_stream.h"
#include "cli/carrier_scan.h"
#include "cli/errors.h"
#include "cli/output_file.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "cli/stream_decoder.h"
#include "plugin/process_audio.h"
#include "stream/block_writer.h"

namespace fs = std::filesystem;

namespace {

// Frames given to the decoder before giving up on learning the stream's output layout.
constexpr int kProbeFrames = 8;

void PrintWarnings(const AudioReader& reader, std::ostream& log)
{
    for (const std::string& w : reader.warnings()) log << "brelk: warning: " << w << "\n";
}

struct BlockCounts {
    int64_t found = 0;
    int64_t valid = 0;
    int64_t refused[static_cast<int>(BlockVerdict::CutOff) + 1] = {};

    void add(BlockVerdict verdict)
    {
        ++found;
        if (verdict == BlockVerdict::Valid) ++valid;
        else refused[static_cast<int>(verdict)]++;
    }
    int64_t refusedTotal() const
    {
        int64_t n = 0;
        for (int v = static_cast<int>(BlockVerdict::TooLarge); v <= static_cast<int>(BlockVerdict::CutOff); ++v)
            n += refused[v];
        return n;
    }
    std::string refusedText() const
    {
        std::string text;
        for (BlockVerdict v : {BlockVerdict::TooLarge, BlockVerdict::NoEndMarker, BlockVerdict::BadChecksum,
                               BlockVerdict::CutOff}) {
            if (!text.empty()) text += ", ";
            text += std::string(VerdictName(v)) + " " + std::to_string(refused[static_cast<int>(v)]);
        }
        return text;
    }
};

[[noreturn]] void ThrowNoBlocks(const std::string& file, const BlockCounts& counts, bool endOfStreamFirst)
{
    if (counts.found == 0) throw InputError(file, "no QEB blocks: no block signature in the audio");
    if (endOfStreamFirst && counts.refusedTotal() == 0)
        throw InputError(file, "no QEB blocks: the stream ends (an empty-frame block) before any frame");
    throw InputError(file, "no valid QEB blocks: " + std::to_string(counts.found) + " signature(s) found, refused by " +
                               counts.refusedText());
}

// Hands every valid block's frame, in stream order, to `take`, counting the refused
// ones; an empty-frame block ends the stream. Throws when the carrier holds no valid block.
template <typename TakeFrame>
BlockCounts ForEachValidFrame(BlockStream& blocks, const std::string& file, Progress& progress, TakeFrame take)
{
    BlockCounts counts;
    bool endedFirst = false;
    while (auto block = blocks.next()) {
        progress.update(blocks.framesRead());
        if (block->verdict == BlockVerdict::EndOfStream) {
            endedFirst = counts.valid == 0;
            break;
        }
        counts.add(block->verdict);
        if (block->verdict == BlockVerdict::Valid) take(*block);
    }
    if (counts.valid == 0) ThrowNoBlocks(file, counts, endedFirst);
    return counts;
}

std::string Seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

// Writes `total` samples (16-bit, interleaved stereo) of which pieces are placed at
// rising positions; a later piece wins where two overlap and everything else is
// silence. Only the stretch from the latest piece on is held.
class PlacedAudio {
public:
    PlacedAudio(AudioWriter& writer, int64_t total) : writer_(writer), total_(total) {}

    void place(int64_t at, std::span<const int16_t> samples)
    {
        if (at >= total_) return;
        flushBefore(at);
        const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(samples.size()), total_);
        const size_t needed = static_cast<size_t>(end - base_);
        if (held_.size() < needed) held_.resize(needed, 0);
        std::copy_n(samples.begin(), end - at, held_.begin() + static_cast<std::ptrdiff_t>(at - base_));
    }

    void finish()
    {
        flushBefore(total_);
    }

private:
    void flushBefore(int64_t at)
    {
        if (at <= base_) return;
        const int64_t fromHeld = std::min<int64_t>(at - base_, static_cast<int64_t>(held_.size()));
        writer_.write(std::span<const int16_t>(held_.data(), static_cast<size_t>(fromHeld)));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(fromHeld));
        writer_.writeSilence(at - base_ - fromHeld);
        base_ = at;
    }

    AudioWriter& writer_;
    int64_t total_;
    int64_t base_ = 0;
    std::vector<int16_t> held_;
};

// The carrier's audio for the host emulator, read as the host asks for it and held only
// from shortly before the frame being processed.
class SlidingSource {
public:
    explicit SlidingSource(AudioReader& reader) : reader_(reader) {}

    void fetch(int64_t first, int32_t count, int16_t* dst)
    {
        const int64_t end = first + count;
        while (base_ + held() < end) {
            const size_t old = samples_.size();
            samples_.resize(old + 2 * kChunkFrames);
            const size_t got = reader_.read(std::span<int16_t>(samples_.data() + old, 2 * kChunkFrames));
            samples_.resize(old + 2 * got);
            if (got == 0) break;
        }
        for (int64_t f = first; f < end; ++f) {
            const bool have = f >= base_ && f < base_ + held();
            dst[2 * (f - first)] = have ? samples_[static_cast<size_t>(2 * (f - base_))] : 0;
            dst[2 * (f - first) + 1] = have ? samples_[static_cast<size_t>(2 * (f - base_) + 1)] : 0;
        }
    }

    // Forgets the audio before sample frame `keepFrom`.
    void forgetBefore(int64_t keepFrom)
    {
        const int64_t drop = std::min<int64_t>(keepFrom - base_, held());
        if (drop < kChunkFrames) return;
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(2 * drop));
        base_ += drop;
    }

private:
    static constexpr int64_t kChunkFrames = 1 << 15;
    int64_t held() const { return static_cast<int64_t>(samples_.size() / 2); }

    AudioReader& reader_;
    std::vector<int16_t> samples_;
    int64_t base_ = 0;
};

void CheckDistinct(const fs::path& input, const fs::path& output)
{
    std::error_code ec;
    if (fs::equivalent(input, output, ec))
        throw UsageError("the output " + PathToUtf8(output) + " is the input file; give another name");
}

}  // namespace

int32_t MaxFrameBytes(bool narrow)
{
    const int32_t perByte = narrow ? 2 : 1;
    return kFilterBlockLimit / perByte - kTrailerBytes;
}

FrameRate ParseFrameRate(const std::string& text)
{
    const auto bad = [&text] {
        return UsageError("--fps " + text + ": give frames per second as N or N/D with positive integers (30, 30000/1001)");
    };
    const size_t slash = text.find('/');
    const std::string num = text.substr(0, slash);
    const std::string den = slash == std::string::npos ? "1" : text.substr(slash + 1);
    int64_t n = 0, d = 0;
    const auto parse = [](const std::string& s, int64_t& v) {
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
    };
    if (!parse(num, n) || !parse(den, d) || n <= 0 || d <= 0 || n > 1000000 || d > 1000000) throw bad();
    if (n > 1000 * d) throw UsageError("--fps " + text + ": more than 1000 frames per second");
    return {n, d};
}

void RunWrap(const WrapOptions& options, std::ostream& out, std::ostream& log)
{
    CheckDistinct(options.input, options.output);
    AdtsReader in(options.input);
    const std::string& name = in.name();

    // Learn what the decoder makes of the stream: its output rate, channels and frame length.
    std::deque<AdtsFrame> held;
    StreamDecoder probe;
    size_t decodedSamples = 0;
    while (held.size() < kProbeFrames && decodedSamples == 0) {
        auto frame = in.next();
        if (!frame) break;
        held.push_back(std::move(*frame));
        decodedSamples = probe.decode(held.back().bytes).size();
    }
    if (decodedSamples == 0)
        throw InputError(name, "the AAC decoder cannot decode the stream's first frames (" +
                                   std::to_string(held.size()) + " tried): not an AAC stream the filter can play");
    const AdtsHeader first = held.front().header;
    const uint32_t channels = probe.channels();
    const int32_t rate = static_cast<int32_t>(probe.sampleRate());
    const int64_t samplesPerChannel = static_cast<int64_t>(decodedSamples / std::max<uint32_t>(channels, 1));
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
    if (rate != first.sampleRate)
        log << "brelk: note: " << name << " is coded at " << first.sampleRate << " Hz and decodes at " << rate
            << " Hz; the carrier is made at " << rate << " Hz\n";

    const CarrierMode mode = options.narrow ? Narrow8 : Wide16;
    const int32_t maxFrame = MaxFrameBytes(options.narrow);
    const size_t spacingSamples = static_cast<size_t>(2 * samplesPerChannel);

    OutputFile output(options.output);
    AudioWriter writer(output, rate, 2, options.narrow);
    std::vector<int16_t> slot(spacingSamples);
    Progress progress("wrap", in.fileBytes());
    int64_t frames = 0;
    const auto lay = [&](const AdtsFrame& frame) {
        const std::string which = "frame " + std::to_string(frame.index) + " (byte " + std::to_string(frame.byteOffset) + ")";
        if (frame.header.sampleRateIndex != first.sampleRateIndex || frame.header.channelConfig != first.channelConfig)
            throw InputError(name, which + " changes the sample rate or channel layout; a carrier holds one stream");
        const int32_t size = frame.header.frameBytes;
        if (size > maxFrame)
            throw InputError(name, which + " is " + std::to_string(size) + " bytes; the filter reads frames of at most " +
                                       std::to_string(maxFrame) + " bytes in a " + (options.narrow ? "Narrow8" : "Wide16") +
                                       " carrier" + (options.narrow ? " (use Wide16, without --narrow, or a lower bitrate)" : " (encode at a lower bitrate)"));
        const std::vector<uint8_t> block = MakeBlock(frame.bytes.data(), frame.bytes.size());
        const size_t blockSamples = CarrierSamplesFor(block.size(), mode);
        if (blockSamples > spacingSamples)
            throw InputError(name, which + " is " + std::to_string(size) + " bytes; its block takes " +
                                       std::to_string(blockSamples) + " samples, more than the " +
                                       std::to_string(spacingSamples) + " between blocks");
        std::fill(slot.begin(), slot.end(), int16_t{0});
        LayStreamBytes(block.data(), block.size(), mode, slot.data());
        writer.write(slot);
        ++frames;
        progress.update(in.bytesRead());
    };
    for (const AdtsFrame& frame : held) lay(frame);
    held.clear();
    while (auto frame = in.next()) lay(*frame);
    writer.finish();
    output.commit();
    out << "wrap: " << frames << " frames of " << name << " -> " << PathToUtf8(options.output) << " ("
        << (options.narrow ? "Narrow8, 8-bit" : "Wide16, 16-bit") << " stereo, " << rate << " Hz, a block every "
        << samplesPerChannel << " sample frames, " << Seconds(static_cast<double>(frames * samplesPerChannel) / rate) << ")\n";
}

void RunExtract(const fs::path& input, const fs::path& output, std::ostream& out, std::ostream& log)
{
    CheckDistinct(input, output);
    AudioReader reader = AudioReader::Open(input);
    PrintWarnings(reader, log);
    BlockStream blocks(reader);
    OutputFile file(output);
    Progress progress("extract", reader.format().sampleFrames);
    int64_t bytes = 0;
    const BlockCounts counts = ForEachValidFrame(blocks, reader.name(), progress, [&](const auto& block) {
        file.write(block.frame);
        bytes += static_cast<int64_t>(block.frame.size());
    });
    file.commit();
    out << "extract: " << counts.valid << " frames (" << bytes << " bytes) from " << reader.name() << " -> "
        << PathToUtf8(output);
    if (counts.refusedTotal() > 0) out << "; " << counts.refusedTotal() << " blocks refused (" << counts.refusedText() << ")";
    out << "\n";
}

void RunDecode(const fs::path& input, const fs::path& output, std::ostream& out, std::ostream& log)
{
    CheckDistinct(input, output);
    AudioReader reader = AudioReader::Open(input);
    PrintWarnings(reader, log);
    const AudioFormat format = reader.format();
    BlockStream blocks(reader);
    OutputFile file(output);
    AudioWriter writer(file, format.sampleRate, 2, false);
    PlacedAudio placed(writer, 2 * format.sampleFrames);
    StreamDecoder decoder;
    Progress progress("decode", format.sampleFrames);
    bool warnedLayout = false;
    const BlockCounts counts = ForEachValidFrame(blocks, reader.name(), progress, [&](const auto& block) {
        const std::span<const int16_t> samples = decoder.decode(block.frame);
        if (samples.empty()) return;
        if (!warnedLayout && (decoder.channels() != 2 || decoder.sampleRate() != static_cast<uint32_t>(format.sampleRate))) {
            log << "brelk: warning: " << reader.name() << ": the stream decodes to " << decoder.channels()
                << " channels at " << decoder.sampleRate() << " Hz in a " << format.sampleRate
                << " Hz stereo carrier; its samples are laid as the filter lays them, without conversion\n";
            warnedLayout = true;
        }
        placed.place(block.position, samples);
    });
    if (decoder.refusedFrames() == counts.valid)
        throw InputError(reader.name(), "the AAC decoder refused all " + std::to_string(counts.valid) +
                                            " frames of the stream");
    placed.finish();
    writer.finish();
    file.commit();
    out << "decode: " << counts.valid << " frames of " << reader.name() << " -> " << PathToUtf8(output) << " ("
        << format.sampleRate << " Hz, " << Seconds(static_cast<double>(format.sampleFrames) / format.sampleRate) << ")";
    if (decoder.refusedFrames() > 0) out << "; the decoder refused " << decoder.refusedFrames() << " frames (left silent)";
    if (counts.refusedTotal() > 0) out << "; " << counts.refusedTotal() << " blocks refused (" << counts.refusedText() << ")";
    out << "\n";
}

void RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& log)
{
    CheckDistinct(options.input, options.output);
    AudioReader reader = AudioReader::Open(options.input);
    PrintWarnings(reader, log);
    const AudioFormat format = reader.format();
    SlidingSource source(reader);
    HostEmulator host([&source](int64_t first, int32_t count, int16_t* dst) { source.fetch(first, count, dst); },
                      format.sampleFrames, format.sampleRate, options.fps);
    host.setSaving(options.saving);
    host.setDecodeWhileSaving(options.decodeWhileSaving);
    const int64_t frameCount = host.frameCount();
    const int32_t longest = host.frameLength(0);
    if (FrameRoom(longest) > kWorkBufferSampleFrames)
        log << "brelk: warning: at " << options.fps.numerator << "/" << options.fps.denominator << " fps a frame holds "
            << longest << " sample frames, more than the filter's working buffer takes; the filter hands such "
            << "frames back untouched\n";

    OutputFile file(options.output);
    AudioWriter writer(file, format.sampleRate, 2, false);
    Progress progress("play", frameCount);
    std::vector<int16_t> audio;
    for (int32_t f = 0; f < frameCount; ++f) {
        const int64_t start = host.frameStart(f);
        const int32_t length = host.frameLength(f);
        // The filter reads the frames before the current one; the rest can go.
        source.forgetBefore(start - 2 * kWorkBufferSampleFrames);
        audio.assign(static_cast<size_t>(length) * 2, 0);
        if (length > 0) source.fetch(start, length, audio.data());
        host.processFrame(f, audio);
        writer.write(std::span<const int16_t>(audio.data(), static_cast<size_t>(length) * 2));
        progress.update(f);
    }
    writer.finish();
    file.commit();
    const char* state = !options.saving ? "playing back"
                        : options.decodeWhileSaving ? "saving, decoding while saving" : "saving, carrier kept";
    out << "play: " << frameCount << " frames at " << options.fps.numerator << "/" << options.fps.denominator
        << " fps (" << state << ") of " << reader.name() << " -> " << PathToUtf8(options.output) << "\n";
}

void RunScan(const fs::path& input, bool json, std::ostream& out, std::ostream&)
{
    const ScanReport report = ScanCarrier(input);
    if (json)
        out << ScanReportJsonText(report);
    else
        out << ScanReportText(report);
}
