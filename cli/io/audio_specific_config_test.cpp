// SPDX-License-Identifier: GPL-2.0-or-later
// The AAC configuration of MP4 and Matroska turned into ADTS headers the filter reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/io/audio_specific_config.h"
#include "stream/adts_header.h"

namespace {

// One configuration to parse and the result it must give. profile, rateIndex, channels and sbr are
// checked only when ok is true, and problem only when it is false.
struct ConfigCase {
    const char* what;
    std::vector<uint8_t> config;
    bool ok;
    int32_t profile, rateIndex, channels;
    bool sbr;
    const char* problem;  // part of the reason when refused
};

TEST(AudioSpecificConfig, ReadsWhatADTSCanCarryAndSaysWhyNot)
{
    const ConfigCase cases[] = {
        {"LC 48 kHz stereo", {0x11, 0x90}, true, 1, 3, 2, false, ""},
        {"LC 44.1 kHz mono", {0x12, 0x08}, true, 1, 4, 1, false, ""},
        {"LC 48 kHz 5.1", {0x11, 0xB0}, true, 1, 3, 6, false, ""},
        {"HE-AAC, explicit: SBR 48 kHz over LC 24 kHz stereo", {0x2B, 0x11, 0x88, 0x00}, true, 1, 6, 2, true, ""},
        {"HE-AAC v2, explicit PS", {0xEB, 0x09, 0x88, 0x00}, true, 1, 6, 1, true, ""},
        {"channels from a program config element", {0x11, 0x80}, false, 0, 0, 0, false, "program config element"},
        {"an explicit sampling rate", {0x17, 0x80, 0xBB, 0x80, 0x10}, false, 0, 0, 0, false, "explicit sampling rate"},
        {"960-sample frames", {0x11, 0x94}, false, 0, 0, 0, false, "960"},
        {"not AAC at the core (ER AAC LD)", {0xBA, 0x00}, false, 0, 0, 0, false, "object type"},
        {"cut short", {0x11}, false, 0, 0, 0, false, "cut short"},
        {"empty", {}, false, 0, 0, 0, false, "cut short"},
    };
    for (const ConfigCase& c : cases) {
        std::string problem;
        const auto config = ParseAudioSpecificConfig(c.config, &problem);
        // ASSERT stops the test at the first case whose acceptance differs, printing that case's
        // label and the reason given.
        ASSERT_EQ(config.has_value(), c.ok) << c.what << ": " << problem;
        if (!c.ok) {
            // Only a fragment of the reason must appear, so the rest of each message can be
            // reworded without breaking the test.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
            continue;
        }
        EXPECT_EQ(config->profile, c.profile) << c.what;
        EXPECT_EQ(config->sampleRateIndex, c.rateIndex) << c.what;
        EXPECT_EQ(config->channelConfig, c.channels) << c.what;
        EXPECT_EQ(config->explicitSbr, c.sbr) << c.what;
    }
}

TEST(AudioSpecificConfig, TheADTSHeaderReadsBackAsTheConfiguration)
{
    // Channel configurations 4 and 7 set the top channel bit that goes in byte 2. 6 splits its
    // bits across bytes 2 and 3.
    for (int32_t channels : {1, 2, 4, 6, 7})
        for (int32_t payload : {0, 1, 371, 1536, kAdtsMaxFrameBytes - kAdtsHeaderBytes}) {
            const AacConfig config{1, 3, channels, false};
            uint8_t header[kAdtsHeaderBytes];
            ASSERT_TRUE(WriteAdtsHeader(config, payload, header));
            AdtsHeader parsed{};
            ASSERT_TRUE(ParseAdtsHeader(header, sizeof header, &parsed));
            EXPECT_EQ(parsed.profile, 1);
            EXPECT_EQ(parsed.sampleRateIndex, 3);
            // Rate index 3 must read back as 48000 Hz.
            EXPECT_EQ(parsed.sampleRate, 48000);
            EXPECT_EQ(parsed.channelConfig, channels);
            EXPECT_EQ(parsed.frameBytes, payload + kAdtsHeaderBytes);
            EXPECT_EQ(parsed.headerBytes, kAdtsHeaderBytes);
            // The two zero low bits WriteAdtsHeader leaves in byte 6 must read back as one raw
            // data block.
            EXPECT_EQ(parsed.rawBlocks, 1);
        }
    uint8_t header[kAdtsHeaderBytes];
    // One byte past the limit (a frame of 8192) is refused, as is a negative payload.
    EXPECT_FALSE(WriteAdtsHeader(AacConfig{1, 3, 2, false}, kAdtsMaxFrameBytes - kAdtsHeaderBytes + 1, header));
    EXPECT_FALSE(WriteAdtsHeader(AacConfig{1, 3, 2, false}, -1, header));
}

}  // namespace
