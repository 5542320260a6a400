// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/io/sliding_source.h"

#include <algorithm>
#include <span>

void SlidingSource::fetch(int64_t first, int32_t count, int16_t* dst)
{
    const int64_t end = first + count;
    // Reads on in chunks of 32768 frames until frame end - 1 is held; the vector grows by a chunk
    // and shrinks to what came, and a read of nothing stops at the audio's end.
    while (base_ + held() < end) {
        const size_t old = samples_.size();
        samples_.resize(old + 2 * kChunkFrames);
        const size_t got = reader_.read(std::span<int16_t>(samples_.data() + old, 2 * kChunkFrames));
        samples_.resize(old + 2 * got);
        if (got == 0) break;
    }
    for (int64_t f = first; f < end; ++f) {
        const bool have = f >= base_ && f < base_ + held();
        dst[2 * (f - first)] = have ? samples_[static_cast<size_t>(2 * (f - base_))] : 0;
        dst[2 * (f - first) + 1] = have ? samples_[static_cast<size_t>(2 * (f - base_) + 1)] : 0;
    }
}

void SlidingSource::forgetBefore(int64_t keepFrom)
{
    // Nothing goes below a chunk or when keepFrom lies before base_. With base_ 0 and keepFrom
    // 50000, all 50000 frames go and base_ becomes 50000, not a chunk multiple.
    const int64_t drop = std::min<int64_t>(keepFrom - base_, held());
    if (drop < kChunkFrames) return;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(2 * drop));
    base_ += drop;
}
