// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <cstdint>

#include "stream/carrier_mode.h"

// The last samples of a stretch, which are never candidates (see FindSignature); a caller
// that scans a long audio in pieces overlaps the pieces by this much.
inline constexpr int32_t kScannerTailSamples = 30;

// Finds the first block signature of either form in `count` 16-bit samples at `start`: the
// lowest position wins, whatever the form, and *mode becomes that signature's form (each
// block carries its own mode, so a Narrow8 clip may follow a Wide16 one and back).
// *mode is left as it is when nothing is found. Candidates are the sample positions
// i < count - kScannerTailSamples; no byte at or past sample count - 23 is read.
// Returns the signature's position in samples from `start`, or -1.
int32_t FindSignature(CarrierMode* mode, const uint8_t* start, int32_t count);

// The ways of searching, all with FindSignature's results. FindSignature takes the
// fastest the build and the CPU offer; a kernel that is not available falls back to
// the next one below it.
enum ScanKernel : uint8_t {
    ScanKernelPortable = 0,  // memchr on one anchor byte per pattern
    ScanKernelSse2 = 1,      // 16-byte word compares
    ScanKernelAvx2 = 2,      // 32-byte word compares
    ScanKernelBest = 255,
};
int32_t FindSignatureUsing(ScanKernel kernel, CarrierMode* mode, const uint8_t* start, int32_t count);
