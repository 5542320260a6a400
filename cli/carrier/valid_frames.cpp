// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/carrier/valid_frames.h"

#include "cli/platform/errors.h"
#include "cli/io/input_file.h"
#include "cli/platform/system.h"
#include "cli/carrier/timeline.h"

// Helpers for the commands that take the stream out of a carrier. ThrowNoBlocks turns a walk's
// block counts into the error that explains why nothing valid was found, testing the plainest
// cause first. ChooseBestOrigin makes a first full pass with ForEachValidFrame to pick a grid
// origin, which is why CheckRereadable must pass before it.
void ThrowNoBlocks(const std::string& file, const BlockCounts& counts)
{
    if (counts.found == 0) throw InputError(file, "no QEB blocks: no block signature in the audio");
    if (counts.endOfStream > 0 && counts.refusedTotal() == 0)
        throw InputError(file, "no QEB blocks: the stream ends (an empty-frame block) before any frame");
    throw InputError(file, "no valid QEB blocks: " + std::to_string(counts.found) + " signature(s) found, refused by " +
                               counts.refusedText());
}

void CheckRereadable(const std::filesystem::path& input, const std::string& option)
{
    // Checked before anything is read, so a pipe fails at once instead of after a first pass has
    // used it up.
    if (input == "-" || InspectPath(input).kind == FileKind::Special)
        throw UsageError(InputName(input) + ": " + option +
                         " reads the input twice (once to find the segments, once to lay the stream), "
                         "which a pipe cannot give; save it to a file first");
}

int64_t ChooseBestOrigin(AudioReader& reader, const std::string& label)
{
    BlockStream blocks(reader);
    Progress progress(label + " (finding the segments)", reader.format().sampleFrames);
    Timeline timeline(reader.format().sampleRate);
    timeline.collectSegmentStarts();
    ForEachValidFrame(blocks, reader.name(), progress,
                      [&timeline](const FoundBlock& block) { timeline.add(block.position, block.frame); });
    timeline.finish();
    const TimelineFacts& t = timeline.facts();
    return t.grid ? BestOrigin(*t.grid, t.segmentStarts) : 0;
}
