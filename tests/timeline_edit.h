// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A carrier edited as a host edits it: the edit is a list of pieces laid one after
// another (stretches of the carrier, silence, ordinary audio), so that cuts fall at
// arbitrary samples and clips move. Tells where each block that survives whole lies on
// the edit's timeline. Shared by the workflow test and the timing measurement (bench/).
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "stream/block_writer.h"
#include "test_support.h"

struct EditPiece {
    enum Kind { Carrier, Silence, Audio } kind;
    int64_t from;    // Carrier: first sample frame taken from the carrier
    int64_t length;  // sample frames
};

// Where a whole block of the carrier lies in the edit.
struct PlacedBlock {
    size_t frame;          // the stream's frame index
    int64_t editPosition;  // sample frames from the edit's first sample
};

// The smallest worst error, over every grid origin, of the blocks' places against a grid
// of `frame` sample frames: what --best-grid must reach, by trying each origin.
inline int64_t SmallestWorstError(const std::vector<PlacedBlock>& blocks, int64_t frame)
{
    int64_t smallest = INT64_MAX;
    for (int64_t origin = 0; origin > -frame; --origin) {
        int64_t worst = 0;
        for (const PlacedBlock& b : blocks) {
            const int64_t phase = ((b.editPosition - origin) % frame + frame) % frame;
            worst = std::max(worst, std::min(phase, frame - phase));
        }
        smallest = std::min(smallest, worst);
    }
    return smallest;
}

// A carrier as `wrap` lays it: block k at k * spacing sample frames, the blocks' lengths
// in sample frames (rounded up) alongside.
struct WrappedCarrier {
    Samples audio;
    int64_t spacing;
    std::vector<int64_t> blockFrames;
};

inline WrappedCarrier WrapForEdit(const std::vector<Bytes>& frames, int64_t spacing)
{
    WrappedCarrier c{Samples(static_cast<size_t>(2 * spacing) * frames.size(), 0), spacing, {}};
    for (size_t k = 0; k < frames.size(); ++k) {
        const Bytes block = MakeBlock(frames[k].data(), frames[k].size());
        const size_t samples = CarrierSamplesFor(block.size(), Wide16);
        LayStreamBytes(block.data(), block.size(), Wide16, c.audio.data() + 2 * spacing * static_cast<int64_t>(k));
        c.blockFrames.push_back(static_cast<int64_t>((samples + 1) / 2));
    }
    return c;
}

// Ordinary audio: a loud tone, nothing like a block.
inline int16_t OrdinarySample(int64_t i) { return static_cast<int16_t>(((i * 7919) % 16000) - 8000); }

inline Samples RenderEdit(const WrappedCarrier& carrier, const std::vector<EditPiece>& pieces)
{
    Samples edit;
    for (const EditPiece& p : pieces) {
        if (p.kind == EditPiece::Carrier) {
            const auto begin = carrier.audio.begin() + 2 * p.from;
            edit.insert(edit.end(), begin, begin + 2 * p.length);
        } else {
            for (int64_t i = 0; i < 2 * p.length; ++i)
                edit.push_back(p.kind == EditPiece::Silence ? int16_t{0} : OrdinarySample(i));
        }
    }
    return edit;
}

// The blocks that lie whole inside one carrier piece, in the edit's order.
inline std::vector<PlacedBlock> BlocksInEdit(const WrappedCarrier& carrier, const std::vector<EditPiece>& pieces)
{
    std::vector<PlacedBlock> placed;
    int64_t at = 0;
    for (const EditPiece& p : pieces) {
        if (p.kind == EditPiece::Carrier) {
            for (size_t k = static_cast<size_t>((p.from + carrier.spacing - 1) / carrier.spacing);
                 k < carrier.blockFrames.size(); ++k) {
                const int64_t start = static_cast<int64_t>(k) * carrier.spacing;
                if (start + carrier.blockFrames[k] > p.from + p.length) break;
                placed.push_back({k, at + start - p.from});
            }
        }
        at += p.length;
    }
    return placed;
}

// The whole carrier with `cuts` segments removed at random samples, each up to
// `longestCut` sample frames, none overlapping.
inline std::vector<EditPiece> RandomCuts(int64_t carrierFrames, int cuts, int64_t longestCut, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::pair<int64_t, int64_t>> removed;
    while (static_cast<int>(removed.size()) < cuts) {
        const int64_t length = std::uniform_int_distribution<int64_t>(1, longestCut)(random);
        const int64_t start = std::uniform_int_distribution<int64_t>(0, carrierFrames - length - 1)(random);
        bool overlaps = false;
        for (const auto& [s, l] : removed) overlaps |= start < s + l + 1 && s < start + length + 1;
        if (!overlaps) removed.emplace_back(start, length);
    }
    std::sort(removed.begin(), removed.end());
    std::vector<EditPiece> pieces;
    int64_t kept = 0;
    for (const auto& [s, l] : removed) {
        pieces.push_back({EditPiece::Carrier, kept, s - kept});
        kept = s + l;
    }
    pieces.push_back({EditPiece::Carrier, kept, carrierFrames - kept});
    return pieces;
}

// Each extracted frame's start against its block's place on the edit's timeline, frames
// matched to blocks in order by their bytes (silent frames and dropped blocks skipped).
struct FramePlaces {
    std::vector<int64_t> errors;  // sample frames: frame start minus block place, per matched frame
    size_t unmatched = 0;         // frames that are neither a block's nor silent
    size_t skippedBlocks = 0;     // blocks of the edit with no frame
};

// Frame j plays at j frames less `skip` sample frames (the stream starts that much before
// the timeline: extract's "skip_sample_frames").
inline FramePlaces PlaceFrames(const std::vector<Bytes>& extracted, const std::vector<Bytes>& streamFrames,
                               const std::vector<PlacedBlock>& blocks, const Bytes& silent, int64_t frameLength,
                               int64_t skip)
{
    FramePlaces r;
    size_t next = 0;
    for (size_t j = 0; j < extracted.size(); ++j) {
        if (extracted[j] == silent) continue;
        size_t b = next;
        while (b < blocks.size() && streamFrames[blocks[b].frame] != extracted[j]) ++b;
        if (b == blocks.size()) {
            ++r.unmatched;
            continue;
        }
        r.skippedBlocks += b - next;
        r.errors.push_back(static_cast<int64_t>(j) * frameLength - skip - blocks[b].editPosition);
        next = b + 1;
    }
    r.skippedBlocks += blocks.size() - next;
    return r;
}
