// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <cstdint>

// A time as a container gives it: `ticks` of `num`/`den` seconds.
struct MediaTime {
    int64_t ticks = 0;
    int64_t num = 1;
    int64_t den = 1;
};
