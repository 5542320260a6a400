// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>

#include "cli/io/audio_reader.h"
#include "cli/io/sliding_source.h"
#include "cli_test_support.h"

namespace {

constexpr int64_t kFrames = 100000;

// Left sample of frame f is f % 30000, right one its negation: every frame tells where it is.
Samples NumberedAudio()
{
    Samples s(2 * kFrames);
    for (int64_t f = 0; f < kFrames; ++f) {
        s[static_cast<size_t>(2 * f)] = static_cast<int16_t>(f % 30000);
        s[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>(-(f % 30000));
    }
    return s;
}

Samples Fetch(SlidingSource& source, int64_t first, int32_t count)
{
    Samples out(static_cast<size_t>(2 * count), 77);
    source.fetch(first, count, out.data());
    return out;
}

Samples Expected(int64_t first, int32_t count)
{
    Samples out(static_cast<size_t>(2 * count), 0);
    for (int32_t i = 0; i < count; ++i) {
        const int64_t f = first + i;
        if (f < 0 || f >= kFrames) continue;
        out[static_cast<size_t>(2 * i)] = static_cast<int16_t>(f % 30000);
        out[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(-(f % 30000));
    }
    return out;
}

}  // namespace

TEST(SlidingSource, GivesTheAudioAsAskedSilencePastItsEndAndForgetsWhatWasPassed)
{
    TempDir dir;
    WriteAudio(dir / "n.wav", NumberedAudio(), 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    AudioReader reader = AudioReader::Open(dir / "n.wav");
    SlidingSource source(reader);

    EXPECT_EQ(Fetch(source, 0, 1601), Expected(0, 1601));
    EXPECT_EQ(Fetch(source, 40000, 1600), Expected(40000, 1600));  // reads on, across chunks
    EXPECT_EQ(Fetch(source, 100, 50), Expected(100, 50));          // earlier audio still held
    EXPECT_EQ(Fetch(source, kFrames - 10, 40), Expected(kFrames - 10, 40));  // past the end: silence
    EXPECT_EQ(source.held(), kFrames);

    // Less than a chunk to forget: nothing goes.
    source.forgetBefore(1000);
    EXPECT_EQ(source.held(), kFrames);
    EXPECT_EQ(Fetch(source, 0, 10), Expected(0, 10));

    // More: what lies before is gone (silence), what follows stays.
    source.forgetBefore(50000);
    EXPECT_EQ(source.held(), kFrames - 50000);
    Samples expected = Expected(49990, 20);
    std::fill_n(expected.begin(), 2 * 10, int16_t{0});
    EXPECT_EQ(Fetch(source, 49990, 20), expected);
}
