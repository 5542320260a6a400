// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <cstdint>

#include "plugin/export_convention.h"

// Size of the scratch that holds a Narrow8 input's stream bytes: only the first this
// many samples of a Narrow8 input are looked at.
inline constexpr int32_t kNarrowScratchBytes = 8000;

// Decodes the one block that begins at input[0] (no search; its signature is not
// compared) into `out`, which has room for one decoded frame.
//   count   number of input samples
//   narrow  low byte nonzero: the input carries the stream in Narrow8, else Wide16
// Returns the number of 16-bit samples written to `out`, or 0 when nothing was decoded, as
// also on a processor that cannot run the module (plugin/cpu_gate.h).
extern "C" BRELK_EXPORT int32_t BRELK_STDCALL ExtractDecode1QEB(const int16_t* input, int32_t count, int16_t* out,
                                                                uint32_t narrow);

// ExtractDecode1QEB past the processor check.
int32_t ExtractDecodeBlock(const int16_t* input, int32_t count, int16_t* out, uint32_t narrow);
