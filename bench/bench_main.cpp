// Runs every benchmark, then prints the ratios measured in this run side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "bench_support.h"

namespace {

// The console report. Each benchmark runs in several repetitions; the shortest mean
// time per iteration of its repetitions is kept, as other load on the machine only adds.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "min") shown.push_back(run);
                continue;
            }
            if (run.error_occurred || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string& name = run.run_name.function_name;
            const auto known = seconds_.find(name);
            if (known == seconds_.end() || seconds < known->second) seconds_[name] = seconds;
            if (run.repetitions <= 1) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
    const std::map<std::string, double>& seconds() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

void PrintRatios(const std::map<std::string, double>& seconds)
{
    std::printf("\n%-66s %12s %12s %8s  %s\n", "ratio (same run, fastest repetitions)", "numerator", "denominator", "ratio", "goal");
    for (const RatioLine& line : Ratios()) {
        const auto num = seconds.find(line.numerator);
        const auto den = seconds.find(line.denominator);
        if (num == seconds.end() || den == seconds.end()) continue;  // filtered out
        std::printf("%-66s %10.2fus %10.2fus %8.3f  %s\n", line.label.c_str(), num->second * 1e6 / line.callsPerIteration,
                    den->second * 1e6 / line.callsPerIteration, num->second / den->second, line.goal.c_str());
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
