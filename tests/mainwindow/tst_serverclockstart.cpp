// The window on the service's clock from its start, in the order the program
// runs (login, then the window, nothing read ahead): this machine at UTC-10
// (the test's TZ), the service at UTC+05:45 where it is already tomorrow.

#include "archive/archivepanel.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "idlestreamthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "platform/notificationsound.h"
#include "player/ffmpegplayer.h"
#include "service/serverclock.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "windowcase.h"
#include "windowprobes.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

namespace {

constexpr int ServiceOffset = 5 * 3600 + 45 * 60;
const QString EventsPath = QStringLiteral("/api/getEvents");
const QString TimePath = QStringLiteral("/api/getCurrentTime");

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

QJsonObject motion(quint64 id, int cameraId, qint64 time, int visualize = 0)
{
    return QJsonObject{{"ID", double(id)},           {"Time", double(time)},   {"CameraID", cameraId},
                       {"EventSubjectID", 126},      {"Name", "Движение"},     {"Duration", 12},
                       {"Visualize", visualize}};
}

// A Unix time read on the service's wall clock, or on this machine's.
QString onService(qint64 time, const char* format)
{
    return QDateTime::fromSecsSinceEpoch(time + ServiceOffset, Qt::UTC).toString(QLatin1String(format));
}

QString onMachine(qint64 time, const char* format)
{
    return QDateTime::fromSecsSinceEpoch(time, Qt::LocalTime).toString(QLatin1String(format));
}

// The sensor pop-ups on screen, oldest first.
QList<QDialog*> popupsOf(QWidget* events)
{
    QList<QDialog*> open;
    for (QDialog* d : events->findChildren<QDialog*>(QStringLiteral("event-dialog"), Qt::FindDirectChildrenOnly)) {
        if (d->isVisible())
            open << d;
    }
    return open;
}

QStringList lines(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; list && i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace

class TestServerClockStart : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    brenvik::platform::FakeNotificationSound sound;
    CaseMonitors fakeScreens;
    // This machine's day, and the service's: the next, at 01:31.
    const QDate machineDay = QDate::currentDate();
    const QDate serviceDay = machineDay.addDays(1);
    const qint64 serviceDayStart = QDateTime(serviceDay, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - ServiceOffset;
    const qint64 serviceStart = serviceDayStart + 3600 + 31 * 60;
    int camera = 0;
    QString cameraName;
    int otherCamera = 0;

    // Poll cycles of the notification poller (all cameras) from `day`.
    int pollCount(const QDate& day) const
    {
        const QString upper = day.addDays(365).toString(QStringLiteral("yyyy-MM-dd 23:59:59"));
        int n = 0;
        for (const auto& r : standin->requests(EventsPath))
            n += r.field("UpperDate") == upper && r.field("CameraIDList") == "[0]" ? 1 : 0;
        return n;
    }

    // A fresh login with no reading of the service's clock left from before.
    bool logIn()
    {
        resetSession();
        initApiHost(standin.hostPort());
        return standin.login();
    }

    // Yesterday's events of the service, which are this machine's today, and
    // the service's own day until its 01:31.
    QJsonArray eventsBeforeTheStart() const
    {
        QJsonArray events = demo->makeEventDay(machineDay, 30, {camera, otherCamera}, 100);
        for (int i = 0; i < 10; ++i)
            events.append(motion(200 + i, i % 2 ? otherCamera : camera, serviceDayStart + 300 + i * 480));
        return events;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), -10 * 3600);
        QVERIFY2(standin.start(), qPrintable(standin.lastError()));
        demo = DemoOperations::install(*standin.server());
        standin->setTimeOffset(ServiceOffset);
        standin->setClockShift(serviceStart - QDateTime::currentSecsSinceEpoch());
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
        // The camera of the window's first tile at start, and another.
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        QVERIFY2(logIn(), qPrintable(standin.lastError()));
        {
            MainWindow window;
            QVERIFY(tilesOf(window).value(0));
            camera = tilesOf(window).value(0)->cameraId();
        }
        fakeScreens.remove();
        for (const QJsonValue& c : StandinServer::demoCameras()) {
            const int id = c.toObject().value("CameraID").toInt();
            if (id != camera && otherCamera == 0)
                otherCamera = id;
            if (id == camera)
                cameraName = c.toObject().value("Name").toString();
        }
        QVERIFY(camera > 0 && otherCamera > 0);
        EventsThread::setDefaultPollWait(20, 2);
        setApiStopPollInterval(10);
        brenvik::platform::setNotificationSound(&sound);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        setSettingBool(keys::EventNotification, true);
        setSettingBool(keys::ShowEvents, true);
        demo->setScriptedEvents(eventsBeforeTheStart());
        standin->clearOverrides();
        standin.beginCase();
        QJsonObject settings = standin->userSettings();
        settings.insert("IsSensorMode", 0);
        standin->setUserSettings(settings);
        sound.clear();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        brenvik::platform::setNotificationSound(nullptr);
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
        demo.reset();
        standin.stop();
    }

