// The full-screen wall's tour sorted by online events at a busy site's
// rates: real streams from the stand-in, its online event stream fed from a
// thread of its own, and the real client. Each row counts the stream opens,
// looks for moving pictures on every tile, and measures the GUI thread's
// longest stall and the memory. The tour's dwell is shortened and so is the
// run (BRENVIK_TOUR_RUN_S, BRENVIK_TOUR_DWELL_MS give the full figures).

#include "events/onlineeventsthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tourdwell.h"
#include "player/ffmpegplayer.h"
#include "realstreams.h"
#include "service/outsidetext.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/onlineeventfeed.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "idlestreamthread.h"
#include "windowcase.h"
#include "windowprobes.h"

#include <QDateTime>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr int Cameras = 40;
constexpr qint64 MaxStallBusyMs = 100;
// What the process holds more at the end than at the start (the memory in
// use, not the resident size: the allocator keeps freed memory in an arena
// for each of the many stream threads a reopening wall starts, as it does
// when tiles are reopened in a loop without the tour), and by tile, for
// what its stream holds more at one moment than at another: a stream being
// opened at the end beside the one it replaces, still ending (a stream
// thread holds some 12 MiB), or, on a starved machine, a stream that falls
// behind and queues what it has read (as much without any event).
constexpr qint64 MaxGrowthKiB = 8 * 1024;
constexpr qint64 StreamTileKiB = 24 * 1024;

FFmpegThread* idleThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

