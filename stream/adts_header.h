// SPDX-License-Identifier: GPL-2.0-or-later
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
// Header bytes 3..5 hold the 13-bit frame_length, header included.
inline constexpr int32_t kAdtsLengthFieldOffset = 3;
inline constexpr int32_t kAdtsLengthFieldBytes = 3;

// The 13-bit frame_length from the three header bytes at `field` (header bytes 3..5).
inline int32_t AdtsFrameLength(const uint8_t* field)
{
    return ((field[0] & 0x03) << 11) | (field[1] << 3) | (field[2] >> 5);
}

// Writes `frameBytes` (its low 13 bits) as the frame_length of the header at `header`
// (header bytes 3..5), keeping the fields around it.
inline void SetAdtsFrameLength(uint8_t* header, int32_t frameBytes)
{
    const uint32_t length = static_cast<uint32_t>(frameBytes) & 0x1FFF;
    uint8_t* field = header + kAdtsLengthFieldOffset;
    field[0] = static_cast<uint8_t>((field[0] & 0xFC) | (length >> 11));
    field[1] = static_cast<uint8_t>(length >> 3);
    field[2] = static_cast<uint8_t>((field[2] & 0x1F) | ((length & 7) << 5));
}

// Parses the header at `data`; false when fewer than 7 bytes are given or the sync word
// is missing.
bool ParseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader* header);
