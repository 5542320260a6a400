// SPDX-License-Identifier: GPL-2.0-or-later
// What the filter path takes from the process: heap allocations (none of its own; FAAD2
// allocates its decoder) and stack (the two 96000-byte buffers and little more).
// Its own executable, built without sanitizers: it replaces malloc and friends to see
// who calls them, and runs the filter on a thread with a small stack.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "../filter_fixture.h"
#include "plugin/extract_decode.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// While armed, the return address of every allocation call is kept (resolved later:
// dladdr itself may allocate).
constexpr int kMaxRecorded = 1 << 16;
std::atomic<bool> armed{false};
std::atomic<int> recorded{0};
void* callers[kMaxRecorded];

void Record(void* caller)
{
    if (!armed.load(std::memory_order_relaxed)) return;
    const int i = recorded.fetch_add(1, std::memory_order_relaxed);
    if (i < kMaxRecorded) callers[i] = caller;
}

}  // namespace

extern "C" {

void* malloc(size_t size)
{
    Record(__builtin_return_address(0));
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    Record(__builtin_return_address(0));
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    Record(__builtin_return_address(0));
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size)
{
    Record(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    Record(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    Record(__builtin_return_address(0));
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) { __libc_free(p); }

}  // extern "C"

namespace {

struct AllocationReport {
    int total = 0;
    int fromDecoder = 0;
    std::vector<std::string> others;
};

// Runs `work` armed and sorts the allocations by the module that called the allocator.
template <typename Work>
AllocationReport Allocations(Work work)
{
    recorded = 0;
    armed = true;
    work();
    armed = false;
    AllocationReport report;
    report.total = std::min(recorded.load(), kMaxRecorded);
    for (int i = 0; i < report.total; ++i) {
        Dl_info where{};
        const char* module = dladdr(callers[i], &where) != 0 && where.dli_fname != nullptr ? where.dli_fname : "?";
        if (std::strstr(module, BRELK_FAAD_MODULE) != nullptr)
            ++report.fromDecoder;
        else
            report.others.push_back(std::string(module) + " " + (where.dli_sname ? where.dli_sname : "?"));
    }
    return report;
}

}  // namespace

TEST(FilterResources, TheHookSeesAllocations)
{
    const AllocationReport r = Allocations([] {
        void* p = std::malloc(100);
        asm volatile("" : : "r"(p) : "memory");
        std::free(p);
    });
    EXPECT_EQ(r.total, 1);
    EXPECT_EQ(r.fromDecoder, 0);
}

TEST(FilterResources, OnlyTheDecoderAllocatesDuringProcessAudio)
{
    const WrappedEdit edit = WrapFixture("tones48.aac", Wide16);
    HostEmulator host(edit.carrier, 48000, {30000, 1001});
    std::vector<Samples> audio;
    for (int32_t f = 0; f < host.frameCount(); ++f) audio.push_back(FrameAudio(host, edit.carrier, f));
    host.processFrame(5, audio[5]);  // anything lazily set up, set up before measuring

    const AllocationReport r = Allocations([&] {
        for (int32_t f = 0; f < host.frameCount(); f += 7) host.processFrame(f, audio[static_cast<size_t>(f)]);
    });
    std::printf("ProcessAudio on %d frames: %d allocations, %d by FAAD2\n", (host.frameCount() + 6) / 7, r.total,
                r.fromDecoder);
    EXPECT_GT(r.fromDecoder, 0) << "the decoder allocates its state; the hook must see it";
    EXPECT_TRUE(r.others.empty()) << r.others.size() << " allocations elsewhere, first from " << r.others.front();
}

TEST(FilterResources, OnlyTheDecoderAllocatesInTheOneBlockExport)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    const Samples wide = BlockSamples(frames[10], Wide16);
    const Samples narrow = BlockSamples(frames[11], Narrow8);
    Samples out(2048);
    const AllocationReport r = Allocations([&] {
        ExtractDecode1QEB(wide.data(), static_cast<int32_t>(wide.size()), out.data(), 0);
        ExtractDecode1QEB(narrow.data(), static_cast<int32_t>(narrow.size()), out.data(), 1);
    });
    EXPECT_GT(r.fromDecoder, 0);
    EXPECT_TRUE(r.others.empty()) << r.others.size() << " allocations elsewhere, first from " << r.others.front();
}

namespace {

struct StackRun {
    HostEmulator* host;
    std::vector<Samples>* audio;
};

void* RunFrames(void* arg)
{
    auto* run = static_cast<StackRun*>(arg);
    for (int32_t f = 0; f < run->host->frameCount(); f += 5) run->host->processFrame(f, (*run->audio)[static_cast<size_t>(f)]);
    return nullptr;
}

// A thread stack of 256 KiB that the test owns: a guard page below it (an overflow
// faults), the rest filled with a pattern, so that the deepest use can be read off after
// the thread has run. glibc keeps the thread's own descriptor at the top of such a stack.
class PatternedStack {
public:
    static constexpr size_t kBytes = 256 * 1024;
    PatternedStack()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, kBytes + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<uint8_t*>(m);
        if (mprotect(base_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
        std::memset(base_ + page_, 0xA5, kBytes);
    }
    ~PatternedStack() { munmap(base_, kBytes + page_); }

    // Runs `body(arg)` on a thread using this stack; returns the bytes it touched.
    size_t Run(void* (*body)(void*), void* arg)
    {
        uint8_t* stack = base_ + page_;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stack, kBytes);
        pthread_t thread;
        if (pthread_create(&thread, &attributes, body, arg) != 0) throw std::runtime_error("pthread_create");
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
        size_t untouched = 0;
        while (untouched < kBytes && stack[untouched] == 0xA5) ++untouched;
        return kBytes - untouched;
    }

private:
    size_t page_;
    uint8_t* base_;
};

void* Idle(void*) { return nullptr; }

}  // namespace

TEST(FilterResources, RunsOnA256KiBStack)
{
    const WrappedEdit edit = WrapFixture("tones48.aac", Narrow8);
    HostEmulator host(edit.carrier, 48000, {60, 1});
    std::vector<Samples> audio;
    for (int32_t f = 0; f < host.frameCount(); ++f) audio.push_back(FrameAudio(host, edit.carrier, f));
    std::vector<Samples> expected = audio;
    for (int32_t f = 0; f < host.frameCount(); f += 5) host.processFrame(f, expected[static_cast<size_t>(f)]);

    const size_t idle = PatternedStack().Run(Idle, nullptr);
    StackRun run{&host, &audio};
    const size_t used = PatternedStack().Run(RunFrames, &run);
    std::printf("stack: %zu bytes touched by the filter thread, %zu by an idle thread (its descriptor)\n", used,
                idle);
    EXPECT_EQ(audio, expected) << "the filter on the small stack did the same work";
    // The two 96000-byte buffers, FAAD2's decode and a few kilobytes more.
    EXPECT_LT(used - idle, 192000u + 56u * 1024u);
}
