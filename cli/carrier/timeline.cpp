// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "stream/edit_rules.h"

namespace {

constexpr int64_t kSamplesPerRawBlock = 1024;

// The audio is counted in stretches this long, so that few blocks' bytes reach each one
// (the pass-through step's span lists hold kSpanCapacity).
constexpr int64_t kCountStretchSamples = 8192;
// How far past a stretch the audio must be held before it is counted: a cut tail reaches
// back kTailGuardSamples from its end marker's end, and a signature's remnant needs the
// signature's bytes after its start.
constexpr int64_t kCountLookaheadSamples = kTailGuardSamples + kEndMarkerSamples + kSignatureBytes;
// Held before the stretch: the tail guard searches back that far from a marker in it.
constexpr int64_t kCountLookbehindSamples = kTailGuardSamples + kEndMarkerSamples;
// The audio held while waiting for the valid blocks after it: 4 MB, 22 s of 48 kHz stereo.
constexpr size_t kMaxHeldAudioSamples = size_t{1} << 21;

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
    if (countsAudio_) countAudio(audioBase_ + static_cast<int64_t>(audio_.size()));
    pendingOther_ = 0;  // after the last block
}

void Timeline::closeSegment()
{
    if (!inSegment_) return;
    inSegment_ = false;
    if (facts_.segmentCount++ == 0 || std::llabs(segment_.error) > std::llabs(facts_.worstSegment.error))
        facts_.worstSegment = segment_;
    if (facts_.segments.size() < kMaxListedSegments) facts_.segments.push_back(segment_);
}

void Timeline::refused(int64_t position, int64_t extent, bool endsStream)
{
    ++(endsStream ? endsSinceValid_ : refusedSinceValid_);
    if (!countsAudio_) return;
    spans_.emplace_back(position, position + extent);
    bytes_.emplace_back(position, position + extent);
}

void Timeline::validBytes(int64_t position, int64_t extent)
{
    if (countsAudio_) bytes_.emplace_back(position, position + extent);
}

void Timeline::audio(int64_t first, std::span<const int16_t> samples)
{
    if (!countsAudio_ || samples.empty()) return;
    if (audio_.empty()) audioBase_ = counted_ = first;
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    int64_t end = audioBase_ + static_cast<int64_t>(audio_.size()) - kCountLookaheadSamples;
    // A cut tail's slot is told by the two valid blocks after it (TailGuards): wait for them,
    // as far as the audio held allows.
    if (audio_.size() < kMaxHeldAudioSamples) {
        if (!countableUntil_) return;
        end = std::min(end, *countableUntil_ - kCountLookaheadSamples);
    }
    countAudio(end);
}

void Timeline::countAudio(int64_t end)
{
    while (counted_ < end) {
        const int64_t stretchEnd = std::min(end, counted_ + kCountStretchSamples);
        countStretch(counted_, stretchEnd);
        counted_ = stretchEnd;
    }
    // Drop what is counted once it is most of what is held, so that each sample moves
    // a bounded number of times.
    const int64_t keepFrom = std::max(audioBase_, counted_ - kCountLookbehindSamples);
    if (2 * (keepFrom - audioBase_) < static_cast<int64_t>(audio_.size())) return;
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(keepFrom - audioBase_));
    audioBase_ = keepFrom;
}

// Counts the ordinary audio in samples [first, end) of the held audio, in the stretches
// outside every block's span.
void Timeline::countStretch(int64_t first, int64_t end)
{
    for (int64_t at = first; at < end;) {
        while (!spans_.empty() && spans_.front().first <= at) {
            coveredUntil_ = std::max(coveredUntil_, spans_.front().second);
            spans_.pop_front();
        }
        if (at < coveredUntil_) {
            at = std::min(coveredUntil_, end);  // the rest of the span is not audio
            continue;
        }
        const int64_t openEnd = spans_.empty() ? end : std::min(end, spans_.front().first);
        countOpen(at, openEnd);
        at = openEnd;
    }
    std::erase_if(bytes_, [end](const auto& b) { return b.second <= end - kEndMarkerSamples; });
    // A block before the stretch's end bounds no interval of audio still to come.
    while (validAhead_.size() > 1 && validAhead_[1].first < end) validAhead_.pop_front();
}

