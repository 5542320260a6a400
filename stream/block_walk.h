// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The walk over carrier audio from block to block, as the filter and the tool both make it:
// find the next signature, read its block under kFilterBlockLimit, resume the search 8 bytes
// after the block's start (valid blocks may nest), and stop after a block with an empty
// frame (a caller that clears `ended` goes on finding blocks). The carrier mode starts as
// Wide16 and is carried from block to block; the scanner switches it to Narrow8 when it
// finds only a Narrow8 signature, and never back.
#include <cstdint>

#include "stream/block_reader.h"
#include "stream/carrier_mode.h"

// Where a walk stands. Positions count 16-bit samples from an origin the caller chooses
// (the start of its buffer, or of the whole audio).
struct BlockWalk {
    CarrierMode mode;
    int64_t next;  // where the next search starts
    bool ended;    // a block with an empty frame has ended the stream
};

inline BlockWalk StartBlockWalk() { return {Wide16, 0, false}; }

// One signature the walk found and what the reader made of its block.
struct WalkedBlock {
    int64_t position;  // of the signature, in samples from the origin
    BlockReading reading;
};

// The audio a step may look at: `samples` holds positions [first, first + held), of which
// those below `searchEnd` are searched (the scanner's candidates stop
// kScannerTailSamples before it) and those below `readableEnd` may hold a block.
struct WalkWindow {
    const uint8_t* samples;
    int64_t first;
    int64_t searchEnd;
    int64_t readableEnd;
};

// Searches from walk->next up to the window's searchEnd for the next signature and reads
// its block, copying a valid frame to `out` (`outCapacity` bytes). Returns false, with the
// walk unchanged, when there is no signature or the stream has ended; else fills *found
// and moves the walk on past the signature's start.
bool NextBlock(BlockWalk* walk, const WalkWindow& window, uint8_t* out, int32_t outCapacity, WalkedBlock* found);
