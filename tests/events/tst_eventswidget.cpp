// The events list offscreen: its lines and navigation, the bell, and the
// announcement of new events brought by its own poller from the service
// stand-in (sensor pop-ups, the shared window, the sound).

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "events/eventshost.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "platform/notificationsound.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Stands in for the main window: the widget takes the camera names from it, and the cases count
// how often it asks for the window to be brought to the front.
class FakeHost : public EventsHost
{
public:
    QJsonArray cameras;
    int activations = 0;
    QJsonArray currentCameras() const override { return cameras; }
    void activateMainWindow() override { ++activations; }
};

// The first match, or null when there is none, so callers check the result before clicking.
QPushButton* buttonWithToolTip(QWidget* widget, const QString& toolTip)
{
    const QList<QPushButton*> buttons = widget->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->toolTip() == toolTip)
            return b;
    }
    return nullptr;
}

// The null result is used as an answer too: the pop-up cases check with it that a button is not
// offered.
QPushButton* buttonWithText(QWidget* widget, const QString& text)
{
    const QList<QPushButton*> buttons = widget->findChildren<QPushButton*>();
    for (QPushButton* b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The texts come in the order the labels were created. The pop-up checks rely on that: time first,
// then date, then camera.
QStringList labelTexts(QWidget* widget)
{
    QStringList texts;
    const QList<QLabel*> labels = widget->findChildren<QLabel*>();
    for (QLabel* l : labels)
        texts.append(l->text());
    return texts;
}

// Pop-ups are found as children of the widget by their object name. Hidden ones are left out, and
// the rest keep the order of their creation, so last() is the newest.
QList<QDialog*> openPopups(QWidget* widget)
{
    QList<QDialog*> open;
    const QList<QDialog*> dialogs = widget->findChildren<QDialog*>(QStringLiteral("event-dialog"));
    for (QDialog* d : dialogs) {
        if (d->isVisible())
            open.append(d);
    }
    return open;
}

QStringList lines(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

QJsonObject record(quint64 id, int cameraId, int subject, qint64 time, const QJsonObject& extra = {})
{
    QJsonObject e{{"ID", double(id)}, {"Time", double(time)}, {"CameraID", cameraId},
                  {"EventSubjectID", subject}, {"Duration", 12}, {"Visualize", 0}};
    // insert() replaces a value already there, so an extra {"Duration", 15} takes the place of the
    // default 12, while "Name" or "Message2" is added.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        e.insert(it.key(), it.value());
    return e;
}

QString stamp(qint64 time, const char* format)
{
    // The reading of the service's clock and not of this machine's, as the widget's texts are
    // expected to show it.
    return serverWallClock(time).toString(QLatin1String(format));
}

} // namespace

class TestEventsWidget : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    // Takes the place of the real sound for the whole run and records what was played. Only its
    // address is handed over, so it has to outlive its registration.
    brenvik::platform::FakeNotificationSound sound;
    FakeHost host;
    QDate today; // the service's, as the poller asks for it

    qint64 noon() const
    {
        // 12:00 is taken as if it were UTC and the service's offset is then removed: with 10800 s
        // the moment is 09:00 UTC, noon on the service's clock.
        return QDateTime(today, QTime(12, 0), Qt::UTC).toSecsSinceEpoch() - standin->timeOffsetSeconds();
    }

    // The polls for new events of the day that follow its load. A poller of
    // an earlier case that is still ending may poll once more; it loads no day.
    int pollCount() const { return pollCount(today); }
    int pollCount(const QDate& day) const
    {
        const QString dayEnd = day.toString(QStringLiteral("yyyy-MM-dd 23:59:59"));
        const QString upper = day.addDays(365).toString(QStringLiteral("yyyy-MM-dd 23:59:59"));
        bool loaded = false;
        int n = 0;
        for (const auto& r : standin->requests(QStringLiteral("/api/getEvents"))) {
            // Once the first page of the day has been seen, which carries UpperID 0 and LowerID 0,
            // this stays true. Of a stray poll, the first page and two more polls, only the last
            // two are counted.
            loaded = loaded
                     || (r.field("UpperDate") == dayEnd && r.field("UpperID") == QLatin1String("0")
                         && r.field("LowerID") == QLatin1String("0"));
            n += loaded && r.field("UpperDate") == upper ? 1 : 0;
        }
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        demo = DemoOperations::install(*standin.server());
        setApiStopPollInterval(10);
        // A short wait between polls, set before the first widget makes its poller, keeps the
        // waiting for poll counts within the time QTRY allows.
        EventsThread::setDefaultPollWait(20, 2);
        brenvik::platform::setNotificationSound(&sound);
        host.cameras = StandinServer::demoCameras();
    }

    void init()
    {
        // With the settings cleared the bell is off, so a widget starts no poller unless the case
        // turns notifications or the sensor mode on.
        brenvik::test::clearSettings();
        // Once the session has read the service's clock, its date runs ahead
        // of this machine's for the machine's last hours of the day.
        today = serverToday();
        // Thirty events that exist before the poller starts. None of them may be announced, so
        // each case also shows that loading the day stays silent.
        demo->setScriptedEvents(demo->makeEventDay(today, 30, {1001, 2001}, 100));
        standin.beginCase();
        sound.clear();
        host.activations = 0;
    }

    // What a case changed is set back here, so that a failure does not reach the next.
    void cleanup()
    {
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
        standin->clearOverrides();
        host.cameras = StandinServer::demoCameras();
        // Has to be worked out before the two lines below set the clock back to the usual shift of
        // 0 and offset of 10800 s.
        const bool clockMoved = standin->clockShift() != 0 || standin->timeOffsetSeconds() != 10800;
        standin->setClockShift(0);
        standin->setTimeOffset(10800);
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
        // The session keeps what it last read of the service's clock. Without reading it again,
        // the next case would compute its day from the moved one.
        if (clockMoved)
            getCurrentTime();
    }

    void cleanupTestCase()
    {
        // Unregisters the fake sound before the member is destroyed with this object.
        brenvik::platform::setNotificationSound(nullptr);
        demo.reset();
        standin.stop();
    }

    void addEventItemTexts_data()
    {
        // Given in this machine's zone, while the rows expect 12:03:45 on the service's clock, so
        // the texts hold only where the two agree.
        const qint64 t = QDateTime(QDate(2026, 12, 14), QTime(12, 3, 45)).toSecsSinceEpoch();
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("cameraName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("cameraRole");
        QTest::addColumn<QDateTime>("time");
        const QDateTime at = serverWallClock(t);
        const QVariant none;
        QTest::newRow("unavailable") << record(1, 1001, 121, t) << "Вход"
                                     << "12:03:45, Вход, недоступна" << QVariant(1001) << at;
        QTest::newRow("motion of 15 s") << record(1, 1001, 126, t, {{"Duration", 15}}) << "Вход"
                                        << "12:03:45, Вход, движение 15\u00a0с" << QVariant(1001) << at;
        // The number has the form Qt gives a double by default, six significant digits, so a very
        // long motion appears with an exponent. A no-break space keeps the unit on the same line
        // as the number.
        QTest::newRow("motion of 1234567 s") << record(1, 2002, 126, t, {{"Duration", 1234567}}) << ""
                                             << "12:03:45, движение 1.23457e+06\u00a0с" << QVariant(2002) << at;
        QTest::newRow("Message2 before Name")
            << record(1, 1001, 900, t, {{"Message2", "Пересечение линии"}, {"Name", "Линия"}}) << ""
            << "12:03:45, Пересечение линии" << QVariant(1001) << at;
        QTest::newRow("Name when Message2 is empty")
            << record(1, 1001, 900, t, {{"Message2", ""}, {"Name", "Линия"}}) << ""
            << "12:03:45, Линия" << QVariant(1001) << at;
        // With neither text the line still ends in the comma and space that would come before it.
        QTest::newRow("neither") << record(1, 1001, 900, t) << "Вход"
                                 << "12:03:45, Вход, " << QVariant(1001) << at;
        // CameraID 0 means no camera: the role holds an invalid QVariant, not 0. An empty camera
        // name is left out together with its comma.
        QTest::newRow("no camera") << record(1, 0, 126, t, {{"Duration", 5}}) << ""
                                   << "12:03:45, движение 5\u00a0с" << none << at;
        QJsonObject timeless = record(1, 1001, 121, 0);
        // A record without "Time" is read as second 0 of the epoch; it still gets a line, and that
        // moment as its time.
        timeless.remove("Time");
        QTest::newRow("no Time") << timeless << "" << stamp(0, "HH:mm:ss") + ", недоступна" << QVariant(1001)
                                 << serverWallClock(0);
    }

    void addEventItemTexts()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QString, cameraName);
        QFETCH(QString, text);
        QFETCH(QVariant, cameraRole);
        QFETCH(QDateTime, time);
        EventsWidget w(&host);
        // Until the first line is added the title says there are no events; afterwards it carries
        // the date of the event.
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("Нет событий"));
        w.addEventItem(event, cameraName);
        QCOMPARE(w.eventsList()->count(), 1);
        const QListWidgetItem* item = w.eventsList()->item(0);
        QCOMPARE(item->text(), text);
        // Cut short by the list's width, a line is whole in its tool tip, never as markup.
        QCOMPARE(item->toolTip(), text.isEmpty() ? QString() : "<p>" + text.toHtmlEscaped() + "</p>");
        QCOMPARE(item->data(EventsWidget::CameraIdRole), cameraRole);
        QCOMPARE(item->data(EventsWidget::TimeRole).toDateTime(), time);
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("События: ") + time.toString("dd.MM.yyyy"));
    }

    // Event times are readings of the server's wall clock whatever this
    // machine's zone: the moment chosen gives back the event's "Time".
    void eventTimesAreServerWallClock_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("UTC-5") << QByteArray("America/Bogota");
    }

    void eventTimesAreServerWallClock()
    {
        QFETCH(QByteArray, zone);
        // Holds for this case's scope. In the second zone a reading of the local clock would show
        // 04:03:45 and not 12:03:45, so a mix-up of the two clocks cannot pass.
        brenvik::test::ScopedTimeZone inZone(zone);
        standin->setTimeOffset(10800);
        getCurrentTime();
        // 09:03:45 UTC plus the offset of 10800 s is 12:03:45 on the service's clock, the time
        // looked for in the line and in the signal.
        const qint64 t = QDateTime(QDate(2026, 12, 14), QTime(9, 3, 45), Qt::UTC).toSecsSinceEpoch();
        {
            EventsWidget w(&host);
            w.resize(300, 300);
            w.addEventItem(record(1, 1001, 126, t), "Вход");
            w.show();
            // The click below needs the item's place on screen, which is settled only once the
            // window has been shown.
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QSignalSpy camera(&w, &EventsWidget::cameraDateTimeSelected);
            QListWidget* list = w.eventsList();
            QVERIFY(list->item(0)->text().startsWith(QStringLiteral("12:03:45")));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
            QCOMPARE(camera.size(), 1);
            const QDateTime chosen = camera.first().at(1).toDateTime();
            QCOMPARE(chosen.time(), QTime(12, 3, 45));
            // The way back: the chosen wall clock time must encode to the very second the record
            // came with, or the archive would open at another moment.
            QCOMPARE(encodeTS(chosen), QString::number(t));
        }
        // cleanup() sees that 0 is not the usual 10800, sets the offset back and reads the clock
        // again.
        standin->setTimeOffset(0);
        getCurrentTime();
    }

    void lastLineHelpers()
    {
        EventsWidget w(&host);
        QVERIFY(w.lastEventTime().isNull());
        // On an empty list this must do nothing, just as the time asked for above is null and not
        // some default date.
        w.removeLastEvent();
        const qint64 t = noon();
        w.addEventItem(record(1, 1001, 126, t), "Вход");
        w.addEventItem(record(2, 1001, 126, t + 60), "Вход");
        QCOMPARE(w.lastEventTime(), serverWallClock(t + 60));
        w.removeLastEvent();
        QCOMPARE(w.lastEventTime(), serverWallClock(t));
        const QString title = w.titleLabel()->text();
        w.clearEvents();
        QCOMPARE(w.eventsList()->count(), 0);
        // Clearing takes the lines away but leaves the title with the date last shown.
        QCOMPARE(w.titleLabel()->text(), title);
    }

    void stepsThroughTheEvents_data()
    {
        QTest::addColumn<int>("startRow");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("signal");
        const QString prev = QStringLiteral("Предыдущее событие");
        const QString next = QStringLiteral("Следующее событие");
        // Without a current row either button goes to the first line. At the ends of the list the
        // row stays and no signal is sent, which the empty signal name stands for.
        QTest::newRow("next without a current row") << -1 << next << 0 << "date";
        QTest::newRow("previous without a current row") << -1 << prev << 0 << "date";
        QTest::newRow("previous on the first row") << 0 << prev << 0 << "";
        QTest::newRow("previous from the second row") << 1 << prev << 0 << "date";
        QTest::newRow("next from the second row") << 1 << next << 2 << "camera";
        QTest::newRow("next on the last row") << 2 << next << 2 << "";
    }

    void stepsThroughTheEvents()
    {
        QFETCH(int, startRow);
        QFETCH(QString, button);
        QFETCH(int, row);
        QFETCH(QString, signal);
        const qint64 t = noon();
        EventsWidget w(&host);
        w.addEventItem(record(1, 0, 126, t), "");
        w.addEventItem(record(2, 1001, 126, t + 1), "Вход");
        w.addEventItem(record(3, 2002, 121, t + 2), "Зона погрузки");
        // The start row is set before the spies exist, so only what the button does is counted.
        w.eventsList()->setCurrentRow(startRow);
        QSignalSpy date(&w, &EventsWidget::dateTimeSelected);
        QSignalSpy camera(&w, &EventsWidget::cameraDateTimeSelected);

        QPushButton* b = buttonWithToolTip(&w, button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(w.eventsList()->currentRow(), row);
        QCOMPARE(date.size(), signal == "date" ? 1 : 0);
        QCOMPARE(camera.size(), signal == "camera" ? 1 : 0);
        if (signal == "date")
            QCOMPARE(date.first().at(0).toDateTime(), serverWallClock(t));
        if (signal == "camera") {
            QCOMPARE(camera.first().at(0).toInt(), 2002);
            QCOMPARE(camera.first().at(1).toDateTime(), serverWallClock(t + 2));
        }
    }

    void clickingALine()
    {
        const qint64 t = noon();
        EventsWidget w(&host);
        w.resize(300, 300);
        w.addEventItem(record(1, 0, 126, t), "");
        w.addEventItem(record(2, 1001, 126, t + 1), "Вход");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy date(&w, &EventsWidget::dateTimeSelected);
        QSignalSpy camera(&w, &EventsWidget::cameraDateTimeSelected);
        QListWidget* list = w.eventsList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(camera.size(), 1);
        QCOMPARE(camera.first().at(0).toInt(), 1001);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(date.size(), 1);
        // A line without a camera sends the date signal alone: the camera signal still counts the
        // one earlier click.
        QCOMPARE(camera.size(), 1);
    }

    void bellRunsTheNotificationPoller()
    {
        {
            EventsWidget w(&host);
            QVERIFY(!w.bellButton()->isChecked());
            QVERIFY(!w.eventsThread());

            QTest::mouseClick(w.bellButton(), Qt::LeftButton);
            // The default passed is the opposite of what is expected, here and after the second
            // click, so a setting that was never written fails the check.
            QVERIFY(getSettingBool(keys::EventNotification, false));
            QVERIFY(w.eventsThread() && w.eventsThread()->isRunning());
            // Camera 0 covers all cameras: notifications are not tied to one of them. The date is
            // the service's today.
            QCOMPARE(w.eventsThread()->cameraId(), 0);
            QCOMPARE(w.eventsThread()->date(), today);
            QCOMPARE(standin->requestCount(QStringLiteral("/api/getCameras")), 1);

            // The widget gives up its pointer at once while the thread ends and deletes itself
            // later. The QPointer watches for that, which is why its check has to wait.
            QPointer<EventsThread> first = w.eventsThread();
            QTest::mouseClick(w.bellButton(), Qt::LeftButton);
            QVERIFY(!getSettingBool(keys::EventNotification, true));
            QVERIFY(!w.eventsThread());
            QTRY_VERIFY(first.isNull());
        }

        // The setting on: the panel starts polling, the filter's list never does.
        setSettingBool(keys::EventNotification, true);
        // The last argument makes this the filter's list, which stays without a poller even though
        // the setting is on.
        EventsWidget filter(&host, nullptr, Qt::WindowFlags(), true);
        QVERIFY(!filter.eventsThread());
        filter.setBellVisible(false);
        QVERIFY(filter.bellButton()->isHidden());
        EventsWidget panel(&host);
        QVERIFY(panel.bellButton()->isChecked());
        QVERIFY(panel.eventsThread());

        // Switched on first, so that the button can be seen to turn it off: closing the panel is
        // remembered as well as hiding it.
        setSettingBool(keys::ShowEvents, true);
        panel.show();
        QTest::mouseClick(buttonWithToolTip(&panel, QStringLiteral("Закрыть")), Qt::LeftButton);
        QVERIFY(!getSettingBool(keys::ShowEvents, true));
        QVERIFY(panel.isHidden());
    }

    void sensorModeShowsOnePopupPerEvent()
    {
        QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        QJsonArray cameras = host.cameras;
        // Items of a JSON array are copies, so the renamed camera has to be put back. Its name
        // contains tags to show later that a pop-up prints them as text.
        for (int i = 0; i < cameras.size(); ++i) {
            QJsonObject c = cameras.at(i).toObject();
            if (c.value("CameraID").toInt() == 3003) {
                c.insert("Name", "<b>Шлагбаум</b>");
                cameras.replace(i, c);
            }
        }
        host.cameras = cameras;

        auto w = std::make_unique<EventsWidget>(&host);
        // The bell setting is off here; the sensor mode alone is enough for the widget to run a
        // poller.
        QVERIFY(w->eventsThread());
        QSignalSpy motion(w.get(), &EventsWidget::motionOnSensorCamerasLoaded);
        int customEvents = 0;
        connect(
            w.get(), &EventsWidget::customEventLoaded, this, [&customEvents] { ++customEvents; },
            Qt::DirectConnection);
        QSignalSpy chosen(w.get(), &EventsWidget::cameraDateTimeSelected);
        QList<QJsonObject> sensorEvents;
        QList<int> openAtSignal;
        connect(
            w.get(), &EventsWidget::eventOnSensorCamerasLoaded, this,
            [&](QJsonObject* event) {
                // The record is copied while the signal is being sent, as the pointer is only
                // relied on during the call. The direct connection keeps the handler inside that
                // call.
                sensorEvents.append(*event);
                // How many pop-ups are open at that moment shows the order: 2 means that the
                // signal came before the third pop-up, the one of this event, was shown.
                openAtSignal.append(openPopups(w.get()).size());
            },
            Qt::DirectConnection);
        // From the first poll on the day is loaded, so the batch below arrives as new events and
        // not as part of the day.
        QTRY_VERIFY(pollCount() >= 1);

        const qint64 t = noon() + 3600;
        // Four records but three pop-ups: the plain motion, kind 126 of camera 2002, brings none
        // in sensor mode.
        const QJsonArray batch{record(1000, 1001, 519, t), record(1001, 2001, 121, t + 1),
                               record(1002, 2002, 126, t + 2), record(1003, 3003, 534, t + 3, {{"Visualize", 1}})};
        demo->addScriptedEvents(batch);
        QTRY_COMPARE(openPopups(w.get()).size(), 3);
        const QList<QDialog*> popups = openPopups(w.get());

        const QList<int> ids{1001, 2001, 3003};
        const QList<qint64> times{t, t + 1, t + 3};
        for (int i = 0; i < 3; ++i) {
            QDialog* p = popups.at(i);
            // Each pop-up is placed 30 pixels below the one before: 0, 30 and 60.
            QCOMPARE(p->pos(), QPoint(5, 30 * i));
            QCOMPARE(p->size(), QSize(300, 200));
            QVERIFY(!p->isModal());
            QCOMPARE(p->windowTitle(), "Новое событие: " + stamp(times.at(i), "HH:mm:ss dd.MM.yyyy"));
            const QStringList labels = labelTexts(p);
            QCOMPARE(labels.mid(0, 2), (QStringList{"Время: " + stamp(times.at(i), "HH:mm:ss"),
                                                    "Дата: " + stamp(times.at(i), "dd.MM.yyyy")}));
            QVERIFY(buttonWithText(p, "Закрыть"));
            // Kind 121 says the camera was unavailable, so its pop-up, the one of 2001, offers no
            // button to watch. The other two must have it.
            QCOMPARE(buttonWithText(p, "Смотреть") == nullptr, ids.at(i) == 2001);
        }
        QCOMPARE(labelTexts(popups.at(0)).at(2), QStringLiteral("Камера: Вход"));
        QCOMPARE(labelTexts(popups.at(1)).mid(2),
                 (QStringList{"Камера: Ворота склада", "Камера недоступна"}));
        // The service's name is shown as it is, never as markup.
        QLabel* name = popups.at(2)->findChildren<QLabel*>().at(2);
        QCOMPARE(name->text(), QStringLiteral("Камера: <b>Шлагбаум</b>"));
        QCOMPARE(name->textFormat(), Qt::PlainText);

        // One sound for the batch; the sensor camera's event came first; no custom event.
        QCOMPARE(sound.played(), QStringList{":/images/beep.wav"});
        QCOMPARE(sensorEvents.size(), 1);
        QCOMPARE(sensorEvents.first(), batch.at(3).toObject());
        QCOMPARE(openAtSignal, QList<int>{2});
        // Record 1003 has "Visualize" 1, yet in sensor mode it goes out as a sensor event only.
        // The shared window case shows the other side.
        QCOMPARE(customEvents, 0);
        // The main window is asked for once per pop-up, while the sound is played once for the
        // whole batch.
        QCOMPARE(host.activations, 3);
        QVERIFY(!motion.isEmpty());
        QCOMPARE(motion.first().at(0).value<EventsThread*>(), w->eventsThread());

        // "Смотреть" asks for the archive and keeps the pop-up.
        QTest::mouseClick(buttonWithText(popups.at(2), "Смотреть"), Qt::LeftButton);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().at(0).toInt(), 3003);
        QCOMPARE(chosen.first().at(1).toDateTime(), serverWallClock(t + 3));
        QVERIFY(popups.at(2)->isVisible());

        // "Закрыть" closes and deletes it; a motion alone brings nothing.
        QPointer<QDialog> closed = popups.at(0);
        QTest::mouseClick(buttonWithText(closed, "Закрыть"), Qt::LeftButton);
        QTRY_VERIFY(closed.isNull());
        const int polls = pollCount();
        demo->addScriptedEvents({record(1004, 2002, 126, t + 4)});
        // Two more polls, because one may have been on its way before the record was added. After
        // the second the motion has certainly been fetched and an unwanted pop-up would be open.
        QTRY_VERIFY(pollCount() >= polls + 2);
        QCOMPARE(openPopups(w.get()).size(), 2);
        QCOMPARE(sound.playCount(), 1);

        // The next pop-up goes below the two still open.
        demo->addScriptedEvents({record(1005, 3003, 534, t + 5)});
        QTRY_COMPARE(openPopups(w.get()).size(), 3);
        // The height follows from the number of pop-ups open at the time, 2 * 30 = 60.
        QCOMPARE(openPopups(w.get()).last()->pos(), QPoint(5, 60));
        QCOMPARE(sound.playCount(), 2);
    }

    // Bell off and on while "/api/getCameras" is slow: the nested wait of
    // the first start must not leave a second poller behind.
    void bellDuringASlowCameraListLeavesOnePoller()
    {
        // The widget waits for the camera list in a nested event loop, so clicks can be handled
        // while the first start is still inside its wait. The delay makes room for that.
        standin->setDelay(QStringLiteral("/api/getCameras"), 300);
        {
            EventsWidget w(&host);
            QPointer<QPushButton> bell = w.bellButton();
            // Off and on again, inside the first start's wait.
            brenvik::test::actOnArrival(standin.server(), QStringLiteral("/api/getCameras"), bell, [bell] {
                bell->click();
                bell->click();
            });
            bell->click();
            // One request from the first start and one from the click that turned the bell on
            // again.
            QTRY_COMPARE(standin->requestCount(QStringLiteral("/api/getCameras")), 2);
            QTRY_VERIFY(w.eventsThread());
            QVERIFY(w.bellButton()->isChecked());
            // Three polls give a second poller, if there were one, time to ask for its first page
            // before the count below.
            QTRY_VERIFY(pollCount() >= 3);
            // Each poller asks for its day's first page once, at its start.
            int pollers = 0;
            const QString dayEnd = today.toString(QStringLiteral("yyyy-MM-dd 23:59:59"));
            for (const auto& r : standin->requests(QStringLiteral("/api/getEvents")))
                pollers += r.field("UpperDate") == dayEnd && r.field("UpperID") == QStringLiteral("0") ? 1 : 0;
            QCOMPARE(pollers, 1);
        }
        // Deleted during the wait: nothing starts afterwards.
        {
            // The clicks above left notifications on, and with them on the new widget would start
            // its poller when created and not at the click below.
            setSettingBool(keys::EventNotification, false);
            QObject scope;
            auto w = std::make_unique<EventsWidget>(&host);
            const int asked = standin->requestCount(QStringLiteral("/api/getCameras"));
            // Deletes the widget while its own click handler is still waiting for the answer.
            // `scope` ends with the block, and with it the hook on the request.
            brenvik::test::actOnArrival(standin.server(), QStringLiteral("/api/getCameras"), &scope, [&w] { w.reset(); });
            w->bellButton()->click();
            QVERIFY(!w);
            // Exactly the one request of the click: after the wait the deleted widget must not go
            // on to start anything.
            QCOMPARE(standin->requestCount(QStringLiteral("/api/getCameras")), asked + 1);
        }
    }

    // The service's date a day ahead of this machine's: the poller asks for
    // the service's today, so its earlier events are not announced and the
    // new ones are, exactly.
    void newEventsOnTheServiceClock_data()
    {
        QTest::addColumn<bool>("sensor");
        QTest::newRow("new-events window") << false;
        QTest::newRow("sensor pop-ups") << true;
    }

    void newEventsOnTheServiceClock()
    {
        QFETCH(bool, sensor);
        const int offset = standin->timeOffsetSeconds();
        const QDate serverDay = today.addDays(1);
        const qint64 wallAt6 = QDateTime(serverDay, QTime(6, 0), Qt::UTC).toSecsSinceEpoch();
        standin->setClockShift(wallAt6 - offset - QDateTime::currentSecsSinceEpoch());
        if (sensor)
            QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        // The session learns of the new clock only by asking for it; until then it would keep to
        // the old day.
        getCurrentTime();
        QCOMPARE(serverToday(), serverDay);

        // Yesterday's events on the service's clock, and its early morning's.
        const int subject = sensor ? 534 : 121;
        QJsonArray events = demo->makeEventDay(today, 30, {1001, 2001}, 100);
        for (int i = 0; i < 10; ++i)
            events.append(record(200 + i, 1001, subject, wallAt6 - offset - 3600 * (5 - i / 2) + i));
        demo->setScriptedEvents(events);
        setSettingBool(keys::EventNotification, true);
        EventsWidget w(&host);
        QVERIFY(w.eventsThread());
        QCOMPARE(w.eventsThread()->date(), serverDay);
        // After a second poll the first one has been dealt with, so the silence checked next is
        // not just a matter of being early.
        QTRY_VERIFY(pollCount(serverDay) >= 2);
        QVERIFY(!w.newEventsWindow());
        QCOMPARE(openPopups(&w).size(), 0);
        QCOMPARE(sound.playCount(), 0);

        // 06:01:00 on the service's clock, after everything loaded with the day.
        const qint64 t = wallAt6 - offset + 60;
        demo->addScriptedEvents({record(300, 1001, subject, t), record(301, 2001, subject, t + 1),
                                 record(302, 2002, subject, t + 2)});
        const auto at = [](qint64 time) { return " [" + stamp(time, "HH:mm:ss dd.MM.yyyy") + "]"; };
        if (sensor) {
            QTRY_COMPARE(openPopups(&w).size(), 3);
            QStringList titles;
            for (QDialog* p : openPopups(&w))
                titles << p->windowTitle();
            // The titles begin with the time and share one date, so sorting them as text puts them
            // in order of time. The check then does not depend on the order of the dialogs.
            titles.sort();
            QCOMPARE(titles, (QStringList{"Новое событие: " + stamp(t, "HH:mm:ss dd.MM.yyyy"),
                                          "Новое событие: " + stamp(t + 1, "HH:mm:ss dd.MM.yyyy"),
                                          "Новое событие: " + stamp(t + 2, "HH:mm:ss dd.MM.yyyy")}));
            QVERIFY(stamp(t, "dd.MM.yyyy") == serverDay.toString(QStringLiteral("dd.MM.yyyy")));
        } else {
            QTRY_VERIFY(w.newEventsWindow() && w.newEventsWindow()->isVisible());
            QCOMPARE(lines(w.newEventsList()), (QStringList{"Вход: недоступна" + at(t),
                                                            "Ворота склада: недоступна" + at(t + 1),
                                                            "Зона погрузки: недоступна" + at(t + 2)}));
        }
        QCOMPARE(sound.playCount(), 1);
    }

    // Floods of new events in one poll cycle, of two cameras: every one is
    // announced, no more than ten pop-ups on screen at once and the rest
    // listed in the new-events window, with one sound; each camera's tile
    // is told of its newest sensor event only.
    void everyNewEventOfACycleIsAnnounced_data()
    {
        QTest::addColumn<bool>("sensor");
        QTest::addColumn<int>("count");
        // 30 events fill ten pop-ups and leave 20 lines for the window; 250 leave 240. Outside
        // sensor mode there are no pop-ups and all 250 are listed.
        QTest::newRow("30 sensor events") << true << 30;
        QTest::newRow("250 in the new-events window") << false << 250;
        QTest::newRow("250 sensor events") << true << 250;
    }

    void everyNewEventOfACycleIsAnnounced()
    {
        QFETCH(bool, sensor);
        QFETCH(int, count);
        if (sensor)
            QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        setSettingBool(keys::EventNotification, true);
        {
            EventsWidget w(&host);
            QList<int> sensorEvents;
            connect(
                &w, &EventsWidget::eventOnSensorCamerasLoaded, this,
                [&sensorEvents](QJsonObject* event) { sensorEvents << event->value("ID").toInt(); },
                Qt::DirectConnection);
            // A burst added before the day is loaded would be taken as part of it and not be
            // announced.
            QTRY_VERIFY(pollCount() >= 1);
            const qint64 t = noon() + 9000;
            QJsonArray burst;
            // Even numbers go to camera 2001 and odd ones to 3003, so the last two records are the
            // newest of each camera.
            for (int i = 0; i < count; ++i)
                burst.append(record(10000 + i, i % 2 ? 3003 : 2001, sensor ? 534 : 126, t + i));
            demo->addScriptedEvents(burst);
            QTRY_VERIFY(w.newEventsWindow() && w.newEventsWindow()->isVisible());
            const int popups = sensor ? 10 : 0;
            QTRY_COMPARE(w.newEventsList()->count(), count - popups);
            QCOMPARE(openPopups(&w).size(), popups);
            // For 30 events these are 10028 for camera 2001 and 10029 for 3003: one signal per
            // camera and not one per event, the older first.
            QCOMPARE(sensorEvents, sensor ? (QList<int>{10000 + count - 2, 10000 + count - 1}) : QList<int>());
            // In order, the newest last.
            const QString newest = " [" + stamp(t + count - 1, "HH:mm:ss dd.MM.yyyy") + "]";
            QVERIFY(w.newEventsList()->item(w.newEventsList()->count() - 1)->text().endsWith(newest));
            QCOMPARE(sound.playCount(), 1);
        }
    }

    void sharedWindowCollectsWhileShown()
    {
        setSettingBool(keys::EventNotification, true);
        // Sensor mode is off here, so new events go to the one shared window and not to pop-ups.
        // The window is made only when there is something to show.
        EventsWidget w(&host);
        QVERIFY(w.eventsThread());
        QSignalSpy chosen(&w, &EventsWidget::cameraDateTimeSelected);
        QList<QJsonObject> customEvents;
        // The record is copied inside the direct call, so that it can be compared after the signal
        // is over.
        connect(
            &w, &EventsWidget::customEventLoaded, this, [&](QJsonObject* event) { customEvents.append(*event); },
            Qt::DirectConnection);
        QTRY_VERIFY(pollCount() >= 1);
        QVERIFY(!w.newEventsWindow());

        const qint64 t = noon() + 7200;
        const QJsonObject custom = record(2001, 2001, 900, t + 1, {{"Visualize", 1}, {"Message2", "Пересечение линии"}});
        // Camera 4242 is not among the host's cameras, so its line has no name and begins with the
        // text itself.
        demo->addScriptedEvents({record(2000, 1001, 126, t), custom, record(2002, 4242, 121, t + 2)});
        QTRY_VERIFY(w.newEventsWindow() && w.newEventsWindow()->isVisible());
        QDialog* window = w.newEventsWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Новые события"));
        QCOMPARE(window->size(), QSize(600, 300));
        QCOMPARE(window->windowModality(), Qt::ApplicationModal);
        const auto at = [](qint64 time) { return " [" + stamp(time, "HH:mm:ss dd.MM.yyyy") + "]"; };
        // Unlike the panel's lines these put the time at the end, with the date, and give a motion
        // without its duration.
        QCOMPARE(lines(w.newEventsList()),
                 (QStringList{"Вход: движение" + at(t), "Ворота склада: Пересечение линии" + at(t + 1),
                              "недоступна" + at(t + 2)}));
        QCOMPARE(w.newEventsList()->item(1)->data(EventsWidget::RecordRole).toJsonObject(), custom);
        QCOMPARE(sound.playCount(), 1);
        // Only the record with "Visualize" 1 is sent on as a custom event. The plain motion and
        // the unavailable camera are just listed.
        QCOMPARE(customEvents, QList<QJsonObject>{custom});
        // Unlike the pop-ups, the shared window does not ask for the main window.
        QCOMPARE(host.activations, 0);

        // Shown, it collects; a count of 0 changes nothing.
        demo->addScriptedEvents({record(2003, 2002, 126, t + 3)});
        QTRY_COMPARE(w.newEventsList()->count(), 4);
        QCOMPARE(sound.playCount(), 2);
        // Called directly with 0, as after a poll that only brought known records again: no line,
        // no sound.
        w.newEventsLoaded(0);
        QCOMPARE(w.newEventsList()->count(), 4);
        QCOMPARE(sound.playCount(), 2);

        // Closed, it opens again with the new lines only.
        window->close();
        demo->addScriptedEvents({record(2004, 1001, 121, t + 4)});
        // The same dialog is shown again, so `window` stays valid after close(); its old lines are
        // dropped when it reopens.
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(lines(w.newEventsList()), QStringList{"Вход: недоступна" + at(t + 4)});
        QCOMPARE(sound.playCount(), 3);

        // A double click asks for that camera's archive and closes the window.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QListWidget* list = w.newEventsList();
        const QPoint point = list->visualItemRect(list->item(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
        // A single click only selects the line. The window stays open and nothing is asked for
        // until the double click.
        QVERIFY(window->isVisible());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
        QVERIFY(!window->isVisible());
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().at(0).toInt(), 1001);
        QCOMPARE(chosen.first().at(1).toDateTime(), serverWallClock(t + 4));
    }
};

// The .moc include that follows is needed because the class with Q_OBJECT is defined in this
// source file.
BRENVIK_TEST_MAIN(TestEventsWidget)
#include "tst_eventswidget.moc"
