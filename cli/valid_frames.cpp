// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/valid_frames.h"

#include "cli/errors.h"

// Lists the four refusal verdicts in a fixed order, each with its count even when that count is
// zero.
std::string BlockCounts::refusedText() const
{
    std::string text;
    for (BlockVerdict v : {BlockVerdict::TooLarge, BlockVerdict::NoEndMarker, BlockVerdict::BadChecksum,
                           BlockVerdict::CutOff}) {
        if (!text.empty()) text += ", ";
        text += std::string(VerdictName(v)) + " " + std::to_string(refused[static_cast<int>(v)]);
    }
    return text;
}

// Always throws. The message for no signature at all is checked first, then a stream that ends
// before any frame with nothing refused; otherwise the message gives the refusal counts.
void ThrowNoBlocks(const std::string& file, const BlockCounts& counts, bool endOfStreamFirst)
{
    if (counts.found == 0) throw InputError(file, "no QEB blocks: no block signature in the audio");
    if (endOfStreamFirst && counts.refusedTotal() == 0)
        throw InputError(file, "no QEB blocks: the stream ends (an empty-frame block) before any frame");
    throw InputError(file, "no valid QEB blocks: " + std::to_string(counts.found) + " signature(s) found, refused by " +
                               counts.refusedText());
}
