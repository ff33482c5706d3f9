#pragma once

// What the benchmark programs share.

#include <benchmark/benchmark.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>

// Keeps the client's debug lines off the terminal; they are still formatted.
inline void quietDebugHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Runs the benchmarks the command line selects; false for an argument it does not know.
inline bool runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}
