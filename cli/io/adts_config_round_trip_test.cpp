// SPDX-License-Identifier: GPL-2.0-or-later
// ADTS headers and the AudioSpecificConfig that MP4 and Matroska keep: mux writes the
// configuration from a stream's header, wrap writes headers from a container's
// configuration; both ways give back what they started from.
#include <gtest/gtest.h>

#include "cli/io/audio_specific_config.h"
#include "stream/adts_header.h"
#include "test_support.h"

TEST(AdtsConfigRoundTrip, KnownConfigurations)
{
    struct KnownCase {
        AacConfig config;
        uint8_t bytes[2];
    };
    const KnownCase cases[] = {
        {{1, 3, 2, false}, {0x11, 0x90}},  // LC 48 kHz stereo
        {{1, 4, 2, false}, {0x12, 0x10}},  // LC 44.1 kHz stereo
        {{1, 4, 1, false}, {0x12, 0x08}},  // LC 44.1 kHz mono
        {{1, 3, 6, false}, {0x11, 0xB0}},  // LC 48 kHz 5.1
        {{0, 3, 2, false}, {0x09, 0x90}},  // Main 48 kHz stereo
        {{3, 11, 7, false}, {0x25, 0xB8}},  // LTP 8 kHz 7.1
    };
    for (const KnownCase& c : cases) {
        uint8_t out[kAudioSpecificConfigBytes] = {};
        ASSERT_TRUE(WriteAudioSpecificConfig(c.config, out));
        EXPECT_EQ(out[0], c.bytes[0]);
        EXPECT_EQ(out[1], c.bytes[1]);
    }
    uint8_t out[kAudioSpecificConfigBytes];
    for (const AacConfig& bad : {AacConfig{1, 3, 0, false}, AacConfig{1, 3, 8, false}, AacConfig{1, 13, 2, false},
                                 AacConfig{4, 3, 2, false}, AacConfig{-1, 3, 2, false}})
        EXPECT_FALSE(WriteAudioSpecificConfig(bad, out));
}

// Every configuration both forms can hold: ADTS header -> configuration -> header, and
// configuration -> bytes -> configuration.
TEST(AdtsConfigRoundTrip, EveryConfigurationBothWays)
{
    for (int32_t profile = 0; profile <= 3; ++profile)
        for (int32_t rate = 0; rate <= 12; ++rate)
            for (int32_t channels = 1; channels <= 7; ++channels) {
                const AacConfig config{profile, rate, channels, false};
                uint8_t bytes[kAudioSpecificConfigBytes];
                ASSERT_TRUE(WriteAudioSpecificConfig(config, bytes));
                std::string problem;
                const auto read = ParseAudioSpecificConfig(bytes, &problem);
                ASSERT_TRUE(read.has_value()) << problem;
                EXPECT_EQ(read->profile, profile);
                EXPECT_EQ(read->sampleRateIndex, rate);
                EXPECT_EQ(read->channelConfig, channels);

                uint8_t header[kAdtsHeaderBytes];
                ASSERT_TRUE(WriteAdtsHeader(*read, 100, header));
                AdtsHeader parsed{};
                ASSERT_TRUE(ParseAdtsHeader(header, sizeof header, &parsed));
                const AacConfig back = AacConfigFromAdts(parsed);
                EXPECT_EQ(back.profile, profile);
                EXPECT_EQ(back.sampleRateIndex, rate);
                EXPECT_EQ(back.channelConfig, channels);
            }
}

// Real streams' headers (as ffmpeg writes them) come back byte for byte.
TEST(AdtsConfigRoundTrip, FixtureHeadersComeBackByteForByte)
{
    for (const char* fixture : {"tones48.aac", "stereo44.aac", "mono44.aac", "surround51.aac"}) {
        SCOPED_TRACE(fixture);
        for (const Bytes& frame : LoadAdtsFrames(fixture)) {
            AdtsHeader header{};
            ASSERT_TRUE(ParseAdtsHeader(frame.data(), frame.size(), &header));
            uint8_t config[kAudioSpecificConfigBytes];
            ASSERT_TRUE(WriteAudioSpecificConfig(AacConfigFromAdts(header), config));
            const auto read = ParseAudioSpecificConfig(config, nullptr);
            ASSERT_TRUE(read.has_value());
            uint8_t again[kAdtsHeaderBytes];
            ASSERT_TRUE(WriteAdtsHeader(*read, header.frameBytes - header.headerBytes, again));
            EXPECT_TRUE(std::equal(again, again + kAdtsHeaderBytes, frame.begin()));
        }
    }
}
