// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/command_support.h"

#include <cstdio>

#include "cli/display_text.h"
#include "cli/errors.h"
#include "cli/utf8_path.h"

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
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
        throw UsageError("the output " + DisplayName(PathToUtf8(output)) + " is the input file; give another name");
}

std::string SampleFrameAt(int64_t sampleFrames, int32_t rate)
{
    char text[96];
    std::snprintf(text, sizeof text, "sample frame %lld (%.3f s)", static_cast<long long>(sampleFrames),
                  rate > 0 ? static_cast<double>(sampleFrames) / rate : 0.0);
    return text;
}

std::string Seconds(double seconds, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
    return text;
}
