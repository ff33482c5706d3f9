// The events pollers against the service stand-in over real HTTP: paging of
// a day, the minute poll (with a short wait), sensor refresh and stopping.

#include "service/servicesession.h"
#include "service/webapi.h"
#include "events/eventsthread.h"
#include "events/lasteventsthread.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>

#include <limits>
#include <random>

namespace {

const QString EventsPath = QStringLiteral("/api/getEvents");
// The decimal text of 2^64 - 1, which is what 0 - 1 gives in unsigned 64-bit arithmetic. A poller
// that took one from an ID of 0 would send exactly this as its next UpperID.
const QString Wrapped = QStringLiteral("18446744073709551615");

// The format ends in a space, so the time is simply appended: 14 December 2026 and "23:59:59" give
// "2026-12-14 23:59:59". Request fields are compared with this text character by character.
QString wall(const QDate& day, const char* time)
{
    return day.toString(QStringLiteral("yyyy-MM-dd ")) + QLatin1String(time);
}

quint64 idOf(const QJsonValue& v)
{
    return EventsThread::eventId(v.toObject());
}

// Strictly ascending: two equal IDs in a row fail as well, so a record taken twice is caught. An
// empty list or a single record passes, as the loop does not run.
bool ascending(const QJsonArray& list)
{
    for (int i = 1; i < list.size(); ++i) {
        if (idOf(list.at(i - 1)) >= idOf(list.at(i)))
            return false;
    }
    return true;
}

// One event of the given kind at a time (seconds since the epoch).
QJsonObject record(quint64 id, int cameraId, int subject, qint64 time, int duration = 10)
{
    // IDs and times go in as doubles, which hold whole numbers exactly up to 2^53, far above the
    // values used in these cases.
    return QJsonObject{{"ID", double(id)},           {"Time", double(time)},
                       {"CameraID", cameraId},       {"EventSubjectID", subject},
                       {"Duration", duration},       {"Name", QStringLiteral("Движение")},
                       {"Message2", QString()},      {"Visualize", 0}};
}

// The marks as "time/duration/kind" words, in their order.
QString describe(const EventMarks& marks)
{
    QStringList words;
    for (const EventMarks::Mark& m : marks.marks)
        words << QStringLiteral("%1/%2/%3").arg(m.time).arg(m.duration).arg(m.kind);
    // The longest duration is part of the text, so two sets with the same marks but a different
    // longest do not compare equal.
    return words.join(' ') + QStringLiteral(" longest %1").arg(marks.longest);
}

// The poller's marks are those of its list as it stands.
bool marksFollowTheList(const EventsThread& thread)
{
    // List and marks are asked for in one call because the poller keeps running: between two calls
    // a poll could change the list, and the marks of one state would be held against the records
    // of another.
    std::shared_ptr<const EventMarks> marks;
    const QJsonArray list = thread.events(nullptr, &marks);
    // For an empty list both no marks object and an object without marks are accepted.
    if (list.isEmpty())
        return !marks || marks->marks.empty();
    return marks && describe(*marks) == describe(*EventMarks::of(list));
}

// Half-open: `from` is included and `to` is not, so range(day, 50, 150) gives the 100 records at
// 50 to 149. Both bounds must lie within the list.
QJsonArray range(const QJsonArray& list, int from, int to)
{
    QJsonArray part;
    for (int i = from; i < to; ++i)
        part.append(list.at(i));
    return part;
}

} // namespace

