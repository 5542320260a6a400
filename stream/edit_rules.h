// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the filter and the tool play around edit points, each rule once:
//  - blocks: each block is found and read in its own signature's carrier mode, the earliest
//    signature of either form first (stream/block_walk.h), so a clip in either mode is found
//    wherever it lies, after a clip of the other mode too;
//  - runs: a valid block continues the run of the valid block before it only when it begins
//    exactly one decoded frame after it; any other block starts a new run, decoded by a
//    fresh decoder (decode/run_decoder.h: the run's start, its priming, and what ends it: a
//    refused frame, a change of the stream's configuration);
//  - the end of a stream: a valid block with an empty frame ends its run, and its bytes stay
//    silent like any block's; the next valid block starts a new run (another clip spliced
//    after it is played, as other wrappers end every clip so);
//  - a decoded frame is laid as far as its clip reaches (CarrierPaddingEnd);
//  - where no decoded frame lands, the host's own audio is played, except where it holds
//    carrier data as far as the evidence shows: the bytes of every block found (valid or
//    refused, EvidentBlockSamples), the tail of a block that an edit cut at its head
//    (TailGuards, CutTailStart), and the remnants of blocks cut at a discontinuity
//    (FindCarrierRemnants), which stay silent (PassThrough).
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

// How far the found block's bytes evidently reach, in samples from its signature (at most
// FoundBlockSamples). A block whose end marker lies where its size field says is taken whole.
// Otherwise the block was cut at its end, or its size field was read from the next clip, and
// the silence stops where the carrier's evidence does: in Narrow8 at the first sample whose
// low byte is not zero; in Wide16 after the signature when no ADTS sync word follows it, and
// before the size field when that declares less than an ADTS header. `block` holds
// `availableSamples` samples from the signature on.
int64_t EvidentBlockSamples(const BlockReading& reading, CarrierMode mode, const uint8_t* block, int64_t availableSamples);

// Where the clip of a block at `position` whose bytes end at `bytesEnd` evidently ends: at the
// first sample frame (stereo, counted from `position`) of `samples` (positions [0, count))
// from `bytesEnd` on that is not digital silence, since a carrier's padding is silence up to
// its next block and anything else is another clip; `searchEnd` when there is none before
// it. A decoded frame is laid no further.
int64_t CarrierPaddingEnd(const int16_t* samples, int64_t count, int64_t position, int64_t bytesEnd, int64_t searchEnd);

// The most samples one frame decodes to: eight channels of 2048 (SBR). The padding after a
// block is searched this far from its position (CarrierPaddingEnd's searchEnd).
inline constexpr int64_t kLongestDecodedFrameSamples = 8 * 2048;

// Whether the ADTS frames `a` and `b` (at least kAdtsMinHeaderBytes each) share profile, sample
// rate and channel layout: a run ends where they change, since the decoder keeps them from its
// first frame.
bool SameStreamConfiguration(const uint8_t* a, const uint8_t* b);

// A block cut at its head by an edit leaves its tail without a signature: the rest of its
// frame and its trailer, ending in the end marker. Where nothing shows the tail's start, the
// kTailGuardSamples before the marker's end are silenced: the longest a block can be, so
// the whole tail, and the audio just before it, lie within.
inline constexpr int64_t kTailGuardSamples = kFilterBlockLimit / 2;

// Sample just past the first end marker, in either carrier form ("END\0" as bytes of the
// samples at any byte offset, or as four Narrow8 samples), that lies whole within samples
// [from, end) of `samples`; -1 when there is none.
int64_t NextEndMarkerEnd(const uint8_t* samples, int64_t from, int64_t end);

// An end marker found by FindEndMarker.
struct EndMarkerHit {
    int64_t end;        // sample just past it
    int64_t startByte;  // its first carrier byte, from samples[0]
    CarrierMode mode;   // the form it was found in
};

// As NextEndMarkerEnd, telling also where and in which form the marker lies; false when none.
bool FindEndMarker(const uint8_t* samples, int64_t from, int64_t end, EndMarkerHit* hit);

// The first sample of the tail that an edit left of a block cut at its head, whose end marker
// is `marker`, within samples [lowest, marker.end) of `samples`. The frame before the trailer
// is searched for whole: an ADTS frame whose length reaches the trailer and whose words give
// its two checksums starts the tail (with whatever of the signature precedes it). Failing
// that, in Narrow8 the tail reaches back as far as the samples keep a zero low byte; in Wide16
// it reaches back to `earliestStart` (where the caller knows the block cannot have begun
// before), at most kTailGuardSamples.
int64_t CutTailStart(const uint8_t* samples, int64_t lowest, const EndMarkerHit& marker, int64_t earliestStart);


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

// The tail guards for the pass-through step over positions [first, end): for every end
// marker outside `blockBytes` (the bytes of every block found that reach the stretch,
// BlockBytesReach) whose guard reaches the stretch, the cut tail it ends (CutTailStart).
// `host` holds the host's audio, before any decoded frame is laid over it, from
// kEndMarkerSamples before the stretch to kTailGuardSamples past it, where there is audio.
// `validPositions` (`validCount` of them, rising) are the valid blocks found there: the
// grid of the two after a tail tells where its block's slot began.
SpanList TailGuards(const HostAudio& host, int64_t first, int64_t end, const SpanList& blockBytes,
                    const int64_t* validPositions, int32_t validCount);

// The pass-through step over `stretch`, positions [first, end), on which the decoded frames
// have been laid over the `decoded` stretches: every sample within a block's bytes, a tail
// guard or a remnant that no decoded frame covers becomes silence.
void PassThrough(int16_t* stretch, int64_t first, int64_t end, const SpanList& blockBytes, const SpanList& tailGuards,
                 const SpanList& remnants, const SpanList& decoded);

// Remnants of blocks that an edit cut off at a discontinuity, and that would otherwise play
// as sound: a signature's first bytes before the place where the carrier stops (after
// silence or an end marker, broken off before its eighth byte), and the last one to three
// bytes of an end marker at a clip's start (followed by silence). Adds each one reaching
// into positions [first, end) of `samples`, which holds positions [0, held), to `remnants`:
// one may start up to kRemnantLookbackSamples before `first`, and is read with the sample
// before it.
inline constexpr int64_t kRemnantLookbackSamples = kSignatureBytes - 1;  // a Narrow8 signature's first 7 bytes
void FindCarrierRemnants(const int16_t* samples, int64_t held, int64_t first, int64_t end, SpanList* remnants);
