// The stream controller without a tile, on scripted stream threads: which
// thread it makes and when it starts it, the instance check on what a closed
// thread still queued, close and the stop wait, the reconnect schedule, the
// hourly reopen, the demo timer, and the reopen at a new speed.

#include "scriptedthread.h"
#include "support/testenvironment.h"

#include "platform/settingsstores.h"
#include "player/playertexts.h"
#include "player/streamcontroller.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "support/messagecapture.h"

#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <memory>
#include <set>

namespace {

QPixmap filled(const QColor& color)
{
    QPixmap pixmap(64, 36);
    pixmap.fill(color);
    return pixmap;
}

bool isHourly(int interval)
{
    return interval >= 3600000 && interval <= 3659000 && interval % 1000 == 0;
}

struct Stream
{
    Stream() { controller->setStreamThreadFactory(factory.function()); }
    StreamController* operator->() const { return controller.get(); }

    void open(int cameraId, const QDateTime& start = QDateTime(), double speed = 1.0, bool muted = false)
    {
        StreamThreadParams params;
        params.cameraId = cameraId;
        params.start = start;
        params.speed = speed;
        controller->open(params, muted);
    }

    ThreadFactory factory;
    std::unique_ptr<StreamController> controller = std::make_unique<StreamController>();
};

} // namespace

