#pragma once
#include <cstdint>

#include "stream/carrier_mode.h"

// Finds the first block signature in `count` 16-bit samples at `start`.
// In Wide16 the whole stretch is searched for the Wide16 signature first; only when
// there is none is it searched for the Narrow8 signature, and a match switches *mode
// to Narrow8 (never back). Candidates are the sample positions i < count - 30; no byte
// at or past sample count - 23 is read.
// Returns the signature's position in samples from `start`, or -1.
int32_t FindSignature(CarrierMode* mode, const uint8_t* start, int32_t count);
