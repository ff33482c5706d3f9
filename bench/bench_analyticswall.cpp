// A 4 x 4 wall of the stand-in's live streams (1920 x 1080, 25 fps) with every
// analytics module of the demo cameras on, the feed beside each stream
// carrying the stand-in's events to the real detectors, beside the same wall
// with "ShowVA" off: the GUI thread's longest stall (the lateness of a 5 ms
// timer on it), its longest single event in wall time and in the thread's own
// CPU time (on a loaded machine the wall time also holds what the scheduler
// gave others), and the share of the stream's frames each tile shows (new
// pictures painted on its video label over the measured seconds, against 25
// a second). Arguments: 1 with analytics, 0 without; the nice steps the
// stream threads run below the GUI thread (0: the same priority, the
// baseline; run it under ../shared/tools/under-load to see what the lower
// priority spares the window). With BRENVIK_BENCH_SMOKE set (the short run
// under ctest) the wall has 4 tiles and measures 1 s.

#include "analytics/detectormap.h"
#include "counting/countingdetectors.h"
#include "platform/threadpriority.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/playerhost.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "standin/demooperations.h"
#include "standin/standinserver.h"
#include "standin/streamserver.h"
#include "support/standinfixture.h"
#include "standinbench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

brenvik::test::StandinFixture* standin = nullptr;
constexpr double StreamFps = 25;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Times every event the GUI thread's loop delivers (not the nested ones).
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0 || !measuring)
            return QApplication::notify(receiver, event);
        ++depth_;
        const double cpuStart = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        const bool result = QApplication::notify(receiver, event);
        const double wallMs = double(wall.nsecsElapsed()) / 1e6;
        const double cpuMs = threadCpuMs() - cpuStart;
        --depth_;
        if (cpuMs > longestCpuMs) {
            longestCpuMs = cpuMs;
            longestCpuWhat = QStringLiteral("%1 to %2").arg(int(event->type())).arg(receiver->metaObject()->className());
        }
        longestWallMs = std::max(longestWallMs, wallMs);
        return result;
    }
    void reset()
    {
        longestCpuMs = longestWallMs = 0;
        longestCpuWhat.clear();
    }
    bool measuring = false;
    double longestCpuMs = 0;
    double longestWallMs = 0;
    QString longestCpuWhat;

private:
    int depth_ = 0;
};

TimedApplication* timedApp = nullptr;

class WallHost : public PlayerHost
{
public:
    QJsonArray currentCameras() const override { return {}; }
    void replaceCamera(FFmpegPlayer*, int, const QString&) override {}
    bool getCameraLightStream(int) const override { return false; }
    void setLightStream(int, bool) override {}
    void restoreProfile() override {}
    void updateCameraAnalytics(int, const QJsonArray&) override {}
};

// New pictures painted on a tile's video label.
class ShownPictures : public QObject
{
public:
    explicit ShownPictures(QLabel* label) : label_(label) { label->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 key = label_->pixmap(Qt::ReturnByValue).cacheKey();
            if (key != 0 && key != lastKey_) {
                lastKey_ = key;
                ++count;
            }
        }
        return false;
    }
    int count = 0;

private:
    QLabel* label_;
    qint64 lastKey_ = 0;
};

// The process's threads whose nice value is `nice`.
int threadsAtNice(int nice)
{
    int count = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // After the name in parentheses: state is field 3, nice field 19.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16 && fields.at(16).toInt() == nice)
            ++count;
    }
    return count;
}

// The demo cameras that have analytics modules, in list order.
QJsonArray camerasWithModules()
{
    QJsonArray cameras;
    for (const QJsonValue& value : StandinServer::demoCameras()) {
        const QJsonObject camera = value.toObject();
        if (!camera.value("Analytics").toObject().value("Modules").toArray().isEmpty())
            cameras.append(camera);
    }
    return cameras;
}

