/*
 * Builds a block from the eleventh frame of a tone fixture, decodes it in both carrier modes, and
 * expects 2048 samples from each.
 */
#include <gtest/gtest.h>

#include "plugin/extract_decode.h"
#include "test_support.h"

TEST(Smoke, OneBlockDecodesInBothModes)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const Samples carrier = BlockSamples(frames[10], mode);
        Samples out(4096, 0);
        EXPECT_EQ(ExtractDecode1QEB(carrier.data(), static_cast<int32_t>(carrier.size()), out.data(), mode), 2048);
    }
}
