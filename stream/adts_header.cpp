// SPDX-License-Identifier: GPL-2.0-or-later
#include "stream/adts_header.h"

namespace {
// Indexed by the header's 4-bit sampling-frequency index; the three highest indices give 0, so
// sampleRate reads 0 for them.
constexpr int32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     0};
}

bool ParseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader* header)
{
    if (data == nullptr || size < static_cast<size_t>(kAdtsMinHeaderBytes)) return false;
    // The mask 0xF6 keeps the last four sync bits and the two layer bits, and ignores the MPEG
    // version bit and the protection_absent bit.
    if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return false;  // sync word, layer 0
    // protection_absent of 0 means a CRC follows the header, which is why headerBytes becomes 9.
    const bool hasCrc = (data[1] & 0x01) == 0;
    header->profile = data[2] >> 6;
    header->sampleRateIndex = (data[2] >> 2) & 0x0F;
    header->sampleRate = kSampleRates[header->sampleRateIndex];
    // The 3-bit channel configuration spans the last bit of byte 2 and the top two bits of byte 3.
    header->channelConfig = ((data[2] & 0x01) << 2) | (data[3] >> 6);
    header->frameBytes = AdtsFrameLength(data + kAdtsLengthFieldOffset);
    header->rawBlocks = (data[6] & 0x03) + 1;
    header->headerBytes = hasCrc ? 9 : 7;
    return true;
}
