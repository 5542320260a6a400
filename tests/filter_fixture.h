// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Edits for the filter tests: a real stream wrapped in blocks, the continuous decode it
// should come out as, and a host that records what the filter asks of it.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/host_emulator.h"
#include "test_support.h"

inline constexpr int64_t kBlockSpacing = 1024;  // sample frames between blocks, one per stream frame

struct WrappedEdit {
    Samples carrier;    // the edit's audio, blocks at lead + 1024 k
    Samples reference;  // one continuous decode laid at the blocks' positions
    int64_t secondBlock;  // sample frame of the edit's second block
};

// Continuous decodes are cached per fixture; they are the slow part.
inline const std::vector<Samples>& ContinuousDecodeOf(const std::string& fixture)
{
    static std::map<std::string, std::vector<Samples>> cache;
    auto it = cache.find(fixture);
    if (it == cache.end()) it = cache.emplace(fixture, ContinuousDecode(LoadAdtsFrames(fixture))).first;
    return it->second;
}

inline WrappedEdit WrapFixture(const std::string& fixture, CarrierMode mode, int64_t lead = 0, int64_t tail = 1024)
{
    const auto frames = LoadAdtsFrames(fixture);
    const int64_t total = lead + static_cast<int64_t>(frames.size()) * kBlockSpacing + tail;
    WrappedEdit edit;
    edit.carrier = WrapFrames(frames, mode, kBlockSpacing, lead, total);
    edit.reference = LayDecodedFrames(ContinuousDecodeOf(fixture), kBlockSpacing, lead, total);
    edit.secondBlock = lead + kBlockSpacing;
    return edit;
}

// The host's audio for frame f.
inline Samples FrameAudio(const HostEmulator& host, const Samples& edit, int32_t f)
{
    const int64_t start = host.frameStart(f);
    const int32_t n = host.frameLength(f);
    return Samples(edit.begin() + static_cast<std::ptrdiff_t>(2 * start),
                   edit.begin() + static_cast<std::ptrdiff_t>(2 * (start + n)));
}

// Runs the filter on frame f and returns the audio the host gets back.
inline Samples RunFrame(HostEmulator& host, const Samples& edit, int32_t f)
{
    Samples audio = FrameAudio(host, edit, f);
    host.processFrame(f, audio);
    return audio;
}

// Serves the edit as the well-behaved host does and logs each frame asked for.
inline void RecordReads(HostEmulator& host, const Samples& edit, std::vector<int32_t>& log)
{
    host.quirks().readFrameAudio = [&host, &edit, &log](int32_t f, int16_t* buffer) -> int32_t {
        log.push_back(f);
        if (f < 0 || f >= host.frameCount()) return 0;
        const int64_t start = host.frameStart(f);
        const int32_t n = host.frameLength(f);
        std::memcpy(buffer, edit.data() + 2 * start, static_cast<size_t>(n) * 4);
        return n;
    };
}

inline std::vector<int32_t> Range(int32_t first, int32_t end)
{
    std::vector<int32_t> v;
    for (int32_t f = first; f < end; ++f) v.push_back(f);
    return v;
}
