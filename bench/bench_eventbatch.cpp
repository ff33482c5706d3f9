// The GUI thread's longest stall while the main window takes one poll's
// batch of events of a camera its grid shows, from the stand-in: 3 000
// events beside a batch of one in the same run ("over_one" is the ratio),
// outside sensor mode (the day's list, the new-events window, the tile's
// drawn event) and in it (pop-ups, the window, the tile's message). Each
// batch starts with the window and the pop-ups closed, as the first.

#include "archive/archivepanel.h"
#include "archive/archivetimeline.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "mainwindow/idlestreamthread.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/windowprobes.h"
#include "player/ffmpegplayer.h"
#include "service/servicesession.h"
#include "service/serverclock.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/demooperations.h"
#include "standinbench.h"
#include "support/stallprobe.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>

namespace {

brenvik::test::StandinFixture* standin = nullptr;
// The longest stall of a batch of one, by mode.
std::map<bool, double> oneEventMs;

constexpr int Camera = 1001; // the grid's first camera

qint64 todayAt(const QTime& time)
{
    // Reads the service's wall time as if it were UTC and takes the offset off: with an offset of
    // 10800 s, 10:00 becomes the instant 07:00 UTC.
    return QDateTime(serverToday(), time, Qt::UTC).toSecsSinceEpoch() - (*standin)->timeOffsetSeconds();
}

QJsonArray batch(int count, quint64 firstId, bool sensor)
{
    // Ids and times rise together, one second per id after 10:00. Five batches of 3 000 from id
    // 1000 end at id 15999, which is 14:26:39, still on the same day.
    const qint64 first = todayAt(QTime(10, 0)) + qint64(firstId);
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        // Ids and times go in as doubles, which hold whole numbers of this size exactly. Outside
        // sensor mode every tenth event, the first included, is one to visualise, so a batch of
        // one has one too.
        QJsonObject e{{"ID", double(firstId + i)}, {"Time", double(first + i)},
                      {"CameraID", Camera},         {"EventSubjectID", sensor ? 534 : 126},
                      {"Duration", 12},             {"Name", !sensor && i % 10 == 0 ? "Пожар" : "Движение"},
                      {"Message2", sensor ? QStringLiteral("Датчик %1").arg(i) : QString()},
                      {"Visualize", !sensor && i % 10 == 0 ? 1 : 0}};
        list.append(e);
    }
    return list;
}

// The grid's tiles open no streams: the batch is what the GUI thread does.
FFmpegThread* idleThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        // Runs the event loop between checks; the poller's results and the window's updates are
        // handled on this thread and would never arrive in a plain sleep.
        QTest::qWait(1);
    }
    return true;
}

