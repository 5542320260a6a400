// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the inputs that the Win32 test host (filter_host) runs the module over: carrier
// audio with wrapped AAC streams for ProcessAudio and single blocks for
// ExtractDecode1QEB, in both carrier modes, plus the list of cases (cases.txt).
//   make_cases OUTDIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

constexpr int64_t kBlockSpacing = 1024;  // sample frames, one AAC frame's length

bool WriteSamples(const std::string& path, const Samples& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return static_cast<bool>(out);
}

struct FilterCase {
    const char* name;
    const char* fixture;
    CarrierMode mode;
    int firstFrame;
    int frameCount;
    int64_t leadSampleFrames;
    int sampleRate;
    int fpsNumerator;
    int fpsDenominator;
    int corruptBlock;  // -1: none; else this block's frame gets one byte flipped
    bool decodes;      // false: the decoder refuses every frame and playback is silence
    int64_t spacing = kBlockSpacing;  // sample frames between blocks: the decoded frame's length
};

struct ExtractCase {
    const char* name;
    const char* fixture;
    CarrierMode mode;
    int frame;
    int shiftSamples;  // the block laid this many samples late: nothing may decode
    bool decodes;      // whether ExtractDecode1QEB gives a decoded frame
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cases OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    std::ofstream list(dir + "/cases.txt");

    const FilterCase filterCases[] = {
        {"tones48_wide", "tones48.aac", Wide16, 0, 24, 0, 48000, 30, 1, 11, true},
        {"tones48_narrow", "tones48.aac", Narrow8, 5, 20, 333, 48000, 24000, 1001, -1, true},
        {"stereo44_wide", "stereo44.aac", Wide16, 0, 20, 1, 44100, 25, 1, -1, true},
        {"surround51_narrow", "surround51.aac", Narrow8, 0, 16, 100, 48000, 30000, 1001, -1, true},
        // Frames that faulted FAAD2 2.10.1's decoder (tests/decoder_fault_test.cpp).
        {"fault_section_data_wide", "fault-section-data.aac", Wide16, 0, 6, 0, 48000, 30, 1, -1, false},
        // A 16 kHz stream: FAAD2 upsamples it, 2048 sample frames a frame.
        {"fault_pns_short_window_narrow", "fault-pns-short-window.aac", Narrow8, 0, 12, 0, 32000, 30, 1, -1, true,
         2 * kBlockSpacing},
    };
    for (const FilterCase& c : filterCases) {
        // A stream shorter than the case (a fault fixture of one frame) repeats.
        const std::vector<Bytes> stream = LoadAdtsFrames(c.fixture);
        std::vector<Bytes> all = stream;
        while (!stream.empty() && static_cast<int>(all.size()) < c.firstFrame + c.frameCount)
            all.insert(all.end(), stream.begin(), stream.end());
        if (static_cast<int>(all.size()) < c.firstFrame + c.frameCount) {
            std::fprintf(stderr, "make_cases: %s has too few frames\n", c.fixture);
            return 1;
        }
        std::vector<Bytes> frames(all.begin() + c.firstFrame, all.begin() + c.firstFrame + c.frameCount);
        if (c.corruptBlock >= 0) frames[static_cast<size_t>(c.corruptBlock)][20] ^= 0x5A;
        const int64_t total = c.leadSampleFrames + (c.frameCount + 2) * c.spacing;
        if (!WriteSamples(dir + "/" + c.name + ".carrier.s16", WrapFrames(frames, c.mode, c.spacing,
                                                                           c.leadSampleFrames, total)))
            return 1;
        list << "filter " << c.name << ' ' << c.sampleRate << ' ' << c.fpsNumerator << ' ' << c.fpsDenominator << ' '
             << (c.decodes ? "decodes" : "silent") << '\n';
    }

    const ExtractCase extractCases[] = {
        {"tones48_f10_wide", "tones48.aac", Wide16, 10, 0, true},
        {"tones48_f10_narrow", "tones48.aac", Narrow8, 10, 0, true},
        {"stereo44_f5_narrow", "stereo44.aac", Narrow8, 5, 0, true},
        {"surround51_f3_wide", "surround51.aac", Wide16, 3, 0, true},
        {"surround51_f3_narrow", "surround51.aac", Narrow8, 3, 0, true},
        {"tones48_f10_wide_late", "tones48.aac", Wide16, 10, 1, false},
        // FAAD2 2.11.2 refuses the first and decodes the second.
        {"fault_section_data_narrow", "fault-section-data.aac", Narrow8, 0, 0, false},
        {"fault_pns_short_window_wide", "fault-pns-short-window.aac", Wide16, 0, 0, true},
    };
    for (const ExtractCase& c : extractCases) {
        const std::vector<Bytes> frames = LoadAdtsFrames(c.fixture);
        Samples input(static_cast<size_t>(c.shiftSamples), 0);
        const Samples block = BlockSamples(frames.at(static_cast<size_t>(c.frame)), c.mode);
        input.insert(input.end(), block.begin(), block.end());
        if (!WriteSamples(dir + "/" + c.name + ".block.s16", input)) return 1;
        list << "extract " << c.name << ' ' << (IsNarrow(c.mode) ? 1 : 0) << ' '
             << (c.decodes ? "decodes" : "nothing") << '\n';
    }
    return list ? 0 : 1;
}
