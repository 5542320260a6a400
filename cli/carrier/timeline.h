// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a carrier's stream sits on the edit's timeline. The timeline is a grid of slots,
// one decoded frame long each, laid so that the first valid block starts a slot and slot 0
// covers the carrier's first sample; every valid block belongs to the slot nearest its
// position. Edits move blocks off the grid (discontinuities),
// destroy blocks (slots left empty) and bring two blocks into one slot. One analysis for
// scan, extract and extract's warnings: the frame length, the slot rule and the
// discontinuity rule live here only.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "stream/adts_header.h"

// Slot j starts j * numerator / denominator 16-bit samples (two per sample frame) after
// the grid's origin: one frame of the stream, 1024 samples per raw data block at
// the coded rate, in the carrier's rate (SBR streams decode to twice the coded rate and
// are carried at it: 2048 sample frames).
struct SlotGrid {
    int64_t numerator;    // 2 * 1024 * raw data blocks * carrier rate
    int64_t denominator;  // the coded sample rate

    // Split so that no product overflows, whatever rate a file claims.
    int64_t start(int64_t slot) const
    {
        return slot / denominator * numerator + slot % denominator * numerator / denominator;
    }
    // The slot whose start lies nearest `position` (16-bit samples, not negative).
    int64_t nearest(int64_t position) const
    {
        return (2 * position * denominator + numerator) / (2 * numerator);
    }
    double frameSamples() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};

// The grid's origin (where slot 0 starts, 16-bit samples from the carrier's first sample,
// in (-frame, 0]) that makes the block at `firstBlock` start a slot. Even, so that the
// stream starts on a sample frame: a block on the right channel lies half a sample frame
// after its slot.
int64_t OriginFor(const SlotGrid& grid, int64_t firstBlock);

// The error of a block at `position` in the slot nearest it on the grid from `origin`:
// the slot's start minus the position (16-bit samples; negative: the sound comes early).
int64_t SlotError(const SlotGrid& grid, int64_t origin, int64_t position);

// The even origin in (-frame, 0] that makes the largest |SlotError| over the segments
// (each given by its first block's position) smallest; of equal ones the latest.
int64_t BestOrigin(const SlotGrid& grid, std::span<const int64_t> segmentStarts);

// The grid of a stream from one of its ADTS headers; none for a reserved rate.
std::optional<SlotGrid> GridFor(const AdtsHeader& header, int32_t carrierRate);

// Where consecutive valid blocks do not lie one frame apart: the interval between them is
// (blocksLost + 1) frames plus `shift`, with |shift| at most half a frame.
// On the grid (no shift) the frames without a block are slots whose blocks were damaged
// (found, refused by their checks) or are missing; off the grid an edit moved the blocks
// after it (a cut, or other audio put between them), and the grid does not tell how many
// blocks were removed: what lies between is told instead.
struct Discontinuity {
    int64_t after;       // the valid block before, 16-bit samples
    int64_t position;    // the valid block after
    int64_t shift;       // 16-bit samples; positive: the block lies later than the grid continued
    int64_t blocksLost;  // frames of the timeline between them without a block; -1: closer than half a frame
    int64_t refusedBlocks = 0;     // blocks found between them that their checks refused
    int64_t missingBlocks = 0;     // on the grid: slots with no block found at all
    int64_t otherAudioFrames = 0;  // sample frames of ordinary audio between them (when counted)

    // The blocks after it lie on the grid laid before it.
    bool onGrid() const { return blocksLost > 0 && !OffGrid(shift); }
    // A shift past one sample frame either way, the grid's own rounding at a rate that does
    // not divide evenly.
    static bool OffGrid(int64_t shift) { return shift > 2 || shift < -2; }

    bool operator==(const Discontinuity&) const = default;
};

// A run of valid blocks on one grid: from the first block or a discontinuity that shifts
// the grid to the next such discontinuity (blocks lost without a shift stay in the run).
// Its blocks share one timing error, within the grid's rounding.
struct Segment {
    int64_t position = 0;  // its first block, 16-bit samples
    int64_t blocks = 0;
    int64_t error = 0;  // the slot's start minus the block's position, the worst of its blocks

