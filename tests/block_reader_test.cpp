// SPDX-License-Identifier: GPL-2.0-or-later
// The block reader: size field, size check, end marker, checksum pair and the bounds of
// the caller's carrier and destination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "stream/block_format.h"
#include "stream/block_reader.h"
#include "stream/block_writer.h"
#include "test_support.h"

namespace {

// One byte more than kMaxFrameBytes, so the largest frame fits with room to spare; ReadChecked
// then checks the byte at out[s] right after a copied frame.
constexpr int32_t kOutCapacity = kMaxFrameBytes + 1;
// Every destination starts filled with this value; a byte that still holds it after a read counts
// as unwritten.
constexpr uint8_t kUntouched = 0xA5;

// The block laid in an exact-size heap copy of its carrier (under ASan any read past it
// is caught), read with the extent of that copy. The destination must come back either
// holding the frame or untouched.
struct ReadOutcome {
    // ReadBlock's result: the frame length, or -1 on refusal.
    int32_t result;
    // The whole destination after the read, including the 16 spare bytes past kOutCapacity, so
    // stray writes show up.
    Bytes out;
};

// An extentBytes of -1 means the full size of the copy. outCapacity is only what ReadBlock is
// told; the real buffer is always kOutCapacity + 16 bytes, so a write past the stated capacity
// lands where the test can see it.
ReadOutcome ReadLaid(const Samples& carrier, CarrierMode mode, int32_t limit, int32_t extentBytes = -1,
                     int32_t outCapacity = kOutCapacity)
{
    // The carrier holds 16-bit samples, so its byte size is twice the sample count; the copy keeps
    // the host's byte order.
    const size_t bytes = carrier.size() * 2;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
    std::memcpy(copy.get(), carrier.data(), bytes);
    Bytes out(kOutCapacity + 16, kUntouched);
    const int32_t extent = extentBytes < 0 ? static_cast<int32_t>(bytes) : extentBytes;
    // Argument order: limit, mode, laid carrier, destination, extent in carrier bytes, destination
    // capacity.
    const int32_t r = ReadBlock(limit, mode, copy.get(), out.data(), extent, outCapacity);
    return {r, out};
}

// Reads the block and checks the destination: the frame on success, nothing otherwise.
int32_t ReadChecked(const Bytes& blockBytes, CarrierMode mode, int32_t limit)
{
    const ReadOutcome o = ReadLaid(LayBlock(blockBytes, mode), mode, limit);
    if (o.result >= 0) {
        const size_t s = static_cast<size_t>(o.result);
        // A frame of s bytes comes from a block of s + kBlockOverheadBytes bytes, so the reported
        // length must account for the whole block.
        EXPECT_EQ(s + kBlockOverheadBytes, blockBytes.size());
        // The frame starts right after the signature, so the destination must match those s block
        // bytes.
        EXPECT_EQ(0, std::memcmp(o.out.data(), blockBytes.data() + kSignatureBytes, s)) << "frame copied wrongly";
        EXPECT_EQ(o.out[s], kUntouched) << "written past the frame";
    } else {
        // On refusal every byte, the 16 spare ones included, must still hold kUntouched.
        EXPECT_EQ(o.out, Bytes(o.out.size(), kUntouched)) << "destination written on refusal";
    }
    return o.result;
}

// The seed picks the frame's contents, so blocks of the same size can differ.
Bytes BlockOf(int32_t frameBytes, uint32_t seed = 1)
{
    const Bytes frame = SyntheticFrame(frameBytes, seed);
    return MakeBlock(frame.data(), frame.size());
}

// Little-endian 16-bit word: bytes 0x02, 0x01 give 0x0102.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Worked: the sum is 0x0102 + 0xFFFF + 0x0010 = 0x10111, kept as 0x0111; the XOR is 0x0102 ^
// 0xFFFF = 0xFEFD, then ^ 0x0010 = 0xFEED.
TEST(ChecksumPair, SumModulo65536AndXorOfLittleEndianWords)
{
    const uint8_t words[] = {0x02, 0x01, 0xFF, 0xFF, 0x10, 0x00};
    // The pair starts at {1, 1}, so the expectations show ChecksumPair overwrites the pair rather
    // than adding to it.
    uint16_t pair[2] = {1, 1};
    // The count is in words: 3 words from the 6 bytes.
    ChecksumPair(words, 3, pair);
    EXPECT_EQ(pair[0], static_cast<uint16_t>(0x0102 + 0xFFFF + 0x0010));
    EXPECT_EQ(pair[1], static_cast<uint16_t>(0x0102 ^ 0xFFFF ^ 0x0010));
    // With zero words both halves come back as 0.
    ChecksumPair(words, 0, pair);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
}

TEST(NarrowSamples, HighByteWithTopBitInvertedWhateverTheLowByte)
{
    const int16_t samples[] = {-32768, -32767, -1, 0, 255, 256, 32767, 0x7F80};
    uint8_t bytes[8];
    NarrowSamples(8, samples, bytes);
    // Traced: -32768 gives 0, -1 gives 0x7F, 0 and 255 both give 0x80, 256 gives 0x81, and 0x7F80
    // (32640) gives 0xFF.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], (samples[i] + 32768) >> 8) << i;
}

TEST(ReadBlock, ValidBlocksOfManySizesInBothModes)
{
    // 1984 is the largest Narrow8 frame a limit of 4000 accepts ((1984 + 16) * 2 = 4000), so 1983
    // and 1984 sit at that edge; the odd sizes check the final half word.
    for (CarrierMode mode : {Wide16, Narrow8})
        for (int32_t s : {7, 8, 9, 100, 101, 1983, 1984})
            EXPECT_EQ(ReadChecked(BlockOf(s, static_cast<uint32_t>(s)), mode, 4000), s) << "S " << s << " mode " << int(mode);
}

TEST(ReadBlock, OddFrameEndsInAWordWhoseHighByteIsZero)
{
    const int32_t s = 101;
    Bytes block = BlockOf(s);
    ASSERT_EQ(ReadChecked(block, Wide16, 4000), s);
    // The trailer written as if the last byte were the high byte of the final word.
    const uint8_t* frame = block.data() + kSignatureBytes;
    // Sums and XORs the whole words only; for s = 101 that is 50 words, covering bytes 0 to 99.
    uint32_t sum = 0, x = 0;
    for (int32_t i = 0; i + 1 < s; i += 2) {
        sum += Word(frame + i);
        x ^= Word(frame + i);
    }
    // The last byte placed in the high half instead of the low half the reader uses.
    const uint16_t wrongLast = static_cast<uint16_t>(frame[s - 1] << 8);
    uint8_t* trailer = block.data() + kSignatureBytes + s;
    // Trailer layout as written here: bytes 0-1 hold the sum and bytes 2-3 the XOR, each
    // little-endian.
    trailer[0] = static_cast<uint8_t>(sum + wrongLast);
    trailer[1] = static_cast<uint8_t>((sum + wrongLast) >> 8);
    trailer[2] = static_cast<uint8_t>(x ^ wrongLast);
    trailer[3] = static_cast<uint8_t>((x ^ wrongLast) >> 8);
    // With a zero last byte both readings of the final word agree, and the refusal would prove
    // nothing.
    ASSERT_NE(frame[s - 1], 0);
    EXPECT_EQ(ReadChecked(block, Wide16, 4000), -1);
}

TEST(ReadBlock, RefusesWhenEitherChecksumOrTheEndMarkerIsWrong)
{
    const int32_t s = 300;
    const Bytes good = BlockOf(s);
    ASSERT_EQ(ReadChecked(good, Wide16, 4000), s);

    // Two frame words changed by +1 and -1: the sum holds, the XOR does not.
    uint16_t goodPair[2];
    // (s + 1) / 2 words: 150 for s = 300.
    ChecksumPair(good.data() + kSignatureBytes, (s + 1) / 2, goodPair);
    Bytes sameSum;
    // i stays even, so frame[i] and frame[i + 2] are low bytes of two words; +1 on one and -1 on
    // the other keeps the sum, and the loop stops at the first pair whose XOR changes.
    for (int32_t i = 8; i + 2 < s && sameSum.empty(); i += 2) {
        Bytes candidate = good;
        uint8_t* frame = candidate.data() + kSignatureBytes;
        // 0xFF + 1 or 0x00 - 1 would wrap inside the byte and change the word by 255 instead of 1,
        // breaking the sum.
        if (frame[i] == 0xFF || frame[i + 2] == 0x00) continue;
        ++frame[i];
        --frame[i + 2];
        uint16_t pair[2];
        ChecksumPair(frame, (s + 1) / 2, pair);
        ASSERT_EQ(pair[0], goodPair[0]);
        if (pair[1] != goodPair[1]) sameSum = candidate;
    }
    ASSERT_FALSE(sameSum.empty());

    Bytes badSum = good;
    // Low bit of the sum's low byte.
    badSum[kSignatureBytes + s] ^= 0x01;
    Bytes badXor = good;
    // Top bit of the XOR's low byte.
    badXor[kSignatureBytes + s + 2] ^= 0x80;
    Bytes marker01 = good;
    // Trailer bytes 12-15 hold the end marker; only its last byte is changed.
    marker01[kSignatureBytes + s + 15] = 0x01;  // 45 4E 44 01
    Bytes markerMissing = good;
    // The marker's first byte cleared.
    markerMissing[kSignatureBytes + s + 12] = 0;

    for (CarrierMode mode : {Wide16, Narrow8}) {
        EXPECT_EQ(ReadChecked(sameSum, mode, 4000), -1);
        EXPECT_EQ(ReadChecked(badSum, mode, 4000), -1);
        EXPECT_EQ(ReadChecked(badXor, mode, 4000), -1);
        EXPECT_EQ(ReadChecked(marker01, mode, 4000), -1);
        EXPECT_EQ(ReadChecked(markerMissing, mode, 4000), -1);
    }
}

TEST(ReadBlock, TrailerBytesFourToElevenAreNotExamined)
{
    Bytes block = BlockOf(64);
    // Trailer bytes 4-11 set to 0x44 through 0xBB.
    for (int t = 4; t < 12; ++t) block[kSignatureBytes + 64 + t] = static_cast<uint8_t>(0x11 * t);
    EXPECT_EQ(ReadChecked(block, Wide16, 4000), 64);
}

TEST(ReadBlock, Narrow8LowBytesPlayNoPart)
{
    const Bytes block = BlockOf(777);
    Samples carrier = LayBlock(block, Narrow8);
    std::mt19937 random(7);
    // Each sample keeps its high byte and gets a random low byte.
    for (auto& s : carrier) s = static_cast<int16_t>((s & 0xFF00) | (random() & 0xFF));
    const ReadOutcome o = ReadLaid(carrier, Narrow8, 4000);
    ASSERT_EQ(o.result, 777);
    EXPECT_EQ(0, std::memcmp(o.out.data(), block.data() + kSignatureBytes, 777));
    // Any nonzero mode byte reads Narrow8.
    EXPECT_EQ(ReadLaid(carrier, static_cast<CarrierMode>(0x80), 4000).result, 777);
}

TEST(ReadBlock, LimitAndSizeCheckBoundaries)
{
    const Bytes empty = MakeBlock(nullptr, 0);
    // A block with an empty frame is 24 bytes.
    ASSERT_EQ(empty.size(), 24u);
    struct Case {
        const char* what;
        Bytes block;
        CarrierMode mode;
        int32_t limit;
        int32_t expected;
    };
    // The limit covers the frame plus 16 bytes, doubled in Narrow8: 3984 + 16 = 4000 passes, 3985
    // does not; (1984 + 16) * 2 = 4000; 8191 + 16 = 8207; (8191 + 16) * 2 = 16414. A limit of 18
    // refuses even an empty frame that 19 accepts.
    const Case cases[] = {
        {"limit 18 refuses even a valid block", BlockOf(100), Wide16, 18, -1},
        {"limit 18, empty frame", empty, Wide16, 18, -1},
        {"limit 19, empty frame (16 <= 19)", empty, Wide16, 19, 0},
        {"negative limit", BlockOf(100), Wide16, -4000, -1},
        {"Wide16 S 3984 under 4000", BlockOf(3984), Wide16, 4000, 3984},
        {"Wide16 S 3985 under 4000", BlockOf(3985), Wide16, 4000, -1},
        {"Narrow8 S 1984 under 4000", BlockOf(1984), Narrow8, 4000, 1984},
        {"Narrow8 S 1985 under 4000", BlockOf(1985), Narrow8, 4000, -1},
        {"Narrow8 empty frame under 32", empty, Narrow8, 32, 0},
        {"Narrow8 empty frame under 31", empty, Narrow8, 31, -1},
        {"8191-byte frame under 8207", BlockOf(8191), Wide16, 8207, 8191},
        {"8191-byte frame under 8206", BlockOf(8191), Wide16, 8206, -1},
        {"8191-byte Narrow8 frame under 16414", BlockOf(8191), Narrow8, 16414, 8191},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadChecked(c.block, c.mode, c.limit), c.expected) << c.what;
}

TEST(ReadBlock, EmptyFrameOnlyWhenTheTrailerSpellsSizeZero)
{
    // S = 0 is read from trailer bytes 3..5; byte 5 at 0x20 makes S = 1 instead.
    Bytes block = MakeBlock(nullptr, 0);
    // 0x1F keeps the block valid with an empty frame; 0x20 makes it refused.
    block[kSignatureBytes + 5] = 0x1F;
    EXPECT_EQ(ReadChecked(block, Wide16, 4000), 0);
    block[kSignatureBytes + 5] = 0x20;
    EXPECT_EQ(ReadChecked(block, Wide16, 4000), -1);
}

TEST(ReadBlock, NeverReadsPastTheGivenExtent)
{
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const int32_t s = 500;
        const Samples carrier = LayBlock(BlockOf(s), mode);
        const int32_t exact = static_cast<int32_t>(carrier.size() * 2);
        // The block ends exactly at an inaccessible page.
        GuardedBuffer guarded(static_cast<size_t>(exact));
        std::memcpy(guarded.data(), carrier.data(), static_cast<size_t>(exact));
        uint8_t out[kOutCapacity];
        EXPECT_EQ(ReadBlock(100000, mode, guarded.data(), out, exact, kOutCapacity), s);
        // An extent one byte short refuses it, as does a limit that covers the frame and
        // trailer (the signature is not counted) while the extent ends before the trailer.
        EXPECT_EQ(ReadLaid(carrier, mode, 100000, exact - 1).result, -1) << int(mode);
        // Narrow8 spends two carrier bytes on each block byte.
        const int32_t perByte = IsNarrow(mode) ? 2 : 1;
        // The limit exactly covers frame and trailer, but an extent of the same size ends short of
        // the trailer because the signature comes first.
        EXPECT_EQ(ReadLaid(carrier, mode, (s + 16) * perByte, (s + 16) * perByte).result, -1) << int(mode);
        EXPECT_EQ(ReadLaid(carrier, mode, (s + 16) * perByte, exact).result, s) << int(mode);

        // An extent that does not even reach the size field: nothing is read.
        const int32_t sizeFieldEnd = 14 * perByte;
        GuardedBuffer tiny(static_cast<size_t>(sizeFieldEnd - 1));
        std::memcpy(tiny.data(), carrier.data(), tiny.size());
        // The extent stops one byte before the size field ends.
        EXPECT_EQ(ReadBlock(4000, mode, tiny.data(), out, sizeFieldEnd - 1, kOutCapacity), -1);
        EXPECT_EQ(ReadBlock(4000, mode, tiny.data(), out, 0, kOutCapacity), -1);
        // A zero extent is refused even with a null carrier.
        EXPECT_EQ(ReadBlock(4000, mode, nullptr, out, 0, kOutCapacity), -1);
    }
}

