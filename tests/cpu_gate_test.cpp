// SPDX-License-Identifier: GPL-2.0-or-later
// The module is built for SSE2 in its 32-bit builds. On a processor without it (stood in
// for here) both entries must leave before any such code runs: the filter hands the host's
// audio back untouched and the one-block export returns 0 without writing.
#include <gtest/gtest.h>

#include "host/host_emulator.h"
#include "plugin/extract_decode.h"
#include "plugin/filter_table.h"
#include "stream/cpu_features.h"
#include "test_support.h"

namespace {

constexpr int16_t kSentinel = 0x5A5A;

// Stands in for the processor for one test, then gives the real one back.
class StandInProcessor {
public:
    explicit StandInProcessor(CpuFeatures features) { OverrideProcessorFeatures(&features); }
    ~StandInProcessor() { OverrideProcessorFeatures(nullptr); }
    StandInProcessor(const StandInProcessor&) = delete;
    StandInProcessor& operator=(const StandInProcessor&) = delete;
};

struct GateCase {
    const char* name;
    CpuFeatures features;
    bool runs;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class CpuGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(CpuGate, FilterDecodesOnlyWhereTheProcessorRunsTheModule)
{
    const GateCase& c = GetParam();
    const Samples carrier = WrapFrames(LoadAdtsFrames("tones48.aac"), Wide16, 1024, 600, 1024 * 120);
    HostEmulator host(carrier, 48000, {30000, 1001});
    // The host calls what the filter table gives it.
    host.setProcessFunction(GetFilterTable()->processFunction);
    StandInProcessor processor(c.features);
    const Samples received = host.processAll();
    ASSERT_EQ(received.size(), carrier.size());
    if (c.runs)
        EXPECT_NE(received, carrier) << "the stream was not decoded";
    else
        EXPECT_EQ(received, carrier) << "the host's audio was changed";
}

TEST_P(CpuGate, ExportDecodesOnlyWhereTheProcessorRunsTheModule)
{
    const GateCase& c = GetParam();
    const Samples block = BlockSamples(LoadAdtsFrames("tones48.aac")[3], Wide16);
    Samples out(4096, kSentinel);
    StandInProcessor processor(c.features);
    const int32_t result = ExtractDecode1QEB(block.data(), static_cast<int32_t>(block.size()), out.data(), 0);
    if (c.runs) {
        EXPECT_EQ(result, 2048);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, Samples(4096, kSentinel)) << "the export wrote without SSE2";
    }
}

INSTANTIATE_TEST_SUITE_P(Processors, CpuGate,
                         ::testing::Values(GateCase{"NoSse2", {false, false}, false},
                                           GateCase{"Sse2", {true, false}, true}),
                         [](const ::testing::TestParamInfo<GateCase>& param) { return std::string(param.param.name); });

}  // namespace
