// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/block_writer.h"

#include <cstring>

#include "stream/block_format.h"
#include "stream/block_reader.h"

std::vector<uint8_t> MakeBlock(const uint8_t* frame, size_t frameBytes)
{
    // The block is zero-filled, so the eight unexamined trailer bytes stay zero.
    std::vector<uint8_t> block(kSignatureBytes + frameBytes + kTrailerBytes, 0);
    std::memcpy(block.data(), kWideSignature, kSignatureBytes);
    if (frameBytes > 0) std::memcpy(block.data() + kSignatureBytes, frame, frameBytes);

    // The checksums cover the frame padded with a zero byte to whole words.
    std::vector<uint8_t> padded(frame, frame + frameBytes);
    // The pad completes an odd frame's last word as the reader does: a 3-byte frame is summed as 2
    // words.
    padded.push_back(0);
    uint16_t pair[2];
    ChecksumPair(padded.data(), static_cast<int32_t>((frameBytes + 1) / 2), pair);
    uint8_t* trailer = block.data() + kSignatureBytes + frameBytes;
    // Both checksums are stored little-endian in trailer bytes 0 to 3, where the reader takes
    // them.
    trailer[0] = static_cast<uint8_t>(pair[0]);
    trailer[1] = static_cast<uint8_t>(pair[0] >> 8);
    trailer[2] = static_cast<uint8_t>(pair[1]);
    trailer[3] = static_cast<uint8_t>(pair[1] >> 8);
    std::memcpy(trailer + kTrailerEndMarkerOffset, kEndMarker, sizeof kEndMarker);
    return block;
}

size_t LayStreamBytes(const uint8_t* bytes, size_t count, CarrierMode mode, int16_t* samples)
{
    if (IsNarrow(mode)) {
        // For example, byte 0x72 gives (114 - 128) * 256 = -3584, or 0xF200, and the reader's
        // high-byte flip maps that back to 0x72.
        for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((bytes[i] - 128) * 256);
        return count;
    }
    const size_t sampleCount = (count + 1) / 2;
    for (size_t i = 0; i < sampleCount; ++i) {
        const uint8_t low = bytes[2 * i];
        // For an odd count, the last sample's high byte is zero.
        const uint8_t high = 2 * i + 1 < count ? bytes[2 * i + 1] : 0;
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    return sampleCount;
}
