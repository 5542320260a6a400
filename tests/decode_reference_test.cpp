// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded audio against an independent decoder: the reference PCM in tests/data is
// ffmpeg's decode of each stream, all frames, none skipped (scripts/make-test-fixtures).
// The decoders that ship are compared: the tool's (StreamDecoder, the whole stream) and the
// filter's (DecodeRuns, one window's worth of frames). Both decoders put stream frame k at
// sample frame 1024 k: the best alignment found by searching lags of up to two frames is
// lag 0. A run starts from a silent frame, so ffmpeg and ours agree from the first sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>

#include "decode/run_decoder.h"
#include "decode/stream_decoder.h"
#include "plugin/extract_decode.h"
#include "test_support.h"

namespace {

constexpr int32_t kStereoFrame = 2048;

// The tool's decode: one run over the whole stream.
Samples DecodeAll(const std::vector<Bytes>& frames)
{
    StreamDecoder decoder;
    Samples out;
    for (const Bytes& f : frames) {
        const std::span<const int16_t> samples = decoder.decode(f);
        EXPECT_EQ(samples.size(), static_cast<size_t>(kStereoFrame));
        out.insert(out.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(decoder.refusedFrames(), 0);
    return out;
}

// The filter's decode of the first frames, as one window lays them: one run.
Samples DecodeWindow(const std::vector<Bytes>& frames)
{
    Samples out(kFramePlanCapacity * kStereoFrame);
    FramePlan plan{};
    for (int32_t k = 0; k < kFramePlanCapacity; ++k) {
        const Bytes& f = frames[static_cast<size_t>(k)];
        plan.frames[k] = {k * kStereoFrame, f.data(), static_cast<int32_t>(f.size()), false, INT64_MAX};
    }
    plan.count = kFramePlanCapacity;
    plan.origin = out.data();
    plan.originSamples = static_cast<int64_t>(out.size());
    SpanList decoded = EmptySpans();
    EXPECT_EQ(DecodeRuns(plan, {INT64_MIN, INT64_MAX}, &decoded), kFramePlanCapacity);
    return out;
}

// SNR of ours against the reference with ours delayed by `lag` sample frames, over the
// samples from `start` to the last two frames (to the end of the shorter one at lag 0).
double SnrAtLag(const Samples& reference, const Samples& ours, int lag, size_t start)
{
    const size_t shorter = std::min(reference.size(), ours.size());
    const size_t end = lag == 0 ? shorter : shorter - 2 * kStereoFrame;
    const ptrdiff_t shift = 2 * lag;
    return SnrDb(reference.data() + start, ours.data() + static_cast<ptrdiff_t>(start) + shift, end - start);
}

}  // namespace

TEST(DecodeReference, AgreesWithAnotherDecoderAtLagZero)
{
    struct Case {
        const char* stream;
        double minimumSnrDb;
        double minimumFirstFrameSnrDb;  // NaN: not compared
    };
    // Measured: about 104 dB (tones48) and 107 dB (stereo44); the two decoders differ by
    // rounding only. The first frame, a fade-in from silence, is quieter, so rounding weighs
    // more: about 57 and 70 dB. Noise substitution fills bands with each decoder's own
    // noise, so pns48 agrees in its tones only (about 17 dB), and its quiet first frame not.
    const double kNotCompared = std::nan("");
    for (const Case c :
         {Case{"tones48", 60.0, 50.0}, Case{"stereo44", 60.0, 50.0}, Case{"pns48", 10.0, kNotCompared}}) {
        const Samples reference = ReadS16File(DataPath(std::string(c.stream) + ".ref.s16"));
        const Samples ours = DecodeAll(LoadAdtsFrames(std::string(c.stream) + ".aac"));
        ASSERT_EQ(reference.size(), ours.size()) << c.stream;
        int bestLag = 0;
        double best = -1e9;
        std::vector<int> lags;
        for (int lag = -2048; lag <= 2048; lag += 64) lags.push_back(lag);
        for (int lag = -16; lag <= 16; ++lag) lags.push_back(lag);
        for (int lag : lags) {
            const double snr = SnrAtLag(reference, ours, lag, 2 * kStereoFrame);
            if (snr > best) {
                best = snr;
                bestLag = lag;
            }
        }
        // From the first sample on, and over the first frame alone (the run's fade-in).
        const double atZero = SnrAtLag(reference, ours, 0, 0);
        const double firstFrame = SnrDb(reference.data(), ours.data(), kStereoFrame);
        RecordProperty(std::string(c.stream) + "_snr_db", std::to_string(atZero));
        std::printf("%-9s FAAD2 vs ffmpeg: %.1f dB at lag 0 (best lag %d), first frame %.1f dB\n", c.stream,
                    atZero, bestLag, firstFrame);
        EXPECT_EQ(bestLag, 0) << c.stream;
        EXPECT_GE(atZero, c.minimumSnrDb) << c.stream;
        if (!std::isnan(c.minimumFirstFrameSnrDb)) {
            EXPECT_GE(firstFrame, c.minimumFirstFrameSnrDb) << c.stream;
        }

        // The filter's window decodes the same frames to the same samples.
        const Samples window = DecodeWindow(LoadAdtsFrames(std::string(c.stream) + ".aac"));
        EXPECT_EQ(0, std::memcmp(window.data(), ours.data(), window.size() * sizeof(int16_t))) << c.stream;
        EXPECT_GE(SnrDb(reference.data(), window.data(), window.size()), c.minimumSnrDb) << c.stream;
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
