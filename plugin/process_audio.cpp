#include "plugin/process_audio.h"

#include <cstring>

#include "decode/frame_decoder.h"
#include "stream/block_format.h"
#include "stream/block_reader.h"
#include "stream/signature_scanner.h"

namespace {

// Frames [first, end) are read from the host, back to back.
struct GatherPlan {
    int32_t first;
    int32_t end;
};

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Which frames to read: the current frame and the next one first, then as many earlier
// frames as give kLookbackSampleFrames of audio ahead of the current frame (at least the
// previous one), as far as the buffer holds them at `frameRoom` sample frames each.
GatherPlan PlanGather(int32_t currentFrame, int32_t frameCount, int32_t frameLength, int32_t frameRoom)
{
    const int64_t current = currentFrame;
    const int32_t end = static_cast<int32_t>(current + 2 < frameCount ? current + 2 : frameCount);
    int32_t slots = kWorkBufferSampleFrames / frameRoom;
    if (current >= 0 && current < frameCount) --slots;         // the current frame
    if (current + 1 >= 0 && current + 1 < frameCount && slots > 0) --slots;  // the next frame
    const int32_t wanted = Max(1, (kLookbackSampleFrames + frameLength - 1) / frameLength);
    const int32_t lookback = Min(wanted, slots);
    const int32_t first = static_cast<int32_t>(current - lookback > 0 ? current - lookback : 0);
    return {first, end};
}

}  // namespace

int32_t BRELK_CDECL ProcessAudio(FilterRecord* filter, ProcessInfo* info)
{
    if (filter == nullptr || info == nullptr || filter->hostServices == nullptr) return 1;
    const HostServices* host = filter->hostServices;
    void* edit = info->editHandle;

    // While saving, the audio keeps its carrier unless the user asked for decoding.
    if (host->saveInProgress != nullptr && host->saveInProgress(edit) != 0) {
        const bool decodeWhileSaving = filter->checkStates != nullptr && filter->checkStates[0] != 0;
        if (!decodeWhileSaving) return 1;
    }

    const int32_t frameLength = info->audioSampleCount;
    if (host->readFrameAudio == nullptr || info->audioBuffer == nullptr || frameLength <= 0) return 1;
    // A frame longer than the buffer can take is handed back untouched; the length is
    // checked before the room is worked out from it, which would overflow for huge ones.
    // Every read, the first included, may write FrameRoom(frameLength) sample frames.
    if (frameLength > kWorkBufferSampleFrames || FrameRoom(frameLength) > kWorkBufferSampleFrames) return 1;

    alignas(16) uint8_t workBuffer[kWorkBufferBytes];
    uint8_t* const workEnd = workBuffer + kWorkBufferBytes;

    // The room left for each frame read follows the length of the frames around the
    // current one. The last frame of an edit can be far shorter than those before it,
    // so there the previous frame's length is learnt first.
    int32_t neighbourLength = frameLength;
    // (Counted in 64 bits: the host's frameCount may be anything down to INT32_MIN.)
    if (info->currentFrame > 0 && int64_t{info->currentFrame} + 1 == info->frameCount) {
        const int32_t previous = host->readFrameAudio(edit, info->currentFrame - 1, workBuffer);
        neighbourLength = Max(neighbourLength, Min(previous, kWorkBufferSampleFrames));
    }
    const int32_t frameRoom = FrameRoom(neighbourLength);
    if (frameRoom > kWorkBufferSampleFrames) return 1;
    std::memset(workBuffer, 0, sizeof workBuffer);

    // Gather: earlier frames, the current one and the next, back to back.
    const GatherPlan plan = PlanGather(info->currentFrame, info->frameCount, neighbourLength, frameRoom);
    uint8_t* currentStart = workBuffer;
    int32_t gatheredFrames = 0;
    for (int32_t f = plan.first; f < plan.end; ++f) {
        if (gatheredFrames + frameRoom > kWorkBufferSampleFrames) break;
        uint8_t* destination = workBuffer + gatheredFrames * kBytesPerSampleFrame;
        if (f == info->currentFrame) currentStart = destination;
        const int32_t delivered = host->readFrameAudio(edit, f, destination);
        gatheredFrames += Min(Max(delivered, 0), frameRoom);
    }

    // Scan: every valid block's frame goes to the frame buffer, its address to the list.
    uint8_t frameBuffer[kFrameBufferBytes];
    PositionList positions;
    std::memset(&positions, 0, sizeof positions);
    positions.end = workEnd;
    int32_t positionCount = 0;
    int32_t appended = 0;
    CarrierMode mode = Wide16;
    uint8_t* searchStart = workBuffer;
    int32_t position = FindSignature(&mode, searchStart, kWorkBufferBytes / 2);
    while (position != -1) {
        uint8_t* block = searchStart + 2 * position;
        const int32_t frameBytes = ReadBlock(kFilterBlockLimit, mode, block, frameBuffer + appended,
                                             static_cast<int32_t>(workEnd - block), kFrameBufferBytes - appended);
        if (frameBytes == 0) break;  // an empty frame ends the stream
        if (frameBytes > 0) {
            if (positionCount < kPositionListCapacity) positions.entries[positionCount++] = block;
            appended += frameBytes;
        }
        // Blocks may nest: the search resumes just past this block's signature start.
        searchStart = block + kSignatureBytes;
        position = FindSignature(&mode, searchStart, static_cast<int32_t>(workEnd - searchStart) / 2);
    }
    if (appended == 0) return 1;

    // Decode: each frame at its block's address, silence everywhere else.
    std::memset(workBuffer, 0, sizeof workBuffer);
    DecodeFrames(&positions, frameBuffer, appended, nullptr, 0);

    const size_t wanted = static_cast<size_t>(frameLength) * kBytesPerSampleFrame;
    const size_t available = static_cast<size_t>(workEnd - currentStart);
    const size_t copied = wanted < available ? wanted : available;
    std::memcpy(info->audioBuffer, currentStart, copied);
    if (copied < wanted) std::memset(reinterpret_cast<uint8_t*>(info->audioBuffer) + copied, 0, wanted - copied);
    return 1;
}
