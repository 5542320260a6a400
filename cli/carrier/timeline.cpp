// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int64_t kSamplesPerRawBlock = 1024;

// The larger of two errors by size, keeping its sign.
int64_t Worse(int64_t a, int64_t b) { return std::llabs(b) > std::llabs(a) ? b : a; }

bool SameStream(const AdtsHeader& a, const AdtsHeader& b)
{
    return a.sampleRate == b.sampleRate && a.channelConfig == b.channelConfig && a.profile == b.profile;
}

// The last slot starting at or before `position` (not negative) on the grid from 0.
int64_t SlotAtOrBefore(const SlotGrid& grid, int64_t position)
{
    int64_t slot = std::max<int64_t>(grid.nearest(position) - 1, 0);
    while (grid.start(slot + 1) <= position) ++slot;
    return slot;
}

// The first block's offset from the last slot start at or before it, on the grid from 0.
int64_t OffsetOnGrid(const SlotGrid& grid, int64_t position) { return position - grid.start(SlotAtOrBefore(grid, position)); }

int64_t WorstSlotError(const SlotGrid& grid, int64_t origin, std::span<const int64_t> positions)
{
    int64_t worst = 0;
    for (int64_t p : positions) worst = Worse(worst, SlotError(grid, origin, p));
    return worst;
}

}  // namespace

int64_t OriginFor(const SlotGrid& grid, int64_t firstBlock)
{
    const int64_t slot = SlotAtOrBefore(grid, firstBlock);
    if (grid.start(slot) == firstBlock) return 0;
    const int64_t origin = firstBlock - grid.start(slot + 1);
    return origin % 2 == 0 ? origin : origin + 1;
}

int64_t SlotError(const SlotGrid& grid, int64_t origin, int64_t position)
{
    return origin + grid.start(grid.nearest(position - origin)) - position;
}

int64_t BestOrigin(const SlotGrid& grid, std::span<const int64_t> segmentStarts)
{
    if (segmentStarts.empty()) return 0;
    // Each segment's phase on the grid is a point on a circle one frame round; the origin
    // nearest all of them is the middle of the arc left when the widest gap between
    // neighbouring points is taken out. Found in floating point, then settled among the
    // even origins around it by the exact error.
    const double frame = grid.frameSamples();
    std::vector<double> phases;
    phases.reserve(segmentStarts.size());
    for (int64_t p : segmentStarts) phases.push_back(static_cast<double>(OffsetOnGrid(grid, p)));
    std::sort(phases.begin(), phases.end());
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    double gap = phases.front() + frame - phases.back();
    double arcStart = phases.front();
    for (size_t i = 1; i < phases.size(); ++i) {
        if (phases[i] - phases[i - 1] > gap) {
            gap = phases[i] - phases[i - 1];
            arcStart = phases[i];
        }
    }
    double middle = std::fmod(arcStart + (frame - gap) / 2, frame);
    if (middle > 0) middle -= frame;

    int64_t best = 0;
    int64_t bestWorst = std::llabs(WorstSlotError(grid, 0, segmentStarts));
    for (double around : {middle, middle + frame, middle - frame}) {
        const auto centre = static_cast<int64_t>(std::floor(around / 2)) * 2;
        for (int64_t origin = centre - 4; origin <= centre + 6; origin += 2) {
            if (origin > 0 || static_cast<double>(origin) <= -frame) continue;
            const int64_t worst = std::llabs(WorstSlotError(grid, origin, segmentStarts));
            if (worst < bestWorst || (worst == bestWorst && origin > best)) {
                best = origin;
                bestWorst = worst;
            }
        }
    }
    return best;
}

std::optional<SlotGrid> GridFor(const AdtsHeader& header, int32_t carrierRate)
{
    if (header.sampleRate <= 0 || carrierRate <= 0) return std::nullopt;
    return SlotGrid{2 * kSamplesPerRawBlock * header.rawBlocks * carrierRate, header.sampleRate};
}

int64_t TimelineFacts::uncoveredSamples(int64_t carrierSamples) const
{
    if (!grid) return 0;
    const int64_t covered = grid->start(framesKept);
    return carrierSamples > covered ? carrierSamples - covered : 0;
}

Timeline::Timeline(int32_t carrierRate, PlaceFrame place, std::optional<int64_t> origin)
    : carrierRate_(carrierRate), place_(std::move(place)), givenOrigin_(origin)
{
}

void Timeline::add(int64_t position, std::span<const uint8_t> frame)
{
    note(position, frame);
    // The filter lays the block's decoded frame from the block on; without a grid to tell
    // its length, take the longest (an SBR frame, 2048 sample frames).
    if (countsAudio_) spans_.emplace_back(position, position + (facts_.grid ? facts_.grid->start(1) : 4096));
    if (!facts_.grid) return;
    const SlotGrid& grid = *facts_.grid;
    const int64_t slot = grid.nearest(position - facts_.origin);
    if (holding_ && slot <= heldSlot_) {
        // Two blocks in one slot (blocks come in rising positions, so never an earlier one):
        // the one nearer the slot's start stays, the other is dropped.
        ++facts_.framesDropped;
        const int64_t start = facts_.origin + grid.start(heldSlot_);
        if (std::llabs(position - start) >= std::llabs(heldPosition_ - start)) return;
    } else {
        release();
    }
    holding_ = true;
    heldSlot_ = slot;
    heldPosition_ = position;
    held_.assign(frame.begin(), frame.end());
}

