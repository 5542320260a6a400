// SPDX-License-Identifier: GPL-2.0-or-later
// One ProcessAudio call against the bare decode of the same frames with the same FAAD2
// calls (every run's initialisation and decodes, replayed), per frame rate and carrier mode, with the decoding run stopped after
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
constexpr int kPasses = 7;
constexpr size_t kExtractCallsPerPass = 200;

int32_t BRELK_CDECL ProcessWholeWindow(FilterRecord* filter, ProcessInfo* info)
{
    return ProcessAudioWith(filter, info, DecodeWholeWindow);
}

// What one filter call asks of FAAD2: every initialisation and decode, with its input.
struct DecodeRecord {
    std::vector<DecoderCall> calls;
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
        run.decodes.push_back({probe.calls, probe.decodeCalls});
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

const char* const kFilterWays[] = {"ProcessAudio", "BareDecode", "WholeWindow_ProcessAudio",
                                   "WholeWindow_BareDecode"};

void BareDecodeOf(const DecodeRecord& d)
{
    if (d.decodeCalls > 0) ReplayDecoderCalls(d.calls);
}

void RegisterScenario(const std::string& rateName, FrameRate rate, CarrierMode mode)
{
    const auto s = MakeScenario(mode, rate);
    const std::string modeName = mode == Wide16 ? "Wide16" : "Narrow8";
    const std::string name = "Filter/" + rateName + "fps/" + modeName;
    benchmark::RegisterBenchmark(name.c_str(), [s, name, rateName, modeName](benchmark::State& state) {
        SideBySide timing(std::vector<std::string>(std::begin(kFilterWays), std::end(kFilterWays)));
        for (auto _ : state) {
            // Each item is one call for one frame; every way does the same frame in turn.
            timing.Pass(s->frames.size(), 1, [&](size_t way, size_t i) {
                switch (way) {
                case 0: s->throughCurrent.host->processFrame(s->frames[i], s->audio[i]); break;
                case 1: BareDecodeOf(s->throughCurrent.decodes[i]); break;
                case 2: s->wholeWindow.host->processFrame(s->frames[i], s->audio[i]); break;
                default: BareDecodeOf(s->wholeWindow.decodes[i]); break;
                }
            });
        }
        state.counters["decodes/call"] = s->throughCurrent.decodeCallsPerCall;
        state.counters["whole_window_decodes/call"] = s->wholeWindow.decodeCallsPerCall;
        const double calls = static_cast<double>(s->frames.size());
        RecordTimes(name, timing, calls);
        const std::string label = "filter " + rateName + " fps " + modeName + ": ";
        RecordRatio(label + "ProcessAudio / bare decode, same decode calls", timing, "ProcessAudio", "BareDecode",
                    calls, "<= 1.10");
        RecordRatio(label + "whole window: ProcessAudio / bare decode", timing, "WholeWindow_ProcessAudio",
                    "WholeWindow_BareDecode", calls, "<= 1.10");
        RecordRatio(label + "whole window / stopping after the current frame", timing, "WholeWindow_ProcessAudio",
                    "ProcessAudio", calls, "gain");
    })->Iterations(kPasses)->Unit(benchmark::kMillisecond);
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
    auto record = std::make_shared<DecodeRecord>(DecodeRecord{probe.calls, probe.decodeCalls});

    const std::string modeName = mode == Wide16 ? "Wide16" : "Narrow8";
    const std::string name = "Extract/" + modeName;
    benchmark::RegisterBenchmark(name.c_str(), [carrier, out, mode, record, name, modeName](benchmark::State& state) {
        SideBySide timing({"ExtractDecode1QEB", "BareDecode"});
        for (auto _ : state) {
            timing.Pass(kExtractCallsPerPass, 1, [&](size_t way, size_t) {
                if (way == 0)
                    benchmark::DoNotOptimize(ExtractDecode1QEB(carrier->data(), static_cast<int32_t>(carrier->size()),
                                                               out->data(), mode));
                else
                    BareDecodeOf(*record);
            });
        }
        RecordTimes(name, timing, kExtractCallsPerPass);
        RecordRatio("extract " + modeName + ": ExtractDecode1QEB / bare decode", timing, "ExtractDecode1QEB",
                    "BareDecode", kExtractCallsPerPass, "(none set)");
    })->Iterations(kPasses)->Unit(benchmark::kMillisecond);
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
