// SPDX-License-Identifier: GPL-2.0-or-later
// The ADTS frame_length field, written and read back: its 13 bits span three header bytes
// shared with other fields, which must survive the write.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "stream/adts_header.h"

TEST(AdtsFrameLength, WritesThirteenBitsAndKeepsTheFieldsAround)
{
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xA5}}) {
        for (const int32_t length : {0, 1, 7, 8, 255, 256, 2047, 2048, 6144, 8191}) {
            SCOPED_TRACE(testing::Message() << "fill " << int{fill} << ", length " << length);
            uint8_t header[kAdtsMinHeaderBytes + 1];
            std::fill(std::begin(header), std::end(header), fill);
            SetAdtsFrameLength(header, length);
            EXPECT_EQ(AdtsFrameLength(header + kAdtsLengthFieldOffset), length);
            EXPECT_EQ(header[3] & 0xFC, fill & 0xFC);  // channel configuration's low bits and more
            EXPECT_EQ(header[5] & 0x1F, fill & 0x1F);  // buffer fullness
            for (const int i : {0, 1, 2, 6, 7}) EXPECT_EQ(header[i], fill) << i;
        }
    }
    // Only the low 13 bits are written.
    uint8_t header[kAdtsMinHeaderBytes] = {};
    SetAdtsFrameLength(header, 8192 + 100);
    EXPECT_EQ(AdtsFrameLength(header + kAdtsLengthFieldOffset), 100);
}
