#include "stream/signature_scanner.h"

#include <cstring>

#include "stream/block_format.h"

namespace {

// Candidates stop 31 samples before the end of the stretch.
constexpr int32_t kTailSamples = 30;

// Lowest sample position i < candidates at which `pattern` stands, or -1.
// The pattern is anchored on one distinctive byte: `anchor` is its offset in the
// pattern, and memchr finds the anchor's occurrences, of which only those at the
// anchor's parity sit on a sample boundary.
int32_t SearchPattern(const uint8_t* start, int32_t candidates, const uint8_t* pattern, int32_t patternBytes,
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

}  // namespace

int32_t FindSignature(CarrierMode* mode, const uint8_t* start, int32_t count)
{
    if (count <= kTailSamples) return -1;
    const int32_t candidates = count - kTailSamples;
    if (!IsNarrow(*mode)) {
        const int32_t wide = SearchPattern(start, candidates, kWideSignature, sizeof kWideSignature, 0);
        if (wide >= 0) return wide;
    }
    // The Narrow8 signature's first high byte, 0xF2, is at pattern byte 1.
    const int32_t narrow = SearchPattern(start, candidates, kNarrowSignature, sizeof kNarrowSignature, 1);
    if (narrow >= 0) *mode = Narrow8;
    return narrow;
}
