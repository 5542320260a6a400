// SPDX-License-Identifier: GPL-2.0-or-later
// The filter against hosts that report what the host records allow but no sane host
// would: the findings of the hostile-host fuzz target, kept as plain cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "plugin/filter_table.h"
#include "plugin/process_audio.h"

namespace {

// Records the frames asked for; writes nothing.
struct RecordingHost {
    std::vector<int32_t> frames;
};

int32_t BRELK_CDECL RecordRead(void* editHandle, int32_t frame, void*)
{
    static_cast<RecordingHost*>(editHandle)->frames.push_back(frame);
    return 0;
}

int32_t BRELK_CDECL NotSaving(void*) { return 0; }

// Runs the filter for one frame as the given record fields say, with `host` answering.
int32_t RunFilter(RecordingHost& host, int32_t currentFrame, int32_t frameCount, int32_t reported,
                  std::vector<int16_t>& audio)
{
    HostServices services{};
    services.readFrameAudio = &RecordRead;
    services.saveInProgress = &NotSaving;
    FilterRecord record = *GetFilterTable();
    int32_t checks[1] = {0};
    record.checkStates = checks;
    record.hostServices = &services;
    ProcessInfo info{};
    info.currentFrame = currentFrame;
    info.frameCount = frameCount;
    info.audioBuffer = audio.data();
    info.audioSampleCount = reported;
    info.editHandle = &host;
    return record.processFunction(&record, &info);
}

}  // namespace

TEST(HostileHost, FramesTooLongForTheBufferLeaveTheAudioUntouched)
{
    // The host may write up to FrameRoom(audioSampleCount) sample frames per read. When
    // that is more than the working buffer holds (or the count is beyond any buffer),
    // the filter must not read the host at all, wherever the frame lies in the edit, and
    // must not overflow working out its room.
    struct Case {
        int32_t reported;
        int32_t currentFrame;
        int32_t frameCount;
    };
    const int32_t firstTooLong = 22575;  // FrameRoom(22575) = 24000 + 1
    ASSERT_GT(FrameRoom(firstTooLong), kWorkBufferSampleFrames);
    ASSERT_LE(FrameRoom(firstTooLong - 1), kWorkBufferSampleFrames);
    const Case cases[] = {
        {INT32_MAX, 1, 3},      {INT32_MAX - 15, 1, 3}, {2000000000, 1, 3},  {kWorkBufferSampleFrames + 1, 1, 3},
        {firstTooLong, 1, 3},   {firstTooLong, 2, 3},   {kWorkBufferSampleFrames, 2, 3}, {kWorkBufferSampleFrames, 0, 1},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        std::vector<int16_t> audio(64, 0x1234);
        const std::string where = std::to_string(c.reported) + " at frame " + std::to_string(c.currentFrame) + " of " +
                                  std::to_string(c.frameCount);
        EXPECT_EQ(RunFilter(host, c.currentFrame, c.frameCount, c.reported, audio), 1) << where;
        EXPECT_TRUE(host.frames.empty()) << where;
        EXPECT_EQ(audio, std::vector<int16_t>(64, 0x1234)) << where;
    }
}

TEST(HostileHost, ExtremeFrameIndicesAskOnlyForFramesThatExist)
{
    // currentFrame and frameCount at the ends of their range: no overflow working out
    // the neighbours, and only frames 0 <= f < frameCount, none past the next one.
    struct Case {
        int32_t currentFrame;
        int32_t frameCount;
    };
    const Case cases[] = {{5, INT32_MIN},         {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX},
                          {INT32_MAX - 1, INT32_MAX}, {INT32_MIN, INT32_MAX}, {-1, 0},
                          {0, INT32_MIN},         {1, 2}};
    for (const Case& c : cases) {
        RecordingHost host;
        std::vector<int16_t> audio(2 * 1600, 0x1234);
        const std::string where = "frame " + std::to_string(c.currentFrame) + " of " + std::to_string(c.frameCount);
        EXPECT_EQ(RunFilter(host, c.currentFrame, c.frameCount, 1600, audio), 1) << where;
        for (int32_t f : host.frames) {
            EXPECT_GE(f, 0) << where;
            EXPECT_LT(f, c.frameCount) << where;
            EXPECT_LE(int64_t{f}, int64_t{c.currentFrame} + 1) << where;
        }
        EXPECT_EQ(audio, std::vector<int16_t>(2 * 1600, 0x1234)) << where;
    }
}
