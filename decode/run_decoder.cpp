// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode/run_decoder.h"

#include <cstring>

#include "decode/decoder_setup.h"
#include "stream/silent_frame.h"

bool StartRun(NeAACDecHandle decoder, const uint8_t* frame, int32_t bytes, bool* primed)
{
    uint8_t silent[kSilentFrameMaxBytes];
    const int32_t silentBytes = WriteSilentFrameLike(frame, bytes, false, silent, sizeof silent);
    unsigned long sampleRate = 0;
    unsigned char channels = 0;
    *primed = silentBytes > 0;
    // FAAD2 takes non-const input pointers but does not write through them.
    unsigned char* init = *primed ? silent : const_cast<unsigned char*>(frame);
    const unsigned long initBytes = static_cast<unsigned long>(*primed ? silentBytes : bytes);
    if (NeAACDecInit(decoder, init, initBytes, &sampleRate, &channels) < 0) return false;
    if (*primed) {
        NeAACDecFrameInfo info;
        std::memset(&info, 0, sizeof info);
        NeAACDecDecode(decoder, &info, silent, static_cast<unsigned long>(silentBytes));
        if (info.error != 0) return false;
    }
    return true;
}

namespace {

// Decodes one frame; the number of samples at *output, 0 when the decoder gave none.
int32_t DecodeOne(NeAACDecHandle decoder, const PlannedFrame& planned, const int16_t** output)
{
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof info);
    void* samples = NeAACDecDecode(decoder, &info, const_cast<unsigned char*>(planned.frame),
                                   static_cast<unsigned long>(planned.bytes));
    if (info.error != 0 || samples == nullptr || info.samples == 0 || info.samples > INT32_MAX) return 0;
    *output = static_cast<const int16_t*>(samples);
    return static_cast<int32_t>(info.samples);
}

}  // namespace

int32_t DecodeRuns(const FramePlan& plan, int64_t needEnd, SpanList* decoded)
{
    NeAACDecHandle decoder = nullptr;
    int64_t previous = 0;
    int64_t previousSamples = 0;  // 0: the next frame starts a run
    const PlannedFrame* previousFrame = nullptr;
    bool unprimedStart = false;   // the run's first frame only primes the decoder
    int32_t laid = 0;
    for (int32_t k = 0; k < plan.count && k < kPositionListCapacity; ++k) {
        const PlannedFrame& planned = plan.frames[k];
        if (planned.position >= needEnd) break;
        const bool sameStream = previousFrame == nullptr || previousFrame->bytes < kAdtsMinHeaderBytes ||
                                planned.bytes < kAdtsMinHeaderBytes ||
                                SameStreamConfiguration(previousFrame->frame, planned.frame);
        const bool continues =
            decoder != nullptr &&
            (unprimedStart || (ContinuesRun(previous, previousSamples, planned.position) && sameStream));
        if (!continues) {
            if (decoder != nullptr) NeAACDecClose(decoder);
            decoder = OpenConfiguredDecoder();
            bool primed = false;
            if (decoder != nullptr && !StartRun(decoder, planned.frame, planned.bytes, &primed)) {
                NeAACDecClose(decoder);
                decoder = nullptr;
            }
            if (decoder == nullptr) continue;
            unprimedStart = !primed;
        }
        const int16_t* output = nullptr;
        const int32_t samples = DecodeOne(decoder, planned, &output);
        if (samples == 0) {
            // Refused (or, for an unprimed start, swallowed by the priming): a refused frame
            // ends its run, since what follows would decode from an unknown state.
            if (!unprimedStart || continues) {
                NeAACDecClose(decoder);
                decoder = nullptr;
            }
            unprimedStart = unprimedStart && !continues;
            continue;
        }
        unprimedStart = false;
        previous = planned.position;
        previousSamples = samples;
        previousFrame = &planned;
        const int64_t laidEnd = planned.clipEnd < plan.originSamples ? planned.clipEnd : plan.originSamples;
        const int64_t room = laidEnd - planned.position;
        if (planned.position >= 0 && room > 0) {
            const int64_t written = samples < room ? samples : room;
            std::memcpy(plan.origin + planned.position, output, static_cast<size_t>(written) * sizeof(int16_t));
            AddSpan(decoded, planned.position, planned.position + written);
            ++laid;
        }
    }
    if (decoder != nullptr) NeAACDecClose(decoder);
    return laid;
}
