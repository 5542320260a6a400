// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Decoding runs of blocks (stream/edit_rules.h): each run from a fresh FAAD2 decoder, primed
// with a silent frame of the run's configuration, so that the run's first decoded frame is
// the decoder's fade-in from zero history, never a frame decoded twice.
#include <cstdint>

#include "decode/faad_api.h"
#include "decode/frame_decoder.h"
#include "stream/edit_rules.h"

// Readies a fresh decoder for a run whose first frame is `frame` (`bytes` long): initialises
// it on a silent frame of that frame's configuration and decodes the silent frame, which a
// fresh decoder answers with no samples. Returns false when the decoder cannot be initialised.
// `*primed` tells whether the silent frame could be built; when not (a configuration it does
// not cover), the decoder is initialised on `frame` itself and its first decode gives nothing.
bool StartRun(NeAACDecHandle decoder, const uint8_t* frame, int32_t bytes, bool* primed);

// One valid block's frame and the sample (from the plan's origin) where its decoded frame goes.
struct PlannedFrame {
    int64_t position;
    const uint8_t* frame;
    int32_t bytes;
    int64_t clipEnd;  // the decoded frame is laid up to here at most (CarrierPaddingEnd)
};

// The valid blocks of a window in order. Decoded frames are written into `origin`, which
// holds `originSamples` 16-bit samples; a frame is cut at its end.
struct FramePlan {
    PlannedFrame frames[kPositionListCapacity];
    int32_t count;
    int16_t* origin;
    int64_t originSamples;
};

// Decodes the planned frames run by run, a new run at every block that does not continue the
// one before it (ContinuesRun, SameStreamConfiguration) or that follows a frame the decoder refused, and lays each
// decoded frame at its position; later frames win where they overlap. Stops after the last
// frame whose position lies below `needEnd`. Adds the stretches the decoded frames cover to
// `decoded`. Returns the number of decoded frames.
int32_t DecodeRuns(const FramePlan& plan, int64_t needEnd, SpanList* decoded);
