#pragma once

// The main of a benchmark of windows against the in-process stand-in: the
// application, a logged-in stand-in, stream pacing that starts at once, then
// the benchmarks the command line selects.

#include "benchsupport.h"
#include "player/ffmpegvideothread.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// The GUI thread's longest stall while it runs: the lateness of a 5 ms timer.
class GuiStallProbe
{
public:
    GuiStallProbe()
    {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - lastTick_ - 5);
            lastTick_ = now;
        });
        timer_.start(5);
    }
    // Milliseconds.
    qint64 longest() const { return longest_; }
    double seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }
    void stop() { timer_.stop(); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 lastTick_ = 0;
    qint64 longest_ = 0;
};

// `standin` points at the running stand-in while the benchmarks run; the
// application is an `Application` (QApplication or a class derived from it).
template <class Application = QApplication>
int runStandinBenchmarks(int argc, char** argv, brenvik::test::StandinFixture*& standin, Application** made = nullptr)
{
    brenvik::test::prepareEnvironment();
    Application app(argc, argv);
    if (made)
        *made = &app;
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
