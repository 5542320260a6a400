// One ProcessAudio call against the bare decode of the same frames with the same number
// of decode calls, per frame rate and carrier mode, with the decoding run stopped after
// the current frame (as the filter does) and over the whole window; ExtractDecode1QEB
// against the bare decode of its one frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "bench_support.h"
#include "plugin/extract_decode.h"
#include "plugin/process_audio.h"

namespace {

constexpr int32_t kSampleRate = 48000;
constexpr int kFilterRepetitions = 5;
constexpr double kFilterSeconds = 0.1;

int32_t BRELK_CDECL ProcessWholeWindow(FilterRecord* filter, ProcessInfo* info)
{
    return ProcessAudioWith(filter, info, DecodeWholeWindow);
}

// What one filter call decodes: the frames handed to the decoder and the decode calls.
struct DecodeRecord {
    Bytes frames;
    int64_t decodeCalls = 0;
};

// One way of running the filter over the frames of a scenario, and what it decoded.
struct FilterRun {
    std::unique_ptr<HostEmulator> host;
    std::vector<DecodeRecord> decodes;
    double decodeCallsPerCall = 0;
};

struct FilterScenario {
    Samples carrier;
    int64_t totalSampleFrames = 0;
    std::vector<int32_t> frames;  // video frames with a full window of neighbours
    std::vector<Samples> audio;   // the host's buffer for each of them
    FilterRun throughCurrent;     // ProcessAudio as the host calls it
    FilterRun wholeWindow;        // every frame of the window decoded
};

void Record(FilterScenario& s, FilterRun& run)
{
    double calls = 0;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        DecoderProbe& probe = Probe();
        probe.Reset();
        probe.recording = true;
        run.host->processFrame(s.frames[i], s.audio[i]);
        probe.recording = false;
        if (probe.initCalls > 1) throw std::runtime_error("a filter call initialised the decoder twice");
        run.decodes.push_back({probe.initInput, probe.decodeCalls});
        calls += static_cast<double>(probe.decodeCalls);
    }
    run.decodeCallsPerCall = calls / static_cast<double>(s.frames.size());
}

std::shared_ptr<FilterScenario> MakeScenario(CarrierMode mode, FrameRate rate)
{
    auto s = std::make_shared<FilterScenario>();
    s->carrier = MusicCarrier(mode, &s->totalSampleFrames);
    s->throughCurrent.host = std::make_unique<HostEmulator>(s->carrier, kSampleRate, rate);
    s->wholeWindow.host = std::make_unique<HostEmulator>(s->carrier, kSampleRate, rate);
    s->wholeWindow.host->setProcessFunction(&ProcessWholeWindow);
    const HostEmulator& host = *s->throughCurrent.host;
    // Frames whose lookback and next frame lie wholly inside the stream.
    for (int32_t f = 0; f + 1 < host.frameCount(); ++f) {
        if (host.frameStart(f) < kLookbackSampleFrames + host.frameLength(f)) continue;
        if (host.frameStart(f + 2) > s->totalSampleFrames) continue;
        s->frames.push_back(f);
        s->audio.emplace_back(static_cast<size_t>(host.frameLength(f)) * 2, 0);
    }
    if (s->frames.empty()) throw std::runtime_error("stream too short for the frame rate");
    Record(*s, s->throughCurrent);
    Record(*s, s->wholeWindow);
    return s;
}

// One iteration is one pass over all frames of the scenario; the counters give the
// time per call.
void CountCalls(benchmark::State& state, const FilterScenario& s, double decodeCallsPerCall)
{
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(s.frames.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["decodes/call"] = decodeCallsPerCall;
}

void RegisterRun(const std::string& name, const std::shared_ptr<FilterScenario>& s, FilterRun FilterScenario::*which)
{
    Repeat(benchmark::RegisterBenchmark((name + "ProcessAudio").c_str(),
                                        [s, which](benchmark::State& state) {
                                            FilterRun& run = (*s).*which;
                                            for (auto _ : state)
                                                for (size_t i = 0; i < s->frames.size(); ++i)
                                                    run.host->processFrame(s->frames[i], s->audio[i]);
                                            CountCalls(state, *s, run.decodeCallsPerCall);
                                        }),
           kFilterRepetitions, kFilterSeconds)
        ->Unit(benchmark::kMillisecond);
    Repeat(benchmark::RegisterBenchmark((name + "BareDecode").c_str(),
                                        [s, which](benchmark::State& state) {
                                            const FilterRun& run = (*s).*which;
                                            for (auto _ : state)
                                                for (const DecodeRecord& d : run.decodes)
                                                    if (d.decodeCalls > 0)
                                                        BareDecode(d.frames.data(), static_cast<int32_t>(d.frames.size()),
                                                                   d.decodeCalls);
                                            CountCalls(state, *s, run.decodeCallsPerCall);
                                        }),
           kFilterRepetitions, kFilterSeconds)
        ->Unit(benchmark::kMillisecond);
}

void RegisterScenario(const std::string& rateName, FrameRate rate, CarrierMode mode)
{
    const auto s = MakeScenario(mode, rate);
    const std::string modeName = mode == Wide16 ? "Wide16" : "Narrow8";
    const std::string prefix = "Filter/" + rateName + "fps/" + modeName + "/";
    RegisterRun(prefix, s, &FilterScenario::throughCurrent);
    RegisterRun(prefix + "WholeWindow/", s, &FilterScenario::wholeWindow);
    const double calls = static_cast<double>(s->frames.size());
    const std::string label = "filter " + rateName + " fps " + modeName + ": ";
    AddRatio({label + "ProcessAudio / bare decode, same decode calls", prefix + "ProcessAudio", prefix + "BareDecode",
              "<= 1.10", calls});
    AddRatio({label + "whole window: ProcessAudio / bare decode", prefix + "WholeWindow/ProcessAudio",
              prefix + "WholeWindow/BareDecode", "<= 1.10", calls});
    AddRatio({label + "whole window / stopping after current frame", prefix + "WholeWindow/ProcessAudio",
              prefix + "ProcessAudio", "gain", calls});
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
    Repeat(benchmark::RegisterBenchmark((prefix + "ExtractDecode1QEB").c_str(),
                                        [carrier, out, mode](benchmark::State& state) {
                                            for (auto _ : state)
                                                benchmark::DoNotOptimize(ExtractDecode1QEB(
                                                    carrier->data(), static_cast<int32_t>(carrier->size()),
                                                    out->data(), mode));
                                        }),
           kFilterRepetitions, kFilterSeconds)
        ->Unit(benchmark::kMicrosecond);
    Repeat(benchmark::RegisterBenchmark((prefix + "BareDecode").c_str(),
                                        [record](benchmark::State& state) {
                                            for (auto _ : state)
                                                BareDecode(record->frames.data(),
                                                           static_cast<int32_t>(record->frames.size()),
                                                           record->decodeCalls);
                                        }),
           kFilterRepetitions, kFilterSeconds)
        ->Unit(benchmark::kMicrosecond);
    AddRatio({std::string("extract ") + (mode == Wide16 ? "Wide16" : "Narrow8") + ": ExtractDecode1QEB / bare decode",
              prefix + "ExtractDecode1QEB", prefix + "BareDecode", "(none set)"});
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