void BM_eventBatch(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool sensor = state.range(1) != 0;
    brenvik::test::clearSettings();
    if (!standin->setSensorMode(sensor)) {
        state.SkipWithError("sensor mode not set");
        return;
    }
    if (!sensor)
        setSettingBool(keys::EventNotification, true);
    const std::shared_ptr<DemoOperations> demo = DemoOperations::install(*standin->server());
    // Five events with ids 1 to 5 make the day that the window loads before anything is measured.
    demo->setScriptedEvents(batch(5, 1, false));
    double total = 0;
    qint64 busiest = 0;
    {
        MainWindow main;
        stopClocks(main);
        main.resize(1600, 900);
        main.show();
        if (!QTest::qWaitForWindowExposed(&main)) {
            state.SkipWithError("window not exposed");
            return;
        }
        main.gridButtons().at(1)->click();
        FFmpegPlayer* tile = tilesOf(main).value(0);
        ArchivePanel* panel = main.archivePanel();
        EventsWidget* events = panel->eventsWidget();
        QListWidget* dayList = events->eventsList();
        if (!tile || tile->cameraId() != Camera || !events->eventsThread()) {
            state.SkipWithError("no tile of the camera or no poller");
            return;
        }
        if (!sensor) {
            panel->translationTimeChanged(Camera, QDateTime(serverToday(), QTime(9, 30)), false);
            panel->eventsButtonClicked();
            // The day's list is opened only outside sensor mode, so only there does its line count
            // matter here and below.
            if (!waitFor([&] { return dayList->count() == 5; })) {
                state.SkipWithError("the day's list did not fill");
                return;
            }
        }
        // The poller must have the day before the first batch, or loading it would fall into the
        // measured span.
        if (!waitFor([&] { return events->eventsThread()->events().size() == 5; })) {
            state.SkipWithError("the poller did not load the day");
            return;
        }
        // Starts above the ids of the loaded day and grows by each batch, so no id comes twice.
        quint64 nextId = 1000;
        for (auto _ : state) {
            if (events->newEventsWindow())
                events->newEventsWindow()->close();
            for (QDialog* popup : events->findChildren<QDialog*>(QStringLiteral("event-dialog")))
                popup->close();
            // Deletions posted by the closes above run now, outside the probe; a pop-up still
            // alive would be counted among the open ones below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            const int dayBefore = dayList->count();
            // Events beyond the pop-up limit go to the window, and those beyond its line limit
            // share one extra line. With limits of 5 and 100, for example, 3 000 sensor events
            // would make 5 pop-ups and 101 lines; a single sensor event makes one pop-up and no
            // line.
            const int popups = sensor ? std::min(count, EventsWidget::MaxOpenPopups) : 0;
            const int listed = std::min(count - popups, EventsWidget::MaxNewEventLines);
            const int lines = listed + (count - popups > listed ? 1 : 0);
            // The stand-in's own work on the batch is done before the probe
            // starts; the poller's reply reaches this thread after it.
            demo->addScriptedEvents(batch(count, nextId, sensor));
            nextId += quint64(count);
            const brenvik::test::StallProbe probe;
            const bool done = waitFor([&] {
                const int open = int(events->findChildren<QDialog*>(QStringLiteral("event-dialog")).size());
                // The window need not exist when no line is expected, so a missing or hidden one
                // counts as 0 lines.
                const int shown = events->newEventsList() && events->newEventsWindow()->isVisible()
                                      ? events->newEventsList()->count()
                                      : 0;
                // Equality and not "at least": too many pop-ups or lines end in the timeout just
                // as too few do.
                return open == popups && shown == lines && (sensor || dayList->count() == dayBefore + count);
            });
            if (!done) {
                state.SkipWithError("the batch was not announced");
                break;
            }
            const double ms = double(probe.longestMs());
            // The worst busy time over all iterations, whereas the stall is averaged.
            busiest = std::max(busiest, probe.longestBusyMs());
            state.SetIterationTime(ms / 1000);
            total += ms;
        }
        const QString message = sensor ? tile->eventMessageLabel() ? tile->eventMessageLabel()->text() : QString()
                                       : tile->eventLabel()->text();
        // Sensor events carry the first word in Message2 and the visualised ones have the second
        // as their name, so the label shows that the tile took part in the work.
        if (!state.error_occurred() && !message.startsWith(sensor ? QStringLiteral("Датчик") : QStringLiteral("Пожар"))
            && !(message.isEmpty() && !sensor && count == 1)) {
            state.SkipWithError("the tile shows no message of the batch");
        }
        main.close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    standin->setSensorMode(false);
    // Leaves before the division below when no iteration ran, and keeps a failed run out of the
    // stored base.
    if (state.error_occurred() || !state.iterations())
        return;
    const double stallMs = total / double(state.iterations());
    state.counters["events"] = count;
    state.counters["busy_ms"] = double(busiest);
    // With 4 ms stored for one event, a stall of 40 ms for 3 000 is reported as 10. A missing or
    // zero base leaves the counter out.
    if (count == 1)
        oneEventMs[sensor] = stallMs;
    else if (oneEventMs.count(sensor) && oneEventMs[sensor] > 0)
        state.counters["over_one"] = stallMs / oneEventMs[sensor];
}
// The size 1 stands before 3 000, so each mode's base is stored before the large batch asks for
// it.
BENCHMARK(BM_eventBatch)
    ->ArgNames({"events", "sensor"})
    ->ArgsProduct({benchSizes({1, 3000}), {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(benchIterations(5));

} // namespace

int main(int argc, char** argv)
{
    // These are process-wide defaults that have to be in place before the first window creates its
    // poller and tiles.
    setApiStopPollInterval(10);
    EventsThread::setDefaultPollWait(10, 3);
    MainWindow::setStreamThreadFactory(&idleThread);
    ArchiveTimeline::setStopWaitForTesting(2000);
    return runStandinBenchmarks(argc, argv, standin);
}
