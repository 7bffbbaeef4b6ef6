// What every Google Benchmark program of the project prints beside wall
// time: CPU time of the whole process (every thread; registrations ask for
// MeasureProcessCPUTime) and peak_MB, the peak resident memory of the
// process while the benchmark ran (the high-water mark is reset after each
// benchmark; a benchmark that reports its own peak keeps it).
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace ombrix_bench {

inline double PeakResidentMB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    double kb = 0;
    while (status >> key)
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
    return kb / 1024.0;
}

class PeakReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        const double peak = PeakResidentMB();
        std::vector<Run> withPeak(runs);
        for (Run& run : withPeak) {
            bool own = false;
            for (const auto& counter : run.counters) own |= counter.first.find("peak") != std::string::npos;
            if (!own) run.counters["peak_MB"] = benchmark::Counter(peak);
        }
        ConsoleReporter::ReportRuns(withPeak);
        std::ofstream("/proc/self/clear_refs") << "5";  // the next benchmark's peak starts afresh
    }
};

inline void RunBenchmarks()
{
    PeakReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace ombrix_bench

#define OMBRIX_BENCHMARK_MAIN()                                          \
    int main(int argc, char** argv)                                      \
    {                                                                    \
        benchmark::Initialize(&argc, argv);                              \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        ombrix_bench::RunBenchmarks();                                   \
        benchmark::Shutdown();                                           \
        return 0;                                                        \
    }
