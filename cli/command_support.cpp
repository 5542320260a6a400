// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/command_support.h"

#include <cstdio>

#include "cli/platform/display_text.h"
#include "cli/platform/errors.h"
#include "cli/platform/utf8_path.h"

// Small helpers that every command uses. PrintWarnings drains the reader's queued warnings so each
// is printed once. KnownLength passes the header's length on only when it is flagged known.
// CheckDistinct stops a command from overwriting its own input.
void PrintWarnings(AudioReader& reader, std::ostream& log)
{
    for (const std::string& w : reader.takeWarnings()) log << "brelk: warning: " << w << "\n";
}

std::optional<int64_t> KnownLength(const AudioFormat& format)
{
    return format.lengthKnown ? std::optional<int64_t>(format.sampleFrames) : std::nullopt;
}

void CheckDistinct(const std::filesystem::path& input, const std::filesystem::path& output)
{
    // With an error code, a missing output (the usual case) yields false instead of throwing.
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
        throw UsageError("the output " + DisplayName(PathToUtf8(output)) + " is the input file; give another name");
}