QJsonArray cameraList()
{
    QJsonArray list;
    for (int i = 1; i <= Cameras; ++i)
        list.append(QJsonObject{
            {"CameraID", i}, {"Name", QStringLiteral("Камера %1").arg(i)}, {"LightStream", 1}, {"Sound", 0}});
    return list;
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Feeds the stand-in's online stream from a thread of its own: `perBatch`
// events every `periodMs` (0: one batch after `quietMs` of keep-alives), for
// the cameras in turn or all for one camera.
class EventPump
{
public:
    struct Plan
    {
        int periodMs = 100;
        int perBatch = 1;
        int onlyCamera = 0;   // 0: the cameras in turn
        int subjectLetters = 0;
        int quietMs = 0;
    };

    EventPump(std::shared_ptr<OnlineEventFeed> feed, Plan plan) : feed_(std::move(feed)), plan_(plan)
    {
        thread_.reset(QThread::create([this] { run(); }));
        thread_->start();
    }
    ~EventPump()
    {
        stop_.store(true);
        thread_->wait();
    }
    qint64 pushed() const { return pushed_.load(); }

private:
    QByteArray event(qint64 n) const
    {
        const int camera = plan_.onlyCamera ? plan_.onlyCamera : int(n % Cameras) + 1;
        QString subject = QStringLiteral("Движение %1").arg(n);
        if (plan_.subjectLetters > 0)
            subject = (subject + QLatin1Char(' ') + QString(plan_.subjectLetters, QChar(0x0436))).left(plan_.subjectLetters);
        const QJsonObject o{{"CameraID", QString::number(camera)},
                            {"EventSubjectName", subject},
                            {"CreationDate", QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss")}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\0';
    }

    void batch()
    {
        QByteArray bytes;
        for (int i = 0; i < plan_.perBatch; ++i)
            bytes += event(pushed_++);
        feed_->pushRaw(bytes);
    }

    // Sleeps in slices that look at the stop flag.
    bool sleepMs(qint64 ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!stop_.load() && clock.elapsed() < ms)
            QThread::msleep(5);
        return !stop_.load();
    }

    void run()
    {
        if (plan_.periodMs == 0) {
            if (sleepMs(plan_.quietMs))
                batch();
            return;
        }
        QElapsedTimer clock;
        clock.start();
        for (qint64 due = 0; sleepMs(due - clock.elapsed()); due += plan_.periodMs)
            batch();
    }

    std::shared_ptr<OnlineEventFeed> feed_;
    const Plan plan_;
    std::unique_ptr<QThread> thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> pushed_{0};
};

// Live streams asked of the stream server (not the analytics feeds beside them).
int liveOpens(const StreamServer* server)
{
    int n = 0;
    for (const QString& target : server->requests())
        n += target.contains(QLatin1String("/live/")) && !target.contains(QLatin1String("/va/")) ? 1 : 0;
    return n;
}

} // namespace

class TestEventTour : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&idleThread);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->removeHandler(OnlineEventFeed::path());
        standin->setCameras(StandinServer::demoCameras());
        TourDwell::setIntervals(TourDwell::DefaultAfterPictureMs, TourDwell::DefaultWithoutPictureMs);
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    void busySite_data()
    {
        QTest::addColumn<int>("tiles");
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("perBatch");
        QTest::addColumn<bool>("shownCamera");
        QTest::addColumn<int>("subjectLetters");
        QTest::addColumn<int>("quietMs");
        QTest::newRow("1 a second, cameras in turn") << 1 << 1000 << 1 << false << 0 << 0;
        QTest::newRow("10 a second, cameras in turn") << 1 << 100 << 1 << false << 0 << 0;
        QTest::newRow("1000 a second in batches of 100") << 1 << 100 << 100 << false << 0 << 0;
        QTest::newRow("10 a second, all for the shown camera") << 1 << 100 << 1 << true << 0 << 0;
        QTest::newRow("2000 every 0.6 s for the shown camera, 400 letters") << 1 << 600 << 2000 << true << 400 << 0;
        QTest::newRow("5000 at once after keep-alives") << 1 << 0 << 5000 << false << 0 << 2000;
        QTest::newRow("4 x 4 wall, 10 a second") << 16 << 100 << 1 << false << 0 << 0;
    }

    // A tile keeps the camera it shows and a camera the tour put on it for
    // its dwell: opens at most one per tile per dwell, plus the first; every
    // tile's picture moves; the GUI thread is never held for long; memory
    // stays flat.
    void busySite()
    {
        QFETCH(int, tiles);
        QFETCH(int, periodMs);
        QFETCH(int, perBatch);
        QFETCH(bool, shownCamera);
        QFETCH(int, subjectLetters);
        QFETCH(int, quietMs);
        const int runMs = envInt("BRENVIK_TOUR_RUN_S", 6) * 1000;
        const int dwellMs = envInt("BRENVIK_TOUR_DWELL_MS", 1000);
        TourDwell::setIntervals(dwellMs, TourDwell::DefaultWithoutPictureMs);

        RealStreams streams(*standin.server(), &idleThread);
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        const std::shared_ptr<OnlineEventFeed> feed = OnlineEventFeed::install(*standin.server());
        feed->setKeepAliveMs(500);
        const QJsonArray list = cameraList();
        standin->setCameras(list);
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        setSettingString(keys::TourInterval, QStringLiteral("0"));

        MainWindow window([list] { return list; });
        auto wall = std::make_unique<FullscreenWidget>(nullptr, &window);
        auto* grid = new QGridLayout(wall.get());
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(2);
        const int columns = tiles == 1 ? 1 : 4;
        for (int i = 0; i < tiles; ++i) {
            auto* tile = new FFmpegPlayer(&window);
            tile->open(i + 1, QDateTime(), QStringLiteral("Камера %1").arg(i + 1), true, true, false, QJsonArray(),
                       false, true, QJsonObject(), 1.0);
            grid->addWidget(tile, i / columns, i % columns);
        }
        wall->resize(1280, 720);
        wall->show();
        QVERIFY(QTest::qWaitForWindowExposed(wall.get()));
        // The tour starts with one step of its own; its cameras show, the client listens.
        const auto allShow = [&] {
            for (FFmpegPlayer* tile : wall->tiles())
                if (pictureKey(tile) == 0)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allShow(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(feed->openStreams() == 1 && !wall->isTourDwelling(), 30000);
        const int shown = wall->tiles().at(0)->cameraId();

        qint64 stallMs = 0;
        qint64 busyMs = 0;
        qint64 pushed = 0;
        int opens = 0;
        qint64 startKiB = 0;
        qint64 startHeapKiB = 0;
        QElapsedTimer run;
        {
            EventPump::Plan plan;
            plan.periodMs = periodMs;
            plan.perBatch = perBatch;
            plan.onlyCamera = shownCamera ? shown : 0;
            plan.subjectLetters = subjectLetters;
            plan.quietMs = quietMs;
            const brenvik::test::StallProbe probe;
            const int opensBeforeEvents = liveOpens(streams.server());
            EventPump pump(feed, plan);
            // The memory is measured from the wall as it runs: after the
            // first step the events led, once its new streams show.
            if (!shownCamera) {
                QTRY_VERIFY_WITH_TIMEOUT(liveOpens(streams.server()) > opensBeforeEvents, 30000);
                const QList<qint64> reopened = pictureKeys(wall->tiles());
                QTRY_VERIFY_WITH_TIMEOUT(allMovedOn(wall->tiles(), reopened), 30000);
            }
            const int opensBefore = liveOpens(streams.server());
            startKiB = brenvik::test::residentKiB();
            startHeapKiB = brenvik::test::heapInUseKiB();
            run.start();
            QTest::qWait(runMs);
            // Still under events: every tile's picture moves on.
            const QList<qint64> keys = pictureKeys(wall->tiles());
            QTRY_VERIFY_WITH_TIMEOUT(allMovedOn(wall->tiles(), keys), 20000);
            opens = liveOpens(streams.server()) - opensBefore;
            stallMs = probe.longestMs();
            busyMs = probe.longestBusyMs();
            pushed = pump.pushed();
        }
        const qint64 ranMs = run.elapsed();
        const qint64 grownKiB = brenvik::test::residentKiB() - startKiB;
        const qint64 heapGrownKiB = brenvik::test::heapInUseKiB() - startHeapKiB;
        OnlineEventsThread* client = window.onlineEvents().client();
        QVERIFY(client);
        // Past the test's cap on messages too.
        std::fprintf(stderr, "%s: %lld events in %lld ms, %d stream opens (%.1f per 10 s), longest stall %lld ms (%lld ms of "
              "work), memory %+lld KiB (in use %+lld KiB), %d events waiting\n",
              QTest::currentDataTag(), pushed, ranMs, opens, opens * 10000.0 / double(ranMs), stallMs, busyMs,
              grownKiB, heapGrownKiB, int(client->events().size()));
        std::fflush(stderr);

        // One open per tile for each dwell at most (each lasts at least its
        // time after the first picture), and one more for the step at its end.
        QVERIFY2(opens <= tiles * (1 + int(ranMs / dwellMs)), qPrintable(QString::number(opens)));
        if (shownCamera) {
            // The camera shown is the one with the events: it is never reopened.
            QCOMPARE(opens, 0);
            QLabel* label = wall->tiles().at(0)->eventLabel();
            QVERIFY(label->isVisible());
            QCOMPARE(label->textFormat(), Qt::PlainText);
            if (subjectLetters > 0)
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
            QVERIFY(wall->tiles().at(0)->rect().contains(label->geometry()));
        }
        QVERIFY(client->events().size() <= OnlineEventList::MaxEvents);
        QVERIFY2(busyMs < MaxStallBusyMs * brenvik::test::sanitizerSlowdown(), qPrintable(QString::number(busyMs)));
        QVERIFY2(heapGrownKiB < MaxGrowthKiB + tiles * StreamTileKiB, qPrintable(QString::number(heapGrownKiB)));
        wall.reset();
    }
};

BRENVIK_TEST_MAIN(TestEventTour)
#include "tst_eventtour.moc"