void BM_AnalyticsWall(benchmark::State& state)
{
    const bool analytics = state.range(0) != 0;
    const int nice = int(state.range(1));
    brenvik::platform::setStreamThreadNice(nice);
    const int Tiles = benchSmoke() ? 4 : 16;
    const double MeasuredSeconds = benchSmoke() ? 1 : 10;
    StreamServerThread streams;
    if (!streams.start(QStringLiteral(BRENVIK_WALL_FLV_SOUND_1080), QStringLiteral(BRENVIK_WALL_FLV_1080))) {
        state.SkipWithError("no stream server");
        return;
    }
    DemoOperations::install(*standin->server())->setStreamBaseUrl(streams.server()->baseUrl());
    const QJsonArray cameras = camerasWithModules();
    if (cameras.isEmpty()) {
        state.SkipWithError("no demo camera with modules");
        return;
    }
    for (const QJsonValue& value : cameras) {
        const QJsonObject camera = value.toObject();
        streams.server()->setCameraModules(camera.value("CameraID").toInt(),
                                           camera.value("Analytics").toObject().value("Modules").toArray());
    }
    decoderType = -1;
    prebufferFrames = 0;
    setSettingBool(keys::ShowVA, analytics);
    setStreamAnalyticsFactory(analytics::detectorMapFactory());
    counting::installCountingDetectors();

    WallHost host;
    QWidget wall;
    auto* grid = new QGridLayout(&wall);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    std::vector<FFmpegPlayer*> tiles;
    std::vector<std::unique_ptr<ShownPictures>> shown;
    int detectors = 0;
    for (int i = 0; i < Tiles; ++i) {
        const QJsonObject camera = cameras.at(i % cameras.size()).toObject();
        auto* tile = new FFmpegPlayer(&host, &wall);
        grid->addWidget(tile, i / 4, i % 4);
        tiles.push_back(tile);
    }
    wall.resize(1920, 1080);
    wall.show();
    if (!QTest::qWaitForWindowExposed(&wall)) {
        state.SkipWithError("wall not exposed");
        return;
    }
    for (int i = 0; i < Tiles; ++i) {
        const QJsonObject camera = cameras.at(i % cameras.size()).toObject();
        tiles[size_t(i)]->open(camera.value("CameraID").toInt(), QDateTime(), camera.value("Name").toString(), false,
                               true, false, {}, false, false, camera.value("Analytics").toObject(), 1.0);
        if (FFmpegThread* thread = tiles[size_t(i)]->streamThread())
            detectors += thread->analyticsDetectorCount();
        shown.push_back(std::make_unique<ShownPictures>(tiles[size_t(i)]->videoLabel()));
    }
    // Every tile plays, the feeds have begun.
    QElapsedTimer started;
    started.start();
    while (started.elapsed() < 20000
           && std::any_of(shown.begin(), shown.end(), [](const auto& s) { return s->count == 0; }))
        QTest::qWait(20);
    QTest::qWait(benchSmoke() ? 200 : 2000);

    double longestStall = 0;
    double minShare = 0;
    double meanShare = 0;
    for (auto _ : state) {
        std::vector<int> before;
        for (const auto& s : shown)
            before.push_back(s->count);
        GuiStallProbe probe;
        timedApp->reset();
        timedApp->measuring = true;
        QTest::qWait(int(MeasuredSeconds * 1000));
        timedApp->measuring = false;
        probe.stop();
        const double seconds = probe.seconds();
        state.SetIterationTime(seconds);
        longestStall = std::max(longestStall, double(probe.longest()));
        minShare = 1e9;
        meanShare = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const double share = (shown[i]->count - before[i]) / (StreamFps * seconds);
            minShare = std::min(minShare, share);
            meanShare += share / double(shown.size());
        }
    }
    state.counters["gui_longest_stall_ms"] = longestStall;
    state.counters["gui_longest_event_ms"] = timedApp->longestWallMs;
    state.counters["gui_longest_event_cpu_ms"] = timedApp->longestCpuMs;
    std::fprintf(stderr, "%s: the GUI thread's longest event in CPU time: event type %s\n",
                 analytics ? "with analytics" : "without", qPrintable(timedApp->longestCpuWhat));
    state.counters["min_tile_share"] = minShare;
    state.counters["mean_tile_share"] = meanShare;
    state.counters["detectors"] = detectors;
    state.counters["stream_thread_nice"] = nice;
    // Each tile's video decoding thread at least, below the GUI thread.
    const int lowered = nice > 0 ? threadsAtNice(brenvik::platform::currentThreadNice() + nice) : 0;
    state.counters["threads_below_gui"] = lowered;
    if (nice > 0 && lowered < Tiles)
        state.SkipWithError("the stream threads do not run below the GUI thread");
    if (analytics && detectors == 0)
        state.SkipWithError("no detector made");
    wall.close();
    for (FFmpegPlayer* tile : tiles)
        tile->close();
    shown.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setStreamAnalyticsFactory({});
    streams.stop();
    brenvik::platform::setStreamThreadNice(brenvik::platform::DefaultStreamThreadNice);
}
// The rows at nice 0 are the baseline: stream threads as urgent as the window.
BENCHMARK(BM_AnalyticsWall)
    ->ArgNames({"analytics", "nice"})
    ->Args({0, brenvik::platform::DefaultStreamThreadNice})
    ->Args({1, 0})
    ->Args({1, brenvik::platform::DefaultStreamThreadNice})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(1));

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietDebugHandler);
    return runStandinBenchmarks<TimedApplication>(argc, argv, standin, &timedApp);
}
