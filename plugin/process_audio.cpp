// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin/process_audio.h"

#include <cstring>

#include "decode/run_decoder.h"
#include "stream/block_walk.h"
#include "stream/edit_rules.h"

namespace {

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

namespace {

// The first host frame after `currentFrame` past which `sampleFrames` of audio follow it (at
// least the next frame), or the edit's end.
int32_t GatherEnd(int32_t currentFrame, int32_t frameCount, int32_t frameLength, int32_t sampleFrames)
{
    const int64_t current = currentFrame;
    const int32_t ahead = Max(1, (sampleFrames + frameLength - 1) / frameLength);
    return static_cast<int32_t>(current + 1 + ahead < frameCount ? current + 1 + ahead : frameCount);
}

}  // namespace

int32_t TailGridGatherEnd(int32_t currentFrame, int32_t frameCount, int32_t frameLength)
{
    return GatherEnd(currentFrame, frameCount, frameLength, kTailGridLookaheadSampleFrames);
}

GatherPlan PlanGather(int32_t currentFrame, int32_t frameCount, int32_t frameLength, int32_t frameRoom)
{
    const int64_t current = currentFrame;
    const int32_t end = GatherEnd(currentFrame, frameCount, frameLength, kLookaheadSampleFrames);
    int32_t slots = kWorkBufferSampleFrames / frameRoom;
    for (int64_t f = current; f < end && slots > 0; ++f)  // the current frame and those after it
        if (f >= 0) --slots;
    const int32_t lookback = Min(LookbackFrames(frameLength), slots);
    const int32_t first = static_cast<int32_t>(current - lookback > 0 ? current - lookback : 0);
    return {first, end};
}

namespace {

// The edit's end may cut its last frame short, while the host writes the frames before it
// whole. So when the last frame is current (or the current one lies past it) and a frame
// before the last is to be gathered, that frame is read first, into `probeBuffer` (the
// frame buffer, unused until the scan), and the longer length sizes the room of every frame.
struct ProbedFrame {
    int32_t frame;   // host frame; -1: none read
    int32_t length;  // sample frames delivered
};

ProbedFrame ProbeLastFrame(const HostServices* host, void* edit, const ProcessInfo* info, int32_t reportedLength,
                           uint8_t* probeBuffer)
{
    const int64_t lastFrame = static_cast<int64_t>(info->frameCount) - 1;
    if (info->currentFrame < lastFrame || lastFrame < 1) return {-1, 0};
    const int32_t beforeLast = static_cast<int32_t>(lastFrame - 1);
    const GatherPlan reportedPlan =
        PlanGather(info->currentFrame, info->frameCount, reportedLength, FrameRoom(reportedLength));
    if (reportedPlan.first > beforeLast) return {-1, 0};
    const int32_t delivered = host->readFrameAudio(edit, beforeLast, probeBuffer);
    return {beforeLast, Min(Max(delivered, 0), kWorkBufferSampleFrames)};
}

// The audio read so far, back to back from the work buffer's start.
struct Gathered {
    uint8_t* currentStart;  // where the current frame starts (the buffer's start when it is not read)
    int32_t sampleFrames;
    int32_t end;            // the host frame after the last one asked for
};

// Reads host frames [first, end) on after what `gathered` holds, as far as the buffer has
// room for them.
void Gather(const HostServices* host, void* edit, const ProcessInfo* info, int32_t first, int32_t end,
            int32_t frameRoom, const ProbedFrame& probed, const uint8_t* probeBuffer, uint8_t* workBuffer,
            Gathered* gathered)
{
    for (int32_t f = first; f < end; ++f) {
        if (gathered->sampleFrames + frameRoom > kWorkBufferSampleFrames) break;
        uint8_t* destination = workBuffer + gathered->sampleFrames * kBytesPerSampleFrame;
        if (f == info->currentFrame) gathered->currentStart = destination;
        int32_t delivered;
        if (f == probed.frame) {
            std::memcpy(destination, probeBuffer, static_cast<size_t>(probed.length) * kBytesPerSampleFrame);
            delivered = probed.length;
        } else {
            delivered = host->readFrameAudio(edit, f, destination);
        }
        gathered->sampleFrames += Min(Max(delivered, 0), frameRoom);
        gathered->end = f + 1;
    }
}

// The current host frame's stretch, in samples (not sample frames) from the work buffer's start.
struct Stretch {
    int64_t first;
    int64_t end;
};

// What the scan found in the gathered audio.
struct ScanResult {
    FramePlan plan;        // the valid blocks' AAC frames
    SpanList blockBytes;   // the bytes of every block found (valid or refused) near the stretch
    SpanList tailGuards;   // the tails of blocks cut at their head that reach the stretch
    SpanList remnants;     // cut signatures and end markers at discontinuities in the stretch
};

// Walks the gathered audio: every valid block's frame is appended to `frameBuffer` and
// planned at its address, to be laid as far as its clip reaches. The bytes of every block
// found as far as they evidently reach, the tail of every end marker outside them, and the
// remnants of blocks cut at a discontinuity are noted where they can reach the current stretch.
void Scan(uint8_t* workBuffer, uint8_t* frameBuffer, Stretch stretch, ScanResult* result)
{
    constexpr int64_t kBufferSamples = kWorkBufferBytes / 2;
    const int16_t* samples = reinterpret_cast<const int16_t*>(workBuffer);
    FramePlan& plan = result->plan;
    plan.count = 0;
    plan.origin = reinterpret_cast<int16_t*>(workBuffer);
    plan.originSamples = kBufferSamples;
    result->blockBytes = EmptySpans();
    result->remnants = EmptySpans();

    const WalkWindow window{workBuffer, 0, kBufferSamples, kBufferSamples};
    BlockWalk walk = StartBlockWalk();
    WalkedBlock found;
    int32_t appended = 0;
    bool afterEndOfStream = false;
    while (NextBlock(&walk, window, frameBuffer + appended, kFrameBufferBytes - appended, &found)) {
        const int64_t bytesEnd = found.position + EvidentBlockSamples(found.reading, found.mode,
                                                                      workBuffer + 2 * found.position,
                                                                      kBufferSamples - found.position);
        if (BlockBytesReach(found.position, bytesEnd, stretch.first, stretch.end))
            AddSpan(&result->blockBytes, found.position, bytesEnd);
        if (EndsStream(found.reading)) afterEndOfStream = true;
        if (found.reading.refusal != BlockAccepted || found.reading.frameBytes == 0) continue;
        if (plan.count < kFramePlanCapacity) {
            const int64_t clipEnd = CarrierPaddingEnd(samples, kBufferSamples, found.position, bytesEnd,
                                                      found.position + kLongestDecodedFrameSamples);
            plan.frames[plan.count++] = {found.position, frameBuffer + appended, found.reading.frameBytes,
                                         afterEndOfStream, clipEnd};
            appended += found.reading.frameBytes;
            afterEndOfStream = false;
        }
    }
    int64_t validPositions[kFramePlanCapacity];
    for (int32_t k = 0; k < plan.count; ++k) validPositions[k] = plan.frames[k].position;
    result->tailGuards = TailGuards({workBuffer, 0, kBufferSamples}, stretch.first, stretch.end, result->blockBytes,
                                    validPositions, plan.count);
    FindCarrierRemnants(samples, kBufferSamples, stretch.first, stretch.end, &result->remnants);
}

// Copies the current frame's stretch to the host's buffer, silence past the work buffer.
void HandBack(ProcessInfo* info, const uint8_t* currentStart, size_t copied, size_t wanted)
{
    std::memcpy(info->audioBuffer, currentStart, copied);
    if (copied < wanted) std::memset(reinterpret_cast<uint8_t*>(info->audioBuffer) + copied, 0, wanted - copied);
}

}  // namespace

int32_t BRELK_CDECL ProcessAudio(FilterRecord* filter, ProcessInfo* info)
{
    return ProcessAudioWith(filter, info, DecodeThroughCurrent);
}

int32_t ProcessAudioWith(FilterRecord* filter, ProcessInfo* info, DecodeExtent extent)
{
    if (filter == nullptr || info == nullptr || filter->hostServices == nullptr) return 1;
    const HostServices* host = filter->hostServices;
    void* edit = info->editHandle;

    // While saving, the audio keeps its carrier unless the user asked for decoding.
    if (host->saveInProgress != nullptr && host->saveInProgress(edit) != 0) {
        const bool decodeWhileSaving = filter->checkStates != nullptr && filter->checkStates[0] != 0;
        if (!decodeWhileSaving) return 1;
    }

    // audioSampleCount counts sample frames (4 bytes each), not samples.
    const int32_t reportedLength = info->audioSampleCount;
    if (host->readFrameAudio == nullptr || info->audioBuffer == nullptr || reportedLength <= 0) return 1;
    // A host frame longer than the buffer can take is handed back untouched.
    if (reportedLength > kWorkBufferSampleFrames || FrameRoom(reportedLength) > kWorkBufferSampleFrames) return 1;

    // Both buffers live in this call: the filter allocates nothing.
    uint8_t frameBuffer[kFrameBufferBytes];
    const ProbedFrame probed = ProbeLastFrame(host, edit, info, reportedLength, frameBuffer);
    const int32_t frameLength = Max(reportedLength, probed.length);
    const int32_t frameRoom = FrameRoom(frameLength);
    if (frameRoom > kWorkBufferSampleFrames) return 1;

    alignas(16) uint8_t workBuffer[kWorkBufferBytes];
    std::memset(workBuffer, 0, sizeof workBuffer);
    const GatherPlan plan = PlanGather(info->currentFrame, info->frameCount, frameLength, frameRoom);
    Gathered gathered{workBuffer, 0, plan.first};
    Gather(host, edit, info, plan.first, plan.end, frameRoom, probed, frameBuffer, workBuffer, &gathered);
    uint8_t* const currentStart = gathered.currentStart;

    const size_t wanted = static_cast<size_t>(reportedLength) * kBytesPerSampleFrame;
    const size_t available = static_cast<size_t>(workBuffer + kWorkBufferBytes - currentStart);
    const size_t copied = wanted < available ? wanted : available;
    const int64_t first = (currentStart - workBuffer) / 2;
    const Stretch stretch{first, first + static_cast<int64_t>(copied / 2)};

    ScanResult scan;
    Scan(workBuffer, frameBuffer, stretch, &scan);
    // The tail of a block cut at its head reaches the stretch. Where nothing in the tail shows
    // its start, the grid of the valid blocks after it does, and they may lie past the frames
    // read: read on and look again (no frame is probed now, so the frame buffer is not
    // read). Edits are rare, so other calls read no further.
    if (scan.tailGuards.count > 0 && gathered.end == plan.end) {
        const int32_t before = gathered.sampleFrames;
        const int32_t end = TailGridGatherEnd(info->currentFrame, info->frameCount, frameLength);
        Gather(host, edit, info, plan.end, end, frameRoom, ProbedFrame{-1, 0}, frameBuffer, workBuffer, &gathered);
        if (gathered.sampleFrames > before) Scan(workBuffer, frameBuffer, stretch, &scan);
    }
    if (scan.plan.count == 0 && scan.blockBytes.count == 0 && scan.tailGuards.count == 0 && scan.remnants.count == 0)
        return 1;

    // Decoded frames are laid over the gathered audio; decoding is causal, and only the
    // current stretch reaches the host, so the frames whose blocks start past it are not
    // needed, nor (where the stream allows, FirstFrameToDecode) those long before it.
    SpanList decoded = EmptySpans();
    const DecodeNeed need = extent == DecodeWholeWindow ? DecodeNeed{INT64_MIN, INT64_MAX}
                                                        : DecodeNeed{stretch.first, stretch.end};
    DecodeRuns(scan.plan, need, &decoded);
    int16_t* samples = reinterpret_cast<int16_t*>(currentStart);
    PassThrough(samples, stretch.first, stretch.end, scan.blockBytes, scan.tailGuards, scan.remnants, decoded);
    HandBack(info, currentStart, copied, wanted);
    return 1;
}
