// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The filter's process function and the sizes it works in.
//
// Words, as used here and in plugin/, stream/ and decode/:
//  - host frame: one video frame of the edit, and the audio the host hands over with it
//    (ProcessInfo's currentFrame, frameCount);
//  - AAC frame: one ADTS frame of the stream, carried in one block; it decodes to 1024
//    sample frames (2048 with SBR);
//  - sample frame: one instant of the audio, all channels: 4 bytes of 16-bit stereo here
//    (ProcessInfo's audioSampleCount counts these, despite its name);
//  - sample: one 16-bit value of one channel, so two per sample frame. Positions in the
//    block walk and the decoded plan count samples.
#include <cstdint>

#include "plugin/host_records.h"
#include "stream/block_format.h"
#include "stream/edit_rules.h"

// Working storage of one call, in bytes.
inline constexpr int32_t kWorkBufferBytes = 96000;
inline constexpr int32_t kFrameBufferBytes = 96000;
inline constexpr int32_t kBytesPerSampleFrame = 4;  // 16-bit stereo
inline constexpr int32_t kWorkBufferSampleFrames = kWorkBufferBytes / kBytesPerSampleFrame;
// Audio gathered ahead of the current frame: the first block of the window decodes
// from a cold decoder, so two decoded frames (even of an implicit-SBR stream) must
// precede the current frame for its audio to be the stream's.
inline constexpr int32_t kLookbackSampleFrames = 4096;
// Audio gathered past the current frame: a block starting in it is read whole, and the tail
// of a block cut at its head is seen up to its end marker, however short the frames are.
// The longest block is kFilterBlockLimit carrier bytes; the margin covers a signature just
// past it.
inline constexpr int32_t kLookaheadSampleFrames = kFilterBlockLimit / kBytesPerSampleFrame + 8;
// Audio gathered past the current frame when the tail of a block cut at its head reaches it:
// where nothing in the tail shows its start, the grid of the next two valid blocks gives its
// block's slot. Its end marker lies within the tail guard past the frame, the two blocks
// start within two of the longest AAC frames (2048 sample frames) after it, and the second
// is read whole (kLookaheadSampleFrames).
inline constexpr int32_t kTailGridLookaheadSampleFrames =
    static_cast<int32_t>(kTailGuardSamples / 2) + 2 * 2048 + kLookaheadSampleFrames;

// Room, in sample frames, that the filter leaves in its buffer for each host frame it asks
// the host for: the length of a whole host frame (the current one's; for the edit's last
// host frame, which its end may cut short, the longer of it and the one before it) with a
// margin for neighbours that differ by a few sample frames. A host whose frames need more
// than the buffer holds gets its audio back untouched.
inline int32_t FrameRoom(int32_t hostFrameSampleFrames)
{
    return hostFrameSampleFrames + hostFrameSampleFrames / 16 + 16;
}

// Host frames [first, end) a call reads, back to back.
struct GatherPlan {
    int32_t first;
    int32_t end;
};

// Earlier host frames of `frameLength` sample frames that give kLookbackSampleFrames of
// audio ahead of the current frame, at least one.
inline int32_t LookbackFrames(int32_t frameLength)
{
    const int32_t frames = (kLookbackSampleFrames + frameLength - 1) / frameLength;
    return frames > 1 ? frames : 1;
}

// Which host frames a call for `currentFrame` reads: the current frame and the next one
// first, then LookbackFrames earlier ones, as far as the buffer holds them at `frameRoom`
// sample frames each. The tool asks it too, to tell at which frame rates the filter primes.
GatherPlan PlanGather(int32_t currentFrame, int32_t frameCount, int32_t frameLength, int32_t frameRoom);

// Where a call that must see a cut tail's grid stops reading: the first host frame after
// the current one past which kTailGridLookaheadSampleFrames follow it, or the edit's end.
int32_t TailGridGatherEnd(int32_t currentFrame, int32_t frameCount, int32_t frameLength);

// The filter's process function, called by the host for every host frame. Returns 1 on
// every path: it never reports a failure to the host. Where it cannot decode (no blocks, a
// host frame too long for its buffer, missing host services, saving without "decode also
// while saving") it leaves the host's audio as it is, or silent where carrier bytes lie.
int32_t BRELK_CDECL ProcessAudio(FilterRecord* filter, ProcessInfo* info);

// How much work a call does after the scan. Only the current host frame's stretch reaches
// the host and decoding is causal, so the filter decodes from the AAC frame that primes the
// first one reaching the stretch (for AAC-LC above 24 kHz; other streams from the window's
// first frame) to the last frame whose block starts before the stretch ends
// (DecodeThroughCurrent). DecodeWholeWindow decodes every AAC frame found. The host receives
// the same audio either way (with noise substitution, noise of the same kind).
enum DecodeExtent : uint8_t {
    DecodeThroughCurrent = 0,
    DecodeWholeWindow = 1,
};
int32_t ProcessAudioWith(FilterRecord* filter, ProcessInfo* info, DecodeExtent extent);
