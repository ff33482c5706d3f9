#pragma once

// What the benchmark programs share.

#include <benchmark/benchmark.h>

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <vector>

// The short run under ctest (BRENVIK_BENCH_SMOKE=1): every benchmark
// function runs, once, at its smallest size, so that the run shows that it
// starts and ends, not what it measures.
inline bool benchSmoke()
{
    static const bool smoke = qEnvironmentVariableIntValue("BRENVIK_BENCH_SMOKE") != 0;
    return smoke;
}

// The sizes a benchmark runs at, smallest first; the smallest alone in the
// short run. For ArgsProduct: ->ArgsProduct({benchSizes({4, 16}), {0, 1}}).
inline std::vector<int64_t> benchSizes(std::vector<int64_t> sizes)
{
    if (benchSmoke() && sizes.size() > 1)
        sizes.resize(1);
    return sizes;
}

// A fixed iteration count, or minimum time in seconds; one iteration in the short run.
inline int64_t benchIterations(int64_t iterations)
{
    return benchSmoke() ? 1 : iterations;
}

inline double benchMinTime(double seconds)
{
    return benchSmoke() ? 0.01 : seconds;
}

// Keeps the client's debug lines off the terminal; they are still formatted.
inline void quietDebugHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Prints what the console reporter prints and remembers a benchmark that
// stopped with an error (no server, no picture), so the program can fail.
class CheckedReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                failed_ = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

// Runs the benchmarks the command line selects; false for an argument it does
// not know, a selection that ran nothing, or a benchmark that reported an error.
inline bool runBenchmarks(int argc, char** argv, CheckedReporter* reporter = nullptr)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    CheckedReporter own;
    CheckedReporter& used = reporter ? *reporter : own;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&used);
    benchmark::Shutdown();
    if (ran == 0)
        std::fprintf(stderr, "no benchmark ran\n");
    return ran > 0 && !used.failed();
}
