// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/cpu_features.h"

#include <atomic>
#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace {

CpuFeatures AskProcessor()
{
    CpuFeatures features{false, false};
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.sse2 = (edx & bit_SSE2) != 0;
    const bool avxUsable = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
    // The system must save the vector registers' upper halves (XCR0 bits 1 and 2).
    unsigned xcr0 = 0;
    if (avxUsable) {
        unsigned xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    }
    if (avxUsable && (xcr0 & 6u) == 6u && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0)
        features.avx2 = (ebx & bit_AVX2) != 0;
#endif
    return features;
}

// The answer as bits (kAsked set once it is known): an atomic word, not a guarded static,
// so that asking needs nothing from the C++ runtime.
constexpr uint8_t kAsked = 1, kSse2 = 2, kAvx2 = 4;
std::atomic<uint8_t> askedBits{0};
std::atomic<const CpuFeatures*> overridden{nullptr};
CpuFeatures standIn{false, false};

}  // namespace

CpuFeatures ProcessorFeatures()
{
    if (const CpuFeatures* standing = overridden.load(std::memory_order_acquire)) return *standing;
    uint8_t bits = askedBits.load(std::memory_order_relaxed);
    if ((bits & kAsked) == 0) {
        const CpuFeatures features = AskProcessor();
        bits = static_cast<uint8_t>(kAsked | (features.sse2 ? kSse2 : 0) | (features.avx2 ? kAvx2 : 0));
        askedBits.store(bits, std::memory_order_relaxed);
    }
    return CpuFeatures{(bits & kSse2) != 0, (bits & kAvx2) != 0};
}

void OverrideProcessorFeatures(const CpuFeatures* features)
{
    if (features != nullptr) standIn = *features;
    overridden.store(features != nullptr ? &standIn : nullptr, std::memory_order_release);
}
