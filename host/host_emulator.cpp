// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/host_emulator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugin/filter_table.h"

namespace {

// floor(a * b / c) for a, b >= 0 and c > 0, through a 128-bit product built from 32-bit
// halves: 32-bit targets have no 128-bit integer type, and long edits at odd rates
// overflow 64 bits. The result must fit 64 bits.
int64_t MulDivFloor(uint64_t a, uint64_t b, uint64_t c)
{
    // The usual case, and the one the bit-by-bit division below is too slow for: the host's
    // own arithmetic must not weigh in the filter's benchmarks.
    if (a == 0 || b <= UINT64_MAX / a) return static_cast<int64_t>(a * b / c);
    const uint64_t mask = 0xFFFFFFFFu;
    const uint64_t ll = (a & mask) * (b & mask);
    const uint64_t lh = (a & mask) * (b >> 32);
    const uint64_t hl = (a >> 32) * (b & mask);
    const uint64_t hh = (a >> 32) * (b >> 32);
    const uint64_t mid = (ll >> 32) + (lh & mask) + (hl & mask);
    const uint64_t lo = (ll & mask) | (mid << 32);
    const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | (((bit >= 64) ? hi >> (bit - 64) : lo >> bit) & 1);
        quotient <<= 1;
        if (carry || remainder >= c) {
            remainder -= c;
            quotient |= 1;
        }
    }
    return static_cast<int64_t>(quotient);
}

}  // namespace

HostEmulator::HostEmulator(AudioSource source, int64_t totalSampleFrames, int32_t sampleRate, FrameRate rate)
    : source_(std::move(source)), totalSampleFrames_(totalSampleFrames), sampleRate_(sampleRate), rate_(rate)
{
    record_ = *GetFilterTable();
    record_.checkStates = checkStates_;
    services_.readFrameAudio = &HostEmulator::ReadFrameAudio;
    services_.saveInProgress = &HostEmulator::SaveInProgress;
    record_.hostServices = &services_;
}

HostEmulator::HostEmulator(const std::vector<int16_t>& stereo, int32_t sampleRate, FrameRate rate)
    : HostEmulator(
          [&stereo](int64_t first, int32_t count, int16_t* dst) {
              std::memcpy(dst, stereo.data() + 2 * first, static_cast<size_t>(count) * 2 * sizeof(int16_t));
          },
          static_cast<int64_t>(stereo.size() / 2), sampleRate, rate)
{
}

int64_t HostEmulator::frameStart(int64_t frame) const
{
    // floor(f * R * D / N); R * D fits 64 bits for any rate a host offers.
    return MulDivFloor(static_cast<uint64_t>(frame),
                       static_cast<uint64_t>(sampleRate_) * static_cast<uint64_t>(rate_.denominator),
                       static_cast<uint64_t>(rate_.numerator));
}

int32_t HostEmulator::frameLength(int64_t frame) const
{
    const int64_t start = std::min(frameStart(frame), totalSampleFrames_);
    const int64_t end = std::min(frameStart(frame + 1), totalSampleFrames_);
    return static_cast<int32_t>(end - start);
}

int32_t HostEmulator::frameCount() const
{
    // The smallest f whose start reaches the end of the audio.
    int64_t f = MulDivFloor(static_cast<uint64_t>(totalSampleFrames_), static_cast<uint64_t>(rate_.numerator),
                            static_cast<uint64_t>(sampleRate_) * static_cast<uint64_t>(rate_.denominator));
    while (frameStart(f) < totalSampleFrames_) ++f;
    return static_cast<int32_t>(f);
}

int32_t BRELK_CDECL HostEmulator::ReadFrameAudio(void* editHandle, int32_t frame, void* buffer)
{
    auto* host = static_cast<HostEmulator*>(editHandle);
    ++host->readCalls_;
    if (host->quirks_.readFrameAudio) return host->quirks_.readFrameAudio(frame, static_cast<int16_t*>(buffer));
    if (frame < 0 || frame >= host->frameCount()) return 0;
    const int32_t length = host->frameLength(frame);
    if (length > 0) host->source_(host->frameStart(frame), length, static_cast<int16_t*>(buffer));
    return length;
}

int32_t BRELK_CDECL HostEmulator::SaveInProgress(void* editHandle)
{
    return static_cast<HostEmulator*>(editHandle)->saving_ ? 1 : 0;
}

int32_t HostEmulator::processFrame(int32_t frame, std::vector<int16_t>& audio)
{
    // The host's buffer holds as many sample frames as it reports.
    const int32_t reported = quirks_.audioSampleCount.value_or(static_cast<int32_t>(audio.size() / 2));
    if (reported > 0 && audio.size() < static_cast<size_t>(reported) * 2) audio.resize(static_cast<size_t>(reported) * 2);
    ProcessInfo info{};
    info.currentFrame = quirks_.currentFrame.value_or(frame);
    info.frameCount = quirks_.frameCount.value_or(frameCount());
    info.audioSampleCount = reported;
    info.audioBuffer = audio.data();
    info.editHandle = this;
    return record_.processFunction(&record_, &info);
}

std::vector<int16_t> HostEmulator::processAll()
{
    std::vector<int16_t> edit(static_cast<size_t>(totalSampleFrames_) * 2);
    const int32_t frames = frameCount();
    std::vector<int16_t> audio;
    for (int32_t f = 0; f < frames; ++f) {
        const int64_t start = frameStart(f);
        const int32_t length = frameLength(f);
        audio.assign(static_cast<size_t>(length) * 2, 0);
        if (length > 0) source_(start, length, audio.data());
        processFrame(f, audio);
        std::copy_n(audio.begin(), 2 * static_cast<size_t>(length), edit.begin() + static_cast<std::ptrdiff_t>(2 * start));
    }
    return edit;
}
