// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sndfile.h>

#include "cli/io/audio_writer.h"
#include "cli/io/output_file.h"
#include "cli/carrier/placed_audio.h"
#include "cli_test_support.h"

namespace {

// A piece of audio to place, starting at sample `at`.
struct Piece {
    int64_t at;
    Samples samples;
};

// The pieces placed through PlacedAudio into a WAV of `total` samples, read back.
Samples WritePlaced(const std::vector<Piece>& pieces, int64_t total)
{
    // The inner scope closes the writer and file before the WAV is read back.
    TempDir dir;
    {
        OutputFile file(dir / "placed.wav");
        // 48 kHz stereo, so an odd `at` starts on the right channel.
        AudioWriter writer(file, 48000, 2, false);
        PlacedAudio placed(writer, total);
        for (const Piece& piece : pieces) placed.place(piece.at, piece.samples);
        // PlacedAudio must flush into the writer before the writer finishes and the file commits.
        placed.finish(total);
        writer.finish();
        file.commit();
    }
    return ReadAudio(dir / "placed.wav");
}

// The same written plainly into a whole buffer: silence, each piece over the ones before it.
Samples Expected(const std::vector<Piece>& pieces, int64_t total)
{
    Samples all(static_cast<size_t>(total), 0);
    for (const Piece& piece : pieces)
        for (size_t i = 0; i < piece.samples.size() && piece.at + static_cast<int64_t>(i) < total; ++i)
            all[static_cast<size_t>(piece.at) + i] = piece.samples[i];
    return all;
}

Samples Ramp(int16_t first, size_t count)
{
    Samples s(count);
    // The int16_t arithmetic lets a long ramp wrap. Ramp(-2000, 4096) runs from -2000 to 2095.
    for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(first + static_cast<int16_t>(i));
    return s;
}

}  // namespace

TEST(PlacedAudio, LaysPiecesOverSilenceLaterOnesWinning)
{
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        int64_t total;
    };
    // The last case overlaps a 5000-sample piece with one from 4096 on, across more than one
    // 4096-sample stretch.
    const Case cases[] = {
        {"nothing placed: all silence", {}, 64},
        {"gaps before, between and after", {{6, Ramp(100, 10)}, {30, Ramp(200, 6)}}, 64},
        {"an overlap: the later piece wins", {{4, Ramp(100, 20)}, {10, Ramp(300, 6)}}, 40},
        {"a piece on an odd sample (the right channel)", {{7, Ramp(100, 9)}}, 32},
        {"a piece running past the end is cut", {{20, Ramp(100, 30)}}, 32},
        {"a piece starting at the end is dropped", {{0, Ramp(1, 4)}, {32, Ramp(100, 8)}}, 32},
        {"pieces longer than the chunk held", {{0, Ramp(1, 5000)}, {4096, Ramp(-2000, 4096)}}, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole buffers are compared, so the length and every silent sample count.
        EXPECT_EQ(WritePlaced(c.pieces, c.total), Expected(c.pieces, c.total));
    }
}
