// SPDX-License-Identifier: GPL-2.0-or-later
// Every way of scanning gives what a plain forward comparison at every candidate gives,
// reads nothing at or past sample count - 23 (the buffers end there, for the sanitizer
// build), and handles its chunk edges and misaligned stretches.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "stream/block_format.h"
#include "stream/signature_scanner.h"

namespace {

const ScanKernel kKernels[] = {ScanKernelPortable, ScanKernelSse2, ScanKernelAvx2, ScanKernelBest};

// The search as its contract states it, one candidate at a time: the lowest signature of
// either form, whose form becomes the mode.
int32_t ReferenceFind(CarrierMode* mode, const uint8_t* start, int32_t count)
{
    for (int32_t i = 0; i < count - 30; ++i) {
        if (std::memcmp(start + 2 * i, kWideSignature, sizeof kWideSignature) == 0) {
            *mode = Wide16;
            return i;
        }
        if (std::memcmp(start + 2 * i, kNarrowSignature, sizeof kNarrowSignature) == 0) {
            *mode = Narrow8;
            return i;
        }
    }
    return -1;
}

// A stretch of `count` samples whose allocation ends at the last byte a scan may read,
// starting `misalign` bytes into it.
struct Stretch {
    std::vector<uint8_t> storage;
    int32_t misalign = 0;
    int32_t count = 0;
    Stretch(int32_t samples, int32_t offset) : misalign(offset), count(samples)
    {
        const int32_t readable = samples > 23 ? 2 * (samples - 23) : 0;
        storage.assign(static_cast<size_t>(offset + readable), 0);
    }
    uint8_t* start() { return storage.data() + misalign; }
    size_t readable() const { return storage.size() - static_cast<size_t>(misalign); }
    // Writes as much of `bytes` at byte offset `at` as lies in the readable part.
    void Put(size_t at, const uint8_t* bytes, size_t length)
    {
        for (size_t k = 0; k < length && at + k < readable(); ++k) start()[at + k] = bytes[k];
    }
};

void ExpectAllKernelsAgree(Stretch& s, const char* what)
{
    for (CarrierMode entry : {Wide16, Narrow8}) {
        CarrierMode expectedMode = entry;
        const int32_t expected = ReferenceFind(&expectedMode, s.start(), s.count);
        for (ScanKernel kernel : kKernels) {
            CarrierMode mode = entry;
            EXPECT_EQ(FindSignatureUsing(kernel, &mode, s.start(), s.count), expected)
                << what << " kernel " << int(kernel) << " count " << s.count << " misalign " << s.misalign
                << " entry mode " << int(entry);
            EXPECT_EQ(mode, expectedMode) << what << " kernel " << int(kernel);
        }
    }
}

TEST(SignatureScanKernels, OneSignatureAtEveryPositionNearChunkEdges)
{
    // Chunks are 32, 64 or 128 candidates; counts straddle them, and the signature
    // visits every candidate, the first non-candidate and odd byte offsets.
    for (int32_t count = 0; count <= 30 + 3 * 64 + 2; ++count) {
        const int32_t candidates = count > 30 ? count - 30 : 0;
        for (int32_t at = 0; at <= candidates; ++at) {
            for (int pattern = 0; pattern < 2; ++pattern) {
                for (int32_t byteShift : {0, 1}) {
                    Stretch s(count, (at + pattern) % 4);
                    if (pattern == 0)
                        s.Put(2 * static_cast<size_t>(at) + byteShift, kWideSignature, sizeof kWideSignature);
                    else
                        s.Put(2 * static_cast<size_t>(at) + byteShift, kNarrowSignature, sizeof kNarrowSignature);
                    ExpectAllKernelsAgree(s, "single");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

TEST(SignatureScanKernels, RandomStretchesFullOfNearMisses)
{
    // Words drawn mostly from the signatures' own words, so that leads, partial
    // signatures, both patterns and several matches meet in every chunk.
    std::mt19937 random(20261214);
    std::vector<uint16_t> words;
    for (size_t k = 0; k < sizeof kWideSignature; k += 2)
        words.push_back(static_cast<uint16_t>(kWideSignature[k] | (kWideSignature[k + 1] << 8)));
    for (size_t k = 0; k < sizeof kNarrowSignature; k += 2)
        words.push_back(static_cast<uint16_t>(kNarrowSignature[k] | (kNarrowSignature[k + 1] << 8)));
    // And words that differ from a lead only in bits where the two leads differ: they
    // share everything the leads have in common, so a test for that alone lets them through.
    const uint16_t wideLead = words[0];
    const uint16_t narrowLead = static_cast<uint16_t>(kNarrowSignature[0] | (kNarrowSignature[1] << 8));
    for (int bit = 0; bit < 16; ++bit)
        if (((wideLead ^ narrowLead) >> bit) & 1) words.push_back(static_cast<uint16_t>(wideLead ^ (1 << bit)));
    for (int round = 0; round < 3000; ++round) {
        const int32_t count = round % 50 == 0 ? 48000 : static_cast<int32_t>(random() % 700);
        Stretch s(count, static_cast<int32_t>(random() % 4));
        const int texture = round % 3;  // 0: near misses, 1: noise with near misses, 2: noise
        for (size_t k = 0; k + 1 < s.readable(); k += 2) {
            uint16_t word = static_cast<uint16_t>(random());
            if (texture == 0 || (texture == 1 && random() % 8 == 0)) word = words[random() % words.size()];
            s.start()[k] = static_cast<uint8_t>(word);
            s.start()[k + 1] = static_cast<uint8_t>(word >> 8);
        }
        const int planted = static_cast<int>(random() % 4);
        for (int p = 0; p < planted && s.readable() > 0; ++p) {
            const size_t at = random() % s.readable();
            if (random() % 2 == 0)
                s.Put(at, kWideSignature, sizeof kWideSignature);
            else
                s.Put(at, kNarrowSignature, sizeof kNarrowSignature);
        }
        ExpectAllKernelsAgree(s, "random");
        if (HasFailure()) return;
    }
}

}  // namespace
