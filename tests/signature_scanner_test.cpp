// SPDX-License-Identifier: GPL-2.0-or-later
// The signature scanner: candidate range, sample alignment, the earliest signature of
// either form with its mode, and the tail it must never read.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "stream/block_format.h"
#include "stream/signature_scanner.h"
#include "test_support.h"

namespace {

const uint8_t* PatternOf(CarrierMode mode) { return IsNarrow(mode) ? kNarrowSignature : kWideSignature; }
size_t PatternBytes(CarrierMode mode) { return IsNarrow(mode) ? sizeof kNarrowSignature : sizeof kWideSignature; }

void Put(uint8_t* bytes, size_t byteOffset, CarrierMode signatureForm)
{
    std::memcpy(bytes + byteOffset, PatternOf(signatureForm), PatternBytes(signatureForm));
}

// Noise that is rich in the patterns' first bytes, so that near-misses are compared.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) {
        const uint32_t r = static_cast<uint32_t>(random());
        b = (r & 7) == 0 ? 0x72 : (r & 7) == 1 ? 0xF2 : (r & 7) == 2 ? 0x00 : static_cast<uint8_t>(r >> 8);
    }
    return v;
}

int32_t Find(CarrierMode& mode, std::vector<uint8_t>& bytes, int32_t count)
{
    return FindSignature(&mode, bytes.data(), count);
}

}  // namespace

TEST(FindSignature, NoCandidatesAtCountThirtyOrLessAndNothingRead)
{
    GuardedBuffer nothingReadable(0);
    for (int32_t count : {30, 1, 0, -1, -100000}) {
        for (CarrierMode start : {Wide16, Narrow8}) {
            CarrierMode mode = start;
            EXPECT_EQ(FindSignature(&mode, nothingReadable.data(), count), -1) << count;
            EXPECT_EQ(mode, start);
        }
    }
    std::vector<uint8_t> bytes(62, 0);
    Put(bytes.data(), 0, Wide16);
    CarrierMode mode = Wide16;
    EXPECT_EQ(Find(mode, bytes, 30), -1);
    EXPECT_EQ(Find(mode, bytes, 31), 0);
}

TEST(FindSignature, LastCandidateIsCountMinus31AndTheTailIsNeverRead)
{
    // Readable memory ends exactly at sample count - 23; the bytes before hold noise
    // full of partial matches.
    for (int32_t count : {31, 32, 100, 48000}) {
        for (CarrierMode form : {Wide16, Narrow8}) {
            const size_t readable = static_cast<size_t>(2 * (count - 23));
            GuardedBuffer buffer(readable);
            const std::vector<uint8_t> noise = Noise(readable, static_cast<uint32_t>(count));
            std::memcpy(buffer.data(), noise.data(), readable);
            // Remove any whole signature the noise happens to hold.
            for (size_t i = 0; i + 8 <= readable; ++i)
                if (std::memcmp(buffer.data() + i, kWideSignature, 8) == 0) buffer.data()[i] ^= 1;

            CarrierMode mode = Wide16;
            EXPECT_EQ(FindSignature(&mode, buffer.data(), count), -1) << count;
            EXPECT_EQ(mode, Wide16);
            mode = Narrow8;
            EXPECT_EQ(FindSignature(&mode, buffer.data(), count), -1) << count;

            // A signature at count - 31, its last byte next to the guard in Narrow8.
            Put(buffer.data(), static_cast<size_t>(2 * (count - 31)), form);
            mode = Wide16;
            EXPECT_EQ(FindSignature(&mode, buffer.data(), count), count - 31) << count << " form " << int(form);
            EXPECT_EQ(mode, form);
        }
    }
}

TEST(FindSignature, SignatureAtCountMinus30IsNotFound)
{
    const int32_t count = 200;
    for (CarrierMode form : {Wide16, Narrow8}) {
        std::vector<uint8_t> bytes(2 * count, 0);
        Put(bytes.data(), 2 * (count - 30), form);
        CarrierMode mode = Wide16;
        EXPECT_EQ(Find(mode, bytes, count), -1);
        EXPECT_EQ(mode, Wide16) << "a miss leaves the mode alone";
        EXPECT_EQ(Find(mode, bytes, count + 1), count - 30);
    }
}

TEST(FindSignature, OnlySampleBoundariesAreCandidates)
{
    for (CarrierMode form : {Wide16, Narrow8}) {
        std::vector<uint8_t> bytes(2000, 0);
        Put(bytes.data(), 201, form);  // between samples 100 and 101
        CarrierMode mode = Wide16;
        EXPECT_EQ(Find(mode, bytes, 1000), -1);
        EXPECT_EQ(mode, Wide16);
        Put(bytes.data(), 1202, form);  // sample 601
        EXPECT_EQ(Find(mode, bytes, 1000), 601);
        // At an odd start address the sample grid moves with it.
        mode = Wide16;
        EXPECT_EQ(FindSignature(&mode, bytes.data() + 1, 999), 100);
    }
}

TEST(FindSignature, LowestPositionFirstAndNearMissesSkipped)
{
    std::vector<uint8_t> bytes(4000, 0);
    Put(bytes.data(), 400, Wide16);
    bytes[407] = 0x01;  // seven of eight bytes
    Put(bytes.data(), 800, Wide16);
    Put(bytes.data(), 1600, Wide16);
    CarrierMode mode = Wide16;
    EXPECT_EQ(Find(mode, bytes, 2000), 400);

    std::vector<uint8_t> narrow(4000, 0);
    Put(narrow.data(), 400, Narrow8);
    narrow[400 + 14] = 0x01;  // a nonzero low byte: not the signature
    Put(narrow.data(), 1000, Narrow8);
    Put(narrow.data(), 3000, Narrow8);
    mode = Wide16;
    EXPECT_EQ(Find(mode, narrow, 2000), 500);
    EXPECT_EQ(mode, Narrow8);
}

// The lowest signature wins whatever its form and whatever mode the search starts in, and
// the mode becomes the found block's own: clips of both forms may follow each other.
TEST(FindSignature, EarliestSignatureOfEitherFormWinsAndSetsTheMode)
{
    struct Case {
        const char* name;
        int32_t narrowAt;  // -1: none
        int32_t wideAt;    // -1: none
        int32_t expected;
        CarrierMode expectedMode;
    };
    const Case cases[] = {
        {"Narrow8 before Wide16", 10, 1000, 10, Narrow8},
        {"Wide16 before Narrow8", 1000, 20, 20, Wide16},
        {"Narrow8 only", 500, -1, 500, Narrow8},
        {"Wide16 only", -1, 20, 20, Wide16},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(4000, 0);
        if (c.narrowAt >= 0) Put(bytes.data(), 2 * c.narrowAt, Narrow8);
        if (c.wideAt >= 0) Put(bytes.data(), 2 * c.wideAt, Wide16);
        for (CarrierMode entry : {Wide16, Narrow8, static_cast<CarrierMode>(2)}) {
            CarrierMode mode = entry;
            EXPECT_EQ(Find(mode, bytes, 2000), c.expected) << c.name << ", entry mode " << int(entry);
            EXPECT_EQ(mode, c.expectedMode) << c.name << ", entry mode " << int(entry);
        }
    }
    // Nothing found: the mode stays as it was.
    std::vector<uint8_t> silence(4000, 0);
    for (CarrierMode entry : {Wide16, Narrow8}) {
        CarrierMode mode = entry;
        EXPECT_EQ(Find(mode, silence, 2000), -1);
        EXPECT_EQ(mode, entry);
    }
}
