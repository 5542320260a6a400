// `brelk extract`: the valid blocks' frames, the AAC stream, back out of a carrier.
#include "cli/audio_reader.h"
#include "cli/block_stream.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/display_text.h"
#include "cli/extract_watch.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/valid_frames.h"

namespace fs = std::filesystem;

void RunExtract(const fs::path& input, const fs::path& output, std::ostream& out, std::ostream& log)
{
    CheckDistinct(input, output);
    AudioReader reader = AudioReader::Open(input);
    PrintWarnings(reader, log);
    BlockStream blocks(reader);
    OutputFile file(output);
    Progress progress("extract", reader.format().sampleFrames);
    int64_t bytes = 0;
    ExtractWatch watch;
    const BlockCounts counts = ForEachValidFrame(blocks, reader.name(), progress, [&](const auto& block) {
        file.write(block.frame);
        bytes += static_cast<int64_t>(block.frame.size());
        watch.add(block.position, block.frame);
    });
    watch.report(reader.name(), reader.format().sampleRate, log);
    file.commit();
    out << "extract: " << Counted(counts.valid, "frame") << " (" << bytes << " bytes) from " << reader.name() << " -> "
        << file.name();
    if (counts.refusedTotal() > 0)
        out << "; " << Counted(counts.refusedTotal(), "block") << " refused (" << counts.refusedText() << ")";
    out << "\n";
}
