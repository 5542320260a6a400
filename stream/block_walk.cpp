// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/block_walk.h"

#include "stream/block_format.h"
#include "stream/signature_scanner.h"

bool NextBlock(BlockWalk* walk, const WalkWindow& window, uint8_t* out, int32_t outCapacity, WalkedBlock* found)
{
    // A start outside [first, searchEnd) returns false and leaves the walk unchanged.
    if (walk->next < window.first || walk->next >= window.searchEnd) return false;
    // Positions count 16-bit samples, so the offset from `first` is doubled to get bytes.
    const uint8_t* searchStart = window.samples + 2 * (walk->next - window.first);
    const int32_t position =
        FindSignature(&walk->mode, searchStart, static_cast<int32_t>(window.searchEnd - walk->next));
    if (position < 0) return false;

    found->position = walk->next + position;
    found->mode = walk->mode;
    const uint8_t* block = searchStart + 2 * static_cast<int64_t>(position);
    const int64_t extent = 2 * (window.readableEnd - found->position);
    // The extent is clamped to [0, INT32_MAX], since readableEnd may lie before the signature or
    // far beyond it.
    const int32_t blockExtent = static_cast<int32_t>(extent < INT32_MAX ? (extent > 0 ? extent : 0) : INT32_MAX);
    found->reading = ReadBlockChecked(kFilterBlockLimit, walk->mode, block, out, blockExtent, outCapacity);

    // The search resumes 4 samples (8 carrier bytes) past the signature's start, not past the
    // block, so a block nested inside this one is still found.
    walk->next = found->position + kSignatureBytes / 2;
    return true;
}
