// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A stand-in for the host editor: it holds an edit's audio (16-bit stereo), splits it into
// video frames at a frame rate, fills the host records and calls the filter's process
// function for each frame, as the host does while playing back and while saving.
// Its quirks make it hostile on request, for tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "plugin/host_records.h"

struct FrameRate {
    int64_t numerator;
    int64_t denominator;
};

// Supplies `sampleFrames` stereo sample frames of the edit from `firstSampleFrame` on.
using AudioSource = std::function<void(int64_t firstSampleFrame, int32_t sampleFrames, int16_t* dst)>;

// Ways in which a test host departs from a well-behaved one. Unset fields keep the
// well-behaved value.
struct HostQuirks {
    std::optional<int32_t> currentFrame;      // reported instead of the frame processed
    std::optional<int32_t> frameCount;
    std::optional<int32_t> audioSampleCount;  // reported length of the current frame
    // Replaces the host's ReadFrameAudio: given the frame and the filter's buffer,
    // returns the sample frames it claims to have written.
    std::function<int32_t(int32_t frame, int16_t* buffer)> readFrameAudio;
};

class HostEmulator {
public:
    HostEmulator(AudioSource source, int64_t totalSampleFrames, int32_t sampleRate, FrameRate rate);
    // An edit held in memory: interleaved stereo samples.
    HostEmulator(const std::vector<int16_t>& stereo, int32_t sampleRate, FrameRate rate);

    int32_t frameCount() const;
    int64_t frameStart(int64_t frame) const;  // first sample frame of `frame`
    int32_t frameLength(int64_t frame) const;  // sample frames of `frame`

    void setSaving(bool saving) { saving_ = saving; }
    void setDecodeWhileSaving(bool ticked) { checkStates_[0] = ticked ? 1 : 0; }
    HostQuirks& quirks() { return quirks_; }
    // Calls `function` in place of the table's process function.
    void setProcessFunction(ProcessFunction function) { record_.processFunction = function; }

    // Runs the filter for `frame`; `audio` is the frame's audio as the host holds it
    // and comes back as the host receives it. Returns the filter's result.
    int32_t processFrame(int32_t frame, std::vector<int16_t>& audio);
    // Runs every frame in order and returns the whole edit as the host receives it.
    std::vector<int16_t> processAll();

    int32_t readFrameAudioCalls() const { return readCalls_; }

private:
    static int32_t BRELK_CDECL ReadFrameAudio(void* editHandle, int32_t frame, void* buffer);
    static int32_t BRELK_CDECL SaveInProgress(void* editHandle);

    AudioSource source_;
    int64_t totalSampleFrames_;
    int32_t sampleRate_;
    FrameRate rate_;
    bool saving_ = false;
    int32_t checkStates_[1] = {0};
    int32_t readCalls_ = 0;
    HostQuirks quirks_;
    HostServices services_{};
    FilterRecord record_{};
};
