// SPDX-License-Identifier: GPL-2.0-or-later
// The edit-point rules on their own: end markers in both carrier forms, and which samples
// the pass-through rule silences.
#include <gtest/gtest.h>

#include <algorithm>

#include "stream/block_writer.h"
#include "stream/edit_rules.h"
#include "test_support.h"

TEST(EndMarker, FoundInBothFormsAtAnyOffset)
{
    const uint8_t marker[4] = {'E', 'N', 'D', 0};
    for (int32_t byteOffset : {0, 1, 2, 3, 17}) {
        Bytes bytes(64, 0x11);
        std::copy(marker, marker + 4, bytes.begin() + byteOffset);
        const int64_t end = (byteOffset + 4 + 1) / 2;
        EXPECT_EQ(NextEndMarkerEnd(bytes.data(), 0, 32), end) << byteOffset;
        // Only markers that lie whole within the range count.
        EXPECT_EQ(NextEndMarkerEnd(bytes.data(), 0, (byteOffset + 3) / 2), -1) << byteOffset;
        EXPECT_EQ(NextEndMarkerEnd(bytes.data(), byteOffset / 2 + 1, 32), -1) << byteOffset;
    }
    Samples narrow(40, 0);
    LayStreamBytes(marker, 4, Narrow8, narrow.data() + 9);
    EXPECT_EQ(NextEndMarkerEnd(reinterpret_cast<const uint8_t*>(narrow.data()), 0, 40), 13);
    EXPECT_EQ(NextEndMarkerEnd(reinterpret_cast<const uint8_t*>(narrow.data()), 10, 40), -1);
    // Near misses: "END\1", and the Narrow8 bytes one byte off a sample.
    Bytes nearMiss(64, 0);
    const uint8_t endOne[4] = {'E', 'N', 'D', 1};
    std::copy(endOne, endOne + 4, nearMiss.begin() + 5);
    Samples shifted(40, 0);
    LayStreamBytes(marker, 4, Narrow8, shifted.data() + 9);
    Bytes shiftedBytes(reinterpret_cast<uint8_t*>(shifted.data()), reinterpret_cast<uint8_t*>(shifted.data()) + 80);
    shiftedBytes.insert(shiftedBytes.begin(), 0x11);
    shiftedBytes.pop_back();
    EXPECT_EQ(NextEndMarkerEnd(nearMiss.data(), 0, 32), -1);
    EXPECT_EQ(NextEndMarkerEnd(shiftedBytes.data(), 0, 40), -1);
}

TEST(FoundBlock, BytesFromTheSizeFieldWithinTheLimit)
{
    EXPECT_EQ(FoundBlockSamples({500, BlockAccepted}, Wide16), 262);
    EXPECT_EQ(FoundBlockSamples({501, RefusedChecksum}, Wide16), 263);
    EXPECT_EQ(FoundBlockSamples({500, BlockAccepted}, Narrow8), 524);
    EXPECT_EQ(FoundBlockSamples({8000, RefusedSize}, Wide16), 2000);
    EXPECT_EQ(FoundBlockSamples({-1, RefusedCutOff}, Narrow8), 2000);
}

TEST(Spans, JoinInOrderAndGrowWhenFull)
{
    SpanList spans = EmptySpans();
    AddSpan(&spans, 10, 20);
    AddSpan(&spans, 15, 30);  // overlaps: joins
    AddSpan(&spans, 30, 31);  // touches: joins
    AddSpan(&spans, 40, 40);  // empty: ignored
    AddSpan(&spans, 50, 60);
    ASSERT_EQ(spans.count, 2);
    EXPECT_EQ(spans.start[0], 10);
    EXPECT_EQ(spans.end[0], 31);
    EXPECT_TRUE(WithinSpan(spans, 12, 31));
    EXPECT_FALSE(WithinSpan(spans, 30, 51));
    for (int64_t k = 0; k < 2 * kSpanCapacity; ++k) AddSpan(&spans, 100 + 10 * k, 105 + 10 * k);
    EXPECT_EQ(spans.count, kSpanCapacity);
    // The last stretch took in everything that found the list full.
    EXPECT_EQ(spans.end[kSpanCapacity - 1], 105 + 10 * (2 * kSpanCapacity - 1));
}

