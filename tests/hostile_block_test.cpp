// SPDX-License-Identifier: GPL-2.0-or-later
// Blocks that pass every check of the block reader but whose frame is not what a
// well-made stream holds: the findings of the one-block export's fuzz target.
#include <gtest/gtest.h>

#include "plugin/extract_decode.h"
#include "stream/adts_header.h"
#include "test_support.h"

TEST(HostileBlock, FrameSpanningSeveralAdtsFramesDecodesToOneFrame)
{
    // The first header claims the length of three frames: the checksums cover all three,
    // the decoder takes them one by one, and the caller has room for one decoded frame.
    const auto frames = LoadAdtsFrames("tones48.aac");
    Bytes spanning;
    for (int k = 10; k < 13; ++k) spanning.insert(spanning.end(), frames[k].begin(), frames[k].end());
    SetAdtsFrameLength(spanning.data(), static_cast<int32_t>(spanning.size()));
    constexpr int16_t kGuard = 0x7A7A;
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const Samples carrier = BlockSamples(spanning, mode);
        Samples out(3 * 2048, kGuard);
        EXPECT_EQ(ExtractDecode1QEB(carrier.data(), static_cast<int32_t>(carrier.size()), out.data(), mode), 2048);
        EXPECT_EQ(Samples(out.begin() + 2048, out.end()), Samples(2 * 2048, kGuard)) << "mode " << int(mode);
    }
}
