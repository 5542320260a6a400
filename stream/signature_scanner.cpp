// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/signature_scanner.h"

#include <cstring>

#include "stream/block_format.h"
#include "stream/cpu_features.h"

// The vector kernels are x86 only, each chosen only when the processor has its instructions.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#include <immintrin.h>
#define BRELK_SCAN_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#define BRELK_SCAN_AVX2 1
#endif

namespace {

// Each pattern's first sample as a little-endian word: a match starts with it.
constexpr uint16_t kWideLead = static_cast<uint16_t>(kWideSignature[0] | (kWideSignature[1] << 8));
constexpr uint16_t kNarrowLead = static_cast<uint16_t>(kNarrowSignature[0] | (kNarrowSignature[1] << 8));
// And its second.
constexpr uint16_t kWideSecond = static_cast<uint16_t>(kWideSignature[2] | (kWideSignature[3] << 8));
constexpr uint16_t kNarrowSecond = static_cast<uint16_t>(kNarrowSignature[2] | (kNarrowSignature[3] << 8));

// The bits both leads share, and their value there: a word without them is no lead, so one
// mask and one compare rule out both patterns at once.
constexpr uint16_t kLeadsSharedBits = static_cast<uint16_t>(~(kWideLead ^ kNarrowLead));
constexpr uint16_t kLeadsSharedValue = static_cast<uint16_t>(kWideLead & kLeadsSharedBits);
static_assert((kNarrowLead & kLeadsSharedBits) == kLeadsSharedValue);

// What one pass over the candidates found: the lowest match of either form (which ends
// the pass); -1 for the form not matched there.
struct ScanResult {
    int32_t wide;
    int32_t narrow;
};

inline uint16_t WordAt(const uint8_t* start, int32_t position)
{
    uint16_t word;
    std::memcpy(&word, start + 2 * position, sizeof word);
    return word;
}

// Looks at candidate `position`, whose first word is a pattern's lead; true when it holds
// a signature of either form, which ends the pass.
inline bool Visit(const uint8_t* start, int32_t position, ScanResult& result)
{
    const uint16_t word = WordAt(start, position);
    const uint8_t* at = start + 2 * position;
    if (word == kWideLead && std::memcmp(at, kWideSignature, sizeof kWideSignature) == 0) {
        result.wide = position;
        return true;
    }
    if (word == kNarrowLead && std::memcmp(at, kNarrowSignature, sizeof kNarrowSignature) == 0) {
        result.narrow = position;
        return true;
    }
    return false;
}

// Lowest sample position i < candidates at which `pattern` stands, or -1: memchr finds
// the pattern's anchor byte, of which only hits at the anchor's parity are candidates.
int32_t SearchAnchored(const uint8_t* start, int32_t candidates, const uint8_t* pattern, int32_t patternBytes,
                       int32_t anchor)
{
    const uint8_t anchorByte = pattern[anchor];
    const uint8_t* cursor = start + anchor;
    const uint8_t* lastAnchor = start + 2 * (candidates - 1) + anchor;  // inclusive
    while (cursor <= lastAnchor) {
        const void* hit = std::memchr(cursor, anchorByte, static_cast<size_t>(lastAnchor - cursor + 1));
        if (hit == nullptr) return -1;
        const uint8_t* found = static_cast<const uint8_t*>(hit);
        const int32_t byteOffset = static_cast<int32_t>(found - start) - anchor;
        if ((byteOffset & 1) == 0 && std::memcmp(start + byteOffset, pattern, static_cast<size_t>(patternBytes)) == 0)
            return byteOffset / 2;
        cursor = found + 1;
    }
    return -1;
}

// Without vector compares: one memchr-anchored pass per pattern.
ScanResult ScanPortable(const uint8_t* start, int32_t candidates)
{
    ScanResult result{-1, -1};
    result.wide = SearchAnchored(start, candidates, kWideSignature, sizeof kWideSignature, 0);
    // Only a Narrow8 match before the Wide16 one counts. Its first high byte, 0xF2, is at
    // pattern byte 1.
    const int32_t narrowCandidates = result.wide >= 0 ? result.wide : candidates;
    result.narrow = SearchAnchored(start, narrowCandidates, kNarrowSignature, sizeof kNarrowSignature, 1);
    if (result.narrow >= 0) result.wide = -1;
    return result;
}

#if defined(BRELK_SCAN_SSE2)
// Candidates [position, candidates) one by one; the tail of the vector kernels.
ScanResult ScanWords(const uint8_t* start, int32_t position, int32_t candidates, ScanResult result)
{
    for (; position < candidates; ++position) {
        const uint16_t word = WordAt(start, position);
        if ((word == kWideLead || word == kNarrowLead) && Visit(start, position, result)) break;
    }
    return result;
}

// The vector kernels compare every candidate's first word with the leads, 16 or 32
// bytes at a time, and look closer only where a lead stands. Their loads end at the
// last candidate's first word, inside the readable stretch.

// Visits the candidates marked in `bits` (the low bit of each word's two mask bits,
// bit 2k for candidate base + k), lowest first.
inline bool VisitMarked(const uint8_t* start, int32_t base, uint64_t bits, ScanResult& result)
{
    while (bits != 0) {
        const int32_t position = base + __builtin_ctzll(bits) / 2;
        bits &= bits - 1;
        if (Visit(start, position, result)) return true;
    }
    return false;
}

// The SSE2 kernel first tests each chunk's words for the bits both leads share (one mask and
// one compare per vector, where an exact test needs two compares: the vector unit is what
// limits this loop). A chunk that passes is compared exactly, lead and second word in vector
// registers (a load one word further on), so that only candidates starting with a pattern's
// first two words are visited one by one: a lead alone stands in 8-bit audio and Narrow8
// carriers wherever a byte is 0x72, and visiting each costs more than the compares.
// The second word of the last candidate lies before sample count - 23.
__attribute__((target("sse2"))) ScanResult ScanSse2(const uint8_t* start, int32_t candidates)
{
    ScanResult result{-1, -1};
    const __m128i wideLead = _mm_set1_epi16(static_cast<short>(kWideLead));
    const __m128i narrowLead = _mm_set1_epi16(static_cast<short>(kNarrowLead));
    const __m128i wideSecond = _mm_set1_epi16(static_cast<short>(kWideSecond));
    const __m128i narrowSecond = _mm_set1_epi16(static_cast<short>(kNarrowSecond));
    const __m128i sharedBits = _mm_set1_epi16(static_cast<short>(kLeadsSharedBits));
    const __m128i sharedValue = _mm_set1_epi16(static_cast<short>(kLeadsSharedValue));
    const auto leads = [&](const uint8_t* at) __attribute__((target("sse2"))) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_cmpeq_epi16(_mm_and_si128(v, sharedBits), sharedValue);
    };
    // The lanes of `at` whose first two words begin a pattern.
    const auto pairs = [&](const uint8_t* at) __attribute__((target("sse2"))) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        const __m128i narrow = _mm_and_si128(_mm_cmpeq_epi16(v, narrowLead), _mm_cmpeq_epi16(next, narrowSecond));
        const __m128i wide = _mm_and_si128(_mm_cmpeq_epi16(v, wideLead), _mm_cmpeq_epi16(next, wideSecond));
        return _mm_or_si128(wide, narrow);
    };
    const auto mask = [](__m128i lanes) __attribute__((target("sse2"))) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lanes)));
    };
    int32_t position = 0;
    for (; position + 32 <= candidates; position += 32) {
        const uint8_t* at = start + 2 * position;
        const __m128i h0 = leads(at), h1 = leads(at + 16), h2 = leads(at + 32), h3 = leads(at + 48);
        const __m128i any = _mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3));
        if (_mm_movemask_epi8(any) == 0) continue;
        const uint64_t bits = (mask(pairs(at)) | mask(pairs(at + 16)) << 16 | mask(pairs(at + 32)) << 32 |
                               mask(pairs(at + 48)) << 48) &
                              0x5555555555555555ull;
        if (VisitMarked(start, position, bits, result)) return result;
    }
    return ScanWords(start, position, candidates, result);
}
#endif