    // The clock is read before the pollers start: they ask for the service's
    // day, nothing of before the start is announced, and a new event is
    // announced once, at one time in the list, the pop-up and the tile.
    void startsOnTheServiceClock()
    {
        QVERIFY2(logIn(), qPrintable(standin.lastError()));
        MainWindow window;
        FFmpegPlayer* tile = tilesOf(window).value(0);
        QVERIFY(tile);
        QCOMPARE(tile->cameraId(), camera);
        // The window's position, its clock and the live tile's time: the
        // service's 01:3x of its day.
        const auto onServiceNow = [this](const QDateTime& t) {
            return t.date() == serviceDay && t.time().hour() == 1;
        };
        QVERIFY2(onServiceNow(window.translationTime()), qPrintable(window.translationTime().toString()));
        QVERIFY2(onServiceNow(tile->currentPlaybackTime()), qPrintable(tile->currentPlaybackTime().toString()));
        QTRY_VERIFY2(onServiceNow(window.serverTime()), qPrintable(window.serverTime().toString()));
        EventsWidget* events = window.archivePanel()->eventsWidget();
        QVERIFY(events->eventsThread());
        QCOMPARE(events->eventsThread()->date(), serviceDay);

        const QStringList paths = standin->requestPaths();
        QVERIFY(paths.contains(TimePath));
        QVERIFY(paths.indexOf(TimePath) < paths.indexOf(EventsPath));
        const QString dayStart = serviceDay.toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
        QCOMPARE(standin->requests(EventsPath).value(0).field("LowerDate"), dayStart);

        // The camera's events of the service's day are listed; polls bring
        // nothing to announce.
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.archivePanel()->eventsButtonClicked();
        QTRY_COMPARE(events->eventsList()->count(), 5);
        QCOMPARE(events->eventsList()->item(0)->text(),
                 onService(serviceDayStart + 300, "HH:mm:ss") + QStringLiteral(", движение 12\u00a0с"));
        const int polls = pollCount(serviceDay);
        QTRY_VERIFY(pollCount(serviceDay) >= polls + 2);
        QVERIFY(!events->newEventsWindow() || !events->newEventsWindow()->isVisible());
        QCOMPARE(sound.playCount(), 0);
        for (const auto& r : standin->requests(EventsPath))
            QVERIFY2(r.field("LowerDate") == dayStart, qPrintable(r.field("LowerDate")));

        const qint64 t = serviceStart + 40;
        demo->addScriptedEvents({motion(300, camera, t, 1)});
        const QString at = onService(t, "HH:mm:ss dd.MM.yyyy");
        QTRY_VERIFY(events->newEventsWindow() && events->newEventsWindow()->isVisible());
        QCOMPARE(lines(events->newEventsList()), QStringList{cameraName + QStringLiteral(": движение [") + at + "]"});
        QCOMPARE(tile->eventLabel()->text(), QStringLiteral("Движение ") + at);
        QTRY_COMPARE(events->eventsList()->count(), 6);
        QCOMPARE(events->eventsList()->item(5)->text(), onService(t, "HH:mm:ss") + QStringLiteral(", движение 12\u00a0с"));
        QCOMPARE(events->titleLabel()->text(), QStringLiteral("События: ") + serviceDay.toString("dd.MM.yyyy"));

        // Announced once.
        const int later = pollCount(serviceDay);
        QTRY_VERIFY(pollCount(serviceDay) >= later + 2);
        QCOMPARE(events->newEventsList()->count(), 1);
        QCOMPARE(sound.playCount(), 1);
        events->newEventsWindow()->close();
    }

    // The service does not answer the clock at start: this machine's time
    // stands, and a later reading moves the poller to the service's day and
    // writes the events already shown again on the service's clock.
    void laterReadingCorrectsTheStart_data()
    {
        QTest::addColumn<bool>("sensor");
        QTest::newRow("new-events window") << false;
        QTest::newRow("sensor pop-ups") << true;
    }

