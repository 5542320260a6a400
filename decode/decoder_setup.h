// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How the module and the tool open and drive FAAD2: one set-up for every decoder.
#include <cstdint>

#include "decode/faad_api.h"

// A fresh decoder initialised on a frame yields no samples for its first decode of it and
// consumes nothing, so DecodeFrames (the one-block export's decoder) decodes the same bytes
// again. More idle decodes in a row than this mean the decoder is stuck on the frame. The
// runs of the filter and the tool are primed with a silent frame instead (StartRun).
inline constexpr int32_t kMaxIdleDecodes = 3;

// A frame FAAD2 refuses (reports an error for) ends the decoder's run: DecodeFrames stops
// there; the filter's runs (DecodeRuns) and the tool's (StreamDecoder, which keeps FAAD2's
// error number for the user) start a new run, from a fresh decoder, at the next frame,
// since a frame after a refused one would decode from an unknown state.

// Opens a decoder configured for 16-bit output with 5- and 6-channel frames folded to
// two channels; null when FAAD2 cannot open or configure one.
NeAACDecHandle OpenConfiguredDecoder();
