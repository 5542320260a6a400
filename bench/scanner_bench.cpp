// FindSignature over a full working buffer of audio without any signature, its worst
// case, against memchr for the Wide16 signature's first byte over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "bench_support.h"
#include "plugin/process_audio.h"
#include "stream/block_format.h"
#include "stream/signature_scanner.h"

namespace {

constexpr int kScanRepetitions = 15;
constexpr double kScanSeconds = 0.02;

struct ScanBuffer {
    Bytes audio;        // kWorkBufferBytes of decoded fixture audio
    Bytes withoutByte;  // the same with every anchor byte changed, for one uninterrupted memchr
};

std::shared_ptr<ScanBuffer> MakeScanBuffer(const std::string& refFile)
{
    auto buffer = std::make_shared<ScanBuffer>();
    const Samples pcm = FixtureAudio(refFile, kWorkBufferSampleFrames, 20000);
    buffer->audio.resize(kWorkBufferBytes);
    std::memcpy(buffer->audio.data(), pcm.data(), kWorkBufferBytes);
    CarrierMode mode = Wide16;
    if (FindSignature(&mode, buffer->audio.data(), kWorkBufferBytes / 2) != -1)
        throw std::runtime_error(refFile + " holds a signature");
    buffer->withoutByte = buffer->audio;
    for (uint8_t& b : buffer->withoutByte)
        if (b == kWideSignature[0]) b = static_cast<uint8_t>(b + 1);
    return buffer;
}

void RegisterFor(const std::string& fixture, const std::string& refFile)
{
    const auto buffer = MakeScanBuffer(refFile);
    const std::string prefix = "Scan/" + fixture + "/";
    struct Kernel {
        const char* name;
        ScanKernel kernel;
    };
    for (CarrierMode start : {Wide16, Narrow8}) {
        const std::string modeName = start == Wide16 ? "Wide16" : "Narrow8";
        for (const Kernel& k : {Kernel{"FindSignature_", ScanKernelBest}, Kernel{"kernel_avx512_", ScanKernelAvx512},
                                Kernel{"kernel_avx2_", ScanKernelAvx2}, Kernel{"kernel_sse2_", ScanKernelSse2},
                                Kernel{"kernel_portable_", ScanKernelPortable}}) {
            const ScanKernel kernel = k.kernel;
            Repeat(benchmark::RegisterBenchmark((prefix + k.name + modeName).c_str(),
                                                [buffer, start, kernel](benchmark::State& state) {
                                                    for (auto _ : state) {
                                                        CarrierMode mode = start;
                                                        benchmark::DoNotOptimize(FindSignatureUsing(
                                                            kernel, &mode, buffer->audio.data(), kWorkBufferBytes / 2));
                                                        benchmark::DoNotOptimize(mode);
                                                    }
                                                    state.SetBytesProcessed(state.iterations() * kWorkBufferBytes);
                                                }),
                   kScanRepetitions, kScanSeconds);
        }
    }
    // Every occurrence of the first signature byte, restarting after each hit.
    Repeat(benchmark::RegisterBenchmark((prefix + "memchr_every_hit").c_str(), [buffer](benchmark::State& state) {
        int64_t hits = 0;
        for (auto _ : state) {
            const uint8_t* at = buffer->audio.data();
            const uint8_t* const end = at + kWorkBufferBytes;
            while (at < end) {
                const void* hit = std::memchr(at, kWideSignature[0], static_cast<size_t>(end - at));
                if (hit == nullptr) break;
                ++hits;
                at = static_cast<const uint8_t*>(hit) + 1;
            }
            benchmark::DoNotOptimize(at);
        }
        state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
        state.SetBytesProcessed(state.iterations() * kWorkBufferBytes);
    }), kScanRepetitions, kScanSeconds);
    // One uninterrupted pass: memchr's full throughput.
    Repeat(benchmark::RegisterBenchmark((prefix + "memchr_one_pass").c_str(), [buffer](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(std::memchr(buffer->withoutByte.data(), kWideSignature[0], kWorkBufferBytes));
        state.SetBytesProcessed(state.iterations() * kWorkBufferBytes);
    }), kScanRepetitions, kScanSeconds);
    for (const char* mode : {"Wide16", "Narrow8"}) {
        const std::string scan = prefix + "FindSignature_" + mode;
        AddRatio({"scan " + fixture + " " + mode + ": throughput vs memchr one pass", prefix + "memchr_one_pass",
                  scan, ">= 0.50"});
        AddRatio({"scan " + fixture + " " + mode + ": throughput vs memchr every hit", prefix + "memchr_every_hit",
                  scan, ">= 0.50"});
    }
}

}  // namespace

void RegisterScannerBenchmarks()
{
    RegisterFor("music", "tones48.ref.s16");
    RegisterFor("noisy", "pns48.ref.s16");
    RegisterFor("stereo44", "stereo44.ref.s16");
}
