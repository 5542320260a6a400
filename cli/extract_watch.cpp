/*
 * Follows the extracted stream frame by frame, tallying blocks missing from the carrier's sequence
 * and changes of rate, channels or profile between consecutive parsable ADTS headers. add must be
 * called once per frame in carrier order, since each call compares with the one before. report
 * only reads these tallies.
 */
#include "cli/extract_watch.h"

#include <cstdio>

#include "cli/display_text.h"

void ExtractWatch::add(int64_t position, std::span<const uint8_t> frame)
{
    if (previous_ >= 0) {
        const int64_t distance = position - previous_;
        // The first interval sets the spacing that every later interval is measured against.
        if (spacing_ == 0) spacing_ = distance;
        // As scan counts gaps: more than one and a half times the usual spacing.
        if (spacing_ > 0 && 2 * distance > 3 * spacing_) {
            // Rounds the distance to a whole number of spacings and leaves out the block that did
            // arrive: spacing 1000 and distance 3000 give (3000+500)/1000-1 = 2 missing.
            missing_ += (distance + spacing_ / 2) / spacing_ - 1;
            if (gaps_++ == 0) firstGapAfter_ = previous_;
        }
    }
    previous_ = position;
    AdtsHeader header{};
    // A frame whose header does not parse still counts for gaps, but it neither changes nor
    // updates the remembered header.
    if (!ParseAdtsHeader(frame.data(), frame.size(), &header)) return;
    if (haveHeader_ && (header.sampleRate != header_.sampleRate || header.channelConfig != header_.channelConfig ||
                        header.profile != header_.profile)) {
        if (changes_++ == 0) firstChangeAt_ = position;
    }
    header_ = header;
    haveHeader_ = true;
}

void ExtractWatch::report(const std::string& file, int32_t carrierRate, std::ostream& log) const
{
    const auto at = [carrierRate](int64_t position) {
        char text[64];
        // Halves the position to get the sample frame: 96000 at 48000 Hz prints "sample frame
        // 48000 (1.000 s)", and a rate of 0 prints 0.000 s.
        std::snprintf(text, sizeof text, "sample frame %lld (%.3f s)", static_cast<long long>(position / 2),
                      carrierRate > 0 ? static_cast<double>(position) / 2.0 / carrierRate : 0.0);
        return std::string(text);
    };
    if (missing_ > 0)
        log << "brelk: warning: " << DisplayName(file) << ": " << Counted(missing_, "block") << " missing in "
            << Counted(gaps_, "gap") << " (the first after " << at(firstGapAfter_)
            << "); the extracted stream has no frames for them (brelk scan lists the gaps)\n";
    if (changes_ > 0)
        log << "brelk: warning: " << DisplayName(file) << ": the stream changes its rate, channels or profile "
            << (changes_ == 1 ? "once" : std::to_string(changes_) + " times") << " (first at " << at(firstChangeAt_)
            << "); the extracted file holds several streams one after another\n";
}
