#pragma once
#include <cstdint>

#include "stream/carrier_mode.h"

// The smallest size limit under which a block can be read at all.
inline constexpr int32_t kMinBlockLimit = 19;

// Validates the block at `block` and copies its ADTS frame to `out`.
//   limit        size limit in carrier bytes from the block start (two per stream byte
//                in Narrow8); the frame and trailer must fit in it
//   mode         carrier mode of the block
//   block        first carrier byte of the block (its signature is not compared)
//   out          destination for the frame, `outCapacity` bytes long
//   blockExtent  carrier bytes readable from `block`; a block that runs past it is refused
// Returns the frame size S (>= 0) with the frame copied to `out`, or -1 with `out`
// untouched when the block is not valid or does not fit in the extent or in `out`.
int32_t ReadBlock(int32_t limit, CarrierMode mode, const uint8_t* block, uint8_t* out,
                  int32_t blockExtent, int32_t outCapacity);

// Reads `wordCount` little-endian 16-bit words at `words` and writes their sum modulo
// 65536 to pair[0] and their exclusive-or to pair[1].
void ChecksumPair(const uint8_t* words, int32_t wordCount, uint16_t pair[2]);

// Recovers one stream byte from each of `count` Narrow8 samples at `samples`
// (little-endian 16-bit, any alignment): (s + 32768) >> 8.
void NarrowSamples(int32_t count, const void* samples, uint8_t* bytes);
