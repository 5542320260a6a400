// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <cstdint>

#include "stream/carrier_mode.h"

// The smallest size limit under which a block can be read at all.
inline constexpr int32_t kMinBlockLimit = 19;

// Why ReadBlockChecked refused a block, in the order the checks are made.
enum BlockRefusal : uint8_t {
    BlockAccepted = 0,
    RefusedSize,       // frame and trailer exceed the size limit (or the limit is below kMinBlockLimit)
    RefusedCutOff,     // the block runs past the readable extent
    RefusedNoRoom,     // the frame is larger than the destination
    RefusedEndMarker,  // no "END\0" where the trailer ends
    RefusedChecksum,   // a checksum does not match the frame
};

inline constexpr int32_t kBlockRefusalKinds = RefusedChecksum + 1;

// The refusal's name as the tool prints it: "valid" (accepted), "size", "cut off", "no room",
// "end marker", "checksum".
const char* RefusalName(BlockRefusal refusal);

// What the reader made of one block.
struct BlockReading {
    int32_t frameBytes;    // the size field's value, whatever the verdict; -1 when it is not readable
    BlockRefusal refusal;  // BlockAccepted: the frame is copied to `out`
};

// Validates the block at `block` and copies its ADTS frame to `out`, telling why when it
// does not. Arguments as for ReadBlock; `out` is untouched unless the block is accepted.
BlockReading ReadBlockChecked(int32_t limit, CarrierMode mode, const uint8_t* block, uint8_t* out,
                              int32_t blockExtent, int32_t outCapacity);

// A block with an empty frame is valid and ends its stream: the run it closes ends there
// (stream/edit_rules.h).
inline bool EndsStream(const BlockReading& reading)
{
    return reading.refusal == BlockAccepted && reading.frameBytes == 0;
}

// Validates the block at `block` and copies its ADTS frame to `out`.
//   limit        size limit in carrier bytes from the block start (two per stream byte
//                in Narrow8); the frame and trailer must fit in it
//   mode         carrier mode of the block
//   block        first carrier byte of the block (its signature is not compared)
//   out          destination for the frame, `outCapacity` bytes long
//   blockExtent  carrier bytes readable from `block`; a block that runs past it is refused
// Returns the frame size S (>= 0) with the frame copied to `out`, or -1 with `out`
// untouched when the block is not valid or does not fit in the extent or in `out`.
inline int32_t ReadBlock(int32_t limit, CarrierMode mode, const uint8_t* block, uint8_t* out,
                         int32_t blockExtent, int32_t outCapacity)
{
    const BlockReading reading = ReadBlockChecked(limit, mode, block, out, blockExtent, outCapacity);
    return reading.refusal == BlockAccepted ? reading.frameBytes : -1;
}

// Reads `wordCount` little-endian 16-bit words at `words` and writes their sum modulo
// 65536 to pair[0] and their exclusive-or to pair[1].
void ChecksumPair(const uint8_t* words, int32_t wordCount, uint16_t pair[2]);

// Recovers one stream byte from each of `count` Narrow8 samples at `samples`
// (little-endian 16-bit, any alignment): (s + 32768) >> 8.
void NarrowSamples(int32_t count, const void* samples, uint8_t* bytes);
