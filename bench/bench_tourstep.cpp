// The tour's choice at the largest real data: 100 000 cameras in 150
// categories, 1 000 online events of a batch, 64 tiles: the cameras the
// step puts on the tiles, the events it takes from the list and the newest
// of each shown camera, beside a plain walk over the same events that reads
// each event's camera ("over_walk" is the ratio); and the index of the tour
// order, made once for each new camera list.
//
// One tour step on a 4 x 4 full-screen wall of the stand-in's real streams,
// from the step to a new picture on every tile, beside a rebuild of a 4 x 4
// grid of the same streams (reloadPlayersWidget, to a new picture on every
// tile) in the same run. The ratio is the step's time over the rebuild's.
// Both sides open the same cameras' streams in the same way: light, muted,
// without sound.

#include "service/startupvalues.h"
#include "mainwindow/camerascreen.h"
#include "events/onlineeventstream.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/tourplan.h"
#include "transport/maxima.h"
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

constexpr int MaxCameras = int(transport::maxima::Cameras);
constexpr int BatchEvents = int(transport::maxima::OnlineEventsPerSecond);
constexpr int MaxTiles = transport::maxima::Tiles;
double lastWalkNs = 0;

QJsonArray accountAtMaxima()
{
    QJsonArray list;
    for (int i = 1; i <= MaxCameras; ++i) {
        const QJsonArray groups{QJsonObject{{"Name", QStringLiteral("Категория %1").arg(i % 150)}}};
        list.append(QJsonObject{{"CameraID", i}, {"Name", QStringLiteral("Камера %1").arg(i)}, {"AccountGroups", groups}});
    }
    return list;
}

// One event for each of 1 000 cameras spread over the account, none shown.
QList<QJsonObject> batchAtMaxima()
{
    QList<QJsonObject> batch;
    for (int i = 0; i < BatchEvents; ++i)
        batch.append(QJsonObject{{"CameraID", QString::number(1000 + i * 97)},
                                 {"EventSubjectName", QStringLiteral("Движение")},
                                 {"CreationDate", QStringLiteral("2026-12-18 10:20:30")}});
    return batch;
}

QList<int> shownAtMaxima()
{
    QList<int> ids;
    for (int i = 1; i <= MaxTiles; ++i)
        ids << i;
    return ids;
}

void BM_eventWalk(benchmark::State& state)
{
    OnlineEventList list;
    list.append(batchAtMaxima());
    const QJsonArray events = list.events();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QJsonValue& event : events)
            sum += OnlineEventList::cameraIdOf(event.toObject());
        benchmark::DoNotOptimize(sum);
    }
    if (events.size() != BatchEvents)
        state.SkipWithError("the batch is not of its size");
    lastWalkNs = state.iterations() ? double(clock.nsecsElapsed()) / double(state.iterations()) : 0;
}

void BM_tourChoice(benchmark::State& state)
{
    const QJsonArray cameras = accountAtMaxima();
    TourOrder order;
    order.setCameras(cameras);
    OnlineEventList batch;
    batch.append(batchAtMaxima());
    const QList<int> shown = shownAtMaxima();
    TourPlan plan;
    QHash<int, QJsonObject> newest;
    int left = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        OnlineEventList list = batch;
        const QJsonArray events = list.events();
        order.setCameras(cameras);
        plan = planTourStep(order, shown, &events);
        QSet<int> ids;
        for (int position : qAsConst(plan.positions))
            ids.insert(order.cameraIdAt(position));
        newest.clear();
        for (const QJsonValue& event : list.take(ids)) {
            const QJsonObject record = event.toObject();
            newest.insert(OnlineEventList::cameraIdOf(record), record);
        }
        left = int(list.events().size());
    }
    // Every tile gets a camera with an event, and lays out its newest.
    if (order.size() != MaxCameras || plan.positions.size() != MaxTiles || newest.size() != MaxTiles
        || left != BatchEvents - MaxTiles) {
        state.SkipWithError("the step did not choose the events' cameras at the maxima");
        return;
    }
    state.counters["cameras"] = order.size();
    state.counters["events"] = BatchEvents;
    state.counters["tiles"] = plan.positions.size();
    if (lastWalkNs > 0 && state.iterations())
        state.counters["over_walk"] = double(clock.nsecsElapsed()) / double(state.iterations()) / lastWalkNs;
}

void BM_tourOrderIndex(benchmark::State& state)
{
    const QJsonArray cameras = accountAtMaxima();
    int size = 0;
    for (auto _ : state) {
        TourOrder order;
        order.setCameras(cameras);
        size = order.size();
    }
    if (size != MaxCameras)
        state.SkipWithError("not every camera indexed");
    state.counters["cameras"] = size;
}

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
BENCHMARK(BM_eventWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tourChoice)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tourOrderIndex)->Unit(benchmark::kMillisecond)->Iterations(benchIterations(3));

} // namespace

int main(int argc, char** argv)
{
    return runStandinBenchmarks(argc, argv, standin);
}
