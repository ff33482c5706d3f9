// The archive timeline as a real widget offscreen, with real events pollers
// loading scripted events from the service stand-in over HTTP. Runs in a
// zone east of UTC (see CMakeLists.txt) with a server offset of +3 h.

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivetimeline.h"
#include "archive/archivetimelinelens.h"
#include "events/eventsthread.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/imageruns.h"
#include "support/testenvironment.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <atomic>
#include <memory>

namespace {

const QString EventsPath = QStringLiteral("/api/getEvents");
// Seconds by which the server's clock leads UTC. A record's Time is its wall clock read as UTC
// minus this, so 10:00 on the server is stored as 07:00 UTC, and adding it back gives the wall
// clock again.
constexpr int ServerOffset = 10800;
const QDate Day(2024, 3, 1);

// Fills the image before the widget paints, so a pixel the timeline left alone can be told from
// one it drew. It differs from the colours below.
const QRgb Sentinel = qRgb(1, 2, 3);
const QRgb Foreground = qRgb(0xf0, 0xf0, 0xf0);
const QRgb Band = qRgb(0x3b, 0xdb, 0x3b);
const QRgb Motion = qRgb(0x18, 0x92, 0xe0);
const QRgb Unavailable = qRgb(0xff, 0x00, 0x00);
const QRgb Marker = qRgb(0xd1, 0x00, 0x00);

// Used both in the scripted records and in the tests' calls, so that the camera filter in
// answerEvents() lets the records through.
int demoCamera()
{
    return StandinServer::demoCameras().first().toObject().value("CameraID").toInt();
}

// One record starting at `wall` on the server's clock.
QJsonObject record(quint64 id, int kind, const QDateTime& wall, int duration)
{
    // Takes the date and time fields of `wall` and reads them as UTC. A QDateTime built without a
    // zone is local, and its own epoch seconds would be shifted by the test zone's five hours as
    // well.
    const qint64 time = QDateTime(wall.date(), wall.time(), Qt::UTC).toSecsSinceEpoch() - ServerOffset;
    return QJsonObject{{"ID", double(id)},       {"Time", double(time)},
                       {"CameraID", demoCamera()}, {"EventSubjectID", kind},
                       {"Duration", duration},   {"Name", QStringLiteral("Движение")},
                       {"Message2", QString()},  {"Visualize", 0}};
}

// The scripted events of the demo camera, oldest first.
QList<QJsonObject> scriptedEvents()
{
    // The order matters, because answerEvents() walks the list backwards. Kind 126 is drawn in the
    // Motion colour and 121 in Unavailable, while 534 gets no mark but still counts for
    // nextEvent(). The last record lies on the following day.
    return {record(1001, 126, QDateTime(Day, QTime(10, 0)), 2),
            record(1002, 121, QDateTime(Day, QTime(15, 0)), 600),
            record(1003, 534, QDateTime(Day, QTime(18, 0)), 10),
            record(1004, 126, QDateTime(Day.addDays(1), QTime(9, 0)), 60)};
}

// An absent field gives nullopt, which answerEvents() treats as no bound. The text is the server's
// wall clock.
std::optional<qint64> wallField(const StandinServer::Request& r, const QString& name)
{
    if (!r.hasField(name))
        return std::nullopt;
    const QDateTime t = QDateTime::fromString(r.field(name), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Parsing yields a local time. Reading its fields as UTC instead makes the result comparable
    // with Time + ServerOffset in whatever zone the test runs.
    return QDateTime(t.date(), t.time(), Qt::UTC).toSecsSinceEpoch();
}

// "/api/getEvents" over the scripted list as the service answers it: the
// camera's records within the dates (server's clock) and ids (inclusive,
// 0 no bound), newest first, at most Count.
StandinServer::Reply answerEvents(const QList<QJsonObject>& events, const StandinServer::Request& r)
{
    const QString ids = r.field(QStringLiteral("CameraIDList"));
    const auto lower = wallField(r, QStringLiteral("LowerDate"));
    const auto upper = wallField(r, QStringLiteral("UpperDate"));
    const quint64 lowerId = r.field(QStringLiteral("LowerID")).toULongLong();
    const quint64 upperId = r.field(QStringLiteral("UpperID")).toULongLong();
    const int count = r.field(QStringLiteral("Count")).toInt();
    QJsonArray reply;
    // Going from the end gives newest first, so a Count cuts off the oldest: with Count 2 and no
    // other bounds the reply holds 1004 and 1003.
    for (int i = events.size() - 1; i >= 0; --i) {
        const QJsonObject& e = events.at(i);
        // The list is matched as text, so a request naming several cameras, or one written with
        // spaces, gets an empty array.
        if (ids != QStringLiteral("[%1]").arg(e.value("CameraID").toInt()))
            continue;
        const quint64 id = quint64(e.value("ID").toDouble());
        // Back to the server's wall clock, the form in which wallField() gives the bounds. Record
        // 1001 becomes 10:00:00 and still passes a LowerDate of exactly that time.
        const qint64 wall = qint64(e.value("Time").toDouble()) + ServerOffset;
        if ((lower && wall < *lower) || (upper && wall > *upper) || id < lowerId || (upperId && id > upperId))
            continue;
        reply.append(e);
        // A missing or unreadable Count converts to 0 and leaves the reply unlimited.
        if (count > 0 && reply.size() >= count)
            break;
    }
    return StandinServer::Reply::json(reply);
}

// The empty render flags leave out child widgets too, so the image holds what the widget's own
// painting put over the sentinel.
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Sentinel);
    // Without the window background that Qt itself would paint first.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

using brenvik::test::runs;

// A negative delta is a turn towards the user, and 120 is one notch.
void sendWheel(QWidget& widget, int y, int delta, Qt::KeyboardModifiers modifiers, bool* accepted = nullptr)
{
    const QPointF pos(25, y);
    QWheelEvent event(pos, widget.mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    // An event starts out accepted. Without this, `accepted` would read true even for a handler
    // that left the flag alone.
    event.ignore();
    QApplication::sendEvent(&widget, &event);
    if (accepted)
        *accepted = event.isAccepted();
}

void sendMouseMove(QWidget& widget, int y)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(25, y), widget.mapToGlobal(QPoint(25, y)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// The inverse of TimelineScale::y(), unrounded. On the unzoomed 686 px scale row 300 is (300 - 7 -
// 0) * 86400 / 686, about second 36903. The zoom tests take the second under the cursor first and
// then check that y() still puts it on the same row.
double secondOf(const TimelineScale& scale, double y)
{
    return (y - scale.margin() - scale.startOffset()) * 86400 / scale.length();
}

// An owner that says when it is gone: what reaches it afterwards reaches a
// half-destroyed object.
class Owner : public QWidget
{
public:
    explicit Owner(std::shared_ptr<bool> gone) : gone_(std::move(gone)) {}
    // Runs before ~QWidget(), which deletes the children, so the flag is already set while a child
    // timeline is being destroyed.
    ~Owner() override { *gone_ = true; }

private:
    // Shared, because the test and its lambda read the flag after the owner has been deleted.
    std::shared_ptr<bool> gone_;
};

} // namespace

class TestArchiveTimeline : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

    std::unique_ptr<ArchiveTimeline> makeTimeline()
    {
        // The pixel numbers in the cases rest on this size: 700 px less a 7 px margin at either
        // end leave a scale of 686 px, about 126 s to a pixel.
        auto timeline = std::make_unique<ArchiveTimeline>();
        timeline->resize(50, 700);
        return timeline;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        standin->setTimeOffset(ServerOffset);
        // The result is not used. The check below expects the client to know the server's offset
        // once this call is done.
        getCurrentTime();
        QCOMPARE(serverTimeOffset(), ServerOffset);
        // Guards the zone the binary runs in. With local time at +5 h and the server at +3 h, a
        // conversion that mixes the two clocks is off by at least two hours and shows up in the
        // cases below.
        QCOMPARE(QDateTime(Day, QTime(12, 0)).offsetFromUtc(), 5 * 3600);
    }

    void init()
    {
        const QList<QJsonObject> events = scriptedEvents();
        // The handler keeps its own copy of the list, as it is called long after init() has
        // returned.
        standin->setHandler(EventsPath, [events](const StandinServer::Request& r) { return answerEvents(events, r); });
        brenvik::test::clearSettings();
        standin->clearOverrides();
        standin.beginCase();
    }

    void cleanup()
    {
        // Objects waiting for deleteLater() are destroyed here, before endCase() judges whether
        // the case left anything behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool isolated = standin.endCase();
        // Read now, because setSensorMode() below may fail and leave an error of its own. The
        // verdict itself comes last, so that a case that was not isolated still has its delays and
        // mode put back.
        const QString left = standin.lastError();
        // The wait is a static setting, so a case that shortened it would otherwise change the
        // timelines of later cases, even if it failed halfway.
        ArchiveTimeline::setStopWaitForTesting(EventsThread::DefaultStopWaitMs);
        standin->clearOverrides();
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
        QVERIFY2(isolated, qPrintable(left));
    }

    void eventsOfTheServiceOnTheScale()
    {
        auto timeline = makeTimeline();
        QSignalSpy loaded(timeline.get(), &ArchiveTimeline::newEventsLoaded);
        // The current time and the depth give the band: 23:00 less 6 h is 17:00. The playback time
        // then opens the camera and starts the poller.
        timeline->updateCurrentTime(QDateTime(Day, QTime(23, 0)));
        timeline->setArchiveDepth(6 * 3600);
        timeline->updateTranslationTime(demoCamera(), QDateTime(Day, QTime(12, 30)));
        QCOMPARE(timeline->translationTime(), QTime(12, 30));
        QVERIFY(timeline->eventsThread());
        // The day's pages, then the first poll brings the next day's event.
        QTRY_COMPARE(timeline->getEvents().size(), 4);
        QTRY_VERIFY(loaded.count() >= 1);

        const QImage image = render(*timeline);
        const TimelineScale scale = timeline->scale();
        // Cuts to the pixel row: 10:00 is 7 + 36000 * 686 / 86400 = 292.8, so row 292, and the
        // mark's colour is expected in rows 293 to 296.
        const auto row = [&](const QTime& t) { return int(scale.y(t.msecsSinceStartOfDay() / 1000)); };
        // 2 s of motion: a 5 px mark whose outline is the bar's colour.
        QCOMPARE(runs(image, 8, Motion), (QVector<QPair<int, int>>{{row(QTime(10, 0)) + 1, row(QTime(10, 0)) + 4}}));
        // 600 s are 4.8 px here, so this mark comes out at the same 5 px as the two-second one.
        QCOMPARE(runs(image, 8, Unavailable),
                 (QVector<QPair<int, int>>{{row(QTime(15, 0)) + 1, row(QTime(15, 0)) + 4}}));
        // Band from 17:00 to 23:00; the sensor event at 18:00 draws no mark on it.
        const auto band = runs(image, 8, Band);
        // One unbroken run is the proof for the sensor event, since a mark at 18:00 would split
        // the band in two.
        QCOMPARE(band.size(), 1);
        QVERIFY(std::abs(band.first().first - row(QTime(17, 0))) <= 2);
        QVERIFY(std::abs(band.first().second - row(QTime(23, 0))) <= 2);
        const auto marker = runs(image, 2, Marker);
        QCOMPARE(marker.size(), 1);
        QVERIFY(std::abs((marker.first().first + marker.first().second) / 2.0 - scale.y(12.5 * 3600)) <= 1);

    }

    // Follows the poller's identity through a QPointer and the resets through the hideEvents
    // count, which grows when the camera or day really changes and not on a repeated call.
    void setCameraKeepsOrReplacesThePoller()
    {
        auto timeline = makeTimeline();
        QSignalSpy hidden(timeline.get(), &ArchiveTimeline::hideEvents);
        timeline->setCamera(demoCamera(), QDate(2024, 3, 1));
        QPointer<EventsThread> first = timeline->eventsThread();
        QVERIFY(first);
        QTRY_VERIFY(standin->requestCount(EventsPath) >= 1);
        // Zooms in so that the start offset becomes negative. A later 0.0 then proves a reset, and
        // an unchanged value proves that the zoom was kept.
        timeline->zoomAt(300, -5);
        const double start = timeline->scale().startOffset();
        QVERIFY(start < 0);
        QCOMPARE(hidden.count(), 1);

        // The same camera and day: the running poller and the zoom stay.
        timeline->setCamera(demoCamera(), QDate(2024, 3, 1));
        QCOMPARE(timeline->eventsThread(), first.data());
        QCOMPARE(timeline->scale().startOffset(), start);
        QCOMPARE(hidden.count(), 1);

        // Another year's day with the same day of the year: a new poller for it.
        QCOMPARE(QDate(2023, 3, 2).dayOfYear(), QDate(2024, 3, 1).dayOfYear());
        standin->clearRequests();
        timeline->setCamera(demoCamera(), QDate(2023, 3, 2));
        // Null straight after the call, with no event loop run in between: the old poller was
        // stopped and deleted inside setCamera().
        QVERIFY(first.isNull());
        QVERIFY(timeline->eventsThread());
        QCOMPARE(timeline->day(), QDate(2023, 3, 2));
        QCOMPARE(timeline->scale().startOffset(), 0.0);
        QCOMPARE(hidden.count(), 2);
        // The ended poller's last request may still reach the stand-in: look for the new day's.
        const auto asksForNewDay = [this] {
            for (const auto& request : standin->requests(EventsPath)) {
                if (request.field("LowerDate") == QStringLiteral("2023-03-02 00:00:00"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(asksForNewDay());

        // No camera: the poller goes, nothing is loaded.
        timeline->setCamera(0, QDate(2023, 3, 2));
        QVERIFY(!timeline->eventsThread());
        QVERIFY(timeline->getEvents().isEmpty());
        QCOMPARE(hidden.count(), 3);
    }

    void noPollerWithoutCameraOrInSensorMode_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<bool>("sensorMode");
        QTest::newRow("no camera") << 0 << false;
        QTest::newRow("negative id") << -3 << false;
        QTest::newRow("sensor mode") << demoCamera() << true;
    }

    // The setting is on, so a missing showEvents can be put down to the camera or the mode rather
    // than to the setting.
    void noPollerWithoutCameraOrInSensorMode()
    {
        QFETCH(int, camera);
        QFETCH(bool, sensorMode);
        QVERIFY2(standin.setSensorMode(sensorMode), qPrintable(standin.lastError()));
        setSettingBool(keys::ShowEvents, true);
        auto timeline = makeTimeline();
        QSignalSpy shown(timeline.get(), &ArchiveTimeline::showEvents);
        timeline->updateTranslationTime(camera, QDateTime(Day, QTime(10, 0)));
        QVERIFY(!timeline->eventsThread());
        QVERIFY(timeline->getEvents().isEmpty());
        QCOMPARE(shown.count(), 0);
        // Gives a poller started by mistake the time to send a request before the count is taken.
        QTest::qWait(50);
        QCOMPARE(standin->requestCount(EventsPath), 0);
        const QImage image = render(*timeline);
        QVERIFY(runs(image, 8, Motion).isEmpty());
        QVERIFY(runs(image, 8, Unavailable).isEmpty());
    }

    void showEventsFollowsTheSetting()
    {
        for (const bool show : {false, true}) {
            setSettingBool(keys::ShowEvents, show);
            auto timeline = makeTimeline();
            QSignalSpy shown(timeline.get(), &ArchiveTimeline::showEvents);
            timeline->setCamera(demoCamera(), Day);
            QCOMPARE(shown.count(), show ? 1 : 0);
        }
    }

    // Covers two ways of letting go of a poller: clear() on a living timeline, which announces it
    // with hideEvents, and destruction by the parent, which must stay silent.
    void clearAndTheDestructor()
    {
        auto timeline = makeTimeline();
        timeline->setCamera(demoCamera(), Day);
        timeline->lens()->setTime(QTime(12, 0), 0);
        timeline->lens()->show();
        timeline->zoomAt(100, -3);
        QPointer<EventsThread> thread = timeline->eventsThread();
        // Created after setCamera(), so the one signal counted is that of clear().
        QSignalSpy hidden(timeline.get(), &ArchiveTimeline::hideEvents);
        timeline->clear();
        QCOMPARE(hidden.count(), 1);
        QVERIFY(thread.isNull());
        QVERIFY(!timeline->lens()->isVisible());
        QVERIFY(!timeline->lens()->selectedTime().isValid());
        // Back from the zoom to the full 700 - 14 px.
        QCOMPARE(timeline->scale().length(), 686.0);

        // Destroyed with its owner: the poller is released, nothing reaches the owner.
        auto gone = std::make_shared<bool>(false);
        auto late = std::make_shared<int>(0);
        auto* owner = new Owner(gone);
        auto* child = new ArchiveTimeline(owner);
        // The connection is still alive while ~QWidget() deletes the child, so a hideEvents sent
        // from the timeline's destructor would be counted in `late`.
        connect(child, &ArchiveTimeline::hideEvents, owner, [gone, late] { *late += *gone ? 1 : 0; });
        child->setCamera(demoCamera(), Day);
        thread = child->eventsThread();
        QVERIFY(thread);
        delete owner;
        QVERIFY(*gone);
        QCOMPARE(*late, 0);
        QVERIFY(thread.isNull());
    }

    void aPollerThatOutlivesItsWaitIsLeftToEnd()
    {
        // The poller is held inside its first poll's signal, where no quit
        // reaches it, until the timeline has given up waiting for it.
        standin->setDelay(EventsPath, 100);
        // 20 ms, so that setCamera(0) gives up on the held poller quickly instead of waiting the
        // default time.
        ArchiveTimeline::setStopWaitForTesting(20);
        auto timeline = makeTimeline();
        QSignalSpy loaded(timeline.get(), &ArchiveTimeline::newEventsLoaded);
        timeline->setCamera(demoCamera(), Day);
        QPointer<EventsThread> thread = timeline->eventsThread();
        QSemaphore held;
        QSemaphore go;
        // The direct connection runs the lambda in the poller's thread. It reports that it has
        // arrived and then blocks there until `go` is released.
        connect(thread, &EventsThread::newEventsLoaded, thread, [&] { held.release(); go.acquire(); },
                Qt::DirectConnection);
        // Blocks without running this thread's events, so a signal queued for the timeline is
        // still undelivered when setCamera(0) is called.
        QVERIFY(held.tryAcquire(1, 5000));

        timeline->setCamera(0, Day);
        QVERIFY(!timeline->eventsThread());
        QVERIFY(thread);
        QVERIFY(thread->isRunning());
        // From here the poller can return from its signal. The semaphores are locals captured by
        // reference, so the wait for its deletion below has to come before the end of the case.
        go.release();
        // It ends by itself and is deleted then; the timeline hears nothing of it.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 5000);
        QCOMPARE(loaded.count(), 0);
    }

    // The first round is the control: without a release the queued signal does arrive, so its
    // absence in the second round means that the release dropped it.
    void aSignalQueuedByAReleasedPollerIsDropped()
    {
        for (const bool release : {false, true}) {
            auto timeline = makeTimeline();
            QSignalSpy loaded(timeline.get(), &ArchiveTimeline::newEventsLoaded);
            timeline->setCamera(demoCamera(), Day);
            // Counted in the poller's thread through the direct connection and read in this one,
            // hence atomic.
            std::atomic<int> emitted{0};
            connect(timeline->eventsThread(), &EventsThread::newEventsLoaded, timeline->eventsThread(),
                    [&emitted](int) { ++emitted; }, Qt::DirectConnection);
            // Wait for the first poll without running this thread's events: its
            // signal now waits in the queue.
            QElapsedTimer clock;
            clock.start();
            while (emitted.load() == 0 && clock.elapsed() < 5000)
                QThread::msleep(5);
            QVERIFY(emitted.load() > 0);
            if (release)
                timeline->setCamera(0, Day);
            // The first chance for the queued signal to be delivered, now that the poller may
            // already have been let go.
            QCoreApplication::processEvents();
            QCOMPARE(loaded.count() > 0, !release);
        }
    }

    void nextEventWithTheServerOffset_data()
    {
        QTest::addColumn<QDateTime>("after");
        QTest::addColumn<QTime>("sameDay");         // timeSelected; invalid: none
        QTest::addColumn<QDateTime>("laterDay");    // nextDayTimeSelected; invalid: none
        QTest::newRow("morning") << QDateTime(Day, QTime(9, 0)) << QTime(10, 0) << QDateTime();
        QTest::newRow("a second before") << QDateTime(Day, QTime(9, 59, 59)) << QTime(10, 0) << QDateTime();
        // The search is strictly after the given time, so an event at that very second is passed
        // over and playback can step from one to the next.
        QTest::newRow("at an event") << QDateTime(Day, QTime(10, 0)) << QTime(15, 0) << QDateTime();
        QTest::newRow("sensor events count") << QDateTime(Day, QTime(16, 0)) << QTime(18, 0) << QDateTime();
        QTest::newRow("last of the day") << QDateTime(Day, QTime(18, 0)) << QTime()
                                         << QDateTime(Day.addDays(1), QTime(9, 0));
        // The day is compared with that of `after`, not with the day the timeline shows. The event
        // lies on the shown day, and still nextDayTimeSelected is expected.
        QTest::newRow("from the day before") << QDateTime(Day.addDays(-1), QTime(23, 0)) << QTime()
                                             << QDateTime(Day, QTime(10, 0));
        QTest::newRow("none later") << QDateTime(Day.addDays(1), QTime(9, 0)) << QTime() << QDateTime();
        QTest::newRow("no time") << QDateTime() << QTime() << QDateTime();
    }

    void nextEventWithTheServerOffset()
    {
        QFETCH(QDateTime, after);
        QFETCH(QTime, sameDay);
        QFETCH(QDateTime, laterDay);
        auto timeline = makeTimeline();
        timeline->setCamera(demoCamera(), Day);
        // nextEvent() searches what is loaded, so the wait has to cover the next day's record as
        // well.
        QTRY_COMPARE(timeline->getEvents().size(), 4);
        QSignalSpy times(timeline.get(), &ArchiveTimeline::timeSelected);
        QSignalSpy days(timeline.get(), &ArchiveTimeline::nextDayTimeSelected);
        timeline->nextEvent(after);
        // The two signals exclude each other: a row expects one of them once, or neither.
        QCOMPARE(times.count(), sameDay.isValid() ? 1 : 0);
        QCOMPARE(days.count(), laterDay.isValid() ? 1 : 0);
        if (sameDay.isValid())
            QCOMPARE(times.first().first().toTime(), sameDay);
        if (laterDay.isValid())
            QCOMPARE(days.first().first().toDateTime(), laterDay);
    }

    // Rows 3 and 697 lie in the margins and are clamped to the day's first and last second. Row
    // 350 is the middle, (350 - 7) / 686 of the day, which is noon.
    void clicksAndTips()
    {
        auto timeline = makeTimeline();
        QCOMPARE(timeline->width(), 50);
        QSignalSpy selected(timeline.get(), &ArchiveTimeline::timeSelected);
        QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(25, 3));
        QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(25, 350));
        QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(25, 697));
        QCOMPARE(selected.count(), 3);
        QCOMPARE(selected.at(0).first().toTime(), QTime(0, 0, 0));
        QCOMPARE(selected.at(1).first().toTime(), timeline->scale().timeAt(350));
        QCOMPARE(selected.at(2).first().toTime(), QTime(23, 59, 59));
        QCOMPARE(QToolTip::text(), QStringLiteral("23:59:59"));
        // The tip follows the pointer with no button pressed; row 7 is where the scale begins.
        sendMouseMove(*timeline, 7);
        QCOMPARE(QToolTip::text(), QStringLiteral("00:00:00"));
        // Other buttons pick nothing.
        QTest::mouseClick(timeline.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(25, 200));
        QCOMPARE(selected.count(), 3);
    }

    // The steps build on one another, as the zoom and offsets left by one are the starting point
    // of the next.
    void wheelScrollsAndZooms()
    {
        auto timeline = makeTimeline();
        bool accepted = false;
        // Ctrl with a notch towards the user lengthens the scale by 120 px about the cursor.
        const double second = secondOf(timeline->scale(), 300);
        sendWheel(*timeline, 300, -120, Qt::ControlModifier, &accepted);
        QVERIFY(accepted);
        QCOMPARE(timeline->scale().length(), 806.0);
        QVERIFY(std::abs(timeline->scale().y(second) - 300) < 1e-6);

        // Without Ctrl it scrolls, here down to the day's end.
        sendWheel(*timeline, 300, -120, Qt::NoModifier);
        // The zoom about row 300 left the start at about -51. A full scroll would give -171, but
        // the scale is 806 - 686 = 120 px longer than its room, so it stops at -120.
        QCOMPARE(timeline->scale().startOffset(), -120.0);
        QCOMPARE(timeline->scale().stopOffset(), 0.0);
        sendWheel(*timeline, 300, 240, Qt::NoModifier);
        // Scrolling back by 240 from -120 is clamped in the same way at the day's start.
        QCOMPARE(timeline->scale().startOffset(), 0.0);
        QCOMPARE(timeline->scale().length(), 806.0);

        // Other modifiers with Ctrl scroll rather than zoom.
        sendWheel(*timeline, 300, -120, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(timeline->scale().length(), 806.0);

        // Over the margins nothing moves, and the event is still taken.
        for (const int y : {0, 7, 694, 699}) {
            const TimelineScale before = timeline->scale();
            sendWheel(*timeline, y, -120, Qt::ControlModifier, &accepted);
            QVERIFY(accepted);
            QCOMPARE(timeline->scale().startOffset(), before.startOffset());
            QCOMPARE(timeline->scale().stopOffset(), before.stopOffset());
        }
        // The scale's last row still counts.
        sendWheel(*timeline, 693, -120, Qt::ControlModifier);
        QCOMPARE(timeline->scale().length(), 926.0);
    }

    void contextMenuZooms()
    {
        auto timeline = makeTimeline();
        timeline->show();
        const double second = secondOf(timeline->scale(), 400);
        const auto choose = [](const QString& text) {
            // Queued before the click, because the length is checked right after it: the choice
            // has to be made while the click is still being handled and the menu is open.
            QTimer::singleShot(0, [text] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                QCOMPARE(menu->actions().size(), 2);
                for (QAction* action : menu->actions()) {
                    if (action->text() == text)
                        action->trigger();
                }
                // Closes the menu even if no text matched, so the click can return and the length
                // check reports the failure.
                menu->close();
            });
        };
        choose(QStringLiteral("Увеличить (Ctrl + Колесо мыши)"));
        QTest::mouseClick(timeline.get(), Qt::RightButton, Qt::NoModifier, QPoint(25, 400));
        // A menu step adds 6000 px, against 120 for a notch of the wheel, and holds the second
        // under the click.
        QCOMPARE(timeline->scale().length(), 686.0 + 6000);
        QVERIFY(std::abs(timeline->scale().y(second) - 400) < 1e-6);
        choose(QStringLiteral("Уменьшить (Ctrl + Колесо мыши)"));
        QTest::mouseClick(timeline.get(), Qt::RightButton, Qt::NoModifier, QPoint(25, 400));
        QCOMPARE(timeline->scale().length(), 686.0);
    }

    void slotsAnchorAtThePlaybackTime()
    {
        auto timeline = makeTimeline();
        // Without a playback time: the zoom holds the middle, the full zoom waits for a time.
        const double middle = secondOf(timeline->scale(), 350);
        timeline->zoomIn();
        QCOMPARE(timeline->scale().length(), 6686.0);
        QVERIFY(std::abs(timeline->scale().y(middle) - 350) < 1e-6);
        timeline->zoomOut();
        QCOMPARE(timeline->scale().length(), 686.0);
        timeline->autoMaxZoomIn();
        QCOMPARE(timeline->scale().length(), 686.0);

        // Camera 0 sets a playback time without starting a poller.
        timeline->updateTranslationTime(0, QDateTime(Day, QTime(12, 0)));
        const double noon = timeline->scale().y(43200);
        timeline->zoomIn();
        QCOMPARE(timeline->scale().length(), 6686.0);
        QVERIFY(std::abs(timeline->scale().y(43200) - noon) < 1e-6);
        const double start = timeline->scale().startOffset();
        timeline->up();
        QCOMPARE(timeline->scale().startOffset(), start + 120);
        timeline->down();
        timeline->down();
        // One step up and two down from `start`: 120 - 240 = -120.
        QCOMPARE(timeline->scale().startOffset(), start - 120);
        timeline->autoMaxZoomIn();
        // 86400 s over 28800 px is 3 s to a pixel. The playback time is put 150 px below the upper
        // margin, at 7 + 150.
        QCOMPARE(timeline->scale().length(), 28800.0);
        QVERIFY(std::abs(timeline->scale().y(43200) - 157) < 1e-6);
        timeline->updateTranslationTime(0, QDateTime(Day, QTime(23, 59, 59)));
        timeline->autoMaxZoomIn();
        // The last second cannot be put at row 157 without leaving a gap below the day, so the
        // scale stops at its end.
        QCOMPARE(timeline->scale().stopOffset(), 0.0);
    }

    // At 14 px the margins leave a scale of 0 px and at 9 px less than none, which a conversion
    // from row to time would have to divide by. Events, band and marker are set up first so that
    // there is something to draw.
    void tooSmallToDraw()
    {
        auto timeline = makeTimeline();
        timeline->updateCurrentTime(QDateTime(Day, QTime(23, 0)));
        timeline->setArchiveDepth(3600);
        timeline->updateTranslationTime(demoCamera(), QDateTime(Day, QTime(12, 0)));
        QTRY_COMPARE(timeline->getEvents().size(), 4);
        timeline->zoomIn();
        for (const int height : {14, 9}) {
            timeline->resize(50, height);
            const QImage image = render(*timeline);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    QCOMPARE(image.pixel(x, y), Sentinel);
            QSignalSpy selected(timeline.get(), &ArchiveTimeline::timeSelected);
            QTest::mouseClick(timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(25, height / 2));
            QCOMPARE(selected.first().first().toTime(), QTime(0, 0, 0));
            // Nothing is checked after these calls; the case asks that they get through without a
            // usable length, the second round starting from what the first left.
            timeline->zoomIn();
            timeline->autoMaxZoomIn();
            sendWheel(*timeline, height / 2, -120, Qt::ControlModifier);
        }
    }

    void lensStaysWhileTheMouseComesBack()
    {
        auto timeline = makeTimeline();
        ArchiveTimelineLens* lens = timeline->lens();
        QVERIFY(!lens->isVisible());
        QVERIFY(lens->windowFlags() & Qt::FramelessWindowHint);
        // Qt::Tool is made of several bits shared with other window types, so the whole value is
        // compared and not just tested for non-zero.
        QCOMPARE(lens->windowFlags() & Qt::Tool, Qt::Tool);
        lens->setTime(QTime(12, 0), 0);
        lens->show();
        QEvent enter(QEvent::Enter);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(lens, &enter);
        QApplication::sendEvent(lens, &leave);
        // Coming back cancels the hiding that the leave began. The wait of 200 ms is well beyond
        // the delay measured below.
        QApplication::sendEvent(lens, &enter);
        QTest::qWait(200);
        QVERIFY(lens->isVisible());

        QElapsedTimer clock;
        clock.start();
        QApplication::sendEvent(lens, &leave);
        QTRY_VERIFY(!lens->isVisible());
        QVERIFY(clock.elapsed() >= 90);

        // Its pick is the timeline's.
        QSignalSpy selected(timeline.get(), &ArchiveTimeline::timeSelected);
        QTest::mouseClick(lens, Qt::LeftButton, Qt::NoModifier, QPoint(25, 12));
        QCOMPARE(selected.count(), 1);
        // Row 12 is 12 s below the lens's base of 12:00:00 and is cut to a step of 5 s.
        QCOMPARE(selected.first().first().toTime(), QTime(12, 0, 10));
    }

    // A day of the stand-in's own schedule, shown as the panel shows it.
    // With BRENVIK_TIMELINE_SCREENSHOT set, the shown widget is saved there.
    void aDemoDayOfTheStandin()
    {
        auto demo = DemoOperations::install(*standin.server());
        // 02:00 UTC is 05:00 on the server's clock, the same moment that updateCurrentTime() gets
        // below as wall time.
        demo->setNow(QDateTime(Day.addDays(1), QTime(2, 0), Qt::UTC));
        const int camera = StandinServer::demoCameras().at(3).toObject().value("CameraID").toInt();
        QJsonArray day;
        for (const QJsonValue& v : demo->events({camera})) {
            const QDateTime wall = QDateTime::fromSecsSinceEpoch(qint64(v["Time"].toDouble()) + ServerOffset, Qt::UTC);
            // Keeps the kinds that are drawn as marks, so that a pixel can be expected for each
            // record left.
            if (wall.date() == Day && (v["EventSubjectID"].toInt() == 126 || v["EventSubjectID"].toInt() == 121))
                day.append(v);
        }
        // Keeps the pixel loop below from passing on an empty or nearly empty day.
        QVERIFY(day.size() > 30);

        QWidget window;
        window.setStyleSheet(QStringLiteral("QWidget {background-color: #1b2935;}"));
        auto* timeline = new ArchiveTimeline(&window);
        timeline->setGeometry(0, 0, 50, 700);
        window.resize(50, 700);
        timeline->updateCurrentTime(QDateTime(Day.addDays(1), QTime(5, 0)));
        // 28 h back from 05:00 on 2 March is 01:00 on 1 March, so the marks are checked with the
        // band running behind nearly the whole day.
        timeline->setArchiveDepth(86400 + 4 * 3600);
        timeline->updateTranslationTime(camera, QDateTime(Day, QTime(14, 42)));
        // The day's events and the first poll's newest ones of the next day.
        QTRY_VERIFY(timeline->getEvents().size() >= day.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QImage image = timeline->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const TimelineScale scale = timeline->scale();
        int unavailable = 0;
        for (const QJsonValue& v : day) {
            const QDateTime wall = QDateTime::fromSecsSinceEpoch(qint64(v["Time"].toDouble()) + ServerOffset, Qt::UTC);
            const int y = int(scale.y(wall.time().msecsSinceStartOfDay() / 1000)) + 1;
            const QRgb pixel = image.pixel(8, y);
            // Either colour will do, as neighbouring marks may overlap. The two separate red runs
            // checked below show that the unavailable ones stay visible.
            QVERIFY2(pixel == Motion || pixel == Unavailable, qPrintable(wall.toString()));
            unavailable += v["EventSubjectID"].toInt() == 121;
        }
        QCOMPARE(unavailable, 2);
        QCOMPARE(runs(image, 8, Unavailable).size(), 2);

        const QString shot = qEnvironmentVariable("BRENVIK_TIMELINE_SCREENSHOT");
        if (!shot.isEmpty())
            QVERIFY(window.grab().save(shot));
    }
};

BRENVIK_TEST_MAIN(TestArchiveTimeline)
#include "tst_archivetimeline.moc"
