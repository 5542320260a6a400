// SPDX-License-Identifier: GPL-2.0-or-later
// wrap's input path on arbitrary files: libavformat's demuxers through our I/O, the AAC
// stream's configuration turned into ADTS headers, and each frame placed by its time
// stamp against the first video frame. A file the tool cannot work with must end in
// InputError; any other exception, crash or sanitizer finding is a fault.
#include <span>

#include "cli/io/aac_source.h"
#include "cli/platform/errors.h"
#include "cli/carrier/frame_placement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr int64_t kRate = 48000;
    constexpr int64_t kFrame = 1024;
    try {
        const auto source = AacSource::OpenContainerMemory(std::span<const uint8_t>(data, size), "fuzz-input", std::nullopt);
        const std::optional<MediaTime> origin = source->videoStart() ? source->videoStart() : source->audioStart();
        std::optional<FramePlacer> placer;
        while (auto packet = source->next()) {
            std::optional<int64_t> stamped;
            if (origin && packet->time) stamped = SampleOffset(*packet->time, *origin, kRate);
            if (!placer) placer.emplace(stamped.value_or(0), kFrame);
            const FramePlacer::Decision d = placer->next(stamped);
            if (packet->frame.bytes.size() < 7 || (d.position && *d.position < 0)) __builtin_trap();
        }
    } catch (const InputError&) {
        // Not a recording the tool reads: reported to the user as such.
    }
    return 0;
}
