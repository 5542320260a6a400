// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/block_reader.h"

#include <cstring>

#include "stream/block_format.h"

namespace {

// High byte of a little-endian sample with its top bit inverted: (s + 32768) >> 8.
inline uint8_t NarrowByte(const uint8_t* sample) { return static_cast<uint8_t>(sample[1] ^ 0x80); }

// Copies `count` stream bytes starting at stream offset `first` of the block.
void ReadStreamBytes(const uint8_t* block, bool narrow, int32_t first, int32_t count, uint8_t* dst)
{
    // Narrow8 carries one stream byte per 16-bit sample, so stream offset `first` starts at
    // carrier byte 2 * first; Wide16 is copied byte for byte.
    if (narrow)
        NarrowSamples(count, block + 2 * first, dst);
    else
        std::memcpy(dst, block + first, static_cast<size_t>(count));
}

}  // namespace

void NarrowSamples(int32_t count, const void* samples, uint8_t* bytes)
{
    const uint8_t* src = static_cast<const uint8_t*>(samples);
    // For example, the sample bytes 00 F2 give 0xF2 ^ 0x80 = 0x72, which is the first byte of the
    // Wide16 signature.
    for (int32_t i = 0; i < count; ++i) bytes[i] = NarrowByte(src + 2 * i);
}

void ChecksumPair(const uint8_t* words, int32_t wordCount, uint16_t pair[2])
{
    uint32_t sum = 0;
    uint32_t xorValue = 0;
    for (int32_t i = 0; i < wordCount; ++i) {
        // The words are little-endian. The 32-bit sum is cut to its low 16 bits below, so it
        // counts modulo 65536.
        const uint32_t w = static_cast<uint32_t>(words[2 * i]) | (static_cast<uint32_t>(words[2 * i + 1]) << 8);
        sum += w;
        xorValue ^= w;
    }
    pair[0] = static_cast<uint16_t>(sum);
    pair[1] = static_cast<uint16_t>(xorValue);
}

BlockReading ReadBlockChecked(int32_t limit, CarrierMode mode, const uint8_t* block, uint8_t* out,
                              int32_t blockExtent, int32_t outCapacity)
{
    // This refusal comes before anything is read, so frameBytes is -1.
    if (limit < kMinBlockLimit) return {-1, RefusedSize};
    if (block == nullptr) return {-1, RefusedCutOff};
    const bool narrow = IsNarrow(mode);
    const int32_t carrierBytesPerStreamByte = CarrierBytesPerStreamByte(mode);

    // The size field is read before the size check; it must be readable itself.
    if (blockExtent < (kSizeFieldOffset + kAdtsLengthFieldBytes) * carrierBytesPerStreamByte)
        return {-1, RefusedCutOff};
    uint8_t sizeField[kAdtsLengthFieldBytes];
    ReadStreamBytes(block, narrow, kSizeFieldOffset, kAdtsLengthFieldBytes, sizeField);
    const int32_t frameBytes = AdtsFrameLength(sizeField);

    // The limit counts the frame and the trailer, not the signature.
    if ((frameBytes + kTrailerBytes) * carrierBytesPerStreamByte > limit) return {frameBytes, RefusedSize};
    // The whole block, signature included, must lie within the extent. A 100-byte frame needs 124
    // carrier bytes in Wide16 and 248 in Narrow8.
    if ((kBlockOverheadBytes + frameBytes) * carrierBytesPerStreamByte > blockExtent)
        return {frameBytes, RefusedCutOff};
    if (frameBytes > outCapacity) return {frameBytes, RefusedNoRoom};

    uint8_t trailer[kTrailerBytes];
    // The trailer starts right after the frame. The frame's length comes from its own size field.
    ReadStreamBytes(block, narrow, kSignatureBytes + frameBytes, kTrailerBytes, trailer);
    // The end marker fills trailer bytes 12 to 15. The 8 bytes before it are never compared.
    if (std::memcmp(trailer + kTrailerEndMarkerOffset, kEndMarker, sizeof kEndMarker) != 0)
        return {frameBytes, RefusedEndMarker};

    // Frame plus one zero byte, so that an odd frame ends in a whole word.
    uint8_t frame[kMaxFrameBytes + 1];
    // frameBytes comes from a 13-bit field, so it is at most 8191 and always fits in `frame` with
    // the pad byte.
    ReadStreamBytes(block, narrow, kSignatureBytes, frameBytes, frame);
    // With 5 frame bytes, three words are summed, and the last one is byte 4 plus this zero.
    frame[frameBytes] = 0;

    uint16_t checksums[2];
    // An empty frame gives zero words, so both expected checksums must be 0.
    ChecksumPair(frame, (frameBytes + 1) / 2, checksums);
    const uint16_t expectedSum = static_cast<uint16_t>(trailer[0] | (trailer[1] << 8));
    const uint16_t expectedXor = static_cast<uint16_t>(trailer[2] | (trailer[3] << 8));
    if (checksums[0] != expectedSum || checksums[1] != expectedXor) return {frameBytes, RefusedChecksum};

    // `out` is written only after every check has passed. An accepted empty frame leaves it
    // untouched.
    if (frameBytes > 0) std::memcpy(out, frame, static_cast<size_t>(frameBytes));
    return {frameBytes, BlockAccepted};
}

const char* RefusalName(BlockRefusal refusal)
{
    switch (refusal) {
    case BlockAccepted: return "valid";
    case RefusedSize: return "size";
    case RefusedCutOff: return "cut off";
    case RefusedNoRoom: return "no room";
    case RefusedEndMarker: return "end marker";
    case RefusedChecksum: return "checksum";
    }
    // Reached only for values outside the enum.
    return "unknown";
}
