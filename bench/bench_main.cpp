// Runs every benchmark, then prints the ratios measured in this run side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "bench_support.h"

namespace {

// The console report, keeping each benchmark's mean real time per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& seconds() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

void PrintRatios(const std::map<std::string, double>& seconds)
{
    std::printf("\n%-66s %12s %12s %8s  %s\n", "ratio (same run)", "numerator", "denominator", "ratio", "goal");
    for (const RatioLine& line : Ratios()) {
        const auto num = seconds.find(line.numerator);
        const auto den = seconds.find(line.denominator);
        if (num == seconds.end() || den == seconds.end()) continue;  // filtered out
        std::printf("%-66s %10.2fus %10.2fus %8.3f  %s\n", line.label.c_str(), num->second * 1e6,
                    den->second * 1e6, num->second / den->second, line.goal.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterScannerBenchmarks();
    RegisterFilterBenchmarks();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter.seconds());
    benchmark::Shutdown();
    return 0;
}
