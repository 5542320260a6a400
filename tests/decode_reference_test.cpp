// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded audio against an independent decoder: the reference PCM in tests/data is
// ffmpeg's decode of each stream, all frames, none skipped (scripts/make-test-fixtures).
// Both decoders put stream frame k at sample frame 1024 k: the best alignment found by
// searching lags of up to two frames is lag 0. The module's decoder primes on the first
// frame, so its first output frame is not the stream's audio; comparison starts at frame 2.
#include <gtest/gtest.h>

#include <cmath>

#include "decode/frame_decoder.h"
#include "plugin/extract_decode.h"
#include "test_support.h"

namespace {

constexpr int32_t kStereoFrame = 2048;

Samples DecodeAll(const std::vector<Bytes>& frames)
{
    Bytes stream;
    for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    Samples out(frames.size() * kStereoFrame);
    const int32_t n = DecodeFrames(nullptr, stream.data(), static_cast<int32_t>(stream.size()), out.data(),
                                   static_cast<int32_t>(out.size()));
    EXPECT_EQ(n, static_cast<int32_t>(out.size()));
    return out;
}

// SNR of ours against the reference with ours delayed by `lag` sample frames, over the
// frames from 2 to the last but two.
double SnrAtLag(const Samples& reference, const Samples& ours, int lag)
{
    const size_t start = 2 * kStereoFrame;
    const size_t end = std::min(reference.size(), ours.size()) - 2 * kStereoFrame;
    const ptrdiff_t shift = 2 * lag;
    return SnrDb(reference.data() + start, ours.data() + static_cast<ptrdiff_t>(start) + shift, end - start);
}

}  // namespace

TEST(DecodeReference, AgreesWithAnotherDecoderAtLagZero)
{
    struct Case {
        const char* stream;
        double minimumSnrDb;
    };
    // Measured: about 104 dB (tones48) and 107 dB (stereo44); the two decoders differ by
    // rounding only. Noise substitution fills bands with each decoder's own noise, so
    // pns48 agrees in its tones only (about 17 dB).
    for (const Case c : {Case{"tones48", 60.0}, Case{"stereo44", 60.0}, Case{"pns48", 10.0}}) {
        const Samples reference = ReadS16File(DataPath(std::string(c.stream) + ".ref.s16"));
        const Samples ours = DecodeAll(LoadAdtsFrames(std::string(c.stream) + ".aac"));
        ASSERT_EQ(reference.size(), ours.size()) << c.stream;
        int bestLag = 0;
        double best = -1e9;
        std::vector<int> lags;
        for (int lag = -2048; lag <= 2048; lag += 64) lags.push_back(lag);
        for (int lag = -16; lag <= 16; ++lag) lags.push_back(lag);
        for (int lag : lags) {
            const double snr = SnrAtLag(reference, ours, lag);
            if (snr > best) {
                best = snr;
                bestLag = lag;
            }
        }
        const double atZero = SnrAtLag(reference, ours, 0);
        RecordProperty(std::string(c.stream) + "_snr_db", std::to_string(atZero));
        std::printf("%-9s FAAD2 vs ffmpeg: %.1f dB at lag 0 (best lag %d)\n", c.stream, atZero, bestLag);
        EXPECT_EQ(bestLag, 0) << c.stream;
        EXPECT_GE(atZero, c.minimumSnrDb) << c.stream;
    }
}

TEST(DecodeReference, TonesLandInTheirChannels)
{
    // tones48: 440 Hz left, 1000 Hz right, in the reference and in a block decoded alone.
    const std::vector<double> candidates = {220, 330, 440, 550, 660, 800, 1000, 1200, 2000};
    const Samples reference = ReadS16File(DataPath("tones48.ref.s16"));
    const size_t middle = 40 * 1024;
    EXPECT_EQ(DominantFrequency(reference.data() + 2 * middle, 1024, 0, 48000, candidates), 440);
    EXPECT_EQ(DominantFrequency(reference.data() + 2 * middle, 1024, 1, 48000, candidates), 1000);

    const auto frames = LoadAdtsFrames("tones48.aac");
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const Samples block = BlockSamples(frames[40], mode);
        Samples out(kStereoFrame);
        ASSERT_EQ(ExtractDecode1QEB(block.data(), static_cast<int32_t>(block.size()), out.data(), mode), kStereoFrame);
        EXPECT_EQ(DominantFrequency(out.data(), 1024, 0, 48000, candidates), 440);
        EXPECT_EQ(DominantFrequency(out.data(), 1024, 1, 48000, candidates), 1000);
        // The other tone is far below in each channel.
        EXPECT_GT(TonePower(out.data(), 1024, 0, 440, 48000), 100 * TonePower(out.data(), 1024, 0, 1000, 48000));
        EXPECT_GT(TonePower(out.data(), 1024, 1, 1000, 48000), 100 * TonePower(out.data(), 1024, 1, 440, 48000));
    }
}
