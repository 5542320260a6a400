// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/placed_audio.h"

#include <algorithm>
#include <cstddef>

#include "stream/edit_rules.h"

namespace {

// Host audio is settled in stretches of at most this many samples (a few blocks each, so
// that a stretch's spans fit a SpanList).
constexpr int64_t kHostStretch = 8192;

// A sample count as an iterator offset (32 bits on i386 and 32-bit Windows; the buffers
// held here are far smaller).
std::ptrdiff_t Offset(int64_t samples) { return static_cast<std::ptrdiff_t>(samples); }

}  // namespace

void PlacedAudio::blockBytes(int64_t first, int64_t end)
{
    if (end > first) blocks_.emplace_back(first, end);
}

void PlacedAudio::place(int64_t at, std::span<const int16_t> samples)
{
    if (at >= total_) return;
    // A tail guard reaches kTailGuardSamples back from an end marker, and only the blocks
    // starting before `at` are known: the host's audio is settled up to that far before it.
    flushBefore(host_ != nullptr ? std::max(base_, at - kTailGuardSamples) : at);
    const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(samples.size()), total_);
    const size_t needed = static_cast<size_t>(end - base_);
    if (held_.size() < needed) held_.resize(needed, 0);
    std::copy_n(samples.begin(), end - at, held_.begin() + Offset(at - base_));
    if (!pieces_.empty() && at <= pieces_.back().second)
        pieces_.back().second = std::max(pieces_.back().second, end);
    else
        pieces_.emplace_back(at, end);
}

void PlacedAudio::finish(int64_t end)
{
    total_ = std::min(total_, end);
    flushBefore(total_);
}

void PlacedAudio::flushBefore(int64_t at)
{
    if (at <= base_) return;
    if (host_ != nullptr) {
        for (int64_t first = base_; first < at; first += kHostStretch)
            writeHostStretch(first, std::min(at, first + kHostStretch));
    } else {
        const int64_t fromHeld = std::min<int64_t>(at - base_, static_cast<int64_t>(held_.size()));
        writer_.write(std::span<const int16_t>(held_.data(), static_cast<size_t>(fromHeld)));
        writer_.writeSilence(at - base_ - fromHeld);
    }
    const int64_t fromHeld = std::min<int64_t>(at - base_, static_cast<int64_t>(held_.size()));
    held_.erase(held_.begin(), held_.begin() + Offset(fromHeld));
    std::erase_if(pieces_, [at](const auto& p) { return p.second <= at; });
    base_ = at;
}

void PlacedAudio::readHostUpTo(int64_t end)
{
    end = std::min((end + 1) & ~int64_t{1}, total_);  // whole sample frames
    const int64_t held = hostBase_ + static_cast<int64_t>(hostHeld_.size());
    if (end <= held) return;
    const size_t old = hostHeld_.size();
    hostHeld_.resize(old + static_cast<size_t>(end - held), 0);
    // Samples come in stereo frames; `total_` counts samples.
    std::span<int16_t> room(hostHeld_.data() + old, static_cast<size_t>(end - held));
    size_t got = 0;
    while (got < room.size()) {
        const size_t frames = host_->read(room.subspan(got));
        if (frames == 0) break;
        got += 2 * frames;
    }
}

void PlacedAudio::writeHostStretch(int64_t first, int64_t end)
{
    // The host's audio up to a tail guard past the stretch, where end markers may lie.
    const int64_t reach = std::min(end + kTailGuardSamples, total_);
    readHostUpTo(reach + 1);
    const int64_t keepFrom = std::max<int64_t>(hostBase_, first - 8) & ~int64_t{1};
    hostHeld_.erase(hostHeld_.begin(), hostHeld_.begin() + Offset(keepFrom - hostBase_));
    hostBase_ = keepFrom;

    std::vector<int16_t> out(hostHeld_.begin() + Offset(first - hostBase_), hostHeld_.begin() + Offset(end - hostBase_));
    SpanList decoded = EmptySpans();
    for (const auto& [from, to] : pieces_) {
        const int64_t a = std::max(from, first), b = std::min(to, end);
        if (a >= b) continue;
        std::copy(held_.begin() + Offset(a - base_), held_.begin() + Offset(b - base_), out.begin() + Offset(a - first));
        AddSpan(&decoded, a, b);
    }
    SpanList bytes = EmptySpans();
    for (const auto& [from, to] : blocks_)
        if (to > first - 4 && from < reach) AddSpan(&bytes, from, to);
    SpanList tails = EmptySpans();
    const uint8_t* hostBytes = reinterpret_cast<const uint8_t*>(hostHeld_.data());
    const int64_t hostEnd = hostBase_ + static_cast<int64_t>(hostHeld_.size());
    for (int64_t from = std::max(first - 4, hostBase_);;) {
        const int64_t markerEnd = NextEndMarkerEnd(hostBytes, from - hostBase_, std::min(reach, hostEnd) - hostBase_);
        if (markerEnd < 0) break;
        const int64_t at = hostBase_ + markerEnd;
        if (at > first && !WithinSpan(bytes, at - 1, at)) AddSpan(&tails, at - kTailGuardSamples, at);
        from = at;
    }
    SilenceUncovered(out.data(), first, end - first, bytes, decoded);
    SilenceUncovered(out.data(), first, end - first, tails, decoded);
    writer_.write(out);
    std::erase_if(blocks_, [end](const auto& b) { return b.second <= end - 8; });
}
