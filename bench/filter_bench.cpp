// One ProcessAudio call against the bare decode of the same frames with the same number
// of decode calls, per frame rate and carrier mode; ExtractDecode1QEB against the bare
// decode of its one frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "bench_support.h"
#include "plugin/extract_decode.h"
#include "plugin/process_audio.h"

namespace {

constexpr int32_t kSampleRate = 48000;

// What one filter call decodes: the frames handed to the decoder and the decode calls.
struct DecodeRecord {
    Bytes frames;
    int64_t decodeCalls = 0;
};

struct FilterScenario {
    Samples carrier;
    int64_t totalSampleFrames = 0;
    std::unique_ptr<HostEmulator> host;
    std::vector<int32_t> frames;      // video frames with a full window of neighbours
    std::vector<Samples> audio;       // the host's buffer for each of them
    std::vector<DecodeRecord> decodes;
};

std::shared_ptr<FilterScenario> MakeScenario(CarrierMode mode, FrameRate rate)
{
    auto s = std::make_shared<FilterScenario>();
    s->carrier = MusicCarrier(mode, &s->totalSampleFrames);
    s->host = std::make_unique<HostEmulator>(s->carrier, kSampleRate, rate);
    HostEmulator& host = *s->host;
    // Frames whose lookback and next frame lie wholly inside the stream.
    for (int32_t f = 0; f + 1 < host.frameCount(); ++f) {
        if (host.frameStart(f) < kLookbackSampleFrames + host.frameLength(f)) continue;
        if (host.frameStart(f + 2) > s->totalSampleFrames) continue;
        s->frames.push_back(f);
        s->audio.emplace_back(static_cast<size_t>(host.frameLength(f)) * 2, 0);
    }
    if (s->frames.empty()) throw std::runtime_error("stream too short for the frame rate");
    for (size_t i = 0; i < s->frames.size(); ++i) {
        DecoderProbe& probe = Probe();
        probe.Reset();
        probe.recording = true;
        host.processFrame(s->frames[i], s->audio[i]);
        probe.recording = false;
        if (probe.initCalls != 1) throw std::runtime_error("a filter call did not decode once");
        s->decodes.push_back({probe.initInput, probe.decodeCalls});
    }
    return s;
}

double MeanDecodeCalls(const FilterScenario& s)
{
    double calls = 0;
    for (const DecodeRecord& d : s.decodes) calls += static_cast<double>(d.decodeCalls);
    return calls / static_cast<double>(s.decodes.size());
}

void RegisterScenario(const std::string& rateName, FrameRate rate, CarrierMode mode)
{
    const auto s = MakeScenario(mode, rate);
    const std::string prefix = "Filter/" + rateName + "fps/" + (mode == Wide16 ? "Wide16" : "Narrow8") + "/";
    const double calls = MeanDecodeCalls(*s);
    // Each iteration is one call for the next frame of the list, round and round.
    benchmark::RegisterBenchmark((prefix + "ProcessAudio").c_str(), [s, calls](benchmark::State& state) {
        size_t i = 0;
        for (auto _ : state) {
            s->host->processFrame(s->frames[i], s->audio[i]);
            i = i + 1 < s->frames.size() ? i + 1 : 0;
        }
        state.counters["decodes/call"] = calls;
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((prefix + "BareDecode").c_str(), [s, calls](benchmark::State& state) {
        size_t i = 0;
        for (auto _ : state) {
            const DecodeRecord& d = s->decodes[i];
            BareDecode(d.frames.data(), static_cast<int32_t>(d.frames.size()), d.decodeCalls);
            i = i + 1 < s->decodes.size() ? i + 1 : 0;
        }
        state.counters["decodes/call"] = calls;
    })->Unit(benchmark::kMicrosecond);
    AddRatio({"filter " + rateName + " fps " + (mode == Wide16 ? "Wide16" : "Narrow8") +
                  ": ProcessAudio / bare decode",
              prefix + "ProcessAudio", prefix + "BareDecode", "<= 1.10"});
}

void RegisterExtract(CarrierMode mode)
{
    const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
    auto carrier = std::make_shared<Samples>(BlockSamples(frames[10], mode));
    carrier->resize(carrier->size() + 64, 0);
    auto out = std::make_shared<Samples>(4096, 0);
    DecoderProbe& probe = Probe();
    probe.Reset();
    probe.recording = true;
    if (ExtractDecode1QEB(carrier->data(), static_cast<int32_t>(carrier->size()), out->data(), mode) != 2048)
        throw std::runtime_error("ExtractDecode1QEB failed");
    probe.recording = false;
    auto record = std::make_shared<DecodeRecord>(DecodeRecord{probe.initInput, probe.decodeCalls});

    const std::string prefix = std::string("Extract/") + (mode == Wide16 ? "Wide16" : "Narrow8") + "/";
    benchmark::RegisterBenchmark((prefix + "ExtractDecode1QEB").c_str(), [carrier, out, mode](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(
                ExtractDecode1QEB(carrier->data(), static_cast<int32_t>(carrier->size()), out->data(), mode));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((prefix + "BareDecode").c_str(), [record](benchmark::State& state) {
        for (auto _ : state)
            BareDecode(record->frames.data(), static_cast<int32_t>(record->frames.size()), record->decodeCalls);
    })->Unit(benchmark::kMicrosecond);
    AddRatio({std::string("extract ") + (mode == Wide16 ? "Wide16" : "Narrow8") + ": ExtractDecode1QEB / bare decode",
              prefix + "ExtractDecode1QEB", prefix + "BareDecode", "(no goal)"});
}

}  // namespace

void RegisterFilterBenchmarks()
{
    for (CarrierMode mode : {Wide16, Narrow8}) {
        RegisterScenario("29.97", {30000, 1001}, mode);
        RegisterScenario("60", {60, 1}, mode);
        RegisterScenario("10", {10, 1}, mode);
    }
    RegisterExtract(Wide16);
    RegisterExtract(Narrow8);
}
