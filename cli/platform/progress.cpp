// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/platform/progress.h"

#include <cstdio>

#include "cli/platform/console.h"

// Whether to draw is decided once, here. lastDrawn_ starts at start_.
Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total), terminal_(ProgressLineWanted()), start_(std::chrono::steady_clock::now()),
      lastDrawn_(start_)
{
}

Progress::~Progress()
{
    // Only a Progress that has drawn its line clears it.
    if (shown_) ClearProgressLine();
}

void Progress::update(int64_t done)
{
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn in the first second. Once the line is shown, it is redrawn at most every
    // 200 ms.
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - lastDrawn_ < std::chrono::milliseconds(200))) return;
    lastDrawn_ = now;
    shown_ = true;
    MarkProgressLineShown();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (total_ <= 0) {
        std::fprintf(stderr, "\r\033[K%s: working (%.0f s)", label_.c_str(), elapsed);
    } else {
        const double fraction = static_cast<double>(done) / static_cast<double>(total_);
        // The fraction is capped at 1, so a done that passes total still shows 100%. A done of 250
        // out of 1000 shows " 25%".
        std::fprintf(stderr, "\r\033[K%s: %3.0f%% (%.0f s)", label_.c_str(), 100.0 * (fraction > 1 ? 1 : fraction), elapsed);
    }
    std::fflush(stderr);
}
