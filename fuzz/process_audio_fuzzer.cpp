// SPDX-License-Identifier: GPL-2.0-or-later
// ProcessAudio driven by a hostile host: every choice the host records and services
// allow comes from the input. The host keeps one promise only, the filter's write
// bound: a ReadFrameAudio call writes at most FrameRoom(audioSampleCount) sample frames.
// It chooses how many it writes (up to that bound), what it writes (the input's audio),
// what it returns (also negative or huge), audioSampleCount, currentFrame, frameCount,
// the saving flag and the check box.
//
// Input layout:
//   u8  flags        bit 0 saving, bit 1 check box ticked, bit 2 no check box states,
//                    bit 3 no SaveInProgress service, bit 4 no ReadFrameAudio service
//   i32 audioSampleCount
//   i32 currentFrame
//   i32 frameCount
//   u8  scriptLength, then that many ReadFrameAudio answers of 8 bytes each:
//       u8 write     0: the frame's natural length (audioSampleCount), 1: the whole
//                    bound, 2: `frames` below, all cut to the bound
//       u16 frames
//       u8 answer    0: the sample frames written, 1: `value`, 2: written + (int8) value
//       i32 value
//   the audio: little-endian stereo samples, handed out in call order; zeros after it
// Calls beyond the script write and return the natural length.
//
// Properties: the result is 1; only frames 0 <= f < frameCount are asked for, none past
// the next frame, and no more than the look-back, the current and the next frame (and
// the previous one once more, read first to learn its length); while saving with the
// box clear nothing is read and the host's audio is untouched; a host whose audio has
// neither a signature nor an end marker (whose tail a cut block may have left) gets its
// audio back untouched.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "plugin/filter_table.h"
#include "plugin/process_audio.h"
#include "stream/block_format.h"

