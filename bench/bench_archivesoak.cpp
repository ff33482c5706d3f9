// A 4 x 4 grid playing the archive of the stand-in's real streams (half the
// cameras with sound) for ten minutes, with an operator's use every 20 s: a
// jump, a speed up, a speed down, a pause and resume. The process's memory
// (the allocator's bytes in use and the resident size) after the first
// minute and at the end; the end over the first minute beside the bound 1.3.
//
// BRENVIK_SOAK_SECONDS sets the length (default 600). The short run under
// ctest plays a few seconds, an action every two, and checks only that the
// grid played: its ratio says nothing.

#include "archive/archivepanel.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/windowprobes.h"
#include "platform/memoryarenas.h"
#include "player/ffmpegplayer.h"
#include "service/servicesession.h"
#include "service/startupvalues.h"
#include "standin/demooperations.h"
#include "standin/standinserver.h"
#include "standin/streamserver.h"
#include "standinbench.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

brenvik::test::StandinFixture* standin = nullptr;
constexpr int Tiles = 16;
constexpr double Bound = 1.3;
// The clip is 157 s; a jump lands on its second 2, so that no piece ends between jumps.
constexpr qint64 ClipSecs = 157;

// Ids run from 1 to 16 and odd ids get sound, which makes 8 of the 16. The body gives this one
// list to both servers, so the camera records and the streams agree about sound.
QJsonArray cameraList()
{
    QJsonArray list;
    for (int i = 1; i <= Tiles; ++i)
        list.append(QJsonObject{{"CameraID", i},
                                {"Name", QStringLiteral("Камера %1").arg(i)},
                                {"LightStream", 1},
                                {"Sound", i % 2},
                                {"PermanentRecord", 0},
                                {"Quota", 7}});
    return list;
}

int soakSeconds()
{
    if (benchSmoke())
        return 8;
    // An unset or unreadable variable gives 0, which falls back to 600, as a negative value does.
    // The short run has returned before this and ignores the variable.
    const int seconds = qEnvironmentVariableIntValue("BRENVIK_SOAK_SECONDS");
    return seconds > 0 ? seconds : 600;
}

struct Memory
{
    qint64 heapKiB = 0;
    qint64 residentKiB = 0;
    static Memory now() { return {brenvik::test::heapInUseKiB(), brenvik::test::residentKiB()}; }
};

double mb(qint64 kib)
{
    return double(kib) / 1024.0;
}

// Every tile shows a picture and moves on to another one within 15 s.
bool gridPlays(const QList<FFmpegPlayer*>& tiles)
{
    if (tiles.size() != Tiles)
        return false;
    // The starting pictures are taken anew on each call, so an earlier success does not count for
    // a grid that has frozen since.
    const QList<qint64> before = pictureKeys(tiles);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        if (allMovedOn(tiles, before))
            return true;
        // The wait runs the event loop, through which the window keeps working; a plain sleep on
        // this thread would hold up the very playback being checked. The 15 s are only an upper
        // limit, since the loop returns at the first success.
        QTest::qWait(20);
    }
    return false;
}

// A wall time of the service on `day`, near `time`, at the clip's second 2.
QDateTime atClipStart(QDate day, QTime time, int offsetSecs)
{
    // Counted in UTC so that adding seconds never meets a clock change.
    QDateTime t(day, time, Qt::UTC);
    // At most 156 steps: a remainder of 0 needs 2, a remainder of 3 needs all 156, so a start at
    // 10:00:00 moves to 10:02:36 at the latest.
    while ((t.toSecsSinceEpoch() - offsetSecs) % ClipSecs != 2)
        t = t.addSecs(1);
    // Keeps the date and the clock reading but drops the UTC mark, because callers want the
    // service's wall time and not an instant.
    return QDateTime(t.date(), t.time());
}

void chooseOnTimeline(MainWindow& window, const QDateTime& wall)
{
    // The day goes first, because the time passed on the next line carries no date of its own.
    window.archivePanel()->calendar()->setSelectedDate(wall.date());
    window.archivePanel()->archiveTimelineTimeSelected(wall.time());
}

bool showFourByFour(MainWindow& window)
{
    // Tries the layouts in turn and goes by the number of tiles, so it does not depend on the
    // position of the 4 x 4 button. On failure the window stays on the last layout clicked.
    for (QPushButton* button : window.gridButtons()) {
        button->click();
        QCoreApplication::processEvents();
        if (tilesOf(window).size() == Tiles)
            return true;
    }
    return false;
}

