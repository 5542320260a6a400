// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/frame_placement.h"

#include <cstdint>

namespace {

bool Multiply(int64_t a, int64_t b, int64_t* product) { return !__builtin_mul_overflow(a, b, product); }

// floor(a / b) for b > 0.
int64_t FloorDivide(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

std::optional<int64_t> SampleOffset(const MediaTime& a, const MediaTime& b, int64_t rate)
{
    if (a.num <= 0 || a.den <= 0 || b.num <= 0 || b.den <= 0 || rate <= 0) return std::nullopt;
    // (a.ticks * a.num / a.den - b.ticks * b.num / b.den) * rate = x * rate / d
    int64_t left = 0, right = 0, x = 0, d = 0;
    if (!Multiply(a.ticks, a.num, &left) || !Multiply(left, b.den, &left)) return std::nullopt;
    if (!Multiply(b.ticks, b.num, &right) || !Multiply(right, a.den, &right)) return std::nullopt;
    if (__builtin_sub_overflow(left, right, &x) || !Multiply(a.den, b.den, &d) || d > INT64_MAX / 2) return std::nullopt;
    // Whole part and remainder apart, so that x * rate need not fit.
    const int64_t whole = FloorDivide(x, d);
    const int64_t rest = x - whole * d;  // 0 <= rest < d
    int64_t scaled = 0, restScaled = 0, twice = 0;
    if (!Multiply(whole, rate, &scaled) || !Multiply(rest, rate, &restScaled) || !Multiply(restScaled, 2, &twice))
        return std::nullopt;
    // restScaled / d in [0, rate): round it, halves up, then the sum's halves away from zero.
    int64_t fraction = FloorDivide(twice + d, 2 * d);
    if (x < 0 && twice % (2 * d) == d) fraction -= 1;  // an exact half below zero rounds down
    int64_t result = 0;
    if (__builtin_add_overflow(scaled, fraction, &result)) return std::nullopt;
    return result;
}

FramePlacer::FramePlacer(int64_t firstPosition, int64_t frameSamples)
    : frameSamples_(frameSamples > 0 ? frameSamples : 1), grid_(firstPosition)
{
}

FramePlacer::Decision FramePlacer::next(std::optional<int64_t> stampedPosition)
{
    Decision decision;
    if (stampedPosition && kept_ + dropped_ > 0) {
        const int64_t off = *stampedPosition - grid_;
        // Time stamps round (Matroska keeps milliseconds); more than half a frame is a jump.
        if (2 * off > frameSamples_) {
            decision.kind = Decision::Gap;
            decision.jump = off;
            grid_ = *stampedPosition;
            ++gaps_;
        } else if (2 * off < -frameSamples_) {
            // Laid where its time stamp says, it would overwrite the frames before it.
            decision.kind = Decision::Backwards;
            decision.jump = off;
            ++backwards_;
        }
    }
    if (grid_ < 0) {
        ++dropped_;
    } else {
        decision.position = grid_;
        if (!firstKept_) firstKept_ = grid_;
        ++kept_;
    }
    grid_ += frameSamples_;
    return decision;
}