class TestStreamController : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        brenvik::test::clearSettings();
        decoderType = -1;
        StreamController::setTimerIntervalMap(nullptr);
        StreamController::setThreadStopWait(StreamController::DefaultThreadStopWaitMs);
    }
    void cleanup() { StreamController::setTimerIntervalMap(nullptr); }

    void threadKindAtEveryOpen()
    {
        struct Case
        {
            int decoder;
            const char* playerType; // null: absent
            StreamThreadKind kind;
        };
        const Case cases[] = {
            {-1, nullptr, StreamThreadKind::Software}, {-1, "1", StreamThreadKind::Gpu},
            {-1, "0", StreamThreadKind::Software},     {-1, "2", StreamThreadKind::Gpu},
            {-1, "gpu", StreamThreadKind::Software},   {-1, "", StreamThreadKind::Software},
            {0, "1", StreamThreadKind::Software},      {1, "0", StreamThreadKind::Gpu},
        };
        Stream stream;
        int opens = 0;
        for (const Case& c : cases) {
            decoderType = c.decoder;
            if (c.playerType)
                setSettingString(keys::PlayerType, QString::fromLatin1(c.playerType));
            stream.open(5);
            ++opens;
            QCOMPARE(stream.factory.made.size(), opens);
            QVERIFY2(stream.factory.made.constLast().kind == c.kind,
                     qPrintable(QStringLiteral("decoder %1, player-type %2")
                                    .arg(c.decoder)
                                    .arg(QLatin1String(c.playerType ? c.playerType : "absent"))));
        }
        // Without a factory the GPU choice still plays, in software for now.
        decoderType = 1;
        StreamController plain;
        StreamThreadParams params;
        params.cameraId = 5;
        plain.open(params, true);
        QVERIFY(plain.thread());
        plain.close();
    }

    void modulesForceTheFullStreamAndSoundFollowsMuted()
    {
        setSettingBool(keys::Audio, true);
        Stream stream;
        StreamThreadParams params;
        params.cameraId = 3;
        params.lightStream = true;
        params.analytics = QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "faces"}}}}};
        stream->open(params, false);
        QVERIFY(!stream.factory.made.constLast().params.lightStream);
        QVERIFY(stream->thread()->isAudioEnabled());
        params.analytics = QJsonObject{{"Modules", QJsonArray()}};
        stream->open(params, true);
        QVERIFY(stream.factory.made.constLast().params.lightStream);
        QVERIFY(!stream->thread()->isAudioEnabled());
    }

    void startWaitsUntilAllowed()
    {
        Stream stream;
        bool allowed = false;
        stream->setStartAllowed([&] { return allowed; });
        QSignalSpy opened(stream.controller.get(), &StreamController::opened);
        stream.open(7);
        ScriptedThread* thread = stream.factory.last();
        QCOMPARE(opened.count(), 1);
        QVERIFY(stream->isStartDeferred());
        QTest::qWait(30);
        QVERIFY(!thread->isRunning() && !thread->isFinished());
        stream->startDeferred();
        QTRY_VERIFY(thread->scriptDone.load());
        QCOMPARE(thread->priority(), QThread::InheritPriority);
        QVERIFY(!stream->isStartDeferred());

        allowed = true;
        stream.open(8);
        QVERIFY(!stream->isStartDeferred());
        QTRY_VERIFY(stream.factory.last()->scriptDone.load());
        QCOMPARE(stream.factory.last()->priority(), QThread::TimeCriticalPriority);

        // Closed before it started: nothing is left to start.
        allowed = false;
        stream.open(9);
        stream->close();
        QVERIFY(!stream->isStartDeferred());
        stream->startDeferred();
        QVERIFY(!stream->thread());
        QVERIFY(!stream.factory.made.constLast().thread); // deleted by close
    }

    void signalsOfAClosedThreadAreDropped_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("current thread") << false;
        QTest::newRow("thread closed meanwhile") << true;
    }
    void signalsOfAClosedThreadAreDropped()
    {
        QFETCH(bool, closeFirst);
        Stream stream;
        // The same camera throughout: the camera id alone cannot tell the threads apart.
        stream.factory.script = [](ScriptedThread* t) {
            emit t->onStarted(5, 640, 360, 44100, 1);
            emit t->onFrame(5, filled(Qt::red));
            emit t->zoomChanged(3.0);
            emit t->onStreamInfo(QStringLiteral("640x360"));
            emit t->onConnected(QStringLiteral("/rtsp/live/5"));
            emit t->onError(5, QStringLiteral("lost_connection"));
            emit t->onFinished();
        };
        StreamController* c = stream.controller.get();
        QSignalSpy started(c, &StreamController::started);
        QSignalSpy pictures(c, &StreamController::picture);
        QSignalSpy zooms(c, &StreamController::zoomChanged);
        QSignalSpy infos(c, &StreamController::streamInfo);
        QSignalSpy connected(c, &StreamController::connected);
        QSignalSpy errors(c, &StreamController::error);
        QSignalSpy finished(c, &StreamController::finished);
        stream.open(5);
        QVERIFY(stream.factory.last()->waitForScript());
        if (closeFirst) {
            stream.factory.script = nullptr;
            stream->close();
            stream.open(5);
        }
        QTest::qWait(50);

        const int applied = closeFirst ? 0 : 1;
        for (QSignalSpy* spy : {&started, &pictures, &zooms, &infos, &connected, &errors, &finished})
            QCOMPARE(spy->count(), applied);
        QCOMPARE(stream->reconnectAttempts(), applied);
        if (!closeFirst) {
            QCOMPARE(zooms.at(0).at(0).toDouble(), 3.0);
            QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("lost_connection"));
        }
    }

    void framesOfAnotherCameraOrAStoppedThreadAreDropped()
    {
        Stream stream;
        QSignalSpy pictures(stream.controller.get(), &StreamController::picture);
        stream->onFrame(5, filled(Qt::red)); // nothing open
        stream.open(5);
        stream->onFrame(6, filled(Qt::red));
        QCOMPARE(pictures.count(), 0);
        stream->onFrame(5, filled(Qt::red));
        QCOMPARE(pictures.count(), 1);
        QVERIFY(stream->pictureWatchdog()->isActive());
        stream->thread()->stop();
        stream->onFrame(5, filled(Qt::blue));
        QCOMPARE(pictures.count(), 1);
    }

    void stuckThreadIsWaitedForOnce()
    {
        StreamController::setThreadStopWait(200);
        auto stream = std::make_unique<Stream>();
        stream->factory.outliveStopMs = 2000;
        stream->open(5);
        QPointer<ScriptedThread> stuck = stream->factory.last();
        QTRY_VERIFY(stuck->scriptDone.load());

        QElapsedTimer timer;
        timer.start();
        (*stream)->close();
        const qint64 closeTook = timer.elapsed();
        QVERIFY2(closeTook >= 190, qPrintable(QString::number(closeTook)));
        QVERIFY(!(*stream)->thread());
        // Released, not deleted under its feet, and not waited for to its end.
        QVERIFY(stuck);
        QVERIFY(stuck->isRunning());

        stream.reset();
        // No second wait: the thread still runs its last two seconds.
        QVERIFY(stuck && stuck->isRunning());
        // Deletes itself once its run() has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!stuck, 5000);
    }

    // A close that does not wait: a running thread is left to end on its
    // own and delete itself; one that never started or already ended goes at once.
    void closeWithoutWaiting_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("running") << QStringLiteral("running");
        QTest::newRow("never started") << QStringLiteral("never started");
        QTest::newRow("ended") << QStringLiteral("ended");
    }
    void closeWithoutWaiting()
    {
        QFETCH(QString, state);
        Stream stream;
        if (state == QLatin1String("never started"))
            stream->setStartAllowed([] { return false; });
        stream.open(5);
        QPointer<ScriptedThread> thread = stream.factory.last();
        QVERIFY(thread);
        if (state == QLatin1String("running")) {
            QTRY_VERIFY(thread->scriptDone.load());
            thread->held = true;
        }
        if (state == QLatin1String("ended")) {
            stream.factory.last()->stop();
            QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 10000);
        }
        stream->close(StreamController::CloseWait::Released);
        QVERIFY(!stream->thread());
        if (state != QLatin1String("running")) {
            QVERIFY(!thread);
            return;
        }
        // Not waited for: it is held past its stop, and ends once let go.
        QVERIFY(thread && thread->isRunning());
        thread->held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 10000);
    }

    // What goes on with the tile (a reopen, another camera, a new speed, the
    // reconnect of a live stream) leaves the old stream to end on its own; a
    // close waits for it, within the close wait.
    void onlyACloseWaitsForTheOldStream_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("waits");
        QTest::newRow("reopen") << QStringLiteral("reopen") << false;
        QTest::newRow("another camera") << QStringLiteral("open") << false;
        QTest::newRow("new speed") << QStringLiteral("speed") << false;
        QTest::newRow("reconnect of a live stream") << QStringLiteral("reconnect") << false;
        QTest::newRow("close") << QStringLiteral("close") << true;
    }
    void onlyACloseWaitsForTheOldStream()
    {
        QFETCH(QString, action);
        QFETCH(bool, waits);
        Stream stream;
        stream.open(5);
        QPointer<ScriptedThread> old = stream.factory.last();
        QTRY_VERIFY(old->scriptDone.load());
        // Held past its stop: a wait for it would spend the whole close wait, and release it.
        old->held = !waits;
        if (action == QLatin1String("reopen"))
            stream->reopen();
        else if (action == QLatin1String("open"))
            stream.open(6);
        else if (action == QLatin1String("speed"))
            stream->setSpeed(2.0);
        else if (action == QLatin1String("reconnect"))
            stream->onReconnectTimer();
        else
            stream->close();
        if (waits) {
            QVERIFY(!old);
            return;
        }
        QVERIFY(old && old->isRunning());
        QVERIFY(stream->thread() && stream->thread() != old.data());
        old->held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!old, 10000);
    }

    // At the end, the threads left to end on their own are waited for within
    // one close wait: those that end are deleted, a stuck one stays released.
    void releasedThreadsAreWaitedForAtTheEnd()
    {
        Stream quick;
        quick.factory.outliveStopMs = 100;
        quick.open(5);
        Stream stuck;
        stuck.open(6);
        QPointer<ScriptedThread> ending = quick.factory.last();
        QPointer<ScriptedThread> sleeping = stuck.factory.last();
        QTRY_VERIFY(ending->scriptDone.load() && sleeping->scriptDone.load());
        sleeping->held = true;
        quick->close(StreamController::CloseWait::Released);
        stuck->close(StreamController::CloseWait::Released);
        QVERIFY(ending && sleeping);
        StreamController::setThreadStopWait(2000);
        StreamController::endReleasedThreads();
        QVERIFY(!ending);
        QVERIFY(sleeping && sleeping->isRunning());
        sleeping->held = false;
        QTRY_VERIFY_WITH_TIMEOUT(!sleeping, 10000);
    }

    void wellBehavedThreadIsDeletedAtClose()
    {
        Stream stream;
        QSignalSpy closing(stream.controller.get(), &StreamController::closing);
        stream.open(5);
        QPointer<ScriptedThread> thread = stream.factory.last();
        QTRY_VERIFY(thread->scriptDone.load());
        // A long stop wait: the close ends with the thread, not with the wait.
        StreamController::setThreadStopWait(5000);
        QElapsedTimer timer;
        timer.start();
        stream->close();
        const qint64 took = timer.elapsed();
        StreamController::setThreadStopWait(StreamController::DefaultThreadStopWaitMs);
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QVERIFY(!thread);
        QVERIFY(!stream->thread());
        QCOMPARE(closing.count(), 1);
        QCOMPARE(stream->cameraId(), 5);
        stream->close();
        QCOMPARE(closing.count(), 1);
    }

    void speedAndPlaybackTime()
    {
        Stream stream;
        // Live: the current time.
        QVERIFY(qAbs(stream->currentPlaybackTime().msecsTo(QDateTime::currentDateTime())) < 2000);

        // Without a stream only the speed is stored; the next open uses it.
        stream->setSpeed(4.0);
        QVERIFY(stream.factory.made.isEmpty());
        const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
        stream.open(5, start, stream->params().speed);
        QCOMPARE(stream.factory.made.constLast().params.speed, 4.0);
        QCOMPARE(stream.factory.made.constLast().params.start, start);
        // No frame played yet: the start itself.
        QCOMPARE(stream->currentPlaybackTime(), start);

        stream->setSpeed(2.0);
        QCOMPARE(stream.factory.made.size(), 2);
        QCOMPARE(stream.factory.made.constLast().params.speed, 2.0);
        QCOMPARE(stream.factory.made.constLast().params.start, start);
        stream->close();
        QCOMPARE(stream->currentPlaybackTime(), start);
    }

    // Attempts 1 to 22 of one error in a row, each followed by the timer's reopen.
    void scheduleOverTwentyTwoAttempts()
    {
        static const int delays[22] = {1000,  2000,  3000,  5000,  5000,  5000,  30000, 30000,
                                       30000, 30000, 60000, 60000, 60000, 60000, 60000, 60000,
                                       60000, 60000, 60000, 60000, 0,     0};
        brenvik::test::MessageCapture messages;
        Stream stream;
        QSignalSpy offers(stream.controller.get(), &StreamController::retryOffered);
        stream.open(5);
        QVERIFY(isHourly(stream->reconnectInterval()));
        QVERIFY(stream->reconnectTimer()->isActive());

        for (int n = 1; n <= 22; ++n) {
            const QByteArray at = "attempt " + QByteArray::number(n);
            const int before = stream->reconnectInterval();
            stream->onError(5, QStringLiteral("lost_connection"));
            QVERIFY2(stream->reconnectAttempts() == n, at);
            const int delay = delays[n - 1];
            if (delay != 0) {
                QVERIFY2(stream->reconnectInterval() == delay, at);
                QVERIFY2(stream->reconnectTimer()->interval() == delay, at);
            } else {
                // Given up: the hourly interval of the last open stays.
                QVERIFY2(stream->reconnectInterval() == before && isHourly(before), at);
            }
            QVERIFY2(stream->reconnectTimer()->isActive(), at);
            QVERIFY2(offers.count() == std::clamp(n - 10, 0, 10), at);
            QVERIFY2(messages.text().contains(QStringLiteral("reconnectOnErrorAttempts= %1 , timeout= %2")
                                                  .arg(n)
                                                  .arg(delay)),
                     at);
            // The timer fires: a live stream is reopened, the hourly interval restarts.
            if (delay != 0) {
                const int made = stream.factory.made.size();
                stream->onReconnectTimer();
                QVERIFY2(stream.factory.made.size() == made + 1, at);
                QVERIFY2(isHourly(stream->reconnectInterval()), at);
            }
        }
        QCOMPARE(offers.at(0).at(0).toString(), QStringLiteral("lost_connection"));
    }

    // A codec the stream thread cannot play does not mend by waiting: the
    // tile says so at the first error, and the schedule goes on behind it.
    void unplayableCodecIsSaidAtOnce()
    {
        Stream stream;
        QSignalSpy offers(stream.controller.get(), &StreamController::retryOffered);
        stream.open(5);
        stream->onError(5, player::unplayableVideo(10));
        QCOMPARE(offers.count(), 1);
        QCOMPARE(offers.at(0).at(0).toString(),
                 QStringLiteral("Видео H.265 (HEVC) этот плеер не воспроизводит: выберите в настройках тип плеера "
                                "«H.264/H.265»"));
        QCOMPARE(stream->reconnectInterval(), 1000);
        QVERIFY(stream->reconnectTimer()->isActive());
    }

    // A start is no success: a stream refused before its first picture counts on.
    void firstPictureResetsTheSchedule()
    {
        Stream stream;
        stream.open(5);
        for (int i = 0; i < 3; ++i)
            stream->onError(5, QStringLiteral("lost_connection"));
        QCOMPARE(stream->reconnectInterval(), 3000);
        // Another camera's start, picture or error changes nothing.
        stream->onStarted(6, 640, 360, 0, 0);
        stream->onFrame(6, filled(Qt::red));
        stream->onError(6, QStringLiteral("lost_connection"));
        stream->onError(5, QStringLiteral("lost_connection"));
        QCOMPARE(stream->reconnectInterval(), 5000);
        stream->onStarted(5, 640, 360, 0, 0);
        QCOMPARE(stream->reconnectAttempts(), 4);
        QVERIFY(stream->pictureWatchdog()->isActive());
        stream->onFrame(5, filled(Qt::red));
        QCOMPARE(stream->reconnectAttempts(), 0);
        stream->onError(5, QStringLiteral("lost_connection"));
        QCOMPARE(stream->reconnectInterval(), 1000);
        // The ended thread's reconnect follows the schedule, not the watchdog.
        QVERIFY(!stream->pictureWatchdog()->isActive());

        // The same through the thread's own signals: starts refused before a
        // picture go on counting, a picture ends the count.
        stream.factory.script = [](ScriptedThread* t) {
            emit t->onStarted(5, 640, 360, 8000, 1);
            emit t->onError(5, QStringLiteral("lost_connection"));
        };
        stream.open(5);
        QTRY_COMPARE(stream->reconnectAttempts(), 2);
        stream->onReconnectTimer();
        QTRY_COMPARE(stream->reconnectAttempts(), 3);
        QCOMPARE(stream->reconnectInterval(), 3000);
        stream.factory.script = [](ScriptedThread* t) {
            emit t->onStarted(5, 640, 360, 8000, 1);
            emit t->onFrame(5, filled(Qt::green));
        };
        QSignalSpy started(stream.controller.get(), &StreamController::started);
        stream->onReconnectTimer();
        QTRY_COMPARE(stream->reconnectAttempts(), 0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.at(0).at(3).toInt(), 8000);
    }

    void archiveNotFoundSchedulesNothing_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("offersArchive");
        QTest::newRow("bare date and time") << QStringLiteral("2021-03-04 05:06:07") << true;
        QTest::newRow("one character longer") << QStringLiteral("2021-03-04 05:06:07Z") << false;
        QTest::newRow("no such date") << QStringLiteral("2021-13-45 05:06:07") << false;
    }
    void archiveNotFoundSchedulesNothing()
    {
        QFETCH(QString, error);
        QFETCH(bool, offersArchive);
        Stream stream;
        stream.open(5, QDateTime(QDate(2021, 3, 4), QTime(1, 0)));
        const int hourly = stream->reconnectInterval();
        QSignalSpy offered(stream.controller.get(), &StreamController::archiveNotFound);
        stream->onError(5, error);
        QCOMPARE(offered.count(), offersArchive ? 1 : 0);
        if (offersArchive) {
            QCOMPARE(offered.at(0).at(0).toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
            QCOMPARE(stream->reconnectAttempts(), 0);
            QCOMPARE(stream->reconnectInterval(), hourly);
        } else {
            QCOMPARE(stream->reconnectAttempts(), 1);
            QCOMPARE(stream->reconnectInterval(), 1000);
        }
        // The timer opens an archive that failed again at the same moment;
        // one the service named the nearest archive for waits for the operator.
        const int made = stream.factory.made.size();
        stream->onReconnectTimer();
        QCOMPARE(stream.factory.made.size(), made + (offersArchive ? 0 : 1));
        QCOMPARE(stream.factory.made.constLast().params.start, QDateTime(QDate(2021, 3, 4), QTime(1, 0)));
        QVERIFY(isHourly(stream->reconnectInterval()));
    }

    // An archive stream that ends after its pictures is the end of the
    // archive; one that fails first (refused, not opened, nothing read) is a
    // failure: no end, the retry offered at once, the same moment opened
    // again by the back-off timer, within its bounds.
    void archiveEndOrFailure_data()
    {
        QTest::addColumn<bool>("played");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused by the service") << false << QStringLiteral("Архив камеры не найден");
        QTest::newRow("not opened") << false << QString(player::NotConnected);
        QTest::newRow("lost before a picture") << false << QString(player::LostConnection);
        QTest::newRow("played, then ended") << true << QString(player::LostConnection);
    }
    void archiveEndOrFailure()
    {
        QFETCH(bool, played);
        QFETCH(QString, error);
        Stream stream;
        stream.factory.script = [played, error](ScriptedThread* t) {
            if (played)
                emit t->onFrame(5, filled(Qt::green));
            emit t->onError(5, error);
            emit t->onFinished();
        };
        QSignalSpy finished(stream.controller.get(), &StreamController::finished);
        QSignalSpy offers(stream.controller.get(), &StreamController::retryOffered);
        const QDateTime start(QDate(2021, 3, 4), QTime(1, 0));
        stream.open(5, start, 0.25);
        QTRY_COMPARE(stream->reconnectAttempts(), played ? 0 : 1);
        QTRY_VERIFY(stream.factory.last()->scriptDone.load() && (played ? finished.count() == 1 : true));
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), played ? 1 : 0);
        QVERIFY(!stream->isPlaying());
        if (played) {
            QCOMPARE(offers.count(), 0);
            stream->onReconnectTimer();
            QCOMPARE(stream.factory.made.size(), 1);
            return;
        }
        QCOMPARE(offers.count(), 1);
        QCOMPARE(offers.at(0).at(0).toString(), error);
        QCOMPARE(stream->reconnectInterval(), 1000);
        // Every attempt fails alike: the schedule runs out at the twentieth.
        for (int attempt = 2; attempt <= 21; ++attempt) {
            stream->onReconnectTimer();
            QCOMPARE(stream.factory.made.size(), attempt);
            QCOMPARE(stream.factory.made.constLast().params.start, start);
            QCOMPARE(stream.factory.made.constLast().params.speed, 0.25);
            QTRY_COMPARE(stream->reconnectAttempts(), attempt);
        }
        QCOMPARE(offers.count(), 20);
        QCOMPARE(finished.count(), 0);
        QVERIFY(isHourly(stream->reconnectInterval()));
        // The 21st set no back-off: only the hourly timer is left, which opens it once more.
        stream->onReconnectTimer();
        QCOMPARE(stream.factory.made.size(), 22);
    }

    void hourlyReopenOfLiveStreamsOnly()
    {
        // Every open draws its own second within the hour.
        std::srand(7);
        std::set<int> drawn;
        {
            Stream stream;
            for (int i = 0; i < 30; ++i) {
                stream.open(5);
                QVERIFY(isHourly(stream->reconnectInterval()));
                drawn.insert(stream->reconnectInterval());
            }
        }
        QVERIFY(drawn.size() > 5);

        StreamController::setTimerIntervalMap([](int ms) { return ms >= 3600000 ? 40 : ms; });
        Stream live;
        live.open(5);
        QTRY_VERIFY(live.factory.made.size() >= 3);
        QCOMPARE(live.factory.made.constLast().params.cameraId, 5);

        // A closed stream stays closed.
        live->close();
        const int made = live.factory.made.size();
        QTest::qWait(150);
        QCOMPARE(live.factory.made.size(), made);
        QVERIFY(live->reconnectTimer()->isActive());

        Stream archive;
        archive.open(5, QDateTime(QDate(2021, 3, 4), QTime(1, 0)));
        QTest::qWait(150);
        QCOMPARE(archive.factory.made.size(), 1);
        QVERIFY(archive->reconnectTimer()->isActive());
    }

    void demoIntervalIsReadOnce_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("interval");
        QTest::newRow("absent") << QVariant() << 60000;
        QTest::newRow("5 s") << QVariant(5) << 5000;
        QTest::newRow("text") << QVariant(QStringLiteral("12")) << 12000;
        QTest::newRow("zero") << QVariant(0) << 60000;
        QTest::newRow("negative") << QVariant(-3) << 60000;
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 60000;
    }
    void demoIntervalIsReadOnce()
    {
        QFETCH(QVariant, setting);
        QFETCH(int, interval);
        if (setting.isValid())
            brenvik::platform::openMainStore()->setValue(keys::DemoModeTimeout, setting);
        Stream stream;
        QVERIFY(!stream->isDemoMode());
        stream->startDemoTimer();
        QVERIFY(stream->isDemoMode());
        QCOMPARE(stream->demoTimer()->interval(), interval);
        QVERIFY(stream->demoTimer()->isActive());

        // A changed setting reaches only a new demo timer.
        brenvik::platform::openMainStore()->setValue(keys::DemoModeTimeout, 7);
        stream->startDemoTimer();
        QCOMPARE(stream->demoTimer()->interval(), interval);
        stream->stopDemoTimer();
        QVERIFY(!stream->isDemoMode());
        stream->startDemoTimer();
        QCOMPARE(stream->demoTimer()->interval(), 7000);

        // Its due is announced; the owner moves on.
        StreamController::setTimerIntervalMap([](int ms) { return ms / 1000; });
        stream->stopDemoTimer();
        stream->startDemoTimer();
        QSignalSpy due(stream.controller.get(), &StreamController::demoTimeout);
        QVERIFY(due.wait(2000));
    }
};

BRENVIK_TEST_MAIN(TestStreamController)
#include "tst_streamcontroller.moc"