TEST(ReadBlock, FrameLargerThanTheDestinationIsRefusedAndNothingWritten)
{
    const Samples carrier = LayBlock(BlockOf(333), Wide16);
    // A capacity of 332 is one byte short of the 333-byte frame.
    const ReadOutcome tooSmall = ReadLaid(carrier, Wide16, 4000, -1, 332);
    EXPECT_EQ(tooSmall.result, -1);
    EXPECT_EQ(tooSmall.out, Bytes(tooSmall.out.size(), kUntouched));
    EXPECT_EQ(ReadLaid(carrier, Wide16, 4000, -1, 333).result, 333);
    // A negative capacity is refused.
    EXPECT_EQ(ReadLaid(carrier, Wide16, 4000, -1, -1).result, -1);
}

TEST(ReadBlock, RealStreamFramesAgainstTheFilterLimit)
{
    // The high-rate 5.1 stream's frames reach 3895 bytes: all pass in Wide16 under the
    // filter's limit of 4000; in Narrow8 exactly those above 1984 bytes are refused.
    const auto frames = LoadAdtsFrames("highrate51.aac");
    size_t largest = 0, refusedNarrow = 0;
    for (const Bytes& f : frames) {
        const Bytes block = MakeBlock(f.data(), f.size());
        const int32_t s = static_cast<int32_t>(f.size());
        // Tracks the largest frame, which must be 3895 bytes, so the stream really exercises the
        // Wide16 range.
        largest = std::max(largest, f.size());
        EXPECT_EQ(ReadChecked(block, Wide16, 4000), s);
        const int32_t narrow = ReadChecked(block, Narrow8, 4000);
        EXPECT_EQ(narrow, s <= 1984 ? s : -1);
        if (narrow < 0) ++refusedNarrow;
    }
    EXPECT_EQ(largest, 3895u);
    EXPECT_GT(refusedNarrow, 0u);
}

