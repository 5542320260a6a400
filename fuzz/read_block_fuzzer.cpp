// SPDX-License-Identifier: GPL-2.0-or-later
// ReadBlock over arbitrary carrier bytes, both modes, arbitrary limits, extents and
// destination sizes. The carrier is an exact-size heap copy, so any read past the
// extent is caught. Properties: the result is -1 with the destination untouched, or a
// frame size S whose block lies inside the extent and the limit, whose frame fits the
// destination and whose copied frame has the checksums stored in the trailer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "stream/block_format.h"
#include "stream/block_reader.h"

namespace {
constexpr uint8_t kUntouched = 0xA5;

uint8_t StreamByte(const std::vector<uint8_t>& carrier, bool narrow, int32_t offset)
{
    return narrow ? static_cast<uint8_t>(carrier[2 * static_cast<size_t>(offset) + 1] ^ 0x80)
                  : carrier[static_cast<size_t>(offset)];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const CarrierMode mode = static_cast<CarrierMode>(in.u8());
    const uint8_t flags = in.u8();
    const int32_t limit = in.i32();
    const int32_t extentRaw = in.i32();
    const int32_t capacityRaw = in.i32();
    const size_t available = std::min<size_t>(in.restSize(), 1 << 20);

    // The extent may claim less than is there (or be negative), never more.
    int32_t extent = static_cast<int32_t>(available);
    if (flags & kFlagRawFirst) extent = std::min(extentRaw, extent);
    const size_t readable = extent > 0 ? static_cast<size_t>(extent) : 0;
    std::vector<uint8_t> carrier(in.rest(), in.rest() + readable);

    const int32_t capacity = (flags & kFlagRawSecond) ? capacityRaw : kMaxFrameBytes;
    const size_t outBytes = static_cast<size_t>(std::clamp(capacity, 0, kMaxFrameBytes));
    std::vector<uint8_t> out(outBytes, kUntouched);

    const int32_t result = ReadBlock(limit, mode, carrier.data(), out.data(), extent, capacity);
    FUZZ_CHECK(result >= -1);
    if (result == -1) {
        FUZZ_CHECK(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kUntouched; }));
        return 0;
    }

    const bool narrow = IsNarrow(mode);
    const int64_t perByte = narrow ? 2 : 1;
    const int32_t s = result;
    FUZZ_CHECK(limit >= kMinBlockLimit);
    FUZZ_CHECK((s + kTrailerBytes) * perByte <= limit);
    FUZZ_CHECK((kBlockOverheadBytes + s) * perByte <= extent);
    FUZZ_CHECK(s <= capacity);
    // S is the block's own size field, decoded here independently of the reader as an oracle.
    const int32_t field = ((StreamByte(carrier, narrow, 11) & 0x03) << 11) | (StreamByte(carrier, narrow, 12) << 3) |
                          (StreamByte(carrier, narrow, 13) >> 5);
    FUZZ_CHECK(field == s);
    // The copied frame is the block's frame, and its checksums are the trailer's.
    for (int32_t i = 0; i < s; ++i) FUZZ_CHECK(out[static_cast<size_t>(i)] == StreamByte(carrier, narrow, 8 + i));
    std::vector<uint8_t> padded(out.begin(), out.begin() + s);
    padded.push_back(0);
    uint32_t sum = 0, xorValue = 0;
    for (int32_t i = 0; i + 1 < static_cast<int32_t>(padded.size()); i += 2) {
        const uint32_t w = padded[static_cast<size_t>(i)] | (padded[static_cast<size_t>(i) + 1] << 8);
        sum += w;
        xorValue ^= w;
    }
    uint8_t trailer[kTrailerBytes];
    for (int32_t i = 0; i < kTrailerBytes; ++i) trailer[i] = StreamByte(carrier, narrow, 8 + s + i);
    FUZZ_CHECK((sum & 0xFFFF) == static_cast<uint32_t>(trailer[0] | (trailer[1] << 8)));
    FUZZ_CHECK(xorValue == static_cast<uint32_t>(trailer[2] | (trailer[3] << 8)));
    FUZZ_CHECK(std::memcmp(trailer + kTrailerEndMarkerOffset, kEndMarker, sizeof kEndMarker) == 0);
    // Nothing past the frame was written.
    for (size_t i = static_cast<size_t>(s); i < out.size(); ++i) FUZZ_CHECK(out[i] == kUntouched);
    return 0;
}