void Timeline::finish()
{
    release();
    closeSegment();
}

void Timeline::closeSegment()
{
    if (!inSegment_) return;
    inSegment_ = false;
    if (facts_.segmentCount++ == 0 || std::llabs(segment_.error) > std::llabs(facts_.worstSegment.error))
        facts_.worstSegment = segment_;
    if (facts_.segments.size() < kMaxListedSegments) facts_.segments.push_back(segment_);
}

void Timeline::refused(int64_t position, int64_t extent)
{
    if (countsAudio_) spans_.emplace_back(position, position + extent);
}

void Timeline::audio(int64_t first, std::span<const int16_t> samples)
{
    if (!countsAudio_) return;
    const int64_t end = first + static_cast<int64_t>(samples.size());
    for (int64_t at = first; at < end; ++at) {
        while (!spans_.empty() && spans_.front().first <= at) {
            coveredUntil_ = std::max(coveredUntil_, spans_.front().second);
            spans_.pop_front();
        }
        if (at < coveredUntil_) {
            at = std::min(coveredUntil_, end) - 1;  // the rest of the span is not audio
            continue;
        }
        if (samples[static_cast<size_t>(at - first)] == 0 || at / 2 == lastAudioFrame_) continue;
        lastAudioFrame_ = at / 2;
        ++facts_.ordinaryAudioFrames;
    }
}

void Timeline::release()
{
    if (!holding_) return;
    holding_ = false;
    const SlotGrid& grid = *facts_.grid;
    facts_.slotsEmpty += heldSlot_ - facts_.lastSlot - 1;
    if (facts_.framesKept == 0) facts_.leadingSlots = heldSlot_;
    ++facts_.framesKept;
    facts_.lastSlot = heldSlot_;
    facts_.worstError = Worse(facts_.worstError, facts_.origin + grid.start(heldSlot_) - heldPosition_);
    if (place_) place_({heldSlot_, heldPosition_, held_});
}

void Timeline::note(int64_t position, std::span<const uint8_t> frame)
{
    AdtsHeader header{};
    const bool parsed = ParseAdtsHeader(frame.data(), frame.size(), &header);
    if (!parsed) ++facts_.framesWithoutAdts;
    if (parsed && haveHeader_ && !SameStream(header, header_)) {
        if (facts_.streamChanges++ == 0) facts_.firstChangeAt = position;
        if (facts_.changes.size() < kMaxListedDiscontinuities) facts_.changes.push_back({position, header});
    }
    if (parsed) {
        if (facts_.validBlocks == 0) {
            facts_.grid = GridFor(header, carrierRate_);
            if (facts_.grid) {
                facts_.origin = givenOrigin_ ? *givenOrigin_ : OriginFor(*facts_.grid, position);
                facts_.firstBlockOffset = OffsetOnGrid(*facts_.grid, position);
            }
        }
        header_ = header;
        haveHeader_ = true;
    }

    if (facts_.grid) {
        const SlotGrid& grid = *facts_.grid;
        bool newSegment = !inSegment_;
        facts_.concatenationEndError = grid.start(facts_.validBlocks) - position;
        facts_.concatenationWorstError = Worse(facts_.concatenationWorstError, facts_.concatenationEndError);
        if (facts_.lastBlock) {
            const int64_t interval = position - *facts_.lastBlock;
            const int64_t frames = grid.nearest(interval);
            const int64_t shift = interval - grid.start(frames);
            // One sample frame either way is the grid's own rounding at a rate that does not
            // divide evenly.
            if (std::llabs(shift) > 2) newSegment = true;
            if (frames != 1 || std::llabs(shift) > 2) {
                const Discontinuity d{*facts_.lastBlock, position, shift, frames - 1};
                ++facts_.discontinuityCount;
                if (facts_.discontinuities.size() < kMaxListedDiscontinuities) facts_.discontinuities.push_back(d);
                if (d.blocksLost > 0) {
                    if (facts_.gapCount++ == 0) facts_.firstGapAfter = d.after;
                    facts_.blocksLost += d.blocksLost;
                }
            }
        }
        if (newSegment) {
            closeSegment();
            segment_ = Segment{position, 0, 0};
            inSegment_ = true;
            if (collectsStarts_) facts_.segmentStarts.push_back(position);
        }
        ++segment_.blocks;
        segment_.error = Worse(segment_.error, SlotError(grid, facts_.origin, position));
    }
    ++facts_.validBlocks;
    if (!facts_.firstBlock) facts_.firstBlock = position;
    facts_.lastBlock = position;
}
