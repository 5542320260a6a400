// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Shared pieces of the benchmarks: a probe on the decoder's entry points, the bare
// decode it is compared against, the carriers, and side-by-side timing whose ratios are
// printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host_emulator.h"
#include "stream/carrier_mode.h"
#include "test_support.h"

// One FAAD2 call as recorded: an initialisation (which starts a new decoder: a run's silent
// priming frame) or a decode, with its input bytes.
struct DecoderCall {
    bool init;
    Bytes input;
};

// What the decoder saw since the last Reset: decode and initialisation calls, and (while
// recording) every call in order.
struct DecoderProbe {
    bool recording = false;
    int64_t decodeCalls = 0;
    int64_t initCalls = 0;
    std::vector<DecoderCall> calls;  // while recording
    void Reset()
    {
        decodeCalls = 0;
        initCalls = 0;
        calls.clear();
    }
};
DecoderProbe& Probe();

// FAAD2 alone, as the module drove it: the recorded calls again, each initialisation on a
// freshly opened and configured decoder (the one before it closed), each decode on its
// recorded input. Nothing is copied out.
void ReplayDecoderCalls(const std::vector<DecoderCall>& calls);

// Decoded fixture audio, `sampleFrames` stereo sample frames from `firstSampleFrame` on,
// repeated when the fixture is shorter.
Samples FixtureAudio(const std::string& refFile, size_t sampleFrames, size_t firstSampleFrame);

// A carrier at 48 kHz: the blocks of tones48.aac (192 kb/s stereo), one every 1024
// sample frames as a real stream lays them, over music-like audio.
Samples MusicCarrier(CarrierMode mode, int64_t* totalSampleFrames);

// Times several ways of doing the same work side by side. A pass runs every way on
// every item, the ways taking turns item by item (in an order that rotates from item to
// item and from pass to pass), so that other load on the machine falls on all of them
// alike. Results are medians over passes.
class SideBySide {
public:
    explicit SideBySide(std::vector<std::string> ways) : ways_(std::move(ways)), passes_(ways_.size()) {}
    // work(way, item) does item `item` the way `way`; `repeat` runs of it are timed as one.
    void Pass(size_t items, int repeat, const std::function<void(size_t way, size_t item)>& work);
    // As Pass, timed by the work itself: it returns the seconds it measured (a child
    // process's CPU time, say).
    void PassMeasured(size_t items, const std::function<double(size_t way, size_t item)>& work);
    size_t Find(const std::string& way) const;
    double MedianSeconds(size_t way) const;         // one pass
    double MedianRatio(size_t num, size_t den) const;  // over passes
    const std::vector<std::string>& ways() const { return ways_; }

private:
    std::vector<std::string> ways_;
    std::vector<std::vector<double>> passes_;  // per way, seconds per pass
};

// One line of the closing table, recorded by a benchmark after its passes.
struct RatioLine {
    std::string label;
    double numeratorSeconds;
    double denominatorSeconds;
    double ratio;
    std::string goal;  // how to read the ratio, e.g. "<= 1.10"
};
void RecordRatio(const std::string& label, const SideBySide& timing, const std::string& numerator,
                 const std::string& denominator, double perPass, const std::string& goal);
const std::vector<RatioLine>& Ratios();

// Per-call times of every way of a benchmark, for the closing table.
void RecordTimes(const std::string& benchmark, const SideBySide& timing, double perPass);
const std::vector<std::pair<std::string, double>>& Times();

// Other figures for the closing table.
void RecordFigure(const std::string& label, double value);
const std::vector<std::pair<std::string, double>>& Figures();

// Registration, called from main before the run.
void RegisterScannerBenchmarks();
void RegisterFilterBenchmarks();
void RegisterMemoryBenchmarks();
void RegisterToolBenchmarks();
