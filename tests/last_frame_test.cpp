// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "host/host_emulator.h"
#include "test_support.h"

// The last frame of an edit is often far shorter than the frames before it. The filter
// must size its reads by the frames it gathers, not by the short one: else the host's
// writes of the earlier frames run past the working buffer, and the window is scrambled.
TEST(LastFrame, ShortLastFrameGetsTheStreamAndStaysInItsBuffer)
{
    const auto frames = LoadAdtsFrames("tones48.aac");
    const FrameRate rate{30, 1};
    HostEmulator timing(Samples(2), 48000, rate);
    const int32_t last = 3000;
    const int64_t lastStart = timing.frameStart(last);
    // Blocks from well before the last frame on; one starts half a frame before it.
    const int64_t lead = lastStart - 40 * 1024 + 512;

    for (int64_t lastLength : {1, 100, 1000}) {
        SCOPED_TRACE(lastLength);
        const Samples shortEdit = WrapFrames(frames, Wide16, 1024, lead, lastStart + lastLength);
        const Samples longEdit = WrapFrames(frames, Wide16, 1024, lead, timing.frameStart(last + 2));
        HostEmulator shortHost(shortEdit, 48000, rate);
        HostEmulator longHost(longEdit, 48000, rate);
        ASSERT_EQ(shortHost.frameCount(), last + 1);
        ASSERT_EQ(shortHost.frameLength(last), lastLength);

        Samples shortAudio(shortEdit.end() - static_cast<std::ptrdiff_t>(2 * lastLength), shortEdit.end());
        shortHost.processFrame(last, shortAudio);
        Samples longAudio(longEdit.begin() + static_cast<std::ptrdiff_t>(2 * lastStart),
                          longEdit.begin() + static_cast<std::ptrdiff_t>(2 * (lastStart + 1600)));
        longHost.processFrame(last, longAudio);
        longAudio.resize(static_cast<size_t>(2 * lastLength));
        EXPECT_EQ(shortAudio, longAudio);
        EXPECT_NE(longAudio, Samples(longAudio.size(), 0));
    }
}