TEST(PassThrough, SilencesOnlyWhatNoDecodedFrameCovers)
{
    Samples stretch(40, 7);  // positions 100..139
    SpanList silenced = EmptySpans(), decoded = EmptySpans();
    AddSpan(&silenced, 90, 110);   // partly before the stretch
    AddSpan(&silenced, 115, 200);  // past its end
    AddSpan(&decoded, 105, 108);
    AddSpan(&decoded, 120, 125);
    SilenceUncovered(stretch.data(), 100, 40, silenced, decoded);
    for (int64_t p = 100; p < 140; ++p) {
        const bool silent = (p < 110 && !(p >= 105 && p < 108)) || (p >= 115 && !(p >= 120 && p < 125));
        EXPECT_EQ(stretch[static_cast<size_t>(p - 100)], silent ? 0 : 7) << p;
    }
}

namespace {

// Sample frames of `block` laid from sample `at` of a stereo stretch of silence.
Samples SilenceWithBlock(const Bytes& blockBytes, CarrierMode mode, size_t at, size_t total)
{
    Samples s(total, 0);
    const Samples laid = LayBlock(blockBytes, mode);
    std::copy(laid.begin(), laid.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
    return s;
}

const uint8_t* BytesOf(const Samples& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// A block cut at its end: the bytes after the cut are another clip's. Only what the carrier
// evidently holds stays silent; a whole block's declared bytes all do.
TEST(FoundBlock, SilenceEndsWhereTheCarriersEvidenceEnds)
{
    const Bytes block = MakeBlock(SyntheticFrame(300).data(), 300);
    struct Case {
        const char* name;
        CarrierMode mode;
        size_t keptSamples;  // of the block, then loud audio
        int64_t expected;    // samples silenced from the signature on
    };
    const Case cases[] = {
        {"Wide16 whole", Wide16, 1000, 162},
        {"Wide16 cut after the signature", Wide16, 4, 4},
        {"Wide16 cut in the frame", Wide16, 100, 162},  // the size field is the carrier's
        {"Narrow8 whole", Narrow8, 1000, 324},
        {"Narrow8 cut after the size field", Narrow8, 20, 20},
        {"Narrow8 cut in the frame", Narrow8, 200, 200},
    };
    for (const Case& c : cases) {
        Samples s = SilenceWithBlock(block, c.mode, 0, 1200);
        for (size_t i = c.keptSamples; i < s.size(); ++i) s[i] = static_cast<int16_t>(1000 + 37 * (i % 50));
        uint8_t out[kMaxFrameBytes];
        const BlockReading reading =
            ReadBlockChecked(kFilterBlockLimit, c.mode, BytesOf(s), out, static_cast<int32_t>(2 * s.size()), sizeof out);
        EXPECT_EQ(EvidentBlockSamples(reading, c.mode, BytesOf(s), static_cast<int64_t>(s.size())), c.expected) << c.name;
    }
}

// A clip that starts inside a block: its tail is found from the frame before the trailer when
// that frame is whole, else (Narrow8) from the samples' zero low bytes; the audio before it
// stays.
TEST(CutTail, StartsWhereTheCarrierDoes)
{
    const Bytes block = MakeBlock(SyntheticFrame(300).data(), 300);
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const Samples laid = LayBlock(block, mode);
        const int64_t perByte = IsNarrow(mode) ? 2 : 1;
        for (int64_t cutBytes : {int64_t{4}, int64_t{8}, int64_t{40}}) {
            const int64_t cut = cutBytes * perByte / 2;  // samples of the block cut away
            Samples s(600, 0);
            for (size_t i = 0; i < 100; ++i) s[i] = static_cast<int16_t>(1001 + 37 * (i % 50));
            std::copy(laid.begin() + static_cast<std::ptrdiff_t>(cut), laid.end(), s.begin() + 100);
            EndMarkerHit marker;
            ASSERT_TRUE(FindEndMarker(BytesOf(s), 0, 600, &marker));
            const bool wholeFrame = cutBytes <= kSignatureBytes;
            const int64_t start = CutTailStart(BytesOf(s), 0, marker, INT64_MIN);
            if (wholeFrame || IsNarrow(mode)) {
                EXPECT_EQ(start, 100) << cutBytes << (IsNarrow(mode) ? " Narrow8" : " Wide16");
            } else {
                // No evidence: a block's length back, or as far as the caller knows it began.
                EXPECT_EQ(start, std::max<int64_t>(0, marker.end - kTailGuardSamples));
                EXPECT_EQ(CutTailStart(BytesOf(s), 0, marker, 80), 80);
            }
        }
    }
}

// Remnants at a discontinuity: a signature broken off, an end marker's last bytes at a clip
// start. Whole signatures and whole end markers are no remnants.
TEST(CarrierRemnants, CutSignaturesAndEndMarkersOnly)
{
    struct Case {
        const char* name;
        CarrierMode mode;
        size_t from, count;  // carrier samples of the block kept, laid at sample 10
        int64_t first, end;  // the remnant expected; first == end: none
    };
    const Bytes block = MakeBlock(SyntheticFrame(40).data(), 40);
    const size_t wideSamples = LayBlock(block, Wide16).size(), narrowSamples = LayBlock(block, Narrow8).size();
    const Case cases[] = {
        {"Wide16 signature's first sample frame", Wide16, 0, 2, 10, 12},
        {"Wide16 whole signature", Wide16, 0, 4, 10, 10},
        {"Narrow8 signature's first 3 sample frames", Narrow8, 0, 6, 10, 16},
        {"Narrow8 end marker's last sample", Narrow8, narrowSamples - 1, 1, 10, 11},
        {"Narrow8 end marker's last 3 samples", Narrow8, narrowSamples - 3, 3, 10, 13},
        {"Narrow8 whole end marker", Narrow8, narrowSamples - 4, 4, 10, 10},
        {"Wide16 whole end marker", Wide16, wideSamples - 2, 2, 10, 10},
    };
    for (const Case& c : cases) {
        const Samples laid = LayBlock(block, c.mode);
        // A signature follows its carrier's padding and, cut, comes before another clip's
        // audio; an end marker's remnant follows another clip's audio, before the padding.
        Samples s(80, 0);
        const bool signature = c.from == 0;
        for (size_t i = 0; i < 10 && !signature; ++i) s[i] = static_cast<int16_t>(500 + i);
        std::copy(laid.begin() + static_cast<std::ptrdiff_t>(c.from), laid.begin() + static_cast<std::ptrdiff_t>(c.from + c.count),
                  s.begin() + 10);
        for (size_t i = 10 + c.count; i < s.size() && signature; ++i) s[i] = static_cast<int16_t>(700 + i);
        SpanList remnants = EmptySpans();
        FindCarrierRemnants(s.data(), static_cast<int64_t>(s.size()), 0, static_cast<int64_t>(s.size()), &remnants);
        if (c.first == c.end) {
            EXPECT_EQ(remnants.count, 0) << c.name;
        } else {
            ASSERT_EQ(remnants.count, 1) << c.name;
            EXPECT_EQ(remnants.start[0], c.first) << c.name;
            EXPECT_EQ(remnants.end[0], c.end) << c.name;
        }
    }
}

TEST(CarrierPadding, EndsAtTheFirstSampleFrameThatIsNotSilence)
{
    Samples s(40, 0);
    s[25] = 3;  // the right channel of sample frame 12
    EXPECT_EQ(CarrierPaddingEnd(s.data(), 40, 0, 10, 40), 24);
    EXPECT_EQ(CarrierPaddingEnd(s.data(), 40, 1, 10, 40), 25);  // a block on a right-channel sample
    EXPECT_EQ(CarrierPaddingEnd(s.data(), 40, 0, 10, 20), 20);  // none before the search's end
    EXPECT_EQ(CarrierPaddingEnd(s.data(), 40, 0, 25, 40), 25);  // never before the block's bytes end
}

TEST(StreamConfiguration, ProfileRateAndLayoutEndARun)
{
    const Bytes a = SyntheticFrame(20);
    Bytes b = a;
    EXPECT_TRUE(SameStreamConfiguration(a.data(), b.data()));
    b[2] ^= 0x02;  // the private bit
    EXPECT_TRUE(SameStreamConfiguration(a.data(), b.data()));
    for (const auto& [byte, bit] : {std::pair{2, 0x40}, std::pair{2, 0x04}, std::pair{2, 0x01}, std::pair{3, 0x40}}) {
        Bytes c = a;
        c[static_cast<size_t>(byte)] ^= static_cast<uint8_t>(bit);
        EXPECT_FALSE(SameStreamConfiguration(a.data(), c.data())) << byte << " " << bit;
    }
}
