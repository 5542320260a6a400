// SPDX-License-Identifier: GPL-2.0-or-later
// `brelk wrap`: an ADTS AAC stream laid into a carrier, a block every decoded frame.
#include <algorithm>
#include <deque>

#include "cli/adts_reader.h"
#include "cli/audio_writer.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/errors.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "decode/stream_decoder.h"
#include "stream/block_format.h"
#include "stream/block_writer.h"

namespace {

// Frames given to the decoder before giving up on learning the stream's output layout.
constexpr size_t kProbeFrames = 8;

}  // namespace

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
    const int32_t maxFrame = MaxFilterFrameBytes(mode);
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
    for (const std::string& note : in.notes()) log << "brelk: warning: " << note << "\n";
    writer.finish();
    output.commit();
    out << "wrap: " << Counted(frames, "frame") << " of " << name << " -> " << output.name() << " ("
        << (options.narrow ? "Narrow8, 8-bit" : "Wide16, 16-bit") << " stereo, " << rate << " Hz, a block every "
        << samplesPerChannel << " sample frames, " << Seconds(static_cast<double>(frames * samplesPerChannel) / rate, 2) << ")\n";
}
