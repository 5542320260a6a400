// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode/run_decoder.h"

#include <cstring>

#include "decode/decoder_setup.h"
#include "stream/adts_header.h"
#include "stream/silent_frame.h"

bool StartRun(NeAACDecHandle decoder, const uint8_t* frame, int32_t bytes, bool* primedSilently)
{
    uint8_t silent[kSilentFrameMaxBytes];
    const int32_t silentBytes = WriteSilentFrameLike(frame, bytes, false, silent, sizeof silent);
    unsigned long sampleRate = 0;
    unsigned char channels = 0;
    *primedSilently = silentBytes > 0;
    // FAAD2 takes non-const input pointers but does not write through them.
    unsigned char* init = *primedSilently ? silent : const_cast<unsigned char*>(frame);
    const unsigned long initBytes = static_cast<unsigned long>(*primedSilently ? silentBytes : bytes);
    if (NeAACDecInit(decoder, init, initBytes, &sampleRate, &channels) < 0) return false;
    if (*primedSilently) {
        NeAACDecFrameInfo info;
        std::memset(&info, 0, sizeof info);
        NeAACDecDecode(decoder, &info, silent, static_cast<unsigned long>(silentBytes));
        if (info.error != 0) return false;
    }
    return true;
}

void EndRun(RunState* run)
{
    if (run->decoder != nullptr) NeAACDecClose(run->decoder);
    *run = NoRun();
}

namespace {

void RememberHeader(RunState* run, const uint8_t* frame, int32_t bytes)
{
    run->hasHeader = bytes >= kAdtsMinHeaderBytes;
    if (run->hasHeader) std::memcpy(run->header, frame, sizeof run->header);
}

}  // namespace

DecodedFrame DecodeInRun(RunState* run, const uint8_t* frame, int32_t bytes)
{
    const auto refused = [run](DecoderRefusal::Cause cause, uint8_t faadError = 0) {
        EndRun(run);
        return DecodedFrame{FrameRefused, nullptr, 0, 0, 0, false, {cause, faadError}};
    };
    if (frame == nullptr || bytes <= 0) return refused(DecoderRefusal::Cause::EmptyFrame);
    if (run->decoder == nullptr) {
        run->decoder = OpenConfiguredDecoder();
        if (run->decoder == nullptr || !StartRun(run->decoder, frame, bytes, &run->primed))
            return refused(DecoderRefusal::Cause::CannotInitialise);
        RememberHeader(run, frame, bytes);
    }
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    // FAAD2 takes non-const input pointers but does not write through them.
    void* output = NeAACDecDecode(run->decoder, &info, const_cast<unsigned char*>(frame), static_cast<unsigned long>(bytes));
    if (info.error == 0 && output != nullptr && info.samples != 0 && info.samples <= INT32_MAX)
        return {FrameDecoded, static_cast<const int16_t*>(output), static_cast<int32_t>(info.samples),
                static_cast<uint32_t>(info.samplerate), info.channels,
                info.sbr == SBR_UPSAMPLED || info.sbr == SBR_DOWNSAMPLED, {}};
    if (info.error == 0 && !run->primed) {
        run->primed = true;
        return {FramePrimedRun, nullptr, 0, 0, 0, false, {}};
    }
    if (info.error != 0) return refused(DecoderRefusal::Cause::DecodeError, info.error);
    return refused(DecoderRefusal::Cause::NoSamples);
}

DecodedFrame DecodeAt(RunState* run, int64_t position, const uint8_t* frame, int32_t bytes)
{
    if (!ContinuesOpenRun(*run, position, frame, bytes)) EndRun(run);
    const DecodedFrame decoded = DecodeInRun(run, frame, bytes);
    if (decoded.outcome == FrameDecoded) {
        run->previous = position;
        run->previousSamples = decoded.count;
    }
    return decoded;
}

