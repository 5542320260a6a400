// The filter against hosts that report what the host records allow but no sane host
// would: the findings of the hostile-host fuzz target, kept as plain cases.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "plugin/filter_table.h"
#include "plugin/process_audio.h"

namespace {

struct CountingHost {
    int32_t reads = 0;
};

int32_t BRELK_CDECL CountRead(void* editHandle, int32_t, void*)
{
    ++static_cast<CountingHost*>(editHandle)->reads;
    return 0;
}

int32_t BRELK_CDECL NotSaving(void*) { return 0; }

}  // namespace

TEST(HostileHost, HugeSampleCountsLeaveTheAudioUntouched)
{
    // The host's buffer is not as long as it claims: the filter must neither read the
    // host nor write the buffer, and must not overflow working out its room.
    for (int32_t reported : {INT32_MAX, INT32_MAX - 15, 2000000000, kWorkBufferSampleFrames + 1}) {
        CountingHost host;
        HostServices services{};
        services.readFrameAudio = &CountRead;
        services.saveInProgress = &NotSaving;
        FilterRecord record = *GetFilterTable();
        int32_t checks[1] = {0};
        record.checkStates = checks;
        record.hostServices = &services;
        std::vector<int16_t> audio(64, 0x1234);
        ProcessInfo info{};
        info.currentFrame = 1;
        info.frameCount = 3;
        info.audioBuffer = audio.data();
        info.audioSampleCount = reported;
        info.editHandle = &host;
        EXPECT_EQ(record.processFunction(&record, &info), 1) << reported;
        EXPECT_EQ(host.reads, 0) << reported;
        EXPECT_EQ(audio, std::vector<int16_t>(64, 0x1234)) << reported;
    }
}
