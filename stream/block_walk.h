// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The walk over carrier audio from block to block, as the filter and the tool both make it:
// find the next signature, read its block under kFilterBlockLimit and resume the search 8 bytes
// after the block's start (valid blocks may nest). Each block is read in its own signature's
// carrier mode (the earliest signature of either form wins), so clips of both modes may
// follow each other. A block with an empty frame does not stop the walk: it ends its run
// (stream/edit_rules.h), and blocks after it are found as any others.
#include <cstdint>

#include "stream/block_reader.h"
#include "stream/carrier_mode.h"

// Where a walk stands. Positions count 16-bit samples from an origin the caller chooses
// (the start of its buffer, or of the whole audio).
struct BlockWalk {
    CarrierMode mode;  // of the last block found
    int64_t next;      // where the next search starts
};

inline BlockWalk StartBlockWalk() { return {Wide16, 0}; }

// One signature the walk found and what the reader made of its block.
struct WalkedBlock {
    int64_t position;  // of the signature, in samples from the origin
    CarrierMode mode;  // the block's own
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
// walk unchanged, when there is no signature; else fills *found and moves the walk on past
// the signature's start.
bool NextBlock(BlockWalk* walk, const WalkWindow& window, uint8_t* out, int32_t outCapacity, WalkedBlock* found);