    bool operator==(const Segment&) const = default;
};

// A frame extract writes into a slot.
struct SlotFrame {
    int64_t slot;
    int64_t position;  // of its block
    std::span<const uint8_t> frame;
};

struct TimelineFacts {
    std::optional<SlotGrid> grid;  // from the first valid frame's ADTS header; none without one
    // Where slot 0 starts, 16-bit samples from the carrier's first sample, in (-frame, 0]:
    // the extracted stream starts -origin samples before the timeline.
    int64_t origin = 0;
    // The first valid block's place on the grid from the carrier's first sample (16-bit
    // samples, in [0, frame)): 0 when it starts a slot of that grid.
    int64_t firstBlockOffset = 0;
    int64_t validBlocks = 0;
    int64_t framesWithoutAdts = 0;
    std::optional<int64_t> firstBlock;
    std::optional<int64_t> lastBlock;

    std::vector<Discontinuity> discontinuities;  // the first kMaxListedDiscontinuities
    int64_t discontinuityCount = 0;
    int64_t offGridCount = 0;     // discontinuities that move the blocks off the grid
    int64_t refusedOffGrid = 0;   // blocks refused between the blocks at them
    int64_t gapCount = 0;         // discontinuities on the grid with blocks missing
    std::vector<Discontinuity> gaps;  // the first kMaxListedDiscontinuities of them
    int64_t blocksMissing = 0;    // over all of them
    std::optional<int64_t> firstGapAfter;
    int64_t blocksDamaged = 0;    // refused blocks in the slots of discontinuities on the grid
    std::optional<int64_t> firstDamageAfter;
    // Whether the first valid block's frame has an ADTS header (the grid needs one).
    bool firstFrameHasHeader = false;

    // Frame k of a plain concatenation plays k frames from the start; its block lies
    // elsewhere. Errors are the frame's time minus its block's, 16-bit samples (negative:
    // the sound comes early).
    int64_t concatenationWorstError = 0;
    int64_t concatenationEndError = 0;

    // Each block in its nearest slot; of two in one slot the one nearer its slot stays.
    int64_t framesKept = 0;
    int64_t framesDropped = 0;
    int64_t slotsEmpty = 0;    // before the last kept frame, leading ones included
    int64_t leadingSlots = 0;  // empty slots before the first kept frame
    int64_t worstError = 0;    // over the kept frames
    int64_t lastSlot = -1;

    // The runs of blocks on one grid: the first kMaxListedSegments, and the worst by size.
    std::vector<Segment> segments;
    int64_t segmentCount = 0;
    Segment worstSegment;
    // Every segment's first block, in order (only when collected, for BestOrigin).
    std::vector<int64_t> segmentStarts;

    // Where the rate, channels or profile change: the first kMaxListedDiscontinuities.
    struct StreamChange {
        int64_t position;  // the first valid block of the new stream
        AdtsHeader header;
    };
    std::vector<StreamChange> changes;
    int64_t streamChanges = 0;
    std::optional<int64_t> firstChangeAt;

    // Sample frames with sound (a sample not zero) outside every valid block's frame, every
    // block found without a frame, and the carrier a cut left behind (the tails of blocks cut
    // at their head and the remnants of blocks cut at a discontinuity, as the pass-through
    // step silences them): ordinary audio, which the stream does not hold.
    int64_t ordinaryAudioFrames = 0;
    int64_t otherAudioBetweenFrames = 0;  // of it, between the first valid block and the last
    // Of the carrier a cut left outside the blocks' spans: tails of blocks cut at their head,
    // and remnants of blocks cut at a discontinuity (stream/edit_rules.h).
    int64_t cutTails = 0;
    int64_t carrierRemnants = 0;

    // Samples of the timeline no kept frame covers (ordinary audio or silence the stream
    // does not hold), given the carrier's length in 16-bit samples.
    int64_t uncoveredSamples(int64_t carrierSamples) const;
    // Milliseconds of `samples` 16-bit samples at the carrier's rate.
    static double Milliseconds(int64_t samples, int32_t carrierRate)
    {
        return carrierRate > 0 ? static_cast<double>(samples) * 500.0 / carrierRate : 0.0;
    }
};

