// One tour step on a 4 x 4 full-screen wall of the stand-in's real streams,
// from the step to a new picture on every tile, beside a rebuild of a 4 x 4
// grid of the same streams (reloadPlayersWidget, to a new picture on every
// tile) in the same run. The ratio is the step's time over the rebuild's.
// Both sides open the same cameras' streams in the same way: light, muted,
// without sound.

#include "service/startupvalues.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegvideothread.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "standinbench.h"
#include "mainwindow/windowprobes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

brenvik::test::StandinFixture* standin = nullptr;
constexpr int Tiles = 16;
constexpr int Cameras = 40;
double lastRebuildMs = 0;

// Cameras without sound: the tour step opens its tiles without it, so the
// grid's tiles, which read "Sound" (absent: with sound), probe as few bytes.
QJsonArray cameraList()
{
    QJsonArray list;
    for (int i = 1; i <= Cameras; ++i)
        list.append(QJsonObject{
            {"CameraID", i}, {"Name", QStringLiteral("Камера %1").arg(i)}, {"LightStream", 1}, {"Sound", 0}});
    return list;
}

// Waits until every tile shows a picture other than the one it had; false after 20 s.
bool waitForNewPictures(const QList<FFmpegPlayer*>& tiles, const QList<qint64>& before)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (allMovedOn(tiles, before))
            return true;
        QTest::qWait(2);
    }
    return false;
}

struct Streams
{
    StreamServerThread server;
    bool start()
    {
        if (!server.start(QStringLiteral(BRENVIK_MEDIA_DIR "/av.flv"), QStringLiteral(BRENVIK_MEDIA_DIR "/video.flv")))
            return false;
        standin->server()->setCameras(cameraList());
        DemoOperations::install(*standin->server())->setStreamBaseUrl(server.server()->baseUrl());
        decoderType = -1;
        prebufferFrames = 0;
        return true;
    }
};

void BM_gridRebuild4x4(benchmark::State& state)
{
    Streams streams;
    if (!streams.start()) {
        state.SkipWithError("no stream server");
        return;
    }
    {
        MainWindow window;
        window.resize(1600, 900);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("window not exposed");
            return;
        }
        CameraScreen::current()->setGrid(4, QStringLiteral("[4, 4, 0, 0]"));
        window.reloadPlayersWidget();
        waitForNewPictures(tilesOf(window), pictureKeys(tilesOf(window)));
        double total = 0;
        for (auto _ : state) {
            QElapsedTimer clock;
            clock.start();
            window.reloadPlayersWidget();
            const QList<FFmpegPlayer*> tiles = tilesOf(window);
            if (tiles.size() != Tiles || !waitForNewPictures(tiles, pictureKeys(tiles))) {
                state.SkipWithError("the grid's tiles showed no pictures");
                break;
            }
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            state.SetIterationTime(seconds);
            total += seconds;
            if (std::any_of(tiles.begin(), tiles.end(), [](const FFmpegPlayer* t) { return t->hasSound(); })) {
                state.SkipWithError("the grid's tiles opened with sound, the tour's without");
                break;
            }
        }
        lastRebuildMs = state.iterations() ? total * 1000 / double(state.iterations()) : 0;
        window.close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_gridRebuild4x4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchIterations(5));

void BM_tourStep16(benchmark::State& state)
{
    Streams streams;
    if (!streams.start()) {
        state.SkipWithError("no stream server");
        return;
    }
    {
        MainWindow window;
        auto wall = std::make_unique<FullscreenWidget>(nullptr, &window);
        auto* grid = new QGridLayout(wall.get());
        for (int i = 0; i < Tiles; ++i) {
            auto* tile = new FFmpegPlayer(&window);
            tile->open(i + 1, QDateTime(), QStringLiteral("Камера %1").arg(i + 1), true, true, false, QJsonArray(),
                       false, true, QJsonObject(), 1.0);
            grid->addWidget(tile, i / 4, i % 4);
        }
        wall->resize(1600, 900);
        wall->show();
        if (!QTest::qWaitForWindowExposed(wall.get())) {
            state.SkipWithError("wall not exposed");
            return;
        }
        const QList<FFmpegPlayer*> tiles = wall->tiles();
        waitForNewPictures(tiles, pictureKeys(tiles));
        double total = 0;
        for (auto _ : state) {
            const QList<qint64> before = pictureKeys(tiles);
            QElapsedTimer clock;
            clock.start();
            wall->onTourTimer();
            if (!waitForNewPictures(tiles, before)) {
                state.SkipWithError("the wall's tiles showed no new pictures");
                break;
            }
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            state.SetIterationTime(seconds);
            total += seconds;
        }
        const double stepMs = state.iterations() ? total * 1000 / double(state.iterations()) : 0;
        if (lastRebuildMs > 0)
            state.counters["step_over_rebuild"] = stepMs / lastRebuildMs;
        wall.reset();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_tourStep16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(benchIterations(5));

} // namespace

int main(int argc, char** argv)
{
    return runStandinBenchmarks(argc, argv, standin);
}
