// Memory of analytics over time.
//
// BM_DetectorMemory/<type>: one detector of each type (1 .. 16; 0 is the
// empty feed, no module) fed the stand-in's results as the feed brings them,
// ten replies a second, each body read by the feed reader, dispatched and
// drawn on the frames of a 25 fps stream (640 x 360), panels refreshed, on a
// simulated clock. The heap in use (glibc's count, after a trim; the least
// of each simulated second's) over the half minute after a warm-up of 30
// simulated seconds against the last half minute of ten simulated minutes
// (three in the short run under ctest): MB per minute, and an error above 0.05
// MB a minute. Fire and smoke results carry four places each.
//
// BM_SoakWall/<analytics>: an 8 x 8 wall of live stand-in streams (320 x
// 180, 25 fps) with every detector type on some of its tiles and the feed
// replying every 100 ms; the process's resident size after the first five
// minutes and its growth over the rest of the run (BRENVIK_SOAK_MINUTES, 60
// by default), an error above 50 MB. Argument 1 with analytics ("ShowVA"),
// 0 the same wall without. The short run has 4 tiles and lasts seconds.
//
// Under AddressSanitizer the heap and resident figures are the sanitizer's:
// they are reported, not checked.

#include "analytics/detectormap.h"
#include "analytics/detectorregistry.h"
#include "counting/countingdetectors.h"
#include "player/analyticsfeedreader.h"
#include "player/overlayview.h"
#include "standin/demooperations.h"
#include "standin/feedevents.h"
#include "standin/standinserver.h"
#include "standin/streamserver.h"
#include "tilewall.h"
#include "standinbench.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QThreadPool>

#include <malloc.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#ifndef SOAK_ASAN
#define SOAK_ASAN 0
#endif

