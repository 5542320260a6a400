// SPDX-License-Identifier: GPL-2.0-or-later
// Frames that fault FAAD2 2.10.1 (Debian 12's) inside the decoder, found by the aac_syntax
// fuzz target: each, wrapped as a checksum-valid block, goes through both entries. The
// decoder we build must take them without a fault (the ASan+UBSan build checks it inside
// FAAD2 as well) and the module must keep to its bounds.
//   fault-section-data.aac  an EIGHT_SHORT_SEQUENCE SCE whose window group holds more than
//                           120 empty sections: section_data wrote past sect_cb,
//                           sect_start and sect_end
//   fault-pns-short-window.aac  a 16 kHz CPE without a common window, the left channel
//                           EIGHT_SHORT_SEQUENCE in one group of eight windows, the right
//                           long with noise-substituted bands: pns_decode took the right
//                           channel's bands by the left's windows, and gen_rand_vector wrote
//                           past the right channel's stack buffer
#include <gtest/gtest.h>

#include "filter_fixture.h"
#include "plugin/extract_decode.h"

namespace {

struct FaultCase {
    const char* fixture;
    int32_t extractSamples;  // what ExtractDecode1QEB gives for the stream's first frame
};

// Named by its fixture in test output (its bytes would include padding).
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fixture; }

class DecoderFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DecoderFault, OneBlockExportStaysInItsFrame)
{
    const auto frames = LoadAdtsFrames(GetParam().fixture);
    ASSERT_FALSE(frames.empty());
    constexpr int16_t kGuard = 0x7A7A;
    constexpr size_t kRoom = 2048 * 8;
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const Samples block = BlockSamples(frames[0], mode);
        Samples out(kRoom, kGuard);
        const int32_t result = ExtractDecode1QEB(block.data(), static_cast<int32_t>(block.size()), out.data(), mode);
        EXPECT_EQ(result, GetParam().extractSamples) << "mode " << int(mode);
        ASSERT_GE(result, 0);
        EXPECT_EQ(Samples(out.begin() + result, out.end()), Samples(kRoom - static_cast<size_t>(result), kGuard));
    }
}

TEST_P(DecoderFault, FilterPlaysTheStream)
{
    // The stream's frames three times over, one AAC frame apart, played frame by frame:
    // every call succeeds and no block reaches the host as audio.
    const auto once = LoadAdtsFrames(GetParam().fixture);
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; ++i) frames.insert(frames.end(), once.begin(), once.end());
    for (CarrierMode mode : {Wide16, Narrow8}) {
        const int64_t total = static_cast<int64_t>(frames.size() + 2) * 1024;
        const Samples carrier = WrapFrames(frames, mode, 1024, 0, total);
        HostEmulator host(carrier, 48000, {30, 1});
        for (int32_t f = 0; f < host.frameCount(); ++f) {
            const Samples original = FrameAudio(host, carrier, f);
            Samples audio = original;
            EXPECT_EQ(host.processFrame(f, audio), 1) << "frame " << f;
            ASSERT_EQ(audio.size(), original.size());
            const bool holdsBlock = host.frameStart(f) < static_cast<int64_t>(frames.size()) * 1024;
            if (holdsBlock) {
                EXPECT_NE(audio, original) << "frame " << f << " passed through";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFault,
                         // FAAD2 2.11.2 refuses the section data frame and decodes the
                         // PNS one (16 kHz, taken for implicit SBR: 2048 samples per
                         // channel).
                         testing::Values(FaultCase{"fault-section-data.aac", 0},
                                         FaultCase{"fault-pns-short-window.aac", 4096}),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                             std::string name = param.param.fixture;
                             name = name.substr(6, name.find('.') - 6);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
