#pragma once

// The main of a benchmark of windows against the in-process stand-in: the
// application, a logged-in stand-in, stream pacing that starts at once, then
// the benchmarks the command line selects.

#include "benchsupport.h"
#include "player/ffmpegvideothread.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>

#include <cstdio>

// `standin` points at the running stand-in while the benchmarks run.
inline int runStandinBenchmarks(int argc, char** argv, brenvik::test::StandinFixture*& standin)
{
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    FFmpegVideoThread::setIdleInterval(5);
    brenvik::test::StandinFixture fixture;
    if (!fixture.startAndLogin()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(fixture.lastError()));
        return 1;
    }
    standin = &fixture;
    const bool ok = runBenchmarks(argc, argv);
    standin = nullptr;
    return ok ? 0 : 1;
}