namespace {

brenvik::test::StandinFixture* standin = nullptr;

constexpr double MaxDetectorMbPerMinute = 0.05;
constexpr double MaxWallGrowthMb = 50;

// The heap in use, MB, once the pictures painted on workers are shown, what
// waits for deletion is gone and free pages are returned.
double heapInUseMb()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The settings a demo camera gives the module, else none; fire with smoke on.
QJsonObject moduleSettings(const QString& algorithm)
{
    QJsonObject settings;
    for (const QJsonValue& camera : StandinServer::demoCameras()) {
        for (const QJsonValue& module : camera["Analytics"]["Modules"].toArray()) {
            if (module["algorithm"].toString() == algorithm)
                settings = module["Settings"].toObject();
        }
    }
    if (algorithm == QLatin1String("FireAndSmokeDetection"))
        settings.insert(QStringLiteral("SmokeDetection"), 1);
    return settings;
}

// Four places in the "Detections" of a fire or smoke state that has any.
void fourPlaces(QJsonObject& event, const QString& key)
{
    QJsonObject state = event.value(key).toObject();
    if (!state.contains(QLatin1String("Detections")))
        return;
    QJsonArray places;
    for (int i = 0; i < 4; ++i)
        places.append(QJsonObject{{"Rect", QJsonArray{5 + 20 * i, 30, 12, 16}}});
    state.insert(QStringLiteral("Detections"), places);
    event.insert(key, state);
}

void BM_DetectorMemory(benchmark::State& state)
{
    const int type = int(state.range(0));
    const QString algorithm = type == 0 ? QString() : analytics::algorithmName(type);
    const QJsonObject settings = moduleSettings(algorithm);
    QJsonArray modules;
    if (type != 0)
        modules.append(QJsonObject{{"algorithm", algorithm}, {"Settings", settings}});
    state.SetLabel(type == 0 ? "empty feed" : qPrintable(algorithm));
    counting::installCountingDetectors();

    constexpr int Width = 640, Height = 360;
    constexpr qint64 FrameMs = 40, ReplyMs = 100;
    constexpr qint64 WarmUpMs = 30 * 1000, WindowMs = 30 * 1000;
    const qint64 measuredMs = (benchSmoke() ? 3 : 10) * 60 * 1000;
    double mbPerMinute = 0;
    qint64 replies = 0, frames = 0;
    for (auto _ : state) {
        QWidget panels;
        panels.resize(Width, Height);
        panels.show();
        analytics::DetectorMap map(QJsonObject{{"Modules", modules}}, &panels, {}, 9000 + type);
        if (map.detectorCount() != (type == 0 ? 0 : 1)) {
            state.SkipWithError("no detector");
            return;
        }
        cv::Mat frame(Height, Width, CV_8UC3, cv::Scalar(40, 40, 40));
        const OverlayView view(frame);
        const auto shown = [&map](analytics::VideoAnalyticsDetector* detector) { map.refresh(detector); };
        // The least heap of each simulated second over the half minute after
        // the warm-up and over the run's last half minute: what the pictures'
        // passing buffers add comes and goes, what is kept stays in both.
        double first = 1e12, last = 1e12;
        qint64 nextReplyMs = 0;
        const qint64 endMs = WarmUpMs + measuredMs;
        for (qint64 ms = 0; ms <= endMs; ms += FrameMs) {
            while (nextReplyMs <= ms) {
                QJsonArray events;
                if (type != 0) {
                    FeedEventContext context;
                    context.cameraId = 9000 + type;
                    context.algorithm = algorithm;
                    context.settings = settings;
                    context.streamMs = nextReplyMs;
                    context.sequence = quint64(replies);
                    QJsonObject event = feedEvent(context);
                    fourPlaces(event, QStringLiteral("FireDetectionEvent"));
                    fourPlaces(event, QStringLiteral("SmokeDetectionEvent"));
                    events.append(event);
                }
                const QByteArray body = QJsonDocument(events).toJson(QJsonDocument::Compact);
                for (const QJsonObject& event : AnalyticsFeedReader::readBody(body, nullptr))
                    map.dispatch(event);
                ++replies;
                nextReplyMs += ReplyMs;
            }
            map.draw(view, Width, Height, double(ms), shown);
            ++frames;
            if (ms % 1000 != 0)
                continue;
            QCoreApplication::processEvents();
            if (ms >= WarmUpMs && ms < WarmUpMs + WindowMs)
                first = std::min(first, heapInUseMb());
            if (ms > endMs - WindowMs)
                last = std::min(last, heapInUseMb());
        }
        mbPerMinute = (last - first) / (double(measuredMs - WindowMs) / 60000.0);
    }
    state.counters["mb_per_min"] = mbPerMinute;
    state.counters["replies"] = double(replies);
    state.counters["frames"] = double(frames);
    if (!SOAK_ASAN && mbPerMinute > MaxDetectorMbPerMinute) {
        const QString what = QStringLiteral("%1 keeps %2 MB a minute").arg(algorithm).arg(mbPerMinute, 0, 'f', 3);
        state.SkipWithError(qPrintable(what));
    }
}
BENCHMARK(BM_DetectorMemory)->DenseRange(0, 16)->Iterations(1)->Unit(benchmark::kMillisecond);

// The wall's cameras: the demo cameras' module sets, and the two modules no
// demo camera has on a camera of its own (1003); together every type.
QList<QPair<int, QJsonArray>> wallCameras()
{
    QList<QPair<int, QJsonArray>> cameras;
    for (const QJsonValue& camera : StandinServer::demoCameras()) {
        const QJsonArray modules = camera["Analytics"]["Modules"].toArray();
        if (!modules.isEmpty())
            cameras.append({camera["CameraID"].toInt(), modules});
    }
    cameras.append({1003, QJsonArray{QJsonObject{{"algorithm", "FaceRecognitionWithDemographics"}, {"Settings", QJsonObject()}},
                                     QJsonObject{{"algorithm", "PlateDetectionSlow"}, {"Settings", QJsonObject()}}}});
    return cameras;
}

void BM_SoakWall(benchmark::State& state)
{
    const bool analytics = state.range(0) != 0;
    const int tiles = benchSmoke() ? 4 : 64;
    const int side = benchSmoke() ? 2 : 8;
    const qint64 warmUpMs = benchSmoke() ? 3000 : 5 * 60 * 1000;
    const int minutes = qEnvironmentVariableIsSet("BRENVIK_SOAK_MINUTES")
                            ? std::max(6, qEnvironmentVariableIntValue("BRENVIK_SOAK_MINUTES"))
                            : 60;
    const qint64 runMs = benchSmoke() ? 8000 : qint64(minutes) * 60 * 1000;

    StreamServerThread streams;
    if (!streams.start(QStringLiteral(BRENVIK_SOAK_FLV_SOUND), QStringLiteral(BRENVIK_SOAK_FLV))) {
        state.SkipWithError("no stream server");
        return;
    }
    DemoOperations::install(*standin->server())->setStreamBaseUrl(streams.server()->baseUrl());
    streams.server()->setFeedIntervalMs(100);
    const QList<QPair<int, QJsonArray>> cameras = wallCameras();
    std::set<QString> types;
    for (const auto& [cameraId, modules] : cameras) {
        streams.server()->setCameraModules(cameraId, modules);
        for (const QJsonValue& module : modules)
            types.insert(module["algorithm"].toString());
    }
    if (int(types.size()) != analytics::LastDetectorType - analytics::FirstDetectorType + 1) {
        state.SkipWithError("not every detector type on the wall");
        return;
    }
    prepareWallStreams(analytics);

    std::vector<TileWall::Camera> opened;
    for (const auto& [cameraId, modules] : cameras)
        opened.push_back({cameraId, QStringLiteral("Камера %1").arg(cameraId), QJsonObject{{"Modules", modules}}});
    TileWall wall(tiles, side);
    if (!wall.show()) {
        state.SkipWithError("wall not exposed");
        return;
    }
    const int detectors = wall.open(opened);

    double afterWarmUp = 0, growth = 0, perMinute = 0, share = 0;
    for (auto _ : state) {
        if (!wall.waitForPictures(60000)) {
            state.SkipWithError("a tile shows nothing");
            break;
        }
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(int(warmUpMs));
        afterWarmUp = residentMb();
        const std::vector<int> before = wall.pictures();
        const qint64 measuredFrom = clock.elapsed();
        double highest = afterWarmUp;
        qint64 nextReport = measuredFrom + 60000;
        while (clock.elapsed() < runMs) {
            QTest::qWait(int(std::min<qint64>(1000, runMs - clock.elapsed())));
            highest = std::max(highest, residentMb());
            if (clock.elapsed() >= nextReport) {
                std::fprintf(stderr, "%s, minute %lld: resident %.1f MB (%.1f MB after the first minutes)\n",
                             analytics ? "with analytics" : "without", clock.elapsed() / 60000, residentMb(),
                             afterWarmUp);
                nextReport += 60000;
            }
        }
        const double seconds = double(clock.elapsed() - measuredFrom) / 1000.0;
        growth = highest - afterWarmUp;
        perMinute = (residentMb() - afterWarmUp) / (seconds / 60.0);
        const std::vector<double> shares = wall.shares(before, seconds, 25);
        share = std::accumulate(shares.begin(), shares.end(), 0.0) / double(shares.size());
    }
    state.counters["tiles"] = tiles;
    state.counters["detectors"] = detectors;
    state.counters["feed_requests"] = streams.server()->requestCount(QStringLiteral("/va/"));
    state.counters["resident_after_warm_up_mb"] = afterWarmUp;
    state.counters["resident_growth_mb"] = growth;
    state.counters["mb_per_min"] = perMinute;
    state.counters["mean_tile_share"] = share;
    wall.close();
    setStreamAnalyticsFactory({});
    streams.stop();
    if (!SOAK_ASAN && growth > MaxWallGrowthMb)
        state.SkipWithError(qPrintable(QStringLiteral("resident size grew %1 MB").arg(growth, 0, 'f', 1)));
    if (analytics && detectors == 0)
        state.SkipWithError("no detector on the wall");
}
BENCHMARK(BM_SoakWall)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietDebugHandler);
    return runStandinBenchmarks(argc, argv, standin);
}
