// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "host/host_emulator.h"

// Frame boundaries of very long edits: f * rate * denominator overflows 64 bits, and
// the 32-bit build has no 128-bit integer to fall back on.
TEST(HostEmulatorFrames, BoundariesOfVeryLongEditsAreExact)
{
    struct Case {
        int64_t totalSampleFrames;
        int32_t sampleRate;
        FrameRate rate;
        int64_t frame;
        int64_t frameStart;  // floor(frame * sampleRate * denominator / numerator)
        int32_t frameCount;  // ceil(total * numerator / (sampleRate * denominator))
    };
    const Case cases[] = {
        {INT64_MAX, 44100, {24000, 1001}, 123456789012345, 227078701659994121, 0},
        {INT64_MAX, 48000, {30000, 1001}, 400000000000000, 640640000000000000, 0},
        {40000000000, 44100, {24000, 1001}, 0, 0, 21746961},
    };
    const auto silence = [](int64_t, int32_t, int16_t*) {};
    for (const Case& c : cases) {
        HostEmulator host(silence, c.totalSampleFrames, c.sampleRate, c.rate);
        EXPECT_EQ(host.frameStart(c.frame), c.frameStart) << c.frame;
        if (c.frameCount != 0) {
            EXPECT_EQ(host.frameCount(), c.frameCount) << c.totalSampleFrames;
        }
    }
}