namespace {

struct Answer {
    uint8_t write;
    uint16_t frames;
    uint8_t answer;
    int32_t value;
};

struct HostileHost {
    int32_t frameLength;
    int32_t frameCount;
    int32_t currentFrame;
    int32_t lastFrame;
    int32_t firstFrameRead;
    std::vector<Answer> script;
    const uint8_t* audio;
    size_t audioBytes;
    size_t audioCursor;
    int32_t reads;
    bool sawCarrierByte;  // the audio handed out holds the first byte of a signature or end marker
};

constexpr int16_t kHostAudioPattern = 0x3C3C;
constexpr int32_t kLargestHostBuffer = 1 << 20;  // sample frames the host allocates at most

int32_t ReadFrameAudio(void* editHandle, int32_t frame, void* buffer)
{
    auto* host = static_cast<HostileHost*>(editHandle);
    FUZZ_CHECK(frame >= 0 && frame < host->frameCount);
    // Each frame once, in order, none past the reach of a cut tail's grid (the furthest a
    // call reads on; the frame length it reckons with is at least the one reported); only
    // the first read may be the frame before the last (read ahead to learn a whole frame's
    // length), and it is not read again.
    FUZZ_CHECK(host->reads == 0 || frame > host->lastFrame || (host->reads == 1 && frame < host->lastFrame));
    FUZZ_CHECK(host->reads == 0 || frame != host->firstFrameRead);
    if (host->reads == 0) host->firstFrameRead = frame;
    FUZZ_CHECK(host->frameLength <= 0 ||
               frame < TailGridGatherEnd(host->currentFrame, host->frameCount, host->frameLength));
    host->lastFrame = frame;
    const size_t call = static_cast<size_t>(host->reads++);
    const Answer answer = call < host->script.size() ? host->script[call] : Answer{0, 0, 0, 0};
    const int32_t bound = FrameRoom(host->frameLength);
    int32_t written = answer.write == 0 ? host->frameLength : answer.write == 1 ? bound : answer.frames;
    written = std::clamp(written, 0, bound);

    // Written in one piece, so that the sanitizer checks the whole range at once.
    std::vector<uint8_t> bytes(static_cast<size_t>(written) * kBytesPerSampleFrame, 0);
    const size_t fromAudio = std::min(bytes.size(), host->audioBytes - host->audioCursor);
    if (fromAudio > 0) std::memcpy(bytes.data(), host->audio + host->audioCursor, fromAudio);
    host->audioCursor += fromAudio;
    if (!bytes.empty()) {
        // The end marker "END\0" as bytes, or as Narrow8 samples (high byte 0x45 - 0x80).
        for (uint8_t first : {kWideSignature[0], kNarrowSignature[1], kEndMarker[0], uint8_t{0xC5}})
            if (std::memchr(bytes.data(), first, bytes.size()) != nullptr) host->sawCarrierByte = true;
        std::memcpy(buffer, bytes.data(), bytes.size());
    }

    switch (answer.answer) {
    case 0: return written;
    case 1: return answer.value;
    default: return written + static_cast<int8_t>(answer.value);
    }
}

int32_t SaveInProgressYes(void*) { return 1; }
int32_t SaveInProgressNo(void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const uint8_t flags = in.u8();
    const bool saving = flags & 1;
    const bool ticked = flags & 2;
    const bool noCheckStates = flags & 4;
    const bool noSaveService = flags & 8;
    const bool noReadService = flags & 16;

    HostileHost host{};
    host.frameLength = in.i32();
    const int32_t currentFrame = in.i32();
    host.currentFrame = currentFrame;
    host.frameCount = in.i32();
    const uint8_t scriptLength = in.u8();
    for (uint8_t i = 0; i < scriptLength; ++i) {
        Answer a;
        a.write = in.u8() % 3;
        a.frames = in.u16();
        a.answer = in.u8() % 3;
        a.value = in.i32();
        host.script.push_back(a);
    }
    host.audio = in.rest();
    host.audioBytes = in.restSize();

    HostServices services{};
    services.readFrameAudio = noReadService ? nullptr : &ReadFrameAudio;
    services.saveInProgress = noSaveService ? nullptr : saving ? &SaveInProgressYes : &SaveInProgressNo;
    int32_t checkStates[1] = {ticked ? 1 : 0};
    FilterRecord record = *GetFilterTable();
    record.checkStates = noCheckStates ? nullptr : checkStates;
    record.hostServices = &services;

    // The host's buffer holds as many sample frames as it reports; one it could not
    // allocate is stood in for by a small one that must stay untouched.
    const bool allocatable = host.frameLength > 0 && host.frameLength <= kLargestHostBuffer;
    std::vector<int16_t> audio(allocatable ? 2 * static_cast<size_t>(host.frameLength) : 2, kHostAudioPattern);
    const std::vector<int16_t> before = audio;

    ProcessInfo info{};
    info.currentFrame = currentFrame;
    info.frameCount = host.frameCount;
    info.audioBuffer = audio.data();
    info.audioSampleCount = host.frameLength;
    info.editHandle = &host;
    const int32_t result = record.processFunction(&record, &info);

    FUZZ_CHECK(result == 1);
    if (!allocatable) FUZZ_CHECK(audio == before);
    const bool saveRuleHolds = !noSaveService && saving && (noCheckStates || !ticked);
    if (saveRuleHolds) {
        FUZZ_CHECK(host.reads == 0);
        FUZZ_CHECK(audio == before);
    }
    if (host.frameLength > 0 && host.frameLength <= kWorkBufferSampleFrames) {
        // The frames before the current one that give the look-back, the current one and
        // those after it up to a cut tail's grid at the furthest, and the frame before the
        // last when that is read ahead.
        const int32_t lookbackFrames = std::max(1, (kLookbackSampleFrames + host.frameLength - 1) / host.frameLength);
        const int64_t fromCurrent = std::max<int64_t>(
            2, int64_t{TailGridGatherEnd(host.currentFrame, host.frameCount, host.frameLength)} - host.currentFrame);
        FUZZ_CHECK(host.reads <= lookbackFrames + fromCurrent + 1);
    } else {
        FUZZ_CHECK(host.reads == 0);
    }
    if (!host.sawCarrierByte) FUZZ_CHECK(audio == before);
    return 0;
}
