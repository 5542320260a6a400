// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <cstdint>

// How the stream bytes ride in the 16-bit carrier samples. One byte wide; any
// nonzero value is read as Narrow8.
enum CarrierMode : uint8_t {
    Wide16 = 0,   // the stream is the carrier's byte image
    Narrow8 = 1,  // one stream byte per sample: the high byte with its top bit inverted
};

inline constexpr bool IsNarrow(CarrierMode mode) { return mode != Wide16; }
// Carrier bytes that carry one stream byte.
inline constexpr int32_t CarrierBytesPerStreamByte(CarrierMode mode) { return IsNarrow(mode) ? 2 : 1; }
