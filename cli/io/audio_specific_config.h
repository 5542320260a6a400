// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// MPEG-4 AudioSpecificConfig, the AAC configuration that MP4, Matroska and AVI keep beside
// the raw frames, and the ADTS header that says the same about one frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct AacConfig {
    int32_t profile = 0;          // ADTS profile: the core audio object type - 1 (1 = LC)
    int32_t sampleRateIndex = 0;  // of the core coder
    int32_t channelConfig = 0;
    bool explicitSbr = false;     // signalled as SBR or PS (the ADTS form carries only the core)
};

// Reads the fields an ADTS header needs. Returns the reason in `problem` and nothing when
// the configuration cannot be given as ADTS: an escaped or explicit sampling rate, the
// channels given by a program config element, 960-sample frames, an object type other
// than Main, LC, SSR or LTP at the core.
std::optional<AacConfig> ParseAudioSpecificConfig(std::span<const uint8_t> config, std::string* problem);

inline constexpr int32_t kAdtsHeaderBytes = 7;
// The largest frame ADTS can describe: its 13-bit length, header included.
inline constexpr int32_t kAdtsMaxFrameBytes = 8191;

// The 7-byte ADTS header (no CRC) for a raw frame of `payloadBytes` bytes; false when the
// whole frame would not fit the 13-bit length.
bool WriteAdtsHeader(const AacConfig& config, int32_t payloadBytes, uint8_t header[kAdtsHeaderBytes]);

struct AdtsHeader;

// The configuration an ADTS header gives (the core: an SBR stream is signalled implicitly,
// by its frames).
AacConfig AacConfigFromAdts(const AdtsHeader& header);

inline constexpr int32_t kAudioSpecificConfigBytes = 2;
// The AudioSpecificConfig that MP4 and Matroska keep for such a stream: object type, rate
// index and channel configuration, 1024-sample frames; false for what it cannot give (a
// channel configuration 0 or above 7, a rate index above 12, a profile outside 0..3).
bool WriteAudioSpecificConfig(const AacConfig& config, uint8_t out[kAudioSpecificConfigBytes]);