class TestEventsThread : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    // Read once for the whole run, so the scripted events and the expected request texts keep the
    // same date even if midnight passes in between.
    const QDate today = QDate::currentDate();

    // The requests of one camera list when `cameras` is given: a request of
    // an earlier case's poller may still reach the stand-in after it ended.
    QList<StandinServer::Request> pagingRequests(const QString& cameras = QString()) const
    {
        // Paging and polling use the same path and are told apart by UpperDate alone: the end of
        // the day itself for a page, the end of the day a year later for a poll.
        QList<StandinServer::Request> list;
        for (const auto& r : standin->requests(EventsPath))
            if (r.field("UpperDate") == wall(today, "23:59:59")
                && (cameras.isEmpty() || r.field("CameraIDList") == cameras))
                list.append(r);
        return list;
    }

    // The counterpart of pagingRequests(). Cases mostly wait on its size, since a poll shows that
    // the paging of the day is over.
    QList<StandinServer::Request> pollRequests(const QString& cameras = QString()) const
    {
        QList<StandinServer::Request> list;
        for (const auto& r : standin->requests(EventsPath))
            if (r.field("UpperDate") == wall(today.addDays(365), "23:59:59")
                && (cameras.isEmpty() || r.field("CameraIDList") == cameras))
                list.append(r);
        return list;
    }

    // Noon of today on the server's clock, as seconds since the epoch: inside
    // the day the client asks for, whatever the hour of the run.
    qint64 noon() const
    {
        // Noon is built as if the server's wall clock were UTC, then the server's offset is taken
        // off. With an offset of 10800 s this is 09:00 UTC, which the server reads as 12:00.
        return QDateTime(today, QTime(12, 0), Qt::UTC).toSecsSinceEpoch() - standin->timeOffsetSeconds();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        demo = DemoOperations::install(*standin.server());
        setApiStopPollInterval(10);
        // Set before a poller exists, as the pollers below run on these defaults unless they call
        // setPollWait() themselves. With a long wait the QTRY checks, which need several polls,
        // would time out.
        EventsThread::setDefaultPollWait(10, 3);
    }

    void init()
    {
        demo = DemoOperations::install(*standin.server());
        standin.beginCase();
    }

    // What a case changed is set back here, so that a failure does not reach the next.
    void cleanup()
    {
        // The result and its message are only kept here and checked after the overrides are
        // cleared. QVERIFY2 returns from the function when it fails, so checking at once would
        // leave this case's delays and handlers to the next one.
        const bool idle = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        QVERIFY2(idle, qPrintable(left));
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
    }

    void cleanupTestCase()
    {
        demo.reset();
        standin.stop();
    }

    void pagesTheDayOldestFirst_data()
    {
        QTest::addColumn<int>("cameraId");
        QTest::addColumn<int>("count");
        // The number of records expected in each page, in the order asked. The paging ends at an
        // empty page, not at a short one, so 250 events take four requests: 100, 100, 50 and 0.
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("a day without events") << 2001 << 0 << QList<int>{0};
        QTest::newRow("one full page") << 2001 << 100 << QList<int>{100, 0};
        QTest::newRow("250 events of one camera") << 2001 << 250 << QList<int>{100, 100, 50, 0};
        QTest::newRow("250 events of all cameras") << 0 << 250 << QList<int>{100, 100, 50, 0};
    }

    void pagesTheDayOldestFirst()
    {
        QFETCH(int, cameraId);
        QFETCH(int, count);
        QFETCH(QList<int>, pages);
        // Camera 0 asks for all cameras, so its day is spread over three of them; the request
        // still carries the list "[0]".
        const QList<int> cameras = cameraId ? QList<int>{cameraId} : QList<int>{1001, 2001, 3003};
        const QJsonArray day = demo->makeEventDay(today, count, cameras, 5000001);
        demo->setScriptedEvents(day);

        EventsThread thread(cameraId, today);
        QSignalSpy loaded(&thread, &EventsThread::newEventsLoaded);
        thread.start();
        const QString cameraList = QStringLiteral("[%1]").arg(cameraId);
        // The second poll is sent only after the first one has been dealt with, so from here on
        // the list holds the day and the outcome of one whole poll.
        QTRY_VERIFY(pollRequests(cameraList).size() >= 2);

        QCOMPARE(thread.events(), day);
        QVERIFY(ascending(thread.events()));
        QVERIFY(marksFollowTheList(thread));

        const QList<StandinServer::Request> paging = pagingRequests(cameraList);
        QCOMPARE(paging.size(), pages.size());
        // The bound expected in the next request. 0 in the first one means no upper bound.
        quint64 upperId = 0;
        int fetched = 0;
        for (int i = 0; i < paging.size(); ++i) {
            const StandinServer::Request& r = paging.at(i);
            QCOMPARE(r.field("SessionID"), sessionId());
            QCOMPARE(r.field("CameraIDList"), QStringLiteral("[%1]").arg(cameraId));
            QCOMPARE(r.field("LowerDate"), wall(today, "00:00:00"));
            QCOMPARE(r.field("UpperID"), QString::number(upperId));
            QCOMPARE(r.field("LowerID"), QStringLiteral("0"));
            QCOMPARE(r.field("Count"), QStringLiteral("100"));
            QCOMPARE(r.field("IsLight"), QStringLiteral("1"));
            QCOMPARE(r.field("DatetimeOrder"), QStringLiteral("0"));
            // The next page ends below the last (oldest) record of this one.
            fetched += pages.at(i);
            // Pages come newest first while `day` is oldest first. After the first 100 of 250 the
            // oldest record fetched is day.at(150), after 200 it is day.at(50), after 250
            // day.at(0). An empty page leaves the bound alone; on a day without events there would
            // be no record to read it from.
            if (pages.at(i) > 0)
                upperId = idOf(day.at(count - fetched)) - 1;
        }

        // The poll: a year ahead, from the newest known (one past it for all cameras).
        const StandinServer::Request poll = pollRequests(cameraList).first();
        const quint64 newest = count ? idOf(day.last()) : 0;
        // LowerID is inclusive. With one camera the poll starts at the newest known record itself,
        // so that its fresh copy comes back; with all cameras it starts one past it. Without
        // events the bound stays 0.
        const quint64 bound = count ? newest + (cameraId == 0 ? 1 : 0) : 0;
        QCOMPARE(poll.field("CameraIDList"), QStringLiteral("[%1]").arg(cameraId));
        QCOMPARE(poll.field("UpperID"), QStringLiteral("0"));
        QCOMPARE(poll.field("LowerDate"), wall(today, "00:00:00"));
        QCOMPARE(poll.field("LowerID"), QString::number(bound));
        QCOMPARE(poll.field("Count"), QStringLiteral("100"));

        // Pages announce nothing; a poll of one camera only brings its newest again.
        for (const QList<QVariant>& args : std::as_const(loaded))
            QCOMPARE(args.at(0).toInt(), 0);
        // With all cameras the poll leaves the newest record out, and an empty day has none to
        // bring again, so in both cases there is no signal at all. Otherwise there must be at
        // least one.
        QCOMPARE(loaded.isEmpty(), cameraId == 0 || count == 0);
        QCOMPARE(thread.events().size(), count);
    }

    void pollRefreshesTheNewestAndAppendsNewer()
    {
        // IDs 100 to 104 follow, one minute apart. The poller should then ask from LowerID 104, on
        // which the next steps build.
        const qint64 now = noon();
        QJsonArray day;
        for (int i = 0; i < 5; ++i)
            day.append(record(100 + i, 2001, 126, now - 600 + i * 60));
        demo->setScriptedEvents(day);

        EventsThread thread(2001, today);
        QSignalSpy loaded(&thread, &EventsThread::newEventsLoaded);
        thread.start();
        QTRY_VERIFY(!loaded.isEmpty());
        QCOMPARE(loaded.first().at(0).toInt(), 0);
        QCOMPARE(thread.events(), day);

        // The newest motion goes on: its fresh copy replaces it in place.
        QJsonObject grown = day.last().toObject();
        grown.insert("Duration", 999);
        // The changed copy keeps ID 104, which is how the poller can know it as the record it
        // already holds: the list stays at five and only the last entry changes.
        QVERIFY(demo->replaceScriptedEvent(grown));
        QTRY_COMPARE(thread.events().last().toObject().value("Duration").toInt(), 999);
        QCOMPARE(thread.events().size(), 5);

        // Two newer events are appended after it, oldest first.
        loaded.clear();
        const QJsonArray two{record(110, 2001, 121, now), record(111, 2001, 126, now + 1)};
        demo->addScriptedEvents(two);
        // Polls that merely refresh the newest record signal 0 in between, so the case looks for a
        // signal of 2 anywhere in the spy, not at its first or last entry.
        QTRY_VERIFY(std::any_of(loaded.cbegin(), loaded.cend(), [](const QList<QVariant>& a) {
            return a.at(0).toInt() == 2;
        }));
        QJsonArray expected = day;
        expected.replace(4, grown);
        expected.append(two.at(0));
        expected.append(two.at(1));
        QCOMPARE(thread.events(), expected);

        // 250 within one cycle: all of them come, in pages of 100 below the
        // bound (the last page also brings the newest known event again).
        QJsonArray burst;
        // IDs 200 to 449, more than the 100 records one request may bring. The newest known record
        // is still 111.
        for (int i = 0; i < 250; ++i)
            burst.append(record(200 + i, 2001, 126, now + 10 + i));
        loaded.clear();
        demo->addScriptedEvents(burst);
        QTRY_VERIFY(std::any_of(loaded.cbegin(), loaded.cend(), [](const QList<QVariant>& a) {
            return a.at(0).toInt() == 250;
        }));
        for (const QJsonValue& v : burst)
            expected.append(v);
        QCOMPARE(thread.events(), expected);
        QVERIFY(ascending(thread.events()));
        QVERIFY(marksFollowTheList(thread));
        // A poll the stand-in took before the burst may answer with it, so the
        // pages are looked for among every poll after the newest known event.
        QStringList upperIds;
        const QList<StandinServer::Request> polls = pollRequests();
        for (int i = 0; i < polls.size(); ++i) {
            if (polls.at(i).field("LowerID") == QStringLiteral("111"))
                upperIds << polls.at(i).field("UpperID");
        }
        // The first request has no upper bound and gets 350 to 449, the second ends at 349 and
        // gets 250 to 349, the third ends at 249 and gets 200 to 249 together with 111. Earlier
        // polls from 111 only add zeros in front, hence contains() and not an exact comparison.
        QVERIFY2(upperIds.join(',').contains(QStringLiteral("0,349,249")), qPrintable(upperIds.join(',')));
        // Only after all pages are in does the lower bound move on, to the newest record of the
        // burst.
        QTRY_VERIFY(pollRequests().last().field("LowerID") == QStringLiteral("449"));
    }

    // Marks put in front of a list's marks, as a page of older records is,
    // come out as those of the whole list made at once: by time, list order
    // among equal times, other kinds left out, the longest kept.
    void marksOfOlderRecordsInFront_data()
    {
        QTest::addColumn<QJsonArray>("older");
        QTest::addColumn<QJsonArray>("list");
        const qint64 t = 1700000000;
        QTest::newRow("nothing before") << QJsonArray{} << QJsonArray{record(1, 1, 126, t, 5)};
        // Record 7 of the list, at t - 5, belongs before record 5 of the older ones, at t, so the
        // two parts have to be merged by time and not just joined. The 900 s of kind 534 would
        // show up in the longest if that kind were counted on one of the two ways only.
        QTest::newRow("into an empty list") << QJsonArray{record(1, 1, 121, t, 5)} << QJsonArray{};
        QTest::newRow("equal times keep the list's order")
            << QJsonArray{record(5, 1, 126, t, 1), record(4, 1, 121, t, 2), record(3, 1, 534, t, 900)}
            << QJsonArray{record(6, 1, 121, t, 3), record(7, 1, 126, t - 5, 4), record(8, 1, 126, t + 9, 70)};
        // The older part is out of order itself, t + 500 before t - 500, and holds the longest
        // duration, 4000, which has to survive the merge.
        QTest::newRow("older records later in time")
            << QJsonArray{record(1, 1, 126, t + 500, 10), record(2, 1, 126, t - 500, 4000)}
            << QJsonArray{record(3, 1, 126, t, 20), record(4, 1, 999, t + 1, 20)};
    }

    void marksOfOlderRecordsInFront()
    {
        QFETCH(QJsonArray, older);
        QFETCH(QJsonArray, list);
        QJsonArray whole = older;
        for (const QJsonValue& v : list)
            whole.append(v);
        const std::shared_ptr<const EventMarks> base = EventMarks::of(list);
        QCOMPARE(describe(*EventMarks::withOlder(older, base.get())), describe(*EventMarks::of(whole)));
        // Without a base the result must be the marks of the older records alone.
        QCOMPARE(describe(*EventMarks::withOlder(older, nullptr)), describe(*EventMarks::of(older)));
    }

    // The index of ends answers as a walk back from the given mark does, for
    // lists on both sides of the powers of two, marks made at once or with
    // older ones put in front.
    void lastReachingAsAWalkBack_data()
    {
        QTest::addColumn<int>("count");
        for (int count : {0, 1, 2, 3, 7, 8, 9, 100})
            QTest::addRow("%d marks", count) << count;
    }

    void lastReachingAsAWalkBack()
    {
        QFETCH(int, count);
        // Seeding with the row's count makes a failure repeatable. The remainder is taken by hand
        // because the standard fixes the numbers mt19937 gives, but not those of its
        // distributions.
        std::mt19937 random(count);
        QJsonArray list;
        for (int i = 0; i < count; ++i) {
            // From -20 to 179, so marks of no length and of negative length occur too. The times
            // lie within 300 s, which makes many marks overlap and some begin together.
            const int duration = int(random() % 200) - 20;
            const qint64 time = 1700000000 + qint64(random() % 300);
            list.append(record(quint64(i + 1), 1, i % 5 == 0 ? 534 : 126, time, duration));
        }
        const int half = count / 2;
        const std::shared_ptr<const EventMarks> whole = EventMarks::of(list);
        const std::shared_ptr<const EventMarks> base = EventMarks::of(range(list, half, count));
        const std::shared_ptr<const EventMarks> joined = EventMarks::withOlder(range(list, 0, half), base.get());
        for (const EventMarks* marks : {whole.get(), joined.get()}) {
            // Read from the marks and not taken from `count`, as records of other kinds leave no
            // mark.
            const int n = int(marks->marks.size());
            // Every mark's end is tried along with one second less and one more, where a wrong
            // comparison would show. The smallest value is reached by any mark, the largest by
            // none.
            QSet<qint64> ends{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
            for (const EventMarks::Mark& m : marks->marks)
                ends << m.time + m.duration - 1 << m.time + m.duration << m.time + m.duration + 1;
            // Runs past both ends on purpose: a `before` of -1 counts as 0 and one of n + 1 as n.
            for (int before = -1; before <= n + 1; ++before) {
                for (qint64 end : ends) {
                    // The plain answer to compare with: the last mark in front of `before` that
                    // ends at `end` or later, or -1. For marks ending at 100, 50 and 40, with
                    // `before` 3 and `end` 50, index 2 falls short and index 1 is the answer,
                    // since an equal end counts.
                    int expected = std::clamp(before, 0, n) - 1;
                    while (expected >= 0
                           && marks->marks[size_t(expected)].time + marks->marks[size_t(expected)].duration < end)
                        --expected;
                    QCOMPARE(marks->lastReaching(before, end), expected);
                }
            }
        }
    }

    void pagingEndsWithoutProgress_data()
    {
        QTest::addColumn<bool>("ignoreUpperId");
        QTest::addColumn<int>("pagesAsked");
        QTest::addColumn<int>("kept");
        // The second page holds the remaining 50 records and ends with the one that has no ID, so
        // there is no bound for a third request. All 150 are kept.
        QTest::newRow("a record without ID") << false << 2 << 150;
        // The second answer repeats the first. The paging must stop there and keep the 100 records
        // once, not twice.
        QTest::newRow("the service ignores UpperID") << true << 2 << 100;
    }

    void pagingEndsWithoutProgress()
    {
        QFETCH(bool, ignoreUpperId);
        QFETCH(int, pagesAsked);
        QFETCH(int, kept);
        QJsonArray day = demo->makeEventDay(today, 150, {2001}, 1001);
        if (ignoreUpperId) {
            // The same 100 newest to every paging request.
            const QJsonArray page = [&] {
                QJsonArray p;
                for (int i = 149; i >= 50; --i)
                    p.append(day.at(i));
                return p;
            }();
            const QString dayEnd = wall(today, "23:59:59");
            // Page and date are captured by copy, as the handler is used after this block has
            // ended. Polls get an empty list, so the records kept can only come from the paging.
            standin->setHandler(EventsPath, [page, dayEnd](const StandinServer::Request& r) {
                return StandinServer::Reply::json(r.field("UpperDate") == dayEnd ? page : QJsonArray());
            });
        } else {
            // QJsonArray::at() gives a copy, so the record changed here has to be put back into
            // the day.
            QJsonObject oldest = day.at(0).toObject();
            oldest.remove("ID");
            day.replace(0, oldest);
            demo->setScriptedEvents(day);
        }

        EventsThread thread(2001, today);
        thread.start();
        QTRY_VERIFY(pollRequests().size() >= 2);
        const QList<StandinServer::Request> paging = pagingRequests();
        QCOMPARE(paging.size(), pagesAsked);
        for (const auto& r : paging)
            QVERIFY(r.field("UpperID") != Wrapped);
        const QJsonArray events = thread.events();
        QCOMPARE(events.size(), kept);
        // Whatever the paging left out must be the oldest part: 100 kept means the records at 50
        // to 149.
        QCOMPARE(events, range(day, 150 - kept, 150));
        QCOMPARE(pollRequests().first().field("LowerID"), QString::number(idOf(day.last())));
    }

    void stopEndsTheThreadPromptly_data()
    {
        QTest::addColumn<bool>("duringCall");
        QTest::newRow("during the wait between polls") << false;
        QTest::newRow("during a web API call") << true;
    }

    void stopEndsTheThreadPromptly()
    {
        QFETCH(bool, duringCall);
        demo->setScriptedEvents(demo->makeEventDay(today, 20, {2001}));
        EventsThread thread(2001, today);
        // A tick of 5 s: the stop must not wait for it.
        thread.setPollWait(5000, 30);
        if (duringCall)
            standin->setDelay(EventsPath, 20000);
        thread.start();
        // During a call, the first paging request has arrived and its answer is held back for 20
        // s. Otherwise the first poll has been asked for and the long wait follows.
        if (duringCall)
            QTRY_COMPARE(standin->requestCount(EventsPath), 1);
        else
            QTRY_COMPARE(pollRequests().size(), 1);
        // Gives the poller time to take the poll's answer and enter its wait.
        QTest::qWait(50);
        const int asked = standin->requestCount(EventsPath);

        QElapsedTimer timer;
        timer.start();
        thread.stop();
        QVERIFY(thread.wait(5000));
        // One second is well below both the 5 s tick and the 20 s delay, so a stop that sat out
        // either of them fails. The longer limit on wait() lets a slow stop report its time here.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(standin->requestCount(EventsPath), asked);
    }

    void releasedThreadLeavesItsOwnerAndDeletesItself()
    {
        demo->setScriptedEvents(demo->makeEventDay(today, 20, {2001}));
        standin->setDelay(EventsPath, 300);
        // On the heap, because the thread deletes itself once released; the QPointer turns null
        // when that has happened.
        auto* thread = new EventsThread(2001, today);
        QPointer<EventsThread> watch(thread);
        QObject owner;
        int received = 0;
        connect(thread, &EventsThread::newEventsLoaded, &owner, [&received] { ++received; });
        thread->start();
        QTRY_COMPARE(standin->requestCount(EventsPath), 1);

        // No wait at all: the thread is still finishing its call.
        EventsThread* handle = thread;
        // The call clears the caller's pointer at once, while the object lives on until its
        // held-back request is done.
        EventsThread::stopAndRelease(handle, 0);
        QVERIFY(handle == nullptr);
        QTRY_VERIFY(watch.isNull());
        QCOMPARE(received, 0);
    }

    void sensorRefresh_data()
    {
        QTest::addColumn<bool>("sensorMode");
        QTest::newRow("sensor mode") << true;
        QTest::newRow("sensor mode off") << false;
    }

    void sensorRefresh()
    {
        QFETCH(bool, sensorMode);
        QVERIFY2(standin.setSensorMode(sensorMode), qPrintable(standin.lastError()));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        demo->setScriptedEvents({record(10, 1001, 126, now - 120), record(11, 2002, 126, now - 60),
                                 record(12, 3003, 534, now - 30)});
        const QJsonArray expected = getMotionOnSensorCameras();
        // Read straight from the service first. Camera 3003 has an event of kind 534 only and is
        // not listed. The requests are cleared afterwards so that only the poller's own are
        // counted below.
        QCOMPARE(expected, (QJsonArray{1001, 2002}));
        standin->clearRequests();

        EventsThread thread(0, today);
        // A receiver on this thread gets the pointer queued.
        QObject receiver;
        QList<EventsThread*> senders;
        QList<QJsonArray> lists;
        connect(
            &thread, &EventsThread::motionOnSensorCamerasLoaded, &receiver,
            [&](EventsThread* t) {
                senders.append(t);
                lists.append(t->motionOnSensorCameras());
            },
            Qt::QueuedConnection);
        thread.start();
        const QString motionPath = QStringLiteral("/api/getMotionOnSensorCameras");
        if (sensorMode) {
            // One after the paging, one after every poll.
            QTRY_VERIFY(senders.size() >= 3);
            // Three signals are one for the paging and two for polls, so at least two polls must
            // have been asked for.
            QVERIFY(pollRequests().size() >= 2);
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(senders.at(i), &thread);
                QCOMPARE(lists.at(i), expected);
            }
            QCOMPARE(thread.motionOnSensorCameras(), expected);
        } else {
            QTRY_VERIFY(pollRequests().size() >= 3);
            // Delivers signals still queued for this thread; without it an unwanted one could go
            // unnoticed by the checks below.
            QCoreApplication::processEvents();
            QCOMPARE(standin->requestCount(motionPath), 0);
            QVERIFY(senders.isEmpty());
            QVERIFY(thread.motionOnSensorCameras().isEmpty());
        }
        // The receiver and the lists it fills are declared after the thread and so are destroyed
        // before it. The poller is ended while they still exist.
        thread.stop();
        QVERIFY(thread.wait(5000));
    }

    void lastEventsKeepEachCamerasEnd()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        demo->setScriptedEvents({record(20, 1001, 126, now - 300, 40), record(21, 2001, 121, now - 200, 300),
                                 record(22, 1001, 126, now - 100, 15), record(23, 3003, 126, now - 50, 5)});
        LastEventsThread thread({1001, 2001});
        thread.setPollWait(10, 3);
        QSignalSpy loaded(&thread, &LastEventsThread::lastEventsLoaded);
        thread.start();
        // Three loads, so that a second announcement would have had the chance to come. The thread
        // is then ended before the spy is read.
        QTRY_VERIFY(standin->requestCount(QStringLiteral("/api/GetLastEventsOfCameras")) >= 3);
        thread.stop();
        QVERIFY(thread.wait(5000));

        // Announced once, after the first load only.
        QCOMPARE(loaded.size(), 1);
        for (const auto& r : standin->requests(QStringLiteral("/api/GetLastEventsOfCameras")))
            QCOMPARE(r.field("CameraIDList"), QStringLiteral("[1001, 2001]"));
        const QJsonArray last = thread.lastEvents();
        QCOMPARE(last.size(), 2);
        // Ordered by the end of the event, start plus duration. Camera 1001 has two events and the
        // later one counts, ending at now - 85; the one of 2001 lasts until now + 100. Camera 3003
        // was not asked for.
        QMap<QDateTime, int> expected;
        expected.insert(QDateTime::fromSecsSinceEpoch(now - 100 + 15), 1001);
        expected.insert(QDateTime::fromSecsSinceEpoch(now - 200 + 300), 2001);
        QCOMPARE(thread.lastEventTimes(), expected);
    }
};

// The .moc file is included because a class with Q_OBJECT is defined in this source file and not
// in a header.
BRENVIK_TEST_MAIN(TestEventsThread)
#include "tst_eventsthread.moc"
