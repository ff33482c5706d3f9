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
#include "platform/threadpriority.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "standin/demooperations.h"
#include "standin/standinserver.h"
#include "standin/streamserver.h"
#include "support/standinfixture.h"
#include "tilewall.h"
#include "standinbench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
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
    prepareWallStreams(analytics);

    std::vector<TileWall::Camera> opened;
    for (const QJsonValue& value : cameras) {
        const QJsonObject camera = value.toObject();
        opened.push_back({camera.value("CameraID").toInt(), camera.value("Name").toString(),
                          camera.value("Analytics").toObject()});
    }
    TileWall wall(Tiles, 4);
    if (!wall.show()) {
        state.SkipWithError("wall not exposed");
        return;
    }
    const int detectors = wall.open(opened);
    // Every tile plays, the feeds have begun.
    wall.waitForPictures(20000);
    QTest::qWait(benchSmoke() ? 200 : 2000);

    double longestStall = 0;
    double minShare = 0;
    double meanShare = 0;
    for (auto _ : state) {
        const std::vector<int> before = wall.pictures();
        GuiStallProbe probe;
        timedApp->reset();
        timedApp->measuring = true;
        QTest::qWait(int(MeasuredSeconds * 1000));
        timedApp->measuring = false;
        probe.stop();
        const double seconds = probe.seconds();
        state.SetIterationTime(seconds);
        longestStall = std::max(longestStall, double(probe.longest()));
        const std::vector<double> shares = wall.shares(before, seconds, StreamFps);
        minShare = *std::min_element(shares.begin(), shares.end());
        meanShare = std::accumulate(shares.begin(), shares.end(), 0.0) / double(shares.size());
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