    void laterReadingCorrectsTheStart()
    {
        QFETCH(bool, sensor);
        QJsonObject settings = standin->userSettings();
        settings.insert("IsSensorMode", sensor ? 1 : 0);
        standin->setUserSettings(settings);
        if (sensor) {
            QJsonArray events = eventsBeforeTheStart();
            for (int i = 0; i < events.size(); ++i) {
                QJsonObject e = events.at(i).toObject();
                e.insert("EventSubjectID", 534);
                events.replace(i, e);
            }
            demo->setScriptedEvents(events);
        }
        standin->failPath(TimePath, 500, QJsonObject{{"ErrorCode", 5}, {"Error", "нет времени"}});
        QVERIFY2(logIn(), qPrintable(standin.lastError()));
        QCOMPARE(isSensorMode(), sensor);
        MainWindow window;
        stopClocks(window);
        EventsWidget* events = window.archivePanel()->eventsWidget();
        QVERIFY(events->eventsThread());
        QCOMPARE(events->eventsThread()->date(), machineDay);
        QCOMPARE(window.translationTime().date(), machineDay);

        // On this machine's day the service's early events look new.
        const qint64 first = serviceDayStart + 300;
        const auto shownAt = [&] {
            if (sensor) {
                const QList<QDialog*> popups = popupsOf(events);
                return popups.size() == 10 ? popups.first()->windowTitle() : QString();
            }
            const QListWidget* list = events->newEventsList();
            return list && list->count() == 10 ? list->item(0)->text() : QString();
        };
        const auto stamp = [&](const QString& time) {
            return sensor ? QStringLiteral("Новое событие: ") + time : "[" + time + "]";
        };
        QTRY_VERIFY2(shownAt().endsWith(stamp(onMachine(first, "HH:mm:ss dd.MM.yyyy"))), qPrintable(shownAt()));

        standin->clearOverrides();
        window.syncTime();
        QCOMPARE(window.translationTime().date(), serviceDay);
        QTRY_VERIFY(events->eventsThread() && events->eventsThread()->date() == serviceDay);
        QTRY_VERIFY2(shownAt().endsWith(stamp(onService(first, "HH:mm:ss dd.MM.yyyy"))), qPrintable(shownAt()));
        if (sensor) {
            QStringList labels;
            for (QLabel* label : popupsOf(events).first()->findChildren<QLabel*>())
                labels << label->text();
            QVERIFY2(labels.contains("Время: " + onService(first, "HH:mm:ss")), qPrintable(labels.join('|')));
            QVERIFY2(labels.contains("Дата: " + serviceDay.toString("dd.MM.yyyy")), qPrintable(labels.join('|')));
        }

        // The moved poller announces what is new on the service's day, once.
        for (QDialog* popup : popupsOf(events))
            popup->close();
        if (events->newEventsWindow())
            events->newEventsWindow()->close();
        QTRY_VERIFY(pollCount(serviceDay) >= 2);
        QCOMPARE(popupsOf(events).size(), 0);
        QVERIFY(!events->newEventsWindow() || !events->newEventsWindow()->isVisible());
        const qint64 t = serviceStart + 50;
        QJsonObject next = motion(301, otherCamera, t);
        if (sensor)
            next.insert("EventSubjectID", 534);
        demo->addScriptedEvents({next});
        if (sensor) {
            QTRY_COMPARE(popupsOf(events).size(), 1);
            QCOMPARE(popupsOf(events).first()->windowTitle(), stamp(onService(t, "HH:mm:ss dd.MM.yyyy")));
            popupsOf(events).first()->close();
        } else {
            QTRY_VERIFY(events->newEventsWindow()->isVisible());
            QCOMPARE(events->newEventsList()->count(), 1);
            QVERIFY(events->newEventsList()->item(0)->text().endsWith(stamp(onService(t, "HH:mm:ss dd.MM.yyyy"))));
            events->newEventsWindow()->close();
        }
    }

    // The first reading is waited for within its bound only; its late answer
    // still sets the clock and tells it. One reading per login.
    void firstReadingIsBounded()
    {
        QVERIFY2(logIn(), qPrintable(standin.lastError()));
        standin->setDelay(TimePath, 3000);
        int moves = 0;
        QObject context;
        connect(ServerClock::instance(), &ServerClock::moved, &context, [&moves] { ++moves; });
        QVERIFY(!ServerClock::readFirst(100));
        QVERIFY(!hasServerClockReading());
        QCOMPARE(serverToday(), machineDay);
        QCOMPARE(wallClockOffset(), -10 * 3600);
        QTRY_VERIFY_WITH_TIMEOUT(hasServerClockReading(), 20000);
        QTRY_COMPARE(moves, 1);
        QCOMPARE(serverToday(), serviceDay);
        QCOMPARE(wallClockOffset(), ServiceOffset);

        const int asked = standin->requestCount(TimePath);
        QVERIFY(ServerClock::readFirst(100));
        QCOMPARE(standin->requestCount(TimePath), asked);
    }
};

BRENVIK_TEST_MAIN(TestServerClockStart)
#include "tst_serverclockstart.moc"
