#pragma once
// Shared pieces of the benchmarks: a probe on the decoder's entry points, the bare
// decode it is compared against, the carriers, and the ratio table printed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_emulator.h"
#include "stream/carrier_mode.h"
#include "test_support.h"

// What the decoder saw since the last Reset: decode calls, and (while recording) the
// input of the last initialisation, which is the whole run of frames of one call.
struct DecoderProbe {
    bool recording = false;
    int64_t decodeCalls = 0;
    int64_t initCalls = 0;
    Bytes initInput;
    void Reset()
    {
        decodeCalls = 0;
        initCalls = 0;
        initInput.clear();
    }
};
DecoderProbe& Probe();

// FAAD2 alone, as the module drives it: open, configure, initialise on the whole input,
// then exactly `decodeCalls` decode calls, advancing past each frame that gave samples
// (so the first frame is decoded twice), then close. Nothing is copied out.
void BareDecode(const uint8_t* frames, int32_t length, int64_t decodeCalls);

// `bytes` of decoded fixture audio from `firstSampleFrame` on, repeated when short.
Samples FixtureAudio(const std::string& refFile, size_t sampleFrames, size_t firstSampleFrame);

// A carrier at 48 kHz: the blocks of tones48.aac (192 kb/s stereo), one every 1024
// sample frames as a real stream lays them, over music-like audio.
Samples MusicCarrier(CarrierMode mode, int64_t* totalSampleFrames);

// Ratios printed after the run: numerator time / denominator time, by benchmark name.
struct RatioLine {
    std::string label;
    std::string numerator;
    std::string denominator;
    std::string goal;     // how to read it, e.g. "<= 1.10"
    double callsPerIteration = 1;  // the times are shown per call
};
void AddRatio(RatioLine line);
const std::vector<RatioLine>& Ratios();

// Repetitions and a "min" statistic for a registered benchmark; the ratio table uses
// the fastest repetition.
benchmark::internal::Benchmark* Repeat(benchmark::internal::Benchmark* b, int repetitions, double minSeconds);

// Registration, called from main before the run.
void RegisterScannerBenchmarks();
void RegisterFilterBenchmarks();