namespace {

constexpr int32_t kLongFrameSampleFrames = 1024;

// The most samples (all channels) that `planned` decodes to when it is AAC-LC above 24 kHz
// with one raw block and a channel layout in its header; 0 for any other frame.
int64_t OneFramePrimedSamples(const PlannedFrame& planned)
{
    AdtsHeader header;
    if (planned.bytes <= 0 || !ParseAdtsHeader(planned.frame, static_cast<size_t>(planned.bytes), &header)) return 0;
    if (header.profile != 1 || header.sampleRate <= 24000 || header.rawBlocks != 1) return 0;
    int32_t channels = header.channelConfig;
    if (channels == 0) return 0;
    if (channels == 1) channels = 2;  // FAAD2 gives mono as two channels (room for parametric stereo)
    if (channels == 5 || channels == 6) channels = 2;  // down-matrixed (OpenConfiguredDecoder)
    if (channels == 7) channels = 8;
    return static_cast<int64_t>(kLongFrameSampleFrames) * channels;
}

// A decoder started on `planned` itself, which it has decoded (a fresh decoder keeps the
// first frame's samples back); null when the frame is refused. After it the decoder holds
// what a run through `planned` leaves for the next frame.
NeAACDecHandle StartOnFrame(const PlannedFrame& planned)
{
    NeAACDecHandle decoder = OpenConfiguredDecoder();
    if (decoder == nullptr) return nullptr;
    unsigned long sampleRate = 0;
    unsigned char channels = 0;
    unsigned char* frame = const_cast<unsigned char*>(planned.frame);
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    if (NeAACDecInit(decoder, frame, static_cast<unsigned long>(planned.bytes), &sampleRate, &channels) < 0 ||
        (NeAACDecDecode(decoder, &info, frame, static_cast<unsigned long>(planned.bytes)), info.error != 0)) {
        NeAACDecClose(decoder);
        return nullptr;
    }
    return decoder;
}

}  // namespace

int32_t FirstFrameToDecode(const FramePlan& plan, DecodeNeed need)
{
    int32_t reaching = -1;
    int32_t k = 0;
    for (; k < plan.count && k < kFramePlanCapacity; ++k) {
        const PlannedFrame& planned = plan.frames[k];
        if (planned.position >= need.end) break;
        const int64_t most = OneFramePrimedSamples(planned);
        if (most == 0) return 0;
        if (reaching < 0 && planned.position + most > need.first) reaching = k;
    }
    if (reaching < 0) return k;  // no frame's output reaches the need
    return reaching > 0 ? reaching - 1 : 0;
}

int32_t DecodeRuns(const FramePlan& plan, DecodeNeed need, SpanList* decoded)
{
    const int64_t needEnd = need.end;
    RunState run = NoRun();
    int32_t laid = 0;
    int32_t k = FirstFrameToDecode(plan, need);
    // A frame before the first needed one only primes the decoder, and none of its output
    // is kept, so the decoder starts on it directly: no silent frame is decoded before it.
    // What it decodes to is known from its header (OneFramePrimedSamples) for the next
    // frame's run rule. Should it be refused, it is decoded the ordinary way below.
    if (k > 0 && k < plan.count && k < kFramePlanCapacity && plan.frames[k].position < needEnd) {
        run.decoder = StartOnFrame(plan.frames[k]);
        if (run.decoder != nullptr) {
            run.primed = true;
            run.previous = plan.frames[k].position;
            run.previousSamples = OneFramePrimedSamples(plan.frames[k]);
            RememberHeader(&run, plan.frames[k].frame, plan.frames[k].bytes);
            ++k;
        }
    }
    for (; k < plan.count && k < kFramePlanCapacity; ++k) {
        const PlannedFrame& planned = plan.frames[k];
        if (planned.position >= needEnd) break;
        if (planned.afterEndOfStream) EndRun(&run);
        const DecodedFrame frame = DecodeAt(&run, planned.position, planned.frame, planned.bytes);
        if (frame.outcome != FrameDecoded) continue;
        const int64_t laidEnd = planned.clipEnd < plan.originSamples ? planned.clipEnd : plan.originSamples;
        const int64_t room = laidEnd - planned.position;
        if (planned.position >= 0 && room > 0) {
            const int64_t written = frame.count < room ? frame.count : room;
            std::memcpy(plan.origin + planned.position, frame.samples, static_cast<size_t>(written) * sizeof(int16_t));
            AddSpan(decoded, planned.position, planned.position + written);
            ++laid;
        }
    }
    EndRun(&run);
    return laid;
}
