// SPDX-License-Identifier: GPL-2.0-or-later
// FindSignature over a full working buffer, in both modes and with each scan kernel, against
// memchr for the Wide16 signature's first byte over the same bytes: plain music in 16 and
// 8 bits (no signature: the scan's worst case) and real carriers in both forms, where every
// signature is found in turn.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "bench_support.h"
#include "plugin/process_audio.h"
#include "stream/block_format.h"
#include "stream/signature_scanner.h"

namespace {

constexpr int kPasses = 15;
constexpr size_t kRoundsPerPass = 100;
constexpr int kCallsPerTurn = 8;

struct ScanBuffer {
    Bytes audio;        // kWorkBufferBytes of decoded fixture audio
    Bytes withoutByte;  // the same with every anchor byte changed, for one uninterrupted memchr
};

std::shared_ptr<ScanBuffer> MakeScanBuffer(const Samples& pcm, bool isCarrier, const std::string& name)
{
    auto buffer = std::make_shared<ScanBuffer>();
    buffer->audio.resize(kWorkBufferBytes);
    std::memcpy(buffer->audio.data(), pcm.data(), kWorkBufferBytes);
    CarrierMode mode = Wide16;
    if ((FindSignature(&mode, buffer->audio.data(), kWorkBufferBytes / 2) != -1) != isCarrier)
        throw std::runtime_error(name + (isCarrier ? " holds no signature" : " holds a signature"));
    buffer->withoutByte = buffer->audio;
    for (uint8_t& b : buffer->withoutByte)
        if (b == kWideSignature[0]) b = static_cast<uint8_t>(b + 1);
    return buffer;
}

// The fixture's music as the host hands 8-bit audio over: the low byte of every sample zero.
Samples EightBit(Samples pcm)
{
    for (int16_t& s : pcm) s = static_cast<int16_t>(s & ~0xFF);
    return pcm;
}

Samples Carrier(CarrierMode mode)
{
    return WrapFrames(LoadAdtsFrames("tones48.aac"), mode, 1024, 0, kWorkBufferSampleFrames);
}

// Every signature in the buffer, each scan starting after the last one found.
int32_t FindEvery(ScanKernel kernel, CarrierMode mode, const uint8_t* audio, int32_t count)
{
    int32_t found = 0;
    for (int32_t at = 0; at < count;) {
        const int32_t position = FindSignatureUsing(kernel, &mode, audio + 2 * at, count - at);
        if (position < 0) break;
        ++found;
        at += position + 1;
    }
    return found;
}

struct ScanWay {
    const char* name;
    ScanKernel kernel;
    CarrierMode mode;
};

const ScanWay kScanWays[] = {
    {"FindSignature_Wide16", ScanKernelBest, Wide16},  {"FindSignature_Narrow8", ScanKernelBest, Narrow8},
    {"avx2_Wide16", ScanKernelAvx2, Wide16},           {"avx2_Narrow8", ScanKernelAvx2, Narrow8},
    {"sse2_Wide16", ScanKernelSse2, Wide16},           {"sse2_Narrow8", ScanKernelSse2, Narrow8},
    {"portable_Wide16", ScanKernelPortable, Wide16},   {"portable_Narrow8", ScanKernelPortable, Narrow8},
};
constexpr size_t kScanWayCount = sizeof kScanWays / sizeof kScanWays[0];

// memchr for the first signature byte: every occurrence, restarting after each hit.
const uint8_t* EveryHit(const uint8_t* at, const uint8_t* end)
{
    while (at < end) {
        const void* hit = std::memchr(at, kWideSignature[0], static_cast<size_t>(end - at));
        if (hit == nullptr) break;
        at = static_cast<const uint8_t*>(hit) + 1;
    }
    return at;
}

void RegisterFor(const std::string& fixture, const Samples& pcm, bool isCarrier, bool withKernels)
{
    const auto buffer = MakeScanBuffer(pcm, isCarrier, fixture);
    const std::string name = "Scan/" + fixture;
    benchmark::RegisterBenchmark(name.c_str(), [buffer, name, fixture, withKernels](benchmark::State& state) {
        std::vector<std::string> ways;
        for (const ScanWay& way : kScanWays) ways.push_back(way.name);
        ways.push_back("memchr_one_pass");
        ways.push_back("memchr_every_hit");
        SideBySide timing(ways);
        const uint8_t* audio = buffer->audio.data();
        const uint8_t* withoutByte = buffer->withoutByte.data();
        for (auto _ : state) {
            timing.Pass(kRoundsPerPass, kCallsPerTurn, [&](size_t way, size_t) {
                if (way < kScanWayCount) {
                    benchmark::DoNotOptimize(
                        FindEvery(kScanWays[way].kernel, kScanWays[way].mode, audio, kWorkBufferBytes / 2));
                } else if (way == kScanWayCount) {
                    benchmark::DoNotOptimize(std::memchr(withoutByte, kWideSignature[0], kWorkBufferBytes));
                } else {
                    benchmark::DoNotOptimize(EveryHit(audio, audio + kWorkBufferBytes));
                }
            });
        }
        const double perPass = static_cast<double>(kRoundsPerPass * kCallsPerTurn);
        RecordTimes(name, timing, perPass);
        for (const ScanWay& way : kScanWays) {
            const bool isFindSignature = way.kernel == ScanKernelBest;
            if (!isFindSignature && !withKernels) continue;
            const std::string label = "scan " + fixture + " " + way.name + ": throughput vs memchr ";
            RecordRatio(label + "one pass", timing, "memchr_one_pass", way.name, perPass,
                        isFindSignature ? ">= 0.50" : "(kernel)");
            if (isFindSignature)
                RecordRatio(label + "every hit", timing, "memchr_every_hit", way.name, perPass, ">= 0.50");
        }
    })->Iterations(kPasses)->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterScannerBenchmarks()
{
    const auto music = [](const std::string& refFile) {
        return FixtureAudio(refFile, kWorkBufferSampleFrames, 20000);
    };
    RegisterFor("music", music("tones48.ref.s16"), false, true);
    RegisterFor("music8bit", EightBit(music("tones48.ref.s16")), false, true);
    RegisterFor("carrier_Wide16", Carrier(Wide16), true, true);
    RegisterFor("carrier_Narrow8", Carrier(Narrow8), true, true);
    RegisterFor("noisy", music("pns48.ref.s16"), false, false);
    RegisterFor("stereo44", music("stereo44.ref.s16"), false, false);
}
