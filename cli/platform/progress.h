// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A progress line on stderr, shown only when stderr is a terminal that can redraw a line
// (not TERM=dumb), the tool is not quiet, and the work has taken more than a second;
// cleared when the work ends and before anything else is printed (cli/console.h).
#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // `total` of 0 or less: the amount of work is not known (a stream from a pipe).
    Progress(std::string label, int64_t total);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    void update(int64_t done);

private:
    std::string label_;
    int64_t total_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};
