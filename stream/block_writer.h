// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Lays ADTS frames into carrier audio as blocks: the authoring side of the block reader,
// used by the tools and the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/carrier_mode.h"

// The stream bytes of one block: signature, frame, trailer with both checksums, eight
// zero bytes and the end marker.
std::vector<uint8_t> MakeBlock(const uint8_t* frame, size_t frameBytes);

// Writes the stream bytes into carrier samples starting at `samples`:
// Wide16 as the samples' byte image (an odd count is padded with a zero byte),
// Narrow8 one byte per sample as (b - 128) * 256. Returns the samples written.
size_t LayStreamBytes(const uint8_t* bytes, size_t count, CarrierMode mode, int16_t* samples);

// Carrier samples that `count` stream bytes occupy.
inline size_t CarrierSamplesFor(size_t count, CarrierMode mode)
{
    return IsNarrow(mode) ? count : (count + 1) / 2;
}
