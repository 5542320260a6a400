// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <cstdint>

#include "plugin/host_records.h"
#include "stream/block_format.h"

// Working storage of one call.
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

// Room, in sample frames, that the filter leaves in its buffer for each frame it asks the
// host for: the length of a whole frame (the current frame's; for the edit's last frame,
// which its end may cut short, the longer of it and the frame before it) with a margin
// for neighbours that differ by a few samples. A host whose frames need more than the
// buffer holds gets its audio back untouched.
inline int32_t FrameRoom(int32_t audioSampleCount)
{
    return audioSampleCount + audioSampleCount / 16 + 16;
}

// The filter's process function, called by the host for every frame.
int32_t BRELK_CDECL ProcessAudio(FilterRecord* filter, ProcessInfo* info);

// How much work a call does after the scan. Only the current frame's stretch reaches
// the host and decoding is causal, so the filter stops decoding after the last frame
// whose block starts before the stretch ends (DecodeThroughCurrent). DecodeWholeWindow
// decodes every frame found. The host receives the same audio either way.
enum DecodeExtent : uint8_t {
    DecodeThroughCurrent = 0,
    DecodeWholeWindow = 1,
};
int32_t ProcessAudioWith(FilterRecord* filter, ProcessInfo* info, DecodeExtent extent);
