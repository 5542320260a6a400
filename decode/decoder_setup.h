#pragma once
// How the module and the tool open and drive FAAD2: one set-up for every decoder.
#include <cstdint>

#include "decode/faad_api.h"

// A fresh decoder yields no samples for its first frame and consumes nothing, so the
// same bytes are decoded again. More idle decodes in a row than this mean the decoder is
// stuck on the frame.
inline constexpr int32_t kMaxIdleDecodes = 3;

// What a decoder does with a frame FAAD2 refuses (reports an error for).
//  - The filter decodes a few frames from a fresh decoder on every call (DecodeFrames): it
//    ends the run there, leaving the rest of the window silent, since the next call starts
//    afresh anyway and a frame after a refused one would decode from an unknown state.
//  - The tool keeps one decoder over a whole file (StreamDecoder): it skips the frame and
//    leaves its stretch silent, so that one damaged frame does not silence the rest.
enum RefusedFrame : uint8_t {
    RefusedFrameEndsRun = 0,
    RefusedFrameSkipped = 1,
};
inline constexpr RefusedFrame kFilterRefusedFrame = RefusedFrameEndsRun;
inline constexpr RefusedFrame kToolRefusedFrame = RefusedFrameSkipped;

// Opens a decoder configured for 16-bit output with 5- and 6-channel frames folded to
// two channels; null when FAAD2 cannot open or configure one.
NeAACDecHandle OpenConfiguredDecoder();
