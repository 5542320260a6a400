// SPDX-License-Identifier: GPL-2.0-or-later
// Where the click lands against its flash, source by source and stage by stage: in the
// source itself (as ffmpeg plays it), while editing (`brelk play` of the carrier, as the
// host plays it) and in the final file made from a simulated save, unedited and after
// three cuts through blocks. Each way the tool offers is measured: the raw ADTS copy
// with the README's extract-and-mux commands, and (where this brelk has them) `wrap` from
// the container and `mux`. Needs ffmpeg and ffprobe.
//
//   build/default/bench/brelk_measure_sync [--brelk PATH] [--keep DIR]
//
// Columns: click minus flash for each event in ms (positive: the sound comes late), and
// for the unedited stages the click's distance from where the source plays it, in samples.
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "sync_media.h"

using namespace sync_media;

namespace {

void PrintRow(const std::string& source, const std::string& way, const std::string& stage,
              const std::vector<EventResult>& events)
{
    std::string ms, shifts;
    for (const EventResult& e : events) {
        char text[32];
        if (e.clickMinusFlashMs) std::snprintf(text, sizeof text, "%+7.1f", *e.clickMinusFlashMs);
        else std::snprintf(text, sizeof text, "%7s", "none");
        ms += text;
        if (e.shiftFromSource) {
            std::snprintf(text, sizeof text, " %+lld", static_cast<long long>(*e.shiftFromSource));
            shifts += text;
        }
    }
    std::printf("| %-24s | %-9s | %-20s |%s | %s |\n", source.c_str(), way.c_str(), stage.c_str(), ms.c_str(),
                shifts.empty() ? "" : shifts.c_str() + 1);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Tools tools{BRELK_CLI_PATH};
    fs::path keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--brelk") == 0) tools.brelk = argv[i + 1];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    }
    if (!FfmpegAvailable()) {
        std::cerr << "brelk_measure_sync: needs ffmpeg and ffprobe\n";
        return 1;
    }
    std::vector<Workflow> ways{Workflow::Adts};
    if (HasContainerWrap(tools)) ways.push_back(Workflow::Container);
    const bool mux = HasMux(tools);
    const fs::path root = keep.empty() ? fs::temp_directory_path() / ("brelk-measure-sync-" + std::to_string(getpid())) : keep;
    std::vector<std::string> notes;
    std::printf("| source | way | stage | click - flash, each event (ms) | from the source (samples) |\n");
    std::printf("|---|---|---|---|---|\n");
    try {
        for (const SourceRecipe& recipe : StandardSources()) {
            const fs::path dir = root / recipe.name;
            fs::create_directories(dir);
            const fs::path source = MakeSource(recipe, dir);
            const Placement truth = Measure(source);
            PrintRow(recipe.name, "", "source", CompareEvents(truth));
            for (Workflow w : ways) {
                const fs::path work = dir / (w == Workflow::Adts ? "adts" : "container");
                fs::create_directories(work);
                const fs::path carrier = Wrap(tools, w, source, work);
                PrintRow(recipe.name, WorkflowName(w), "play",
                         CompareEvents(Measure(Play(tools, carrier, recipe.fps, work), truth.flashes), &truth));
                if (w == Workflow::Container && !mux) {
                    std::printf("| %-24s | %-9s | %-20s | this brelk has no mux | |\n", recipe.name.c_str(), WorkflowName(w), "final file");
                    continue;
                }
                SimulateSave(source, carrier, recipe.fps, recipe.rate, {}, work / "saved.avi");
                PrintRow(recipe.name, WorkflowName(w), "final file",
                         CompareEvents(Measure(Finish(tools, w, work / "saved.avi", work)), &truth));
                const std::vector<Cut> cuts = CutsThroughBlocks(carrier, recipe.fps, recipe.rate);
                std::string cutList;
                for (const Cut& c : cuts)
                    cutList += " frames " + std::to_string(c.firstFrame) + "-" + std::to_string(c.firstFrame + c.frames - 1);
                notes.push_back(recipe.name + ", " + WorkflowName(w) + ":" + cutList);
                const fs::path cutDir = work / "cuts";
                fs::create_directories(cutDir);
                SimulateSave(source, carrier, recipe.fps, recipe.rate, cuts, cutDir / "saved.avi");
                PrintRow(recipe.name, WorkflowName(w), "final file, 3 cuts",
                         CompareEvents(Measure(Finish(tools, w, cutDir / "saved.avi", cutDir))));
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "brelk_measure_sync: " << e.what() << "\n";
        if (keep.empty()) fs::remove_all(root);
        return 1;
    }
    if (keep.empty()) fs::remove_all(root);
    std::printf("\nCuts (whole frames, each through a block at its start or end):\n");
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
    return 0;
}
