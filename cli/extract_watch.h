#pragma once
// What `extract` tells about the stream it writes: blocks missing from the carrier's
// sequence (their frames are absent from the output) and changes of the stream's rate,
// channels or profile (a player may not follow them).
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "stream/adts_header.h"

class ExtractWatch {
public:
    void add(int64_t position, std::span<const uint8_t> frame);
    // Warnings on `log`, if any.
    void report(const std::string& file, int32_t carrierRate, std::ostream& log) const;

private:
    int64_t previous_ = -1;
    int64_t spacing_ = 0;  // the first interval between valid blocks
    int64_t missing_ = 0;
    int64_t gaps_ = 0;
    int64_t firstGapAfter_ = -1;
    bool haveHeader_ = false;
    AdtsHeader header_{};
    int64_t changes_ = 0;
    int64_t firstChangeAt_ = -1;
};
