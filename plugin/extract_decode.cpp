// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin/extract_decode.h"

#include <climits>

#include "decode/frame_decoder.h"
#include "stream/block_format.h"
#include "stream/block_reader.h"

int32_t ExtractDecodeBlock(const int16_t* input, int32_t count, int16_t* out, uint32_t narrow)
{
    if (input == nullptr || out == nullptr || count <= 0) return 0;

    uint8_t converted[kNarrowScratchBytes];
    const uint8_t* stream;
    int32_t streamBytes;
    int32_t limit;
    if ((narrow & 0xFF) != 0) {
        // Only what the scratch holds is converted; a block inside it still decodes.
        streamBytes = count < kNarrowScratchBytes ? count : kNarrowScratchBytes;
        NarrowSamples(streamBytes, input, converted);
        stream = converted;
        limit = streamBytes / 2 * 2;
    } else {
        streamBytes = count <= INT32_MAX / 2 ? 2 * count : INT32_MAX;
        stream = reinterpret_cast<const uint8_t*>(input);
        limit = streamBytes;
    }

    // The converted stream lies one byte per byte, so it is read as Wide16.
    uint8_t frame[kMaxFrameBytes];
    const int32_t frameBytes = ReadBlock(limit, Wide16, stream, frame, streamBytes, sizeof frame);
    if (frameBytes <= 0) return 0;
    // The caller has room for one decoded frame; a block whose frame holds more than one
    // ADTS frame's worth of data still yields one.
    return DecodeFirstFrame(frame, frameBytes, out, INT32_MAX);
}