void BM_archiveSoak4x4(benchmark::State& state)
{
    StreamServerThread streams;
    if (!streams.start(QStringLiteral(BRENVIK_MEDIA_DIR "/barcode-av.flv"),
                       QStringLiteral(BRENVIK_MEDIA_DIR "/barcode-video.flv"))) {
        state.SkipWithError("no stream server");
        return;
    }
    const QJsonArray cameras = cameraList();
    for (const QJsonValue& camera : cameras) {
        const QJsonObject record = camera.toObject();
        streams.server()->setCameraSound(record.value("CameraID").toInt(), record.value("Sound").toInt() != 0);
    }
    standin->server()->setCameras(cameras);
    auto operations = DemoOperations::install(*standin->server());
    operations->setStreamBaseUrl(streams.server()->baseUrl());
    decoderType = -1;
    prebufferFrames = 0;

    const int seconds = soakSeconds();
    const qint64 lengthMs = qint64(seconds) * 1000;
    // A default run samples at 60 s; a run of 90 s samples at 30 s, so that two thirds of the
    // length are left for growth to show.
    const qint64 warmMs = benchSmoke() ? 2000 : std::min<qint64>(60000, lengthMs / 3);
    const qint64 actionMs = benchSmoke() ? 2000 : 20000;
    const int offsetSecs = standin->server()->timeOffsetSeconds();
    // Yesterday by the service's clock, so that every hour chosen below is already in the past.
    const QDate day = serverNow().date().addDays(-1);

    Memory first;
    Memory last;
    qint64 peakHeapKiB = 0;
    // A failure inside the loop is only noted here and reported after the window and the streams
    // have been taken down.
    bool played = true;
    const char* failure = "";
    int actions = 0;
    {
        MainWindow window;
        stopClocks(window);
        window.resize(1600, 900);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window) || !showFourByFour(window)) {
            state.SkipWithError("no 4 x 4 grid");
            return;
        }
        for (auto _ : state) {
            chooseOnTimeline(window, atClipStart(day, QTime(10, 0), offsetSecs));
            if (window.isLive() || !gridPlays(tilesOf(window))) {
                played = false;
                failure = "the grid did not play the archive";
                break;
            }
            QElapsedTimer clock;
            // Started once the grid plays, so the time to open 16 streams is not part of the soak.
            clock.start();
            qint64 nextAction = actionMs;
            qint64 nextReport = 60000;
            bool sampledFirst = false;
            while (clock.elapsed() < lengthMs) {
                QTest::qWait(50);
                const qint64 now = clock.elapsed();
                // Sampled about every 50 ms; a shorter spike between two samples is missed.
                peakHeapKiB = std::max(peakHeapKiB, brenvik::test::heapInUseKiB());
                if (!sampledFirst && now >= warmMs) {
                    // The first sample must come from a playing grid, or a stalled one would set
                    // too low a base. This check can itself take up to 15 s and delay the sample
                    // by as much.
                    if (!gridPlays(tilesOf(window))) {
                        played = false;
                        failure = "the grid stopped playing by the first minute";
                        break;
                    }
                    first = Memory::now();
                    sampledFirst = true;
                }
                if (!benchSmoke() && now >= nextReport) {
                    const Memory m = Memory::now();
                    std::fprintf(stderr, "%3lld s: heap %.1f MB, resident %.1f MB\n", now / 1000, mb(m.heapKiB),
                                 mb(m.residentKiB));
                    nextReport += 60000;
                }
                if (now < nextAction)
                    continue;
                // Advanced from the planned time and not from now, so a late action does not push
                // back the ones after it.
                nextAction += actionMs;
                switch (actions++ % 4) {
                case 0: // the clip's start an hour later, so that no piece ends
                    // The counter has already been raised, so jumps see 1, 5, 9 and so on: 1 / 4
                    // gives 11:00, 5 / 4 gives 12:00, up to 22:00 at 45, then 11:00 again. A full
                    // run jumps every 80 s, while the clip has 155 s left after its second 2.
                    chooseOnTimeline(window, atClipStart(day, QTime(11 + actions / 4 % 12, 0), offsetSecs));
                    break;
                case 1: window.archivePanelSpeedUpButtonClicked(); break;
                case 2: window.archivePanelSpeedDownButtonClicked(); break;
                case 3:
                    // The same button pauses and resumes; both clicks belong to one action, so the
                    // next action finds the grid playing.
                    window.archivePanelPlayButtonClicked();
                    QTest::qWait(1000);
                    window.archivePanelPlayButtonClicked();
                    break;
                }
            }
            // Testing `played` first keeps the message of an earlier failure, since the break
            // above leaves only the inner loop.
            if (played && (window.isLive() || !gridPlays(tilesOf(window)))) {
                played = false;
                failure = "the grid did not play to the end";
            }
            // Taken while the window is still open and playing, as the first sample was, so the
            // two are comparable.
            last = Memory::now();
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        }
        window.close();
    }
    // Objects given to deleteLater wait for an event loop; none runs here, so their deletion is
    // forced before the streams stop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    streams.stop();
    DemoOperations::install(*standin->server());

    if (!played) {
        state.SkipWithError(failure);
        return;
    }
    // From 200 MB to 250 MB is 1.25 and passes, to 270 MB is 1.35 and fails. A first sample of 0
    // gives 0 instead of a division by zero.
    const double heapRatio = first.heapKiB > 0 ? double(last.heapKiB) / double(first.heapKiB) : 0;
    const double residentRatio = first.residentKiB > 0 ? double(last.residentKiB) / double(first.residentKiB) : 0;
    state.counters["tiles"] = Tiles;
    state.counters["actions"] = actions;
    state.counters["heap_first_MB"] = mb(first.heapKiB);
    state.counters["heap_end_MB"] = mb(last.heapKiB);
    state.counters["heap_peak_MB"] = mb(peakHeapKiB);
    state.counters["heap_ratio"] = heapRatio;
    state.counters["rss_first_MB"] = mb(first.residentKiB);
    state.counters["rss_end_MB"] = mb(last.residentKiB);
    state.counters["rss_ratio"] = residentRatio;
    state.counters["bound"] = Bound;
    std::fprintf(stderr,
                 "%d s on 4 x 4, %d actions: heap %.1f -> %.1f MB (x%.2f), resident %.1f -> %.1f MB (x%.2f), bound x%.1f\n",
                 seconds, actions, mb(first.heapKiB), mb(last.heapKiB), heapRatio, mb(first.residentKiB),
                 mb(last.residentKiB), residentRatio, Bound);
    if (!benchSmoke() && (heapRatio > Bound || residentRatio > Bound))
        state.SkipWithError("the memory grew past 1.3 times its first minute's");
}
// One iteration, because the body holds the whole soak; its time is the one set by hand from the
// loop's clock.
BENCHMARK(BM_archiveSoak4x4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // As the program does, before any thread exists.
    brenvik::platform::boundMemoryArenas();
    qInstallMessageHandler(quietDebugHandler);
    return runStandinBenchmarks(argc, argv, standin);
}
