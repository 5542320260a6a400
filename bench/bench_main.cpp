// SPDX-License-Identifier: GPL-2.0-or-later
// Runs every benchmark, then prints the per-call times and the ratios measured side by
// side in this run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_support.h"

int main(int argc, char** argv)
{
    // Initialize strips the library's own flags from argv, so any argument still left is
    // unrecognized and the program exits with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Registration must come before RunSpecifiedBenchmarks; each benchmark fills the shared time,
    // ratio and figure tables while it runs, and the tables below are printed only afterwards.
    RegisterScannerBenchmarks();
    RegisterFilterBenchmarks();
    RegisterMemoryBenchmarks();
    RegisterToolBenchmarks();
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nTime per call (median over passes; the ways of one benchmark take turns)\n");
    // Stored values are seconds per call; multiplying by 1e6 prints microseconds, e.g. 0.0000125 s
    // shows as 12.50 us.
    for (const auto& [name, seconds] : Times()) std::printf("  %-64s %12.2f us\n", name.c_str(), seconds * 1e6);
    std::printf("\n%-72s %11s %11s %7s  %s\n", "Ratio (median over passes)", "numerator", "denominator", "ratio",
                "goal");
    for (const RatioLine& line : Ratios())
        std::printf("%-72s %9.2fus %9.2fus %7.3f  %s\n", line.label.c_str(), line.numeratorSeconds * 1e6,
                    line.denominatorSeconds * 1e6, line.ratio, line.goal.c_str());
    if (!Figures().empty()) std::printf("\nOther figures (x86-64 build)\n");
    for (const auto& [label, value] : Figures()) std::printf("  %-64s %12.0f\n", label.c_str(), value);
    benchmark::Shutdown();
    return 0;
}
