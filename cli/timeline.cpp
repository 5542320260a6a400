// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/timeline.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Samples per channel in one raw data block; GridFor scales it by the header's raw block count.
constexpr int64_t kSamplesPerRawBlock = 1024;

// The larger of two errors by size, keeping its sign.
int64_t Worse(int64_t a, int64_t b) { return std::llabs(b) > std::llabs(a) ? b : a; }

bool SameStream(const AdtsHeader& a, const AdtsHeader& b)
{
    return a.sampleRate == b.sampleRate && a.channelConfig == b.channelConfig && a.profile == b.profile;
}

}  // namespace

// There is no grid when either rate is zero or negative, and callers then skip all slot
// bookkeeping. The spacing is the fraction 2·1024·rawBlocks·carrierRate / sampleRate in
// interleaved carrier samples, two per stereo sample frame: with rawBlocks 1, a 48000 Hz stream in
// a 48000 Hz carrier gives 2048.
std::optional<SlotGrid> GridFor(const AdtsHeader& header, int32_t carrierRate)
{
    if (header.sampleRate <= 0 || carrierRate <= 0) return std::nullopt;
    return SlotGrid{2 * kSamplesPerRawBlock * header.rawBlocks * carrierRate, header.sampleRate};
}

// Counts carrier samples past the point where framesKept back-to-back slots would end. For
// example, 10 kept frames on a 2048 grid cover 20480, so a 25000-sample carrier leaves 4520. The
// result is zero without a grid or when the carrier is shorter.
int64_t TimelineFacts::uncoveredSamples(int64_t carrierSamples) const
{
    if (!grid) return 0;
    const int64_t covered = grid->start(framesKept);
    return carrierSamples > covered ? carrierSamples - covered : 0;
}

Timeline::Timeline(int32_t carrierRate, PlaceFrame place) : carrierRate_(carrierRate), place_(std::move(place)) {}

// note runs first because the first parsed header is what creates the grid used below. Each block
// is held until a later block lands in another slot or finish runs, so a held block can still lose
// its slot to a nearer one.
void Timeline::add(int64_t position, std::span<const uint8_t> frame)
{
    note(position, frame);
    // The filter lays the block's decoded frame from the block on; without a grid to tell
    // its length, take the longest (an SBR frame, 2048 sample frames).
    if (countsAudio_) spans_.emplace_back(position, position + (facts_.grid ? facts_.grid->start(1) : 4096));
    if (!facts_.grid) return;
    const SlotGrid& grid = *facts_.grid;
    const int64_t slot = grid.nearest(position);
    if (holding_ && slot <= heldSlot_) {
        // Two blocks in one slot (blocks come in rising positions, so never an earlier one):
        // the one nearer the slot's start stays, the other is dropped.
        ++facts_.framesDropped;
        const int64_t start = grid.start(heldSlot_);
        // Ties keep the held block: with the slot starting at 2048, a held block at 2050 beats a
        // new one at 2046. framesDropped counts either outcome.
        if (std::llabs(position - start) >= std::llabs(heldPosition_ - start)) return;
    } else {
        // In a new slot the held block is counted and placed first, so blocks leave in slot order.
        release();
    }
    holding_ = true;
    heldSlot_ = slot;
    heldPosition_ = position;
    // The bytes are copied because the span only lives for this call.
    held_.assign(frame.begin(), frame.end());
}

// This must run after the last add, or the last held block is never counted or placed.
void Timeline::finish() { release(); }

void Timeline::refused(int64_t position, int64_t extent)
{
    if (countsAudio_) spans_.emplace_back(position, position + extent);
}

// Counts sample frames holding a nonzero sample outside every block span. Spans are consumed from
// the front as at passes their start, so calls must come in rising order after the spans they
// overlap are added.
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
            // With coveredUntil_ 2148 and end 4096, at becomes 2147 and the loop's increment
            // resumes at 2148.
            at = std::min(coveredUntil_, end) - 1;  // the rest of the span is not audio
            continue;
        }
        // Positions are interleaved samples, so at / 2 is the sample frame; nonzero samples at 10
        // and 11 count frame 5 once.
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
    // Adds the slots skipped since the last kept block: lastSlot 4 and heldSlot_ 7 add 2.
    facts_.slotsEmpty += heldSlot_ - facts_.lastSlot - 1;
    if (facts_.framesKept == 0) facts_.leadingSlots = heldSlot_;
    ++facts_.framesKept;
    facts_.lastSlot = heldSlot_;
    // The error is positive when the block sits before its slot's start and negative when after.
    facts_.worstError = Worse(facts_.worstError, grid.start(heldSlot_) - heldPosition_);
    if (place_) place_({heldSlot_, heldPosition_, held_});
}

void Timeline::note(int64_t position, std::span<const uint8_t> frame)
{
    AdtsHeader header{};
    const bool parsed = ParseAdtsHeader(frame.data(), frame.size(), &header);
    // An unparsed frame still counts in validBlocks and still moves lastBlock below.
    if (!parsed) ++facts_.framesWithoutAdts;
    // The comparison is against the last parsed header, so a change back to the earlier stream
    // counts again.
    if (parsed && haveHeader_ && !SameStream(header, header_)) {
        if (facts_.streamChanges++ == 0) facts_.firstChangeAt = position;
        if (facts_.changes.size() < kMaxListedDiscontinuities) facts_.changes.push_back({position, header});
    }
    if (parsed) {
        // The grid comes only from a header parsed on the very first block; later headers never
        // set or change it.
        if (facts_.validBlocks == 0) facts_.grid = GridFor(header, carrierRate_);
        header_ = header;
        haveHeader_ = true;
    }

    if (facts_.grid) {
        const SlotGrid& grid = *facts_.grid;
        // This is where the block would start if every block so far lay back to back, minus where
        // it does: 3 blocks on a 2048 grid give 6144, so a block at 6140 gives +4.
        facts_.concatenationEndError = grid.start(facts_.validBlocks) - position;
        facts_.concatenationWorstError = Worse(facts_.concatenationWorstError, facts_.concatenationEndError);
        if (facts_.lastBlock) {
            const int64_t interval = position - *facts_.lastBlock;
            const int64_t frames = grid.nearest(interval);
            // An interval of 4100 on a 2048 grid is 2 slots with a shift of 4, a discontinuity
            // that loses 1 block.
            const int64_t shift = interval - grid.start(frames);
            // One sample frame either way is the grid's own rounding at a rate that does not
            // divide evenly.
            if (frames != 1 || std::llabs(shift) > 2) {
                // blocksLost is negative when two blocks come closer than one slot (frames 0);
                // only positive losses count as gaps.
                const Discontinuity d{*facts_.lastBlock, position, shift, frames - 1};
                ++facts_.discontinuityCount;
                if (facts_.discontinuities.size() < kMaxListedDiscontinuities) facts_.discontinuities.push_back(d);
                if (d.blocksLost > 0) {
                    if (facts_.gapCount++ == 0) facts_.firstGapAfter = d.after;
                    facts_.blocksLost += d.blocksLost;
                }
            }
        }
    }
    ++facts_.validBlocks;
    if (!facts_.firstBlock) facts_.firstBlock = position;
    facts_.lastBlock = position;
}
