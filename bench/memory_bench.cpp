// SPDX-License-Identifier: GPL-2.0-or-later
// What one call needs besides time: the peak stack of a ProcessAudio call (measured on
// a thread whose stack is painted beforehand), of an ExtractDecode1QEB call, and the heap
// the decoder takes while a call runs.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "bench_support.h"
#include "decode/decoder_setup.h"
#include "plugin/extract_decode.h"
#include "plugin/process_audio.h"

namespace {

constexpr size_t kStackBytes = 1 << 20;  // as a Windows thread's default stack
constexpr uint8_t kPaint = 0xA5;

void* RunWork(void* work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

// Bytes of stack the thread used below its top, the thread's own start-up included.
size_t StackTouched(const std::function<void()>& work)
{
    uint8_t* stack = static_cast<uint8_t*>(std::aligned_alloc(4096, kStackBytes));
    if (stack == nullptr) throw std::runtime_error("no memory for the stack");
    std::memset(stack, kPaint, kStackBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackBytes);
    pthread_t thread;
    std::function<void()> copy = work;
    if (pthread_create(&thread, &attributes, &RunWork, &copy) != 0) throw std::runtime_error("no thread");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    size_t untouched = 0;
    while (untouched < kStackBytes && stack[untouched] == kPaint) ++untouched;
    std::free(stack);
    return kStackBytes - untouched;
}

// The stack `work` needs beyond a thread that does nothing.
double PeakStack(const std::function<void()>& work)
{
    return static_cast<double>(StackTouched(work) - StackTouched([] {}));
}

// Heap in use while a decoder is open and has decoded two frames, against before.
double DecoderHeap(const Bytes& frames)
{
    const size_t before = mallinfo2().uordblks;
    NeAACDecHandle decoder = OpenConfiguredDecoder();
    if (decoder == nullptr) throw std::runtime_error("no decoder");
    unsigned char* data = const_cast<unsigned char*>(frames.data());
    unsigned long sampleRate = 0;
    unsigned char channels = 0;
    NeAACDecInit(decoder, data, static_cast<unsigned long>(frames.size()), &sampleRate, &channels);
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    for (int call = 0; call < 3; ++call) {
        NeAACDecDecode(decoder, &info, data, static_cast<unsigned long>(frames.size()));
        if (info.samples != 0) data += info.bytesconsumed;
    }
    const size_t during = mallinfo2().uordblks;
    NeAACDecClose(decoder);
    return static_cast<double>(during - before);
}

}  // namespace

void RegisterMemoryBenchmarks()
{
    benchmark::RegisterBenchmark("Memory", [](benchmark::State& state) {
        int64_t total = 0;
        const Samples carrier = MusicCarrier(Wide16, &total);
        HostEmulator host(carrier, 48000, {30000, 1001});
        const int32_t frame = host.frameCount() / 2;
        Samples audio(static_cast<size_t>(host.frameLength(frame)) * 2);
        const std::vector<Bytes> frames = LoadAdtsFrames("tones48.aac");
        const Samples block = [&] {
            Samples b = BlockSamples(frames[10], Wide16);
            b.resize(b.size() + 64, 0);
            return b;
        }();
        Samples out(4096);
        Bytes twoFrames = frames[10];
        twoFrames.insert(twoFrames.end(), frames[11].begin(), frames[11].end());
        double processStack = 0, extractStack = 0, heap = 0;
        for (auto _ : state) {
            processStack = PeakStack([&] { host.processFrame(frame, audio); });
            extractStack = PeakStack([&] {
                ExtractDecode1QEB(block.data(), static_cast<int32_t>(block.size()), out.data(), Wide16);
            });
            heap = DecoderHeap(twoFrames);
        }
        state.counters["process_stack_bytes"] = processStack;
        state.counters["extract_stack_bytes"] = extractStack;
        state.counters["decoder_heap_bytes"] = heap;
        RecordFigure("stack of one ProcessAudio call, decoding included (bytes)", processStack);
        RecordFigure("stack of one ExtractDecode1QEB call, decoding included (bytes)", extractStack);
        RecordFigure("heap of one open FAAD2 decoder, stereo 48 kHz (bytes)", heap);
    })->Iterations(1);
}
