// reloadPlayersWidget from 8 x 8 to 8 x 8 with the stand-in's real streams,
// 64 cameras playing: the wall time of the rebuild, and the longest stall of
// the GUI thread around it (the lateness of a 5 ms timer on that thread), the
// longest of all iterations and their median, beside the goal of 100 ms; and
// how many size hints the names' elision asked the style for per rebuild.
// Argument: the account's cameras, 64 (all on the grid) or 100 000 (the grid
// shows the last 64 of the list). A row fails unless the window loaded every
// camera and each rebuild made the 64 tiles of the list's last 64 cameras.

#include "service/startupvalues.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "player/titleelider.h"
#include "player/ffmpegvideothread.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "mainwindow/windowprobes.h"
#include "standinbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

brenvik::test::StandinFixture* standin = nullptr;

// `count` cameras of the demo account's kinds, each with a stream of its own.
QJsonArray demoKindCameras(int count)
{
    const QJsonArray demo = StandinServer::demoCameras();
    QJsonArray cameras;
    for (int i = 0; i < count; ++i) {
        QJsonObject camera = demo.at(i % demo.size()).toObject();
        camera.insert(QStringLiteral("CameraID"), 7001 + i);
        camera.insert(QStringLiteral("Name"), camera.value(QStringLiteral("Name")).toString()
                                                  + QStringLiteral(" %1").arg(i + 1));
        cameras.append(camera);
    }
    return cameras;
}

// What the grid lacks of the cameras from `first` on, one tile each in
// order; empty when every tile is there with its camera.
QString missingTiles(const MainWindow& window, int first, int tiles)
{
    const QJsonArray& cameras = window.cameras();
    const QList<FFmpegPlayer*> made = tilesOf(window);
    if (made.size() != tiles)
        return QStringLiteral("%1 tiles of %2").arg(made.size()).arg(tiles);
    for (int i = 0; i < tiles; ++i) {
        const int expected = cameras.at(first + i).toObject().value(QLatin1String("CameraID")).toInt();
        if (made.at(i)->cameraId() != expected)
            return QStringLiteral("tile %1 shows camera %2, not %3").arg(i).arg(made.at(i)->cameraId()).arg(expected);
    }
    return QString();
}

void BM_reloadPlayersWidget8x8(benchmark::State& state)
{
    StreamServerThread streams;
    if (!streams.start(QStringLiteral(BRENVIK_MEDIA_DIR "/av.flv"), QStringLiteral(BRENVIK_MEDIA_DIR "/video.flv"))) {
        state.SkipWithError("no stream server");
        return;
    }
    DemoOperations::install(*standin->server())->setStreamBaseUrl(streams.server()->baseUrl());
    constexpr int Tiles = 64;
    const int count = int(state.range(0));
    standin->server()->setCameras(demoKindCameras(count));
    decoderType = -1;
    prebufferFrames = 0;
    std::vector<double> stalls;
    int hints = 0;
    {
        MainWindow window;
        window.resize(1600, 900);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("window not exposed");
            return;
        }
        if (window.cameras().size() != count) {
            const QString loaded = QStringLiteral("%1 cameras of %2 loaded").arg(window.cameras().size()).arg(count);
            state.SkipWithError(qPrintable(loaded));
            return;
        }
        CameraScreen::current()->setGrid(4, QStringLiteral("[8, 8, 0, 0]"));
        CameraScreen::current()->setFirstCameraIndex(count - Tiles);
        window.reloadPlayersWidget();
        QTest::qWait(1500);
        for (auto _ : state) {
            GuiStallProbe probe;
            QTest::qWait(100);
            QElapsedTimer wall;
            wall.start();
            const int hintsBefore = TitleElider::measuredHints();
            window.reloadPlayersWidget();
            state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
            // The new tiles open their streams after the rebuild returns.
            QTest::qWait(1500);
            probe.stop();
            (void)QTest::qWaitFor([&] { return missingTiles(window, count - Tiles, Tiles).isEmpty(); }, 30000);
            const QString missing = missingTiles(window, count - Tiles, Tiles);
            if (!missing.isEmpty()) {
                state.SkipWithError(qPrintable(missing));
                break;
            }
            stalls.push_back(double(probe.longest()));
            hints += TitleElider::measuredHints() - hintsBefore;
        }
        window.close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    streams.stop();
    standin->server()->setCameras(StandinServer::demoCameras());
    if (stalls.empty())
        return;
    std::sort(stalls.begin(), stalls.end());
    constexpr double GoalMs = 100;
    const double longest = stalls.back();
    const double median = stalls[stalls.size() / 2];
    state.counters["longest_gui_stall_ms"] = longest;
    state.counters["median_gui_stall_ms"] = median;
    state.counters["goal_ms"] = GoalMs;
    state.counters["longest_vs_goal"] = longest / GoalMs;
    state.counters["median_vs_goal"] = median / GoalMs;
    state.counters["size_hints_per_rebuild"] = double(hints) / double(stalls.size());
}
BENCHMARK(BM_reloadPlayersWidget8x8)
    ->ArgName("cameras")
    ->ArgsProduct({benchSizes({64, 100000})})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(5));

} // namespace

int main(int argc, char** argv)
{
    return runStandinBenchmarks(argc, argv, standin);
}
