// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The valid frames of a carrier in stream order, for the commands that take the stream
// back out of it (extract, decode), with the refused blocks counted by reason.
#include <cstdint>
#include <filesystem>
#include <string>

#include "cli/carrier/block_stream.h"
#include "cli/platform/progress.h"

struct BlockCounts {
    int64_t found = 0;
    int64_t valid = 0;
    int64_t refused[static_cast<int>(BlockVerdict::CutOff) + 1] = {};

    void add(BlockVerdict verdict)
    {
        ++found;
        if (verdict == BlockVerdict::Valid) ++valid;
        else refused[static_cast<int>(verdict)]++;
    }
    int64_t refusedTotal() const
    {
        int64_t n = 0;
        for (int v = static_cast<int>(BlockVerdict::TooLarge); v <= static_cast<int>(BlockVerdict::CutOff); ++v)
            n += refused[v];
        return n;
    }
    // "size 0, end marker 1, checksum 2, cut off 0"
    std::string refusedText() const;
};

// Throws the InputError that says why `file` gave no valid block.
[[noreturn]] void ThrowNoBlocks(const std::string& file, const BlockCounts& counts, bool endOfStreamFirst);

// Sees every block found, whatever its verdict, before any valid frame is taken from it.
struct IgnoreFoundBlocks {
    void operator()(const FoundBlock&) const {}
};

// Hands every valid block's frame, in stream order, to `take`, counting the refused
// ones; an empty-frame block ends the stream. Throws when the carrier holds no valid block.
template <typename TakeFrame, typename SeeBlock = IgnoreFoundBlocks>
BlockCounts ForEachValidFrame(BlockStream& blocks, const std::string& file, Progress& progress, TakeFrame take,
                              SeeBlock see = {})
{
    BlockCounts counts;
    bool endedFirst = false;
    while (auto block = blocks.next()) {
        progress.update(blocks.framesRead());
        see(*block);
        if (block->verdict == BlockVerdict::EndOfStream) {
            endedFirst = counts.valid == 0;
            break;
        }
        counts.add(block->verdict);
        if (block->verdict == BlockVerdict::Valid) take(*block);
    }
    if (counts.valid == 0) ThrowNoBlocks(file, counts, endedFirst);
    return counts;
}

// Throws UsageError when `input` cannot be read twice (standard input, a pipe or FIFO), as
// `option` needs.
void CheckRereadable(const std::filesystem::path& input, const std::string& option);

// The grid origin that makes the worst segment's timing error smallest (BestOrigin), from
// a first pass over the carrier `reader` reads; 0 when its stream has no grid.
int64_t ChooseBestOrigin(AudioReader& reader, const std::string& label);
