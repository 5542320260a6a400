// SPDX-License-Identifier: GPL-2.0-or-later
// A real AAC stream wrapped in blocks (block k at sample frame 1024 k), played through
// the host emulator frame by frame at the usual frame rates, in both carrier modes: from
// the edit's second block on, every output sample must be what one continuous decode of
// the stream lays at the blocks' positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "filter_fixture.h"

static void PrintTo(CarrierMode mode, std::ostream* os) { *os << (IsNarrow(mode) ? "Narrow8" : "Wide16"); }

namespace {

struct RateCase {
    const char* name;
    FrameRate rate;
};

const RateCase kRates[] = {
    {"23.976", {24000, 1001}}, {"25", {25, 1}}, {"29.97", {30000, 1001}},
    {"50", {50, 1}},           {"60", {60, 1}}, {"10", {10, 1}},
};

// Streams without noise substitution must come out within 1 LSB. With it, FAAD2's noise
// generator advances on every decode, so the noise bands differ between any two decoder
// runs: pnsquiet48 (quiet noise) must reach 40 dB; pns48, whose noise is loud, must be as
// close as two continuous decodes that start one frame apart are to each other (about
// 17 dB; a misplaced or cold-decoded frame scores near 0 dB).
enum class Expect { WithinOneLsb, Snr40Db, AsCloseAsAnotherRun };

struct StreamCase {
    const char* fixture;
    int32_t sampleRate;
    Expect expect;
};

const StreamCase kStreams[] = {
    {"tones48.aac", 48000, Expect::WithinOneLsb},
    {"stereo44.aac", 44100, Expect::WithinOneLsb},
    {"pnsquiet48.aac", 48000, Expect::Snr40Db},
    {"pns48.aac", 48000, Expect::AsCloseAsAnotherRun},
};

// SNR of a continuous decode that starts at frame 1 against one that starts at frame 0,
// from frame 3 on.
double AnotherRunSnrDb(const std::string& fixture)
{
    const auto frames = LoadAdtsFrames(fixture);
    const std::vector<Samples> a = ContinuousDecode(frames);
    const std::vector<Samples> b = ContinuousDecode(std::vector<Bytes>(frames.begin() + 1, frames.end()));
    Samples x, y;
    for (size_t k = 3; k < a.size(); ++k) {
        x.insert(x.end(), a[k].begin(), a[k].end());
        y.insert(y.end(), b[k - 1].begin(), b[k - 1].end());
    }
    return SnrDb(x.data(), y.data(), x.size());
}

void PrintTo(const StreamCase& stream, std::ostream* os) { *os << stream.fixture; }
void PrintTo(const RateCase& rate, std::ostream* os) { *os << rate.name << " fps"; }

using EndToEndParam = std::tuple<StreamCase, CarrierMode, RateCase>;

class FilterEndToEnd : public ::testing::TestWithParam<EndToEndParam> {};

}  // namespace

TEST_P(FilterEndToEnd, PlaybackEqualsOneContinuousDecode)
{
    const auto& [stream, mode, rate] = GetParam();
    const WrappedEdit edit = WrapFixture(stream.fixture, mode);
    HostEmulator host(edit.carrier, stream.sampleRate, rate.rate);
    const Samples out = host.processAll();
    ASSERT_EQ(out.size(), edit.reference.size());

    const size_t from = static_cast<size_t>(2 * edit.secondBlock);
    const Comparison c = Compare(edit.reference.data() + from, out.data() + from, out.size() - from);
    std::printf("| %-12s | %-7s | %6s fps | %7zu compared | %7zu exact | max diff %5d | SNR %6.1f dB |\n",
                stream.fixture, IsNarrow(mode) ? "Narrow8" : "Wide16", rate.name, c.compared, c.exact,
                c.maxDifference, c.snrDb);
    RecordProperty("compared", std::to_string(c.compared));
    RecordProperty("exact", std::to_string(c.exact));
    RecordProperty("max_difference", std::to_string(c.maxDifference));
    RecordProperty("snr_db", std::to_string(c.snrDb));
    switch (stream.expect) {
    case Expect::WithinOneLsb:
        EXPECT_LE(c.maxDifference, 1);
        break;
    case Expect::Snr40Db:
        EXPECT_GE(c.snrDb, 40.0);
        break;
    case Expect::AsCloseAsAnotherRun: {
        const double anotherRun = AnotherRunSnrDb(stream.fixture);
        std::printf("  (two continuous decodes one frame apart: %.1f dB)\n", anotherRun);
        EXPECT_GE(c.snrDb, anotherRun - 1.0);
        break;
    }
    }

    // The carrier is gone wherever there is stream audio; the first block's own stretch
    // is the one the cold decoder primes on.
    EXPECT_NE(Samples(out.begin(), out.begin() + 2048), Samples(edit.carrier.begin(), edit.carrier.begin() + 2048));

    if (std::string(stream.fixture) == "tones48.aac") {
        // 440 Hz left and 1000 Hz right after the filter.
        const std::vector<double> candidates = {220, 330, 440, 550, 660, 800, 1000, 1200, 2000};
        const int16_t* middle = out.data() + 2 * 40000;
        EXPECT_EQ(DominantFrequency(middle, 4096, 0, 48000, candidates), 440);
        EXPECT_EQ(DominantFrequency(middle, 4096, 1, 48000, candidates), 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FilterEndToEnd,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::Values(Wide16, Narrow8),
                                            ::testing::ValuesIn(kRates)),
                         [](const ::testing::TestParamInfo<EndToEndParam>& param) {
                             std::string name = std::get<0>(param.param).fixture;
                             name = name.substr(0, name.find('.'));
                             name += IsNarrow(std::get<1>(param.param)) ? "_Narrow8_" : "_Wide16_";
                             for (char ch : std::string(std::get<2>(param.param).name))
                                 name += ch == '.' ? '_' : ch;
                             return name + "fps";
                         });
