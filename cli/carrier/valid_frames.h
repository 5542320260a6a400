// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The valid frames of a carrier in stream order, for the commands that take the stream
// back out of it (extract, decode), with the refused blocks counted by reason.
#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/carrier/block_stream.h"
#include "cli/platform/progress.h"

// Throws the InputError that says why `file` gave no valid block.
[[noreturn]] void ThrowNoBlocks(const std::string& file, const BlockCounts& counts);

// Sees every block found, whatever the reader made of it, before any valid frame is taken from it.
struct IgnoreFoundBlocks {
    void operator()(const FoundBlock&) const {}
};

// Hands every valid block's frame, in stream order, to `take`, counting the refused
// ones. An end-of-stream block ends its run only (`see` is shown it): the blocks after it
// are walked as any others. Throws when the carrier holds no valid block.
template <typename TakeFrame, typename SeeBlock = IgnoreFoundBlocks>
BlockCounts ForEachValidFrame(BlockStream& blocks, const std::string& file, Progress& progress, TakeFrame take,
                              SeeBlock see = {})
{
    BlockCounts counts;
    while (auto block = blocks.next()) {
        progress.update(blocks.framesRead());
        see(*block);
        counts.add(block->reading);
        if (block->valid()) take(*block);
    }
    if (counts.valid == 0) ThrowNoBlocks(file, counts);
    return counts;
}

// Throws UsageError when `input` cannot be read twice (standard input, a pipe or FIFO), as
// `option` needs.
void CheckRereadable(const std::filesystem::path& input, const std::string& option);

// The grid origin that makes the worst segment's timing error smallest (BestOrigin), from
// a first pass over the carrier `reader` reads; 0 when its stream has no grid.
int64_t ChooseBestOrigin(AudioReader& reader, const std::string& label);
