// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How the module and the tool open and drive FAAD2: one set-up for every decoder.
#include <cstdint>

#include "decode/faad_api.h"

// A fresh decoder yields no samples for its first frame and consumes nothing, so the
// same bytes are decoded again. More idle decodes in a row than this mean the decoder is
// stuck on the frame.
inline constexpr int32_t kMaxIdleDecodes = 3;

// A frame FAAD2 refuses (reports an error for) ends the decoder's run: DecodeFrames stops
// there; the filter's runs (DecodeRuns) and the tool's (StreamDecoder) start a new run, from
// a fresh decoder, at the next frame, since a frame after a refused one would decode from an
// unknown state.

// Opens a decoder configured for 16-bit output with 5- and 6-channel frames folded to
// two channels; null when FAAD2 cannot open or configure one.
NeAACDecHandle OpenConfiguredDecoder();
