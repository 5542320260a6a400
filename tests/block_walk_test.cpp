// SPDX-License-Identifier: GPL-2.0-or-later
// The walk from block to block that the filter and the tool share.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stream/block_format.h"
#include "stream/block_walk.h"
#include "stream/block_writer.h"
#include "test_support.h"

namespace {

struct Step {
    int64_t position;
    int32_t frameBytes;
    BlockRefusal refusal;
    bool operator==(const Step&) const = default;
};

void Lay(Samples& carrier, int64_t at, const Bytes& block, CarrierMode mode)
{
    const Samples laid = LayBlock(block, mode);
    std::copy(laid.begin(), laid.end(), carrier.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes BlockOf(int32_t frameBytes, uint32_t seed = 1)
{
    const Bytes frame = SyntheticFrame(frameBytes, seed);
    return MakeBlock(frame.data(), frame.size());
}

// Walks the whole carrier, which starts at sample `first` of the walk's origin.
std::vector<Step> Walk(const Samples& carrier, int64_t first, CarrierMode* finalMode)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(carrier.data());
    const int64_t end = first + static_cast<int64_t>(carrier.size());
    const WalkWindow window{bytes, first, end, end};
    BlockWalk walk = StartBlockWalk();
    walk.next = first;
    std::vector<uint8_t> out(kMaxFrameBytes);
    std::vector<Step> steps;
    WalkedBlock found;
    while (NextBlock(&walk, window, out.data(), static_cast<int32_t>(out.size()), &found))
        steps.push_back({found.position, found.reading.frameBytes, found.reading.refusal});
    *finalMode = walk.mode;
    return steps;
}

}  // namespace

TEST(BlockWalk, ResumesInsideEachBlockAndGoesOnPastAnEmptyFrame)
{
    for (CarrierMode mode : {Wide16, Narrow8}) {
        SCOPED_TRACE(IsNarrow(mode) ? "Narrow8" : "Wide16");
        const int64_t perByte = IsNarrow(mode) ? 2 : 1;
        const int64_t signatureSamples = kSignatureBytes * perByte / 2;
        Samples carrier(20000, 0);
        // A block whose frame is a whole valid block: the outer one reads the inner
        // signature's bytes as its size (4152, too large); the inner one is found just past
        // the outer's signature start.
        const Bytes inner = BlockOf(200);
        const Bytes outer = MakeBlock(inner.data(), inner.size());
        Lay(carrier, 100, outer, mode);
        Bytes badSum = BlockOf(300, 2);
        badSum[kSignatureBytes + 20] ^= 0x40;
        Lay(carrier, 3000, badSum, mode);
        Lay(carrier, 6000, MakeBlock(nullptr, 0), mode);
        Lay(carrier, 8000, BlockOf(100), mode);  // after the end of a stream: the next clip

        for (int64_t first : {int64_t{0}, int64_t{1} << 33}) {
            const std::vector<Step> expected = {
                {first + 100, 4152, RefusedSize},
                {first + 100 + signatureSamples, 200, BlockAccepted},
                {first + 3000, 300, RefusedChecksum},
                {first + 6000, 0, BlockAccepted},
                {first + 8000, 100, BlockAccepted},
            };
            CarrierMode finalMode = Wide16;
            EXPECT_EQ(Walk(carrier, first, &finalMode), expected);
            EXPECT_EQ(finalMode, mode);
        }
    }
}

TEST(BlockWalk, ReadsEachBlockInItsOwnMode)
{
    // Clips of both modes in turn, walked piece by piece (as the tool does) and whole (as
    // the filter does): every block is found, each read in its own signature's mode.
    Samples carrier(12000, 0);
    Lay(carrier, 500, BlockOf(150), Narrow8);
    Lay(carrier, 4000, BlockOf(150), Wide16);
    Lay(carrier, 8000, BlockOf(160), Narrow8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(carrier.data());
    const int64_t end = static_cast<int64_t>(carrier.size());
    std::vector<uint8_t> out(kMaxFrameBytes);
    const int32_t room = static_cast<int32_t>(out.size());
    const struct {
        int64_t position;
        CarrierMode mode;
    } expected[] = {{500, Narrow8}, {4000, Wide16}, {8000, Narrow8}};

    for (int64_t piece : {int64_t{2000}, end}) {
        SCOPED_TRACE(piece);
        BlockWalk walk = StartBlockWalk();
        WalkedBlock found;
        for (const auto& e : expected) {
            while (!NextBlock(&walk, {bytes, 0, std::min(walk.next + piece, end), end}, out.data(), room, &found)) {
                ASSERT_LT(walk.next + piece, end) << "block at " << e.position << " not found";
                walk.next += piece - 40;
            }
            EXPECT_EQ(found.position, e.position);
            EXPECT_EQ(found.mode, e.mode);
            EXPECT_EQ(walk.mode, e.mode);
            EXPECT_EQ(found.reading.refusal, BlockAccepted);
        }
        EXPECT_FALSE(NextBlock(&walk, {bytes, 0, end, end}, out.data(), room, &found));
    }
}
