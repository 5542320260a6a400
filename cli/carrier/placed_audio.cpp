// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/placed_audio.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

#include "stream/edit_rules.h"

namespace {

// Host audio is settled in stretches of at most this many samples (a few blocks each, so
// that a stretch's spans fit a SpanList).
constexpr int64_t kHostStretch = 8192;

// A sample count as an iterator offset (32 bits on i386 and 32-bit Windows; the buffers
// held here are far smaller).
std::ptrdiff_t Offset(int64_t samples) { return static_cast<std::ptrdiff_t>(samples); }

}  // namespace

void PlacedAudio::blockBytes(int64_t first, int64_t end, bool valid)
{
    if (end > first) blocks_.emplace_back(first, end);
    if (valid) validPositions_.push_back(first);
}

void PlacedAudio::place(int64_t at, std::span<const int16_t> samples)
{
    if (at >= total_) return;
    // With the host's audio, a stretch is settled as that audio comes in (hostAudio).
    if (!passHostAudio_) flushBefore(at);
    const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(samples.size()), total_);
    const size_t needed = static_cast<size_t>(end - base_);
    if (held_.size() < needed) held_.resize(needed, 0);
    std::copy_n(samples.begin(), end - at, held_.begin() + Offset(at - base_));
    if (!pieces_.empty() && at <= pieces_.back().second)
        pieces_.back().second = std::max(pieces_.back().second, end);
    else
        pieces_.emplace_back(at, end);
}

void PlacedAudio::hostAudio(int64_t first, std::span<const int16_t> samples)
{
    if (!passHostAudio_ || first != hostBase_ + static_cast<int64_t>(hostHeld_.size())) return;
    hostHeld_.insert(hostHeld_.end(), samples.begin(), samples.end());
    // A stretch is settled once the host's audio reaches a tail guard past it, where an end
    // marker may lie, and the grid after that marker.
    flushBefore(std::min(first + static_cast<int64_t>(samples.size()) - kTailGuardSamples - kGridReachSamples, total_));
}

void PlacedAudio::finish(int64_t end)
{
    total_ = std::min(total_, end);
    flushBefore(total_);
}

void PlacedAudio::flushBefore(int64_t at)
{
    if (at <= base_) return;
    if (passHostAudio_) {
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

void PlacedAudio::writeHostStretch(int64_t first, int64_t end)
{
    // Keep the host's audio from where an end marker ending in the stretch, or a remnant
    // reaching into it, may start (with the sample before), in whole sample frames.
    const int64_t lookback = std::max(kEndMarkerSamples, kRemnantLookbackSamples + 1);
    const int64_t keepFrom = std::max<int64_t>(hostBase_, first - lookback) & ~int64_t{1};
    if (keepFrom > hostBase_) {
        const int64_t drop = std::min<int64_t>(keepFrom - hostBase_, static_cast<int64_t>(hostHeld_.size()));
        hostHeld_.erase(hostHeld_.begin(), hostHeld_.begin() + Offset(drop));
        hostBase_ += drop;
    }
    const int64_t hostEnd = hostBase_ + static_cast<int64_t>(hostHeld_.size());

    // The host's samples, silence where it has none (past the audio read).
    std::vector<int16_t> out(static_cast<size_t>(end - first), 0);
    for (int64_t at = std::max(first, hostBase_); at < std::min(end, hostEnd); ++at)
        out[static_cast<size_t>(at - first)] = hostHeld_[static_cast<size_t>(at - hostBase_)];

    // Remnants are read in the host's audio from hostBase_ on (its start, when that is the
    // audio's), with silence past what was read, as in the filter's cleared buffer.
    const int64_t aroundCount = end + kSignatureBytes - hostBase_;
    std::vector<int16_t> around(static_cast<size_t>(aroundCount), 0);
    std::copy_n(hostHeld_.begin(), std::min(static_cast<int64_t>(hostHeld_.size()), aroundCount), around.begin());
    SpanList remnants = EmptySpans();
    FindCarrierRemnants(around.data(), aroundCount, first - hostBase_, end - hostBase_, &remnants);
    for (int32_t i = 0; i < remnants.count; ++i) {
        remnants.start[i] += hostBase_;
        remnants.end[i] += hostBase_;
    }
    SpanList decoded = EmptySpans();
    for (const auto& [from, to] : pieces_) {
        const int64_t a = std::max(from, first), b = std::min(to, end);
        if (a >= b) continue;
        std::copy(held_.begin() + Offset(a - base_), held_.begin() + Offset(b - base_), out.begin() + Offset(a - first));
        AddSpan(&decoded, a, b);
    }
    SpanList bytes = EmptySpans();
    for (const auto& [from, to] : blocks_)
        if (BlockBytesReach(from, to, first, end)) AddSpan(&bytes, from, to);
    const HostAudio host{reinterpret_cast<const uint8_t*>(hostHeld_.data()), hostBase_, hostEnd};
    // The valid blocks after the stretch, where an end marker guarding it may lie.
    const auto grid = std::lower_bound(validPositions_.begin(), validPositions_.end(), first);
    const auto gridCount = static_cast<int32_t>(std::min<std::ptrdiff_t>(validPositions_.end() - grid, INT32_MAX));
    const SpanList guards = TailGuards(host, first, end, bytes, std::to_address(grid), gridCount);
    PassThrough(out.data(), first, end, bytes, guards, remnants, decoded);
    writer_.write(out);
    std::erase_if(blocks_, [end](const auto& b) { return b.second <= end - kEndMarkerSamples; });
    const auto passed = std::lower_bound(validPositions_.begin(), validPositions_.end(), end);
    validPositions_.erase(validPositions_.begin(), passed);
}
