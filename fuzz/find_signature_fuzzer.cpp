// SPDX-License-Identifier: GPL-2.0-or-later
// FindSignature over arbitrary stretches and counts, both modes. Only the samples below
// count - 23 are given to it, as an exact-size heap copy, so a read at or past that
// sample is caught. Properties: the result is -1 with the mode unchanged, or the lowest
// position below count - 30 where the signature of the resulting mode stands; a Narrow8
// result from a Wide16 call only when no Wide16 signature stands anywhere; the mode only
// ever goes from Wide16 to Narrow8.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "stream/block_format.h"
#include "stream/signature_scanner.h"

namespace {
constexpr int32_t kUnreadTail = 23;

int32_t LowestMatch(const std::vector<uint8_t>& stretch, int32_t candidates, const uint8_t* pattern, size_t bytes)
{
    for (int32_t i = 0; i < candidates; ++i)
        if (std::memcmp(stretch.data() + 2 * static_cast<size_t>(i), pattern, bytes) == 0) return i;
    return -1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const CarrierMode entryMode = static_cast<CarrierMode>(in.u8());
    const uint8_t flags = in.u8();
    const int32_t countRaw = in.i32();
    const int32_t samples = static_cast<int32_t>(std::min<size_t>(in.restSize(), 1 << 20) / 2);

    // The stretch claims `count` samples of which the last 23 are never there.
    int32_t count = samples + kUnreadTail;
    if (flags & kFlagRawFirst) count = std::min(countRaw, count);
    const int32_t readable = static_cast<int32_t>(std::max<int64_t>(int64_t{count} - kUnreadTail, 0));
    std::vector<uint8_t> stretch(in.rest(), in.rest() + 2 * static_cast<size_t>(readable));

    CarrierMode mode = entryMode;
    const int32_t result = FindSignature(&mode, stretch.data(), count);

    const int32_t candidates = static_cast<int32_t>(std::max<int64_t>(int64_t{count} - 30, 0));
    const int32_t wide = LowestMatch(stretch, candidates, kWideSignature, sizeof kWideSignature);
    const int32_t narrow = LowestMatch(stretch, candidates, kNarrowSignature, sizeof kNarrowSignature);
    // The lowest signature of either form wins, and its form becomes the mode.
    if (wide >= 0 && (narrow < 0 || wide < narrow)) {
        FUZZ_CHECK(result == wide);
        FUZZ_CHECK(mode == Wide16);
    } else if (narrow >= 0) {
        FUZZ_CHECK(result == narrow);
        FUZZ_CHECK(mode == Narrow8);
    } else {
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(mode == entryMode);
    }
    return 0;
}