TEST(ReadBlockChecked, TellsWhyEachBlockIsRefusedInBothModes)
{
    const int32_t s = 301;
    const Bytes good = BlockOf(s);
    Bytes badSum = good;
    badSum[kSignatureBytes + 40] ^= 0x01;
    Bytes noMarker = good;
    noMarker[good.size() - 1] = 0x01;
    struct Case {
        const char* what;
        Bytes block;
        int32_t limit;
        int32_t extentShortBy;  // carrier bytes cut from the end of the laid block
        int32_t outCapacity;
        BlockReading expected;
    };
    for (CarrierMode mode : {Wide16, Narrow8}) {
        SCOPED_TRACE(IsNarrow(mode) ? "Narrow8" : "Wide16");
        // The largest frame the filter's limit accepts in this mode.
        const int32_t largest = MaxFilterFrameBytes(mode);
        const int32_t perByte = IsNarrow(mode) ? 2 : 1;
        // Cutting this many bytes leaves an extent of 14 * perByte - 1, one byte short of the end
        // of the size field.
        const int32_t toSizeFieldEnd = static_cast<int32_t>(LayBlock(good, mode).size() * 2) - 14 * perByte + 1;
        // frameBytes reports the size read from the block even on refusal; it is -1 only when the
        // size field is never read (limit too small or size field cut off).
        const Case cases[] = {
            {"valid", good, kFilterBlockLimit, 0, kOutCapacity, {s, BlockAccepted}},
            {"empty frame: valid, ends the stream", MakeBlock(nullptr, 0), kFilterBlockLimit, 0, kOutCapacity,
             {0, BlockAccepted}},
            {"largest frame under the filter's limit", BlockOf(largest), kFilterBlockLimit, 0, kOutCapacity,
             {largest, BlockAccepted}},
            {"one byte over the filter's limit", BlockOf(largest + 1), kFilterBlockLimit, 0, kOutCapacity,
             {largest + 1, RefusedSize}},
            {"limit below the smallest block", good, kMinBlockLimit - 1, 0, kOutCapacity, {-1, RefusedSize}},
            {"trailer cut off", good, kFilterBlockLimit, 2, kOutCapacity, {s, RefusedCutOff}},
            {"size field cut off", good, kFilterBlockLimit, toSizeFieldEnd, kOutCapacity, {-1, RefusedCutOff}},
            {"no room for the frame", good, kFilterBlockLimit, 0, s - 1, {s, RefusedNoRoom}},
            {"end marker", noMarker, kFilterBlockLimit, 0, kOutCapacity, {s, RefusedEndMarker}},
            {"checksum", badSum, kFilterBlockLimit, 0, kOutCapacity, {s, RefusedChecksum}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Samples carrier = LayBlock(c.block, mode);
            const int32_t extent = static_cast<int32_t>(carrier.size() * 2) - c.extentShortBy;
            GuardedBuffer laid(static_cast<size_t>(extent));
            std::memcpy(laid.data(), carrier.data(), static_cast<size_t>(extent));
            Bytes out(kOutCapacity, kUntouched);
            const BlockReading r = ReadBlockChecked(c.limit, mode, laid.data(), out.data(), extent, c.outCapacity);
            EXPECT_EQ(r.frameBytes, c.expected.frameBytes);
            EXPECT_EQ(r.refusal, c.expected.refusal);
            // Only an accepted empty frame ends the stream.
            EXPECT_EQ(EndsStream(r), c.expected.refusal == BlockAccepted && c.expected.frameBytes == 0);
            if (r.refusal != BlockAccepted) {
                EXPECT_EQ(out, Bytes(out.size(), kUntouched)) << "destination written on refusal";
            }
            // ReadBlock gives the same answer as a frame length or -1.
            Bytes plainOut(kOutCapacity, kUntouched);
            // ReadBlock folds every refusal into -1 and otherwise returns the same frame length.
            EXPECT_EQ(ReadBlock(c.limit, mode, laid.data(), plainOut.data(), extent, c.outCapacity),
                      c.expected.refusal == BlockAccepted ? c.expected.frameBytes : -1);
        }
    }
}
