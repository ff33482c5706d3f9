// Playback shared by the grid's tiles, offscreen against the service
// stand-in: the speed ladder and the playback clock's interval, pause and
// play, date-times chosen on the archive panel, the archive-depth band, and
// the current-time clock while the service's answer hangs. The tiles get
// scripted stream threads that record how they were opened; two cases play
// the stand-in's real archive (a time from the timeline, a time from the
// go-to-time dialog).

#include "idlestreamthread.h"
#include "realstreams.h"
#include "windowprobes.h"

#include "service/serverclock.h"
#include "service/servicesession.h"
#include "service/startupvalues.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "archive/archivepanel.h"
#include "archive/archivetimeline.h"
#include "archive/selectarchivedialog.h"
#include "standin/demooperations.h"
#include "standin/streamserver.h"
#include "standin/standinserver.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>

#include <memory>


namespace {

QList<StreamThreadParams> opened;

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    opened.append(params);
    return new IdleStreamThread(params);
}

QJsonObject camera(int id, const QJsonValue& permanent, const QJsonValue& quota)
{
    QJsonObject record{{"CameraID", id}, {"Name", QStringLiteral("Камера %1").arg(id)}};
    if (!permanent.isUndefined())
        record.insert(QStringLiteral("PermanentRecord"), permanent);
    if (!quota.isUndefined())
        record.insert(QStringLiteral("Quota"), quota);
    return record;
}

} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

    // The archive requests the stream server received, oldest first.
    static QStringList archiveRequests(const RealStreams& streams)
    {
        return streams.server()->requests().filter(QStringLiteral("/rtsp/archive/"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        brenvik::test::clearSettings();
        standin->clearOverrides();
        opened.clear();
        standin.beginCase();
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        standin->removeHandler(QStringLiteral("/api/getCurrentTime"));
        standin->setServerTime(QString());
        setApiRequestTimeout(0);
        initApiHost(standin.hostPort());
        if (sessionId().isEmpty())
            QVERIFY2(standin.login(), qPrintable(standin.lastError()));
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        // The screens the windows made live as long as the process: released
        // here, so the leak checker of the sanitizer build sees nothing left.
        CameraScreen::resetForTesting();
    }

    // The speed buttons halve and double within 1/16 and 16; the playback
    // clock ticks at 1000 / speed ms and the tiles follow the speed.
    void speedLadder_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("interval");
        QTest::newRow("up 1") << true << 1 << 2.0 << 500;
        QTest::newRow("up 3") << true << 3 << 8.0 << 125;
        QTest::newRow("up to 16") << true << 4 << 16.0 << 62;
        QTest::newRow("no further than 16") << true << 7 << 16.0 << 62;
        QTest::newRow("down 1") << false << 1 << 0.5 << 2000;
        QTest::newRow("down to 1/16") << false << 4 << 0.0625 << 16000;
        QTest::newRow("no further than 1/16") << false << 6 << 0.0625 << 16000;
    }

    void speedLadder()
    {
        QFETCH(bool, up);
        QFETCH(int, clicks);
        QFETCH(double, speed);
        QFETCH(int, interval);
        MainWindow window;
        stopClocks(window);
        QCOMPARE(window.speed(), 1.0);
        QCOMPARE(window.translationTimer()->interval(), 1000);
        for (int i = 0; i < clicks; ++i) {
            if (up)
                window.archivePanelSpeedUpButtonClicked();
            else
                window.archivePanelSpeedDownButtonClicked();
        }
        QCOMPARE(window.speed(), speed);
        QCOMPARE(window.translationTimer()->interval(), interval);
        for (FFmpegPlayer* tile : tilesOf(window))
            QCOMPARE(tile->speed(), speed);

        // Back to live resets the speed.
        window.archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-3600));
        window.archivePanelDateTimeSelected(QDateTime());
        QVERIFY(window.isLive());
        QCOMPARE(window.speed(), 1.0);
        QCOMPARE(window.translationTimer()->interval(), 1000);
    }

    // A chosen date-time reopens every tile there; pause closes them and
    // play reopens them at the same position and speed; the live button
    // reopens the live streams, also while already live.
    void chooseTimePausePlayAndLive()
    {
        MainWindow window;
        stopClocks(window);
        window.gridButtons().last()->click(); // the large first cell and seven more
        const QList<FFmpegPlayer*> tiles = tilesOf(window);
        QCOMPARE(tiles.size(), 8);

        const QDateTime chosen = QDateTime::currentDateTime().addSecs(-7200);
        opened.clear();
        window.archivePanelDateTimeSelected(chosen);
        QVERIFY(!window.isLive());
        QCOMPARE(window.currentTranslationTime(), chosen);
        QCOMPARE(opened.size(), 8);
        for (const StreamThreadParams& p : opened) {
            QCOMPARE(p.start, chosen);
            QCOMPARE(p.speed, 1.0);
        }

        window.archivePanelSpeedUpButtonClicked();
        window.translationTimerTimeout(); // no single tile at speed 2: the position stands
        QCOMPARE(window.translationTime(), chosen);

        window.archivePanelPlayButtonClicked();
        QVERIFY(window.isPaused());
        for (FFmpegPlayer* tile : tiles)
            QVERIFY(!tile->streamThread());
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), chosen);

        opened.clear();
        window.archivePanelPlayButtonClicked();
        QVERIFY(!window.isPaused());
        QCOMPARE(opened.size(), 8);
        for (const StreamThreadParams& p : opened) {
            QCOMPARE(p.start, chosen);
            QCOMPARE(p.speed, 2.0);
        }

        opened.clear();
        window.archivePanelDateTimeSelected(QDateTime());
        QVERIFY(window.isLive());
        QCOMPARE(opened.size(), 8);
        opened.clear();
        window.archivePanelDateTimeSelected(QDateTime());
        QCOMPARE(opened.size(), 8);
        for (const StreamThreadParams& p : opened) {
            QVERIFY(p.start.isNull());
            QCOMPARE(p.speed, 1.0);
        }
    }

    // Pausing live video leaves live mode at the moment of the pause; at
    // speed 1 the position then moves a second per tick once playing.
    void pauseWhileLive()
    {
        MainWindow window;
        stopClocks(window);
        QVERIFY(window.isLive());
        window.translationTimerTimeout();
        const QDateTime moment = window.translationTime();
        QVERIFY(moment.isValid());
        window.archivePanelPlayButtonClicked();
        QVERIFY(window.isPaused());
        QVERIFY(!window.isLive());
        QCOMPARE(window.currentTranslationTime(), moment);
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), moment);

        opened.clear();
        window.archivePanelPlayButtonClicked();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().start, moment);
        window.translationTimerTimeout();
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), moment.addSecs(2));
    }

    // The archive-depth band: the single tile's camera with permanent
    // recording gives its quota, a numeric text included.
    void archiveDepth_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("twoTiles");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("depth");
        const QJsonValue none = QJsonValue(QJsonValue::Undefined);
        QTest::newRow("permanent") << camera(7, 1, 86400) << false << false << 86400;
        QTest::newRow("quota as text") << camera(7, 1, "30") << false << false << 30;
        QTest::newRow("no PermanentRecord") << camera(7, none, 86400) << false << false << 0;
        QTest::newRow("PermanentRecord 0") << camera(7, 0, 86400) << false << false << 0;
        QTest::newRow("quota 0") << camera(7, 1, 0) << false << false << 0;
        QTest::newRow("two tiles") << camera(7, 1, 86400) << true << false << 0;
        QTest::newRow("missing camera") << camera(7, 1, 86400) << false << true << 0;
    }

    void archiveDepth()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, twoTiles);
        QFETCH(bool, missing);
        QFETCH(int, depth);
        const QJsonArray list{record, camera(8, 1, 3600)};
        MainWindow window([list] { return list; });
        stopClocks(window);
        QList<FFmpegPlayer*> tiles = tilesOf(window);
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles.first()->cameraId(), 7);
        if (twoTiles) {
            window.gridButtons().at(1)->click();
            QVERIFY(tilesOf(window).size() >= 2);
        }
        if (missing)
            tiles.first()->open(99, QDateTime(), QStringLiteral("x"), false, false, false, QJsonArray(), false, false,
                                QJsonObject(), 1.0);
        window.currentTimeTimerTimeout();
        QCOMPARE(window.archiveDepth(), depth);
    }

    // A hung server-time request is not started again by what runs in its
    // wait's nested event loop: clock ticks only move the clock on, and the
    // resynchronisation waits for the next round.
    void hungServerTimeRequest()
    {
        MainWindow window;
        stopClocks(window);
        standin->setDelay(QStringLiteral("/api/getCurrentTime"), 3000);
        const int before = standin->requestCount(QStringLiteral("/api/getCurrentTime"));
        int ticks = 0;
        int inFlightAtFive = -1;
        QDateTime clockAtOne, clockAtFive;
        // Ticks from outside the clock's own timer, which Qt does not re-enter.
        QTimer nested;
        connect(&nested, &QTimer::timeout, &window, [&] {
            // Counted from when the request has reached the stand-in.
            if (ticks >= 5 || standin->requestCount(QStringLiteral("/api/getCurrentTime")) - before < 1)
                return;
            window.currentTimeTimerTimeout();
            ++ticks;
            if (ticks == 1)
                clockAtOne = window.serverTime();
            if (ticks == 5) {
                window.syncTime();
                clockAtFive = window.serverTime();
                inFlightAtFive = standin->requestCount(QStringLiteral("/api/getCurrentTime")) - before;
            }
        });
        nested.start(5);
        window.currentTimeTimerTimeout(); // the first tick fetches, and hangs
        nested.stop();
        QCOMPARE(ticks, 5);
        QCOMPARE(inFlightAtFive, 1);
        // The clock goes on from the session's last reading meanwhile.
        QVERIFY(clockAtOne.isValid() && clockAtOne <= clockAtFive);
        QVERIFY(qAbs(clockAtFive.secsTo(serverNow())) <= 5);
        QCOMPARE(standin->requestCount(QStringLiteral("/api/getCurrentTime")) - before, 1);

        // Answered: the next tick within the minute does not ask again, and
        // the resynchronisation asks once.
        standin->clearOverrides();
        window.currentTimeTimerTimeout();
        QCOMPARE(standin->requestCount(QStringLiteral("/api/getCurrentTime")) - before, 1);
        window.syncTime();
        QCOMPARE(standin->requestCount(QStringLiteral("/api/getCurrentTime")) - before, 2);
    }

    // Two server-time replies of 20 000 header lines of about 100 bytes at
    // once (the window's clock, and a second caller inside its wait), the
    // window's own clock timer running: Qt's handling of the headers takes
    // no time of the GUI thread, which never stalls for a second.
    void headerFloodKeepsTheWindowLive()
    {
        const QString path = QStringLiteral("/api/getCurrentTime");
        auto served = std::make_shared<QAtomicInt>(0);
        auto closed = std::make_shared<QAtomicInt>(0);
        QObject context;
        bool secondDone = false;
        MainWindow window;
        window.syncTimer()->stop();
        window.sessionTimer()->stop();
        // Set before any event is handled: the clock's first tick fetches
        // the time, and meets the flood.
        standin->setSocketHandler(path, [=, &context, &secondDone](const StandinServer::Request&,
                                                                  QTcpSocket* socket) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [closed] { closed->ref(); });
            QByteArray lines = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            for (int i = 0; i < 20000; ++i)
                lines += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(88, 'x') + "\r\n";
            socket->write(lines + "Content-Length: 2\r\n\r\n{}");
            // The clock's request has arrived: a second one is made within its wait.
            if (served->fetchAndAddOrdered(1) == 0) {
                QMetaObject::invokeMethod(&context, [&secondDone] {
                    getCurrentTime();
                    secondDone = true;
                }, Qt::QueuedConnection);
            }
        });
        window.show();
        const brenvik::test::StallProbe probe;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.currentTimeTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(secondDone && closed->loadAcquire() >= 2, 90000);
        const qint64 longest = probe.longestMs();
        QVERIFY(served->loadAcquire() >= 2);
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the GUI thread stalled %1 ms").arg(longest)));
    }

    // A service that does not answer the server-time request after a login:
    // the window asks once, opens when the request ends at its bound, on
    // this machine's time, and the service's time comes later.
    void windowOpensWithoutTheServersTime()
    {
        standin->setServerTime(QStringLiteral("2024-07-16 10:20:30"));
        standin->setDelay(QStringLiteral("/api/getCurrentTime"), 60000);
        resetSession();
        initApiHost(standin.hostPort());
        QVERIFY2(standin.login(), qPrintable(standin.lastError()));
        // Short only for the window's requests: the login keeps its own bound on a busy machine.
        setApiRequestTimeout(300);
        const int before = standin->requestCount(QStringLiteral("/api/getCurrentTime"));
        {
            MainWindow window;
            QTRY_COMPARE(standin->requestCount(QStringLiteral("/api/getCurrentTime")) - before, 1);
            stopClocks(window);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(window.translationTime().isValid());
            QVERIFY(window.translationTime().date() != QDate(2024, 7, 16));
            QVERIFY(!hasServerClockReading());

            // The service answers again: the next resynchronisation takes its time.
            standin->clearOverrides();
            QTRY_VERIFY((window.syncTime(), window.translationTime().date() == QDate(2024, 7, 16)));
        }
    }

    // The window's clocks tick once it is whole: a camera list slower than a
    // tick is not held behind a server-time request made within its wait.
    void clocksStartOnceTheWindowIsWhole()
    {
        ServerClock::readFirst();
        standin->setDelay(QStringLiteral("/api/getCameras"), 1500);
        const int before = standin->requestCount(QStringLiteral("/api/getCurrentTime"));
        MainWindow window;
        QCOMPARE(standin->requestCount(QStringLiteral("/api/getCurrentTime")), before);
        QCOMPARE(window.cameras().size(), StandinServer::demoCameras().size());
        for (QTimer* clock : {window.translationTimer(), window.currentTimeTimer(), window.sessionTimer(),
                              window.syncTimer()})
            QVERIFY(clock->isActive());
        // The first tick reads the server's time.
        QTRY_COMPARE(standin->requestCount(QStringLiteral("/api/getCurrentTime")), before + 1);
    }

    // The stand-in's real archive: a time chosen on the timeline is served
    // from that time, and the panel's clock follows the played time at
    // speeds 1 and 4.
    void timelineTimePlaysTheArchive()
    {
        RealStreams streams(*standin.server(), &makeThread);
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        {
            MainWindow window;
            stopClocks(window);
            window.resize(1280, 800);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            ArchivePanel* panel = window.archivePanel();
            const QDate day = QDate::currentDate().addDays(-1);
            panel->calendar()->setSelectedDate(day);
            const QTime chosen(10, 20, 30);
            streams.server()->clearRequests();
            panel->archiveTimelineTimeSelected(chosen);
            QVERIFY(!window.isLive());
            FFmpegPlayer* tile = tilesOf(window).value(0);
            QVERIFY(tile);
            const QDateTime start(day, chosen);
            QCOMPARE(tile->startTime(), start);
            QTRY_VERIFY_WITH_TIMEOUT(streams.server()->requestCount(QStringLiteral("/rtsp/archive/")) >= 1, 10000);
            // The live stream's own request may reach the server after the clear.
            QVERIFY2(archiveRequests(streams).constFirst().contains(
                         QStringLiteral("ts=%1&").arg(encodeTS(start))),
                     qPrintable(streams.server()->requests().join(' ')));

            for (const double speed : {1.0, 4.0}) {
                if (speed != window.speed())
                    window.archivePanelSpeedUpButtonClicked(), window.archivePanelSpeedUpButtonClicked();
                QCOMPARE(window.speed(), speed);
                QCOMPARE(tile->speed(), speed);
                const QDateTime from = tile->currentPlaybackTime();
                // Some seconds of archive played.
                QTRY_VERIFY_WITH_TIMEOUT(from.secsTo(tile->currentPlaybackTime()) >= 2, 15000);
                if (speed == 1.0) {
                    // One tick per second of the clock: the position moves as the tile plays.
                    const qint64 played = from.secsTo(tile->currentPlaybackTime());
                    const QDateTime before = window.translationTime();
                    for (qint64 k = 0; k < played; ++k)
                        window.translationTimerTimeout();
                    QCOMPARE(before.secsTo(window.translationTime()), played);
                } else {
                    window.translationTimerTimeout();
                    QVERIFY(qAbs(window.translationTime().msecsTo(tile->currentPlaybackTime())) < 1000);
                }
                QCOMPARE(panel->timeline()->translationTime().toString("HH:mm:ss"),
                         window.translationTime().time().toString("HH:mm:ss"));
            }
            QVERIFY2(archiveRequests(streams).constLast().contains(QStringLiteral("speed=4&")),
                     qPrintable(streams.server()->requests().join(' ')));
            window.close();
        }
    }

    // The go-to-time button while live: "Перейти" hands on exactly the
    // shown day and time, also when the live clock has moved on while the
    // dialog was open, and the window plays the camera's archive from there.
    void gotoDialogPlaysTheArchive()
    {
        RealStreams streams(*standin.server(), &makeThread);
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        const QDateTime shown(QDate::currentDate().addDays(-1), QTime(10, 20, 30));
        standin->setServerTime(shown.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        {
            MainWindow window;
            stopClocks(window);
            window.resize(1280, 800);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.syncTime();
            QVERIFY(window.isLive());
            FFmpegPlayer* tile = tilesOf(window).value(0);
            QVERIFY(tile && tile->cameraId() > 0);
            ArchivePanel* panel = window.archivePanel();
            QCOMPARE(panel->currentCameraId(), tile->cameraId());
            QCOMPARE(panel->timeLabel()->text(), QStringLiteral("10:20:30"));

            QSignalSpy selected(panel, &ArchivePanel::dateTimeSelected);
            QDateTime preset;
            QTimer::singleShot(0, &window, [&] {
                SelectArchiveDialog* dialog = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<SelectArchiveDialog*>(w); d && d->isVisible())
                        dialog = d;
                QVERIFY(dialog);
                preset = dialog->dateTimeEdit()->dateTime();
                for (int i = 0; i < 5; ++i)
                    window.translationTimerTimeout();
                streams.server()->clearRequests();
                dialog->findChild<QPushButton*>(QStringLiteral("selectButton"))->click();
            });
            QPushButton* gotoButton = nullptr;
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->toolTip() == QStringLiteral("Выбрать дату и время"))
                    gotoButton = b;
            QVERIFY(gotoButton);
            gotoButton->click();
            QCOMPARE(preset, shown);
            QCOMPARE(selected.count(), 1);
            QCOMPARE(selected.at(0).at(0).toDateTime(), shown);

            QVERIFY(!window.isLive());
            QCOMPARE(window.currentTranslationTime(), shown);
            QCOMPARE(tile->startTime(), shown);
            QTRY_VERIFY_WITH_TIMEOUT(streams.server()->requestCount(QStringLiteral("/rtsp/archive/")) >= 1, 10000);
            const QString request = archiveRequests(streams).constFirst();
            QVERIFY2(request.contains(QStringLiteral("/archive/%1.flv").arg(tile->cameraId())) &&
                         request.contains(QStringLiteral("ts=%1&").arg(encodeTS(shown))),
                     qPrintable(streams.server()->requests().join(' ')));
            QCOMPARE(panel->timeLabel()->text(), QStringLiteral("10:20:30"));
            QCOMPARE(panel->timeline()->translationTime(), shown.time());
            QCOMPARE(panel->calendar()->selectedDate(), shown.date());
            // The archive plays on from there.
            QTRY_VERIFY_WITH_TIMEOUT(shown.secsTo(tile->currentPlaybackTime()) >= 1, 15000);
            window.close();
        }
    }
};

BRENVIK_TEST_MAIN(TestPlayback)
#include "tst_playback.moc"
