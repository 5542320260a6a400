// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/frame_rate.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "cli/platform/errors.h"
#include "plugin/process_audio.h"

namespace {

// The whole string must be consumed, and an empty string is refused; a leading minus is accepted,
// so callers check the sign themselves.
bool ParseInteger(const std::string& s, int64_t& v)
{
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

FrameRate ParseFrameRate(const std::string& text)
{
    const auto bad = [&text] {
        return UsageError("--fps " + text + ": give frames per second as N, N/D or a decimal (30, 30000/1001, 29.97)");
    };
    int64_t n = 0, d = 1;
    // The slash is looked for first, so "30.5/1" takes the N/D path and is refused because "30.5"
    // is not an integer.
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    if (slash != std::string::npos) {
        if (!ParseInteger(text.substr(0, slash), n) || !ParseInteger(text.substr(slash + 1), d)) throw bad();
    } else if (dot != std::string::npos) {
        const std::string whole = text.substr(0, dot), fraction = text.substr(dot + 1);
        // Up to six decimals keep the denominator at 1000000 at most, the same bound the final
        // check enforces.
        if (fraction.empty() || fraction.size() > 6 || (whole.empty() && fraction.empty())) throw bad();
        int64_t w = 0, f = 0;
        if ((!whole.empty() && !ParseInteger(whole, w)) || !ParseInteger(fraction, f) || w < 0 || f < 0) throw bad();
        // For "29.97": whole 29, fraction "97", d becomes 100 and n becomes 29*100+97 = 2997.
        for (size_t i = 0; i < fraction.size(); ++i) d *= 10;
        n = w * d + f;
        // The NTSC family, written to two or three decimals.
        for (int64_t base : {24, 30, 48, 60, 120}) {
            const double ntsc = static_cast<double>(base) * 1000.0 / 1001.0;
            const double given = static_cast<double>(n) / static_cast<double>(d);
            // For "29.97", given is 29.97 and 30000/1001 is about 29.97003, within 0.006, so the
            // rate becomes 30000/1001. One decimal ("29.9") or an exact base ("30.00") stays as
            // written.
            if (fraction.size() >= 2 && given != static_cast<double>(base) && std::abs(given - ntsc) < 0.006) {
                n = base * 1000;
                d = 1001;
            }
        }
    } else if (!ParseInteger(text, n)) {
        throw bad();
    }
    if (n <= 0 || d <= 0 || n > 1000000 || d > 1000000) throw bad();
    // For example, "1001" or "2001/2" is refused here, while "1000" passes.
    if (n > 1000 * d) throw UsageError("--fps " + text + ": more than 1000 frames per second");
    return {n, d};
}

bool FilterPrimesAt(int32_t frameLength)
{
    if (frameLength <= 0) return true;
    const int32_t room = FrameRoom(frameLength);
    if (room > kWorkBufferSampleFrames) return false;
    // A frame well inside a long edit: the filter's own plan, with the lookback it wants.
    constexpr int32_t kCurrent = 1 << 20;
    const GatherPlan plan = PlanGather(kCurrent, 2 * kCurrent, frameLength, room);
    // The filter primes when the gathered frames start at least its lookback before the current
    // frame.
    return kCurrent - plan.first >= LookbackFrames(frameLength);
}

double LowestPrimingFps(int32_t sampleRate)
{
    int32_t longest = kWorkBufferSampleFrames;
    while (longest > 1 && !FilterPrimesAt(longest)) --longest;
    // For example, a longest frame of 4096 at 48000 Hz gives 11.71875 frames per second.
    return static_cast<double>(sampleRate) / longest;
}

std::string FpsText(double fps)
{
    char text[32];
    // "%.1f" rounds, so 11.71875 prints as "11.7".
    std::snprintf(text, sizeof text, "%.1f", fps);
    return text;
}
