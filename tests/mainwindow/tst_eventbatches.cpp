// Batches of events as a busy day brings them, through the main window's
// archive panel from the stand-in: every list in time order whatever the
// batch's size, and the GUI thread's work for one batch bounded, in and out
// of sensor mode.

#include "archive/archivepanel.h"
#include "archive/archivetimeline.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "service/servicesession.h"
#include "service/serverclock.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/demooperations.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "idlestreamthread.h"
#include "windowcase.h"
#include "windowprobes.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <cstdio>
#include <memory>

namespace {

// What the old handling cost per batch of 3 000 was many times this: one
// debug line, one tile message and one line of the window per event.
constexpr qint64 MaxBatchBusyMs = 100;

FFmpegThread* idleThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

QJsonObject record(quint64 id, int cameraId, int subject, qint64 time, const QJsonObject& extra = {})
{
    QJsonObject e{{"ID", double(id)},  {"Time", double(time)},          {"CameraID", cameraId},
                  {"Duration", 12},    {"EventSubjectID", subject},     {"Visualize", 0},
                  {"Name", "Движение"}, {"Message2", QString()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        e.insert(it.key(), it.value());
    return e;
}

// The "Time" of the record behind each line (the line that counts the
// events left out has none).
QList<qint64> lineTimes(const QListWidget* list, int recordRole)
{
    QList<qint64> times;
    for (int i = 0; i < list->count(); ++i) {
        const QJsonObject record = list->item(i)->data(recordRole).toJsonObject();
        if (!record.isEmpty())
            times << qint64(record.value("Time").toDouble());
    }
    return times;
}

bool inOrder(const QList<qint64>& times)
{
    for (int i = 1; i < times.size(); ++i)
        if (times.at(i) < times.at(i - 1))
            return false;
    return true;
}

QPushButton* buttonWithToolTip(QWidget* widget, const QString& toolTip)
{
    for (QPushButton* b : widget->findChildren<QPushButton*>())
        if (b->toolTip() == toolTip)
            return b;
    return nullptr;
}

} // namespace

class TestEventBatches : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    std::shared_ptr<DemoOperations> demo;

    // Seconds of the service's clock at a time of its today.
    qint64 today(const QTime& time) const
    {
        return QDateTime(serverToday(), time, Qt::UTC).toSecsSinceEpoch() - standin->timeOffsetSeconds();
    }

    // `count` events of one camera one second apart from 10:00, ids from `firstId`.
    QJsonArray batch(int count, int cameraId, quint64 firstId, int subject = 126, int drawnEvery = 0) const
    {
        QJsonArray list;
        for (int i = 0; i < count; ++i) {
            QJsonObject extra;
            if (drawnEvery > 0 && i % drawnEvery == 0)
                extra = {{"Visualize", 1}, {"Name", "Пожар"}};
            if (subject == 534)
                extra.insert("Message2", QStringLiteral("Датчик %1").arg(i));
            list.append(record(firstId + i, cameraId, subject, today(QTime(10, 0)) + i, extra));
        }
        return list;
    }

    QJsonArray morning(int cameraId) const
    {
        QJsonArray list;
        for (int i = 0; i < 5; ++i)
            list.append(record(100 + i, cameraId, 126, today(QTime(8, 0)) + i * 600));
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        QVERIFY(getCurrentTime().isValid());
        MainWindow::setStreamThreadFactory(&idleThread);
        setApiStopPollInterval(10);
        EventsThread::setDefaultPollWait(10, 3);
        ArchiveTimeline::setStopWaitForTesting(2000);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        demo = DemoOperations::install(*standin.server());
        demo->setScriptedEvents(QJsonArray());
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        demo.reset();
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase() { MainWindow::setStreamThreadFactory(nullptr); }

    void listsInTimeOrder_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("count");
        for (const char* list : {"archive panel", "new-events window", "filter results"}) {
            for (int count : {1, 600, 3000})
                QTest::addRow("%s, %d", list, count) << QString::fromLatin1(list) << count;
        }
    }

    // The last line is the newest: a batch goes in oldest first, below the
    // lines before it; "Следующее событие" steps forward in time. The
    // shared window keeps its newest lines and counts the others above.
    void listsInTimeOrder()
    {
        QFETCH(QString, list);
        QFETCH(int, count);
        const int camera = 2001;
        const bool filter = list == QLatin1String("filter results");
        const bool window = list == QLatin1String("new-events window");
        if (filter)
            QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        if (window)
            setSettingBool(keys::EventNotification, true);
        const QJsonArray before = filter ? QJsonArray() : morning(camera);
        const QJsonArray added = batch(count, camera, 1000);
        demo->setScriptedEvents(before);

        MainWindow main;
        stopClocks(main);
        main.resize(1600, 900);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ArchivePanel* panel = main.archivePanel();
        const qint64 newest = qint64(added.last().toObject().value("Time").toDouble());

        if (list == QLatin1String("archive panel")) {
            panel->translationTimeChanged(camera, QDateTime(serverToday(), QTime(9, 30)), false);
            QTRY_COMPARE(panel->timeline()->getEvents().size(), before.size());
            panel->eventsButtonClicked();
            QListWidget* lines = panel->eventsWidget()->eventsList();
            QTRY_COMPARE(lines->count(), before.size());
            demo->addScriptedEvents(added);
            QTRY_COMPARE_WITH_TIMEOUT(lines->count(), before.size() + count, 30000);
            const QList<qint64> times = lineTimes(lines, EventsWidget::EventRole);
            QVERIFY(inOrder(times));
            QCOMPARE(times.last(), newest);
            // From the line before the last, "Следующее событие" reaches the newest.
            QSignalSpy chosen(panel, &ArchivePanel::cameraDateTimeSelected);
            lines->setCurrentRow(lines->count() - 2);
            buttonWithToolTip(panel->eventsWidget(), QStringLiteral("Следующее событие"))->click();
            QCOMPARE(lines->currentRow(), lines->count() - 1);
            QCOMPARE(chosen.size(), 1);
            QCOMPARE(chosen.first().at(1).toDateTime(), lines->item(lines->count() - 1)->data(EventsWidget::TimeRole).toDateTime());
        } else if (window) {
            EventsWidget* events = panel->eventsWidget();
            QVERIFY(events->eventsThread());
            QTRY_COMPARE(events->eventsThread()->events().size(), before.size());
            demo->addScriptedEvents(added);
            const int kept = std::min(count, EventsWidget::MaxNewEventLines);
            const int notice = count > kept ? 1 : 0;
            QTRY_VERIFY_WITH_TIMEOUT(events->newEventsList() && events->newEventsList()->count() == kept + notice,
                                     30000);
            QListWidget* lines = events->newEventsList();
            const QList<qint64> times = lineTimes(lines, EventsWidget::RecordRole);
            QCOMPARE(times.size(), kept);
            QVERIFY(inOrder(times));
            QCOMPARE(times.last(), newest);
            QCOMPARE(events->leftOutNewEvents(), count - kept);
            if (notice) {
                QCOMPARE(lines->item(0)->text(), QStringLiteral("Не показано более ранних событий: %1").arg(count - kept));
                // The count is no event: a double click on it asks for nothing.
                QSignalSpy chosen(events, &EventsWidget::cameraDateTimeSelected);
                events->newEventsListWidgetItemClicked(lines->item(0));
                QCOMPARE(chosen.size(), 0);
                QVERIFY(events->newEventsWindow()->isVisible());
            }
            events->newEventsWindow()->close();
        } else {
            demo->setScriptedEvents(added);
            panel->eventsButtonClicked();
            QDialog* dialog = panel->eventsFilterDialog();
            QVERIFY(dialog);
            dialog->findChild<QComboBox*>(QStringLiteral("cameras-filter"))->setCurrentIndex(0);
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            EventsWidget* results = panel->filterEventsWidget();
            QVERIFY(results && results->isVisible());
            QCOMPARE(results->eventsList()->count(), count);
            const QList<qint64> times = lineTimes(results->eventsList(), EventsWidget::EventRole);
            QVERIFY(inOrder(times));
            QCOMPARE(times.last(), newest);
        }
    }

    void oneBatchCostsLittle_data()
    {
        QTest::addColumn<bool>("sensor");
        QTest::newRow("new-events window and the day's list") << false;
        QTest::newRow("sensor mode") << true;
    }

    // 3 000 events of a shown camera in one poll: the day's list takes
    // them, the pop-ups stop at their bound, the shared window keeps its
    // newest lines, the tile shows the newest message; no handler holds
    // the GUI thread for long.
    void oneBatchCostsLittle()
    {
        QFETCH(bool, sensor);
        constexpr int Count = 3000;
        if (sensor)
            QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        else
            setSettingBool(keys::EventNotification, true);
        // The grid's first camera.
        const int camera = 1001;
        demo->setScriptedEvents(morning(camera));
        MainWindow main;
        stopClocks(main);
        main.resize(1600, 900);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.gridButtons().at(1)->click();
        FFmpegPlayer* tile = tilesOf(main).value(0);
        QVERIFY(tile);
        QCOMPARE(tile->cameraId(), camera);
        ArchivePanel* panel = main.archivePanel();
        EventsWidget* events = panel->eventsWidget();
        QVERIFY(events->eventsThread());
        QListWidget* dayList = panel->eventsWidget()->eventsList();
        if (!sensor) {
            panel->translationTimeChanged(camera, QDateTime(serverToday(), QTime(9, 30)), false);
            QTRY_COMPARE(panel->timeline()->getEvents().size(), 5);
            panel->eventsButtonClicked();
            QTRY_COMPARE(dayList->count(), 5);
        }
        QTRY_VERIFY(events->eventsThread()->events().size() == 5);

        // Sensor events (their messages go to the tile) and a few
        // unavailabilities; outside sensor mode motion, every tenth drawn.
        const QJsonArray added = sensor ? batch(Count, camera, 1000, 534) : batch(Count, camera, 1000, 126, 10);
        qint64 busyMs = 0;
        qint64 stallMs = 0;
        {
            // The stand-in's own work on the batch is done before the probe
            // starts; the poller's reply reaches this thread after it.
            demo->addScriptedEvents(added);
            const brenvik::test::StallProbe probe;
            const int lines = EventsWidget::MaxNewEventLines + 1;
            QTRY_VERIFY_WITH_TIMEOUT(events->newEventsList() && events->newEventsList()->count() == lines, 60000);
            if (!sensor)
                QTRY_COMPARE_WITH_TIMEOUT(dayList->count(), 5 + Count, 60000);
            busyMs = probe.longestBusyMs();
            stallMs = probe.longestMs();
        }
        std::fprintf(stderr, "%s: a batch of %d, longest stall %lld ms (%lld ms of work on the GUI thread)\n",
                     QTest::currentDataTag(), Count, stallMs, busyMs);
        const QString newestText = sensor ? QStringLiteral("Датчик %1").arg(Count - 1) : QStringLiteral("Пожар");
        if (sensor) {
            QVERIFY(tile->eventMessageLabel());
            QCOMPARE(tile->eventMessageLabel()->text(), newestText);
            QCOMPARE(events->findChildren<QDialog*>(QStringLiteral("event-dialog")).size(), EventsWidget::MaxOpenPopups);
        } else {
            QVERIFY(tile->eventLabel()->text().startsWith(newestText));
        }
        QCOMPARE(events->leftOutNewEvents(), Count - (sensor ? EventsWidget::MaxOpenPopups : 0)
                                                 - EventsWidget::MaxNewEventLines);
        QVERIFY2(busyMs < MaxBatchBusyMs * brenvik::test::sanitizerSlowdown(), qPrintable(QString::number(busyMs)));
        events->newEventsWindow()->close();
        for (QDialog* popup : events->findChildren<QDialog*>(QStringLiteral("event-dialog")))
            popup->close();
    }
};

BRENVIK_TEST_MAIN(TestEventBatches)
#include "tst_eventbatches.moc"