inline constexpr size_t kMaxListedDiscontinuities = 1000;
inline constexpr size_t kMaxListedSegments = 100;

class Timeline {
public:
    // `place` receives the kept frames in slot order (each frame valid during the call).
    using PlaceFrame = std::function<void(const SlotFrame&)>;
    // `origin`: the grid's origin to use (BestOrigin); by default the one that makes the
    // first valid block start a slot (OriginFor).
    explicit Timeline(int32_t carrierRate, PlaceFrame place = {}, std::optional<int64_t> origin = {});

    // The valid blocks in stream order.
    void add(int64_t position, std::span<const uint8_t> frame);
    // Counts the ordinary audio (TimelineFacts::ordinaryAudioFrames) from audio(); call
    // before the first block.
    void countOrdinaryAudio() { countsAudio_ = true; }
    // The own samples of a block without a frame, in stream order with the valid blocks:
    // not audio. A refused block in a slot of the grid is a damaged block; one ending a
    // stream (`endsStream`) takes its slot as a block does.
    void refused(int64_t position, int64_t extent, bool endsStream = false);
    // The samples a valid block's bytes take (FoundBlockSamples), after add(): an end marker
    // within them is the block's own, not a cut block's.
    void validBytes(int64_t position, int64_t extent);
    // The carrier's audio from `first` on, in order, once no block can start in it any more
    // and every block before it has been added (BlockStream::watchAudio).
    void audio(int64_t first, std::span<const int16_t> samples);
    // Keeps every segment's first block (TimelineFacts::segmentStarts); call before the
    // first block.
    void collectSegmentStarts() { collectsStarts_ = true; }
    // Hands over the last held frame.
    void finish();

    const TimelineFacts& facts() const { return facts_; }

private:
    void note(int64_t position, std::span<const uint8_t> frame);
    void release();
    void closeSegment();
    void countAudio(int64_t end);
    void countStretch(int64_t first, int64_t end);
    void countOpen(int64_t first, int64_t end);
    void ordinaryFrame(int64_t at);

    int32_t carrierRate_;
    PlaceFrame place_;
    std::optional<int64_t> givenOrigin_;
    bool collectsStarts_ = false;
    bool inSegment_ = false;
    Segment segment_;
    TimelineFacts facts_;
    bool haveHeader_ = false;
    AdtsHeader header_{};
    // The frame waiting for its slot: the next block may claim it too.
    bool holding_ = false;
    int64_t heldSlot_ = 0;
    int64_t heldPosition_ = 0;
    std::vector<uint8_t> held_;
    // Blocks' spans not yet reached by audio(), in rising starts, and how far the spans
    // reached so far cover.
    bool countsAudio_ = false;
    std::deque<std::pair<int64_t, int64_t>> spans_;
    int64_t coveredUntil_ = 0;
    int64_t lastAudioFrame_ = -1;
    // The found blocks' bytes that may still hold an end marker not yet searched.
    std::deque<std::pair<int64_t, int64_t>> bytes_;
    // The audio from audioBase_ on; counted up to counted_ (a cut tail ends up to
    // kTailGuardSamples after its first sample, so counting waits that far behind).
    std::vector<int16_t> audio_;
    int64_t audioBase_ = 0;
    int64_t counted_ = 0;
    // The valid blocks not yet passed by the count, with the index of the listed
    // discontinuity each ends (-1: none), so that ordinary audio is told between which blocks
    // it lies; what is counted before the next one is added waits in pendingOther_.
    std::deque<std::pair<int64_t, int64_t>> validAhead_;
    int64_t pendingOther_ = 0;
    int64_t countedTailEnd_ = 0;
    std::optional<int64_t> countableUntil_;  // the valid block before the last one added
    bool pastFirstBlock_ = false;
    int64_t refusedSinceValid_ = 0;
    int64_t endsSinceValid_ = 0;
};
