#pragma once
#include <cstddef>
#include <cstdint>

// The fields of an ADTS frame header that the tools need.
struct AdtsHeader {
    int32_t frameBytes;       // 13-bit frame_length, header included
    int32_t headerBytes;      // 7, or 9 with a CRC
    int32_t profile;          // audio object type - 1 (1 = AAC LC)
    int32_t sampleRateIndex;
    int32_t sampleRate;       // 0 for a reserved index
    int32_t channelConfig;    // 0 = given by a program config element
    int32_t rawBlocks;        // raw data blocks in the frame (1..4)
};

inline constexpr int32_t kAdtsMinHeaderBytes = 7;

// Parses the header at `data`; false when fewer than 7 bytes are given or the sync word
// is missing.
bool ParseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader* header);
