// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the filter and the tool play around edit points, each rule once:
//  - blocks: each block is found and read in its own signature's carrier mode, the earliest
//    signature of either form first (stream/block_walk.h), so a clip in either mode is found
//    wherever it lies, after a clip of the other mode too;
//  - runs: a valid block continues the run of the valid block before it only when it begins
//    exactly one decoded frame after it; any other block starts a new run, decoded by a
//    fresh decoder (decode/run_decoder.h: the run's start, its priming, and a refused frame
//    ending it);
//  - the end of a stream: a valid block with an empty frame ends its run, and its bytes stay
//    silent like any block's; the next valid block starts a new run (another clip spliced
//    after it is played, as other wrappers end every clip so);
//  - where no decoded frame lands, the host's own audio is played, except where it may hold
//    carrier data: the bytes of every block found (valid or refused), and the tail of a block
//    that an edit cut at its head, which stay silent (PassThrough).
// Positions count 16-bit samples from an origin the caller chooses, as in the block walk.
#include <cstdint>

#include "stream/block_format.h"
#include "stream/block_reader.h"

// A block at `position` continues the run whose last block lay at `previous` and decoded to
// `previousDecodedSamples` samples (all channels).
inline bool ContinuesRun(int64_t previous, int64_t previousDecodedSamples, int64_t position)
{
    return previousDecodedSamples > 0 && position == previous + previousDecodedSamples;
}

// The samples a found block's bytes take from its signature on: signature, frame and trailer
// as its size field gives them, at most kFilterBlockLimit carrier bytes (also when the size
// field cannot be read).
int64_t FoundBlockSamples(const BlockReading& reading, CarrierMode mode);

// A block cut at its head by an edit leaves its tail without a signature: the rest of its
// frame and its trailer, ending in the end marker. An end marker outside every found block's
// bytes silences the kTailGuardSamples before its end: the longest a block can be, so the
// whole tail, and the audio just before it, lie within.
inline constexpr int64_t kTailGuardSamples = kFilterBlockLimit / 2;

// Sample just past the first end marker, in either carrier form ("END\0" as bytes of the
// samples at any byte offset, or as four Narrow8 samples), that lies whole within samples
// [from, end) of `samples`; -1 when there is none.
int64_t NextEndMarkerEnd(const uint8_t* samples, int64_t from, int64_t end);

// Disjoint stretches [start, end) in rising order, at most kSpanCapacity of them. A stretch
// that touches or overlaps the last one joins it; one that finds the list full joins the
// last one too (a silenced stretch grows: the safe direction).
inline constexpr int32_t kSpanCapacity = 64;
struct SpanList {
    int64_t start[kSpanCapacity];
    int64_t end[kSpanCapacity];
    int32_t count;
};

inline SpanList EmptySpans() { return SpanList{{}, {}, 0}; }

// Adds [start, end); stretches must come in rising order of `start`.
void AddSpan(SpanList* spans, int64_t start, int64_t end);

// Whether [start, end) lies within one of the stretches.
bool WithinSpan(const SpanList& spans, int64_t start, int64_t end);

// The pass-through rule over `stretch`, the host's audio at positions [first, first + count)
// on which the decoded frames have already been laid over the `decoded` stretches: every
// sample of `silenced` that no decoded frame covers becomes silence; the rest stays as it is.
void SilenceUncovered(int16_t* stretch, int64_t first, int64_t count, const SpanList& silenced,
                      const SpanList& decoded);

// Samples an end marker takes in Narrow8, the longer form: a marker ending in a stretch may
// start this far before it.
inline constexpr int64_t kEndMarkerSamples = 4;

// Whether a found block whose bytes are [position, bytesEnd) (FoundBlockSamples) matters to
// the pass-through step over [first, end): its bytes reach the stretch, or an end marker in
// them could guard the stretch's tail.
inline bool BlockBytesReach(int64_t position, int64_t bytesEnd, int64_t first, int64_t end)
{
    return bytesEnd > first - kEndMarkerSamples && position < end + kTailGuardSamples;
}

// The host's audio around a stretch, as the pass-through step reads it for end markers:
// positions [first, end) at `samples`.
struct HostAudio {
    const uint8_t* samples;
    int64_t first;
    int64_t end;
};

// The tail guards for the pass-through step over positions [first, end): one for every end
// marker outside `blockBytes` (the bytes of every block found that reach the stretch,
// BlockBytesReach) whose guard reaches the stretch. `host` holds the host's audio, before
// any decoded frame is laid over it, from kEndMarkerSamples before the stretch to
// kTailGuardSamples past it, where there is audio.
SpanList TailGuards(const HostAudio& host, int64_t first, int64_t end, const SpanList& blockBytes);

// The pass-through step over `stretch`, positions [first, end), on which the decoded frames
// have been laid over the `decoded` stretches: every sample within a block's bytes or a tail
// guard that no decoded frame covers becomes silence.
void PassThrough(int16_t* stretch, int64_t first, int64_t end, const SpanList& blockBytes, const SpanList& tailGuards,
                 const SpanList& decoded);