// Counts the ordinary audio in samples [first, end), outside every block's span: the
// pass-through step's rule (PassThrough) tells which of it is carrier a cut left.
void Timeline::countOpen(int64_t first, int64_t end)
{
    const int64_t heldEnd = audioBase_ + static_cast<int64_t>(audio_.size());
    SpanList bytes = EmptySpans();
    for (const auto& [from, to] : bytes_)
        if (BlockBytesReach(from, to, first, end)) AddSpan(&bytes, from, to);
    const HostAudio host{reinterpret_cast<const uint8_t*>(audio_.data()), audioBase_, heldEnd};
    std::vector<int64_t> valid;
    for (const auto& [position, index] : validAhead_) valid.push_back(position);
    const SpanList tails = TailGuards(host, first, end, bytes, valid.data(), static_cast<int32_t>(valid.size()));
    SpanList remnants = EmptySpans();
    FindCarrierRemnants(audio_.data(), heldEnd - audioBase_, first - audioBase_, end - audioBase_, &remnants);
    facts_.carrierRemnants += remnants.count;
    // A tail reaching two stretches is counted once.
    for (int32_t i = 0; i < tails.count; ++i) {
        if (tails.end[i] <= countedTailEnd_) continue;
        ++facts_.cutTails;
        countedTailEnd_ = tails.end[i];
    }

    int32_t tail = 0, remnant = 0;
    for (int64_t at = first; at < end; ++at) {
        while (tail < tails.count && tails.end[tail] <= at) ++tail;
        if (tail < tails.count && tails.start[tail] <= at) {
            at = std::min(tails.end[tail], end) - 1;
            continue;
        }
        while (remnant < remnants.count && remnants.end[remnant] + audioBase_ <= at) ++remnant;
        if (remnant < remnants.count && remnants.start[remnant] + audioBase_ <= at) continue;
        if (audio_[static_cast<size_t>(at - audioBase_)] == 0 || at / 2 == lastAudioFrame_) continue;
        lastAudioFrame_ = at / 2;
        ordinaryFrame(at);
    }
}

// Counts an ordinary sample frame at sample `at`, and tells the discontinuity it lies
// before, if any.
void Timeline::ordinaryFrame(int64_t at)
{
    ++facts_.ordinaryAudioFrames;
    while (!validAhead_.empty() && validAhead_.front().first <= at) validAhead_.pop_front();
    if (validAhead_.empty()) {
        if (pastFirstBlock_) ++pendingOther_;
        return;
    }
    if (!pastFirstBlock_ || validAhead_.front().first == *facts_.firstBlock) return;  // before the first block
    ++facts_.otherAudioBetweenFrames;
    const int64_t index = validAhead_.front().second;
    if (index >= 0) ++facts_.discontinuities[static_cast<size_t>(index)].otherAudioFrames;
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

    int64_t listed = -1;  // the index of the discontinuity this block ends, when listed
    if (facts_.grid) {
        const SlotGrid& grid = *facts_.grid;
        bool newSegment = !inSegment_;
        facts_.concatenationEndError = grid.start(facts_.validBlocks) - position;
        facts_.concatenationWorstError = Worse(facts_.concatenationWorstError, facts_.concatenationEndError);
        if (facts_.lastBlock) {
            const int64_t interval = position - *facts_.lastBlock;
            const int64_t frames = grid.nearest(interval);
            const int64_t shift = interval - grid.start(frames);
            if (Discontinuity::OffGrid(shift)) newSegment = true;
            if (frames != 1 || Discontinuity::OffGrid(shift)) {
                Discontinuity d{*facts_.lastBlock, position, shift, frames - 1};
                d.refusedBlocks = refusedSinceValid_;
                if (d.onGrid()) {
                    // Each slot holds a refused block, a block ending a stream, or nothing.
                    const int64_t damaged = std::min(refusedSinceValid_, d.blocksLost);
                    d.missingBlocks = std::max<int64_t>(d.blocksLost - refusedSinceValid_ - endsSinceValid_, 0);
                    if (damaged > 0 && facts_.blocksDamaged == 0) facts_.firstDamageAfter = d.after;
                    facts_.blocksDamaged += damaged;
                    if (d.missingBlocks > 0) {
                        if (facts_.gapCount++ == 0) facts_.firstGapAfter = d.after;
                        if (facts_.gaps.size() < kMaxListedDiscontinuities) facts_.gaps.push_back(d);
                        facts_.blocksMissing += d.missingBlocks;
                    }
                } else {
                    ++facts_.offGridCount;
                    facts_.refusedOffGrid += refusedSinceValid_;
                }
                ++facts_.discontinuityCount;
                if (facts_.discontinuities.size() < kMaxListedDiscontinuities) {
                    listed = static_cast<int64_t>(facts_.discontinuities.size());
                    facts_.discontinuities.push_back(d);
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
    if (!facts_.firstBlock) {
        facts_.firstBlock = position;
        facts_.firstFrameHasHeader = parsed;
    }
    if (facts_.lastBlock) countableUntil_ = *facts_.lastBlock;
    facts_.lastBlock = position;
    refusedSinceValid_ = endsSinceValid_ = 0;
    if (!countsAudio_) return;
    // Ordinary audio counted since the block before lies before this one.
    if (pastFirstBlock_) {
        facts_.otherAudioBetweenFrames += pendingOther_;
        if (listed >= 0) facts_.discontinuities[static_cast<size_t>(listed)].otherAudioFrames += pendingOther_;
    }
    pendingOther_ = 0;
    pastFirstBlock_ = true;
    validAhead_.emplace_back(position, listed);
}
