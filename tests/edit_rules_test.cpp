// SPDX-License-Identifier: GPL-2.0-or-later
// The edit-point rules on their own: end markers in both carrier forms, and which samples
// the pass-through rule silences.
#include <gtest/gtest.h>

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
