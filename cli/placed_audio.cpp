/*
 * Streams placed pieces to writer_ in order. held_ holds the samples from base_ on; each place
 * first writes out everything before its own start, then copies its samples over what is held.
 * finish writes out the rest up to the final length, with silence in the gaps.
 */
#include "cli/placed_audio.h"

#include <algorithm>

void PlacedAudio::place(int64_t at, std::span<const int16_t> samples)
{
    if (at >= total_) return;
    flushBefore(at);
    const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(samples.size()), total_);
    const size_t needed = static_cast<size_t>(end - base_);
    if (held_.size() < needed) held_.resize(needed, 0);
    std::copy_n(samples.begin(), end - at, held_.begin() + static_cast<std::ptrdiff_t>(at - base_));
}

void PlacedAudio::finish(int64_t end)
{
    total_ = std::min(total_, end);
    flushBefore(total_);
}

void PlacedAudio::flushBefore(int64_t at)
{
    if (at <= base_) return;
    // With base_ 0 and 100 samples held, flushBefore(150) writes the 100 held samples, then 50
    // samples of silence, and moves base_ to 150.
    const int64_t fromHeld = std::min<int64_t>(at - base_, static_cast<int64_t>(held_.size()));
    writer_.write(std::span<const int16_t>(held_.data(), static_cast<size_t>(fromHeld)));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(fromHeld));
    writer_.writeSilence(at - base_ - fromHeld);
    base_ = at;
}