#if defined(BRELK_SCAN_AVX2)
__attribute__((target("avx2"))) ScanResult ScanAvx2(const uint8_t* start, int32_t candidates)
{
    ScanResult result{-1, -1};
    const __m256i wideLead = _mm256_set1_epi16(static_cast<short>(kWideLead));
    const __m256i narrowLead = _mm256_set1_epi16(static_cast<short>(kNarrowLead));
    const auto leads = [&](const uint8_t* at) __attribute__((target("avx2"))) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        // One load per vector: without this the compiler folds the load into both compares.
        __asm__("" : "+x"(v));
        const __m256i narrow = _mm256_cmpeq_epi16(v, narrowLead);
        return _mm256_or_si256(_mm256_cmpeq_epi16(v, wideLead), narrow);
    };
    int32_t position = 0;
    for (; position + 64 <= candidates; position += 64) {
        const uint8_t* at = start + 2 * position;
        const __m256i h0 = leads(at), h1 = leads(at + 32), h2 = leads(at + 64), h3 = leads(at + 96);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
        if (_mm256_movemask_epi8(any) == 0) continue;
        const uint64_t first = (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h0))) |
                                static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h1))) << 32) &
                               0x5555555555555555ull;
        const uint64_t second = (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h2))) |
                                 static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h3))) << 32) &
                                0x5555555555555555ull;
        if (VisitMarked(start, position, first, result) || VisitMarked(start, position + 32, second, result)) {
            _mm256_zeroupper();
            return result;
        }
    }
    // Every exit clears the upper halves: the compiler leaves them dirty across the tail
    // call, and SSE code after a dirty exit (the SSE2 kernel, FAAD2) pays a transition on
    // every instruction.
    _mm256_zeroupper();
    return ScanWords(start, position, candidates, result);
}

#endif

ScanResult Scan(ScanKernel kernel, const uint8_t* start, int32_t candidates)
{
    static_cast<void>(kernel);  // a build without vector kernels has one way only
#if defined(BRELK_SCAN_AVX2)
    if (kernel >= ScanKernelAvx2 && ProcessorFeatures().avx2)
        return ScanAvx2(start, candidates);
#endif
#if defined(BRELK_SCAN_SSE2)
    if (kernel >= ScanKernelSse2 && ProcessorFeatures().sse2)
        return ScanSse2(start, candidates);
#endif
    return ScanPortable(start, candidates);
}

}  // namespace

int32_t FindSignatureUsing(ScanKernel kernel, CarrierMode* mode, const uint8_t* start, int32_t count)
{
    if (count <= kScannerTailSamples) return -1;
    const ScanResult found = Scan(kernel, start, count - kScannerTailSamples);
    if (found.wide >= 0) *mode = Wide16;
    if (found.narrow >= 0) *mode = Narrow8;
    return found.wide >= 0 ? found.wide : found.narrow;
}

int32_t FindSignature(CarrierMode* mode, const uint8_t* start, int32_t count)
{
    return FindSignatureUsing(ScanKernelBest, mode, start, count);
}
