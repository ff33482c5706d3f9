// The archive panel as a real widget offscreen, inside a fake main window,
// with the service stand-in behind its timeline and events lists.

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivepanel.h"
#include "service/outsidetext.h"
#include "archive/archivepanelhost.h"
#include "archive/archivetimeline.h"
#include "archive/selectarchivedialog.h"
#include "downloads/downloaddialog.h"
#include "downloads/downloadmanagerdialog.h"
#include "downloads/downloadslist.h"
#include "platform/messagebox.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "platform/restart.h"
#include "platform/settingsstores.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "storedprofileshost.h"

#include <QCalendarWidget>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {

namespace platform = brenvik::platform;

// The fill colour looked for in pictures of the timeline. hasColour() compares exactly, so it has
// to be the very shade the timeline paints.
const QRgb ArchiveBand = qRgb(0x3b, 0xdb, 0x3b);
const QString EventsPath = QStringLiteral("/api/getEvents");

// The main window as the panel sees it: the panel on the left, a button bar
// inserted at the top of its column, the camera list it reports.
class FakeMainWindow : public QWidget, public StoredProfilesHost
{
public:
    // The panel gets this object twice, as its host and as its parent widget. `cameras` has its
    // value before this body runs, so the panel can ask for the list while it is being built.
    FakeMainWindow()
    {
        resize(900, 760);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        panel = new ArchivePanel(this, this);
        layout->addWidget(panel);
        auto* grid = new QWidget(this);
        grid->setStyleSheet(QStringLiteral("QWidget {background-color: #000000;}"));
        // The stretch of 1 gives all spare width to the grid, so the panel keeps its own width and
        // foldKeepsTheWidth can measure it.
        layout->addWidget(grid, 1);
        auto* bar = new QWidget;
        bar->setFixedHeight(36);
        bar->setStyleSheet(QStringLiteral("QWidget {background-color: #26333f;}"));
        // Index 0 puts the bar above everything in the panel's column and moves the calendar down;
        // eventsListOverTheCalendar needs that shift. The layout gives the bar its parent.
        panel->getMainLayout()->insertWidget(0, bar);
    }

    QJsonArray currentCameras() const override { return cameras; }
    void activateMainWindow() override {}
    // Replaces the counting version of the base class, so restoreCount stays 0 in this window.
    void restoreProfile() override {}

    // Open to the cases, which replace the list before they ask the panel for something built from
    // it.
    QJsonArray cameras = StandinServer::demoCameras();
    // Owned by the window through Qt's parent link, not by this pointer.
    ArchivePanel* panel = nullptr;
};

// The first button whose tooltip is exactly this text, or null. Tooltips are used because the
// panel's tool buttons show icons, and several have no accessor here.
QPushButton* buttonWithTip(QWidget* parent, const QString& tip)
{
    const QList<QPushButton*> buttons = parent->findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b->toolTip() == tip)
            return b;
    return nullptr;
}

// The speed row's buttons, left to right.
QList<QPushButton*> speedButtons(ArchivePanel* panel)
{
    // Walks the layout rather than the children, because only the layout tells left from right.
    // The cast drops the speed label and items without a widget.
    QList<QPushButton*> list;
    for (int i = 0; i < panel->speedRow()->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(panel->speedRow()->itemAt(i)->widget()))
            list.append(b);
    return list;
}

// One motion event of a camera at a wall-clock time of the server.
QJsonObject motion(quint64 id, int cameraId, const QDateTime& wall, int offset, int duration = 10)
{
    // `wall` is read as if it were UTC and the server's offset is then taken off. With an offset
    // of 10800, 08:00:00 on the server is stored as the second of 05:00:00 UTC. The numbers are
    // doubles because JSON has no other kind.
    const QDateTime utc(wall.date(), wall.time(), Qt::UTC);
    return QJsonObject{{"ID", double(id)},        {"Time", double(utc.toSecsSinceEpoch() - offset)},
                       {"CameraID", cameraId},    {"EventSubjectID", 126},
                       {"Duration", duration},    {"Name", QStringLiteral("Движение")},
                       {"Message2", QString()},   {"Visualize", 0}};
}

// Looks through the picture row by row and stops at the first pixel of exactly this colour, alpha
// included.
bool hasColour(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}

// The open top-level windows of one class.
template <typename T>
QList<T*> windowsOf()
{
    QList<T*> list;
    // Windows that are closed or hidden but not yet deleted are left out. A case that wants to
    // know whether they still exist has to go through the top-level widgets itself.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            list.append(t);
    return list;
}

// "Скачать" in the download dialog, for one minute from its preset start.
void downloadOneMinute(DownloadDialog* dialog)
{
    // Leaves the start field as the dialog set it, so the record shows which time the panel handed
    // over.
    dialog->findChild<QLineEdit*>("durationEdit")->setText("1");
    dialog->findChild<QPushButton*>("downloadButton")->click();
}

// Chooses the menu action with this text ("": none) and records the texts.
profilemenu::MenuExec choose(const QString& text, QStringList* shown = nullptr)
{
    // Takes the place of showing the menu, which would wait for a click: the panel gets the chosen
    // action, or null as if the menu had been dismissed. `shown` is written when the menu is asked
    // for, so the list must live until then.
    return [text, shown](QMenu* menu, const QPoint&) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (shown)
                shown->append(a->text());
            // Without the check for an empty text, "" would match an action without text, such as
            // a separator, instead of meaning no choice. The loop goes on after a match so that
            // `shown` gets the whole menu.
            if (!text.isEmpty() && a->text() == text)
                chosen = a;
        }
        return chosen;
    };
}

} // namespace

class TestArchivePanel : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    std::unique_ptr<FakeMainWindow> window;
    // A shortcut to window->panel. It does not own the panel and has to be cleared or set again
    // whenever the window goes.
    ArchivePanel* panel = nullptr;
    // A fixed summer day, far from any clock change.
    const QDate day{2024, 7, 16};
    // One of the demo cameras: downloadRecord needs it to have a name in the window's list.
    const int camera = 2001;
    // cleanup() sets it again, because screenshot() switches the default locale.
    const QLocale locale;   // the one the process started with

    // Waits until the window is really exposed, so that sizes, clicks and pictures are meaningful.
    // To rebuild the window a case resets it first; the assignment alone would build the new one
    // while the old still existed.
    void openWindow()
    {
        window = std::make_unique<FakeMainWindow>();
        panel = window->panel;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // A local time on the fixed day, or `days` away from it: at("23:00:00", -1) is 23:00 on 15
    // July 2024.
    QDateTime at(const char* time, int days = 0) const
    {
        return QDateTime(day.addDays(days), QTime::fromString(QLatin1String(time), QStringLiteral("hh:mm:ss")));
    }

    // Five motion events of the camera through the morning of the day.
    QJsonArray morning() const
    {
        // Events 7000 to 7004 at 08:00, 09:00, 10:00, 11:00 and 12:00, oldest first, so last() is
        // also the newest.
        QJsonArray list;
        const int offset = standin->timeOffsetSeconds();
        for (int i = 0; i < 5; ++i)
            list.append(motion(7000 + i, camera, at("08:00:00").addSecs(i * 3600), offset));
        return list;
    }

    // Plays the camera's archive of the day and waits for its events.
    void playArchiveWithEvents(const QJsonArray& events)
    {
        // The events have to be scripted before the position is sent, since it is the camera's
        // position that makes the panel load them. The wait ends when the timeline has as many as
        // were given.
        demo->setScriptedEvents(events);
        panel->translationTimeChanged(camera, at("09:30:00"), false);
        QTRY_COMPARE(panel->timeline()->getEvents().size(), events.size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // The server's time offset, as the main window's clock sync learns it.
        QVERIFY(getCurrentTime().isValid());
        QCOMPARE(serverTimeOffset(), standin->timeOffsetSeconds());
        // Short waits, set before any window is built, let the cases that count polls and rebuild
        // windows finish quickly.
        setApiStopPollInterval(10);
        EventsThread::setDefaultPollWait(10, 3);
        ArchiveTimeline::setStopWaitForTesting(2000);
    }

    // Settings are cleared before the window is built because the panel reads its stored choices
    // then. The scripted events are emptied as well, so a case sees only events it sets itself.
    void init()
    {
        brenvik::test::clearSettings();
        standin->clearOverrides();
        demo = DemoOperations::install(*standin.server());
        demo->setScriptedEvents(QJsonArray());
        standin.beginCase();
        openWindow();
    }

    // The window goes first and its deferred deletions are carried out before the fixture closes
    // the case. Its verdict is kept and checked last, so that a failure does not skip the resets.
    void cleanup()
    {
        window.reset();
        panel = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        // The hooks of the cases capture local variables by reference, so none may stay in place
        // after its case.
        platform::setMessageBoxHook({});
        brenvik::platform::setStartDetachedHook({});
        QLocale::setDefault(locale);
        // Sensor mode belongs to the login that all cases share, so a case that switched it on
        // must not leave it to the next one.
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        demo.reset();
        standin.stop();
    }

    void speedTexts_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        // Speeds of 1 and more are shown as "x" and the number, slower ones as a fraction: 0.0625
        // is 1/16 and gives "x1/16".
        QTest::newRow("16") << 16.0 << "x16";
        QTest::newRow("2") << 2.0 << "x2";
        QTest::newRow("1") << 1.0 << "x1";
        QTest::newRow("1/2") << 0.5 << "x1/2";
        QTest::newRow("1/16") << 0.0625 << "x1/16";
        QTest::newRow("1/4") << 0.25 << "x1/4";
    }

    void speedTexts()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        // The label exists only while the archive is shown, so an archive position (last argument
        // false) has to come before the speed.
        panel->translationTimeChanged(0, at("12:00:00"), false);
        QVERIFY(panel->speedLabel());
        panel->translationSpeedChanged(speed);
        QCOMPARE(panel->speedLabel()->text(), text);
    }

    // Follows the speed row through archive, live and archive again. The last argument of
    // translationTimeChanged() is true for live; the row is built on the first archive position
    // and taken down on the first live one.
    void liveAndArchiveLooks()
    {
        QSignalSpy down(panel, &ArchivePanel::speedDownButtonClicked);
        QSignalSpy up(panel, &ArchivePanel::speedUpButtonClicked);

        panel->translationTimeChanged(0, at("12:00:00"), false);
        QVERIFY(panel->liveButton()->styleSheet().contains("right-arrow-2.png"));
        QList<QPushButton*> buttons = speedButtons(panel);
        QCOMPARE(buttons.size(), 2);
        // The left button slows down and the right one speeds up. The uneven clicks, one and two,
        // would show the two signals swapped.
        QTest::mouseClick(buttons.at(0), Qt::LeftButton);
        QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        QCOMPARE(down.size(), 1);
        QCOMPARE(up.size(), 2);

        // A filled row stays as it is, label text included.
        panel->translationSpeedChanged(4);
        panel->translationTimeChanged(0, at("12:00:01"), false);
        // The same button objects, not just as many: a second archive position must not rebuild
        // the row, or the label would fall back to "x1".
        QCOMPARE(speedButtons(panel), buttons);
        QCOMPARE(panel->speedLabel()->text(), QStringLiteral("x4"));

        // Live: the controls go, and with them the label.
        const QPointer<QPushButton> gone = buttons.at(0);
        panel->translationTimeChanged(0, at("12:00:02"), true);
        QVERIFY(panel->liveButton()->styleSheet().contains("background-color: transparent"));
        QVERIFY(!panel->liveButton()->styleSheet().contains("right-arrow-2.png"));
        QCOMPARE(panel->speedRow()->count(), 0);
        QVERIFY(!panel->speedLabel());
        // A speed that arrives in live finds no label and must do no harm. It is not remembered
        // either: the new row below starts at "x1", not "x8".
        panel->translationSpeedChanged(8);
        // Carries out deferred deletions now, without waiting for the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(gone.isNull());

        // Back in the archive the row is built afresh.
        panel->translationTimeChanged(0, at("12:00:03"), false);
        QCOMPARE(speedButtons(panel).size(), 2);
        QCOMPARE(panel->speedLabel()->text(), QStringLiteral("x1"));
    }

    // The switch matters only while the row is being built: off, an archive position leaves the
    // row empty; a row that is already there stays when it is switched off.
    void speedButtonsDisabled()
    {
        panel->enableSpeedButtons(false);
        panel->translationTimeChanged(0, at("12:00:00"), false);
        QCOMPARE(panel->speedRow()->count(), 0);
        QVERIFY(!panel->speedLabel());
        // With no label, a change of speed must pass without effect.
        panel->translationSpeedChanged(2);

        // Controls built before stay when the grid grows.
        panel->enableSpeedButtons(true);
        panel->translationTimeChanged(0, at("12:00:01"), false);
        panel->enableSpeedButtons(false);
        panel->translationTimeChanged(0, at("12:00:02"), false);
        QCOMPARE(speedButtons(panel).size(), 2);
    }

    // The icon shows what a click will do: paused gives the play icon, playing the pause icon.
    // Until the first report from the player there is no icon at all.
    void pauseIcon()
    {
        QSignalSpy clicked(panel, &ArchivePanel::playButtonClicked);
        QVERIFY(!panel->playButton()->styleSheet().contains("icon"));
        panel->translationPaused(true);
        QVERIFY(panel->playButton()->styleSheet().contains("url(:/images/play-icon.png)"));
        panel->translationPaused(false);
        QVERIFY(panel->playButton()->styleSheet().contains("url(:/images/pause-icon.png)"));
        QTest::mouseClick(panel->playButton(), Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }

    void positionShowsDateAndTime()
    {
        QSignalSpy chosen(panel, &ArchivePanel::dateTimeSelected);
        // A live position, and the one further down is an archive position: the labels and the
        // calendar follow both.
        panel->translationTimeChanged(0, QDateTime(QDate(2020, 12, 14), QTime(9, 5, 7)), true);
        QCOMPARE(panel->dateLabel()->text(), QStringLiteral("понедельник, 14 декабря"));
        QCOMPARE(panel->timeLabel()->text(), QStringLiteral("09:05:07"));
        QCOMPARE(panel->calendar()->selectedDate(), QDate(2020, 12, 14));
        // Following playback is no choice of a day.
        panel->translationTimeChanged(0, QDateTime(QDate(2021, 1, 3), QTime(23, 0)), false);
        QCOMPARE(panel->calendar()->selectedDate(), QDate(2021, 1, 3));
        QCOMPARE(panel->dateLabel()->text(), QStringLiteral("воскресенье, 3 января"));
        // If setting the calendar from playback counted as a choice, every reported position would
        // send a new request to go there.
        QCOMPARE(chosen.size(), 0);
    }

    void choicesEmitDateAndTime()
    {
        QSignalSpy chosen(panel, &ArchivePanel::dateTimeSelected);
        panel->translationTimeChanged(0, at("18:45:00"), false);

        // A click on the 3rd of the shown month.
        auto* view = panel->calendar()->findChild<QTableView*>();
        QVERIFY(view);
        QModelIndex third;
        for (int r = 0; r < view->model()->rowCount() && !third.isValid(); ++r)
            for (int c = 0; c < view->model()->columnCount(); ++c) {
                const QModelIndex i = view->model()->index(r, c);
                // A month grid may also show the 3rd of the next month near its bottom. Only the
                // first three rows count, so the one found is of the shown month.
                if (i.data().toString() == QLatin1String("3") && r < 3)
                    third = i;
            }
        QVERIFY(third.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(third).center());
        QCOMPARE(chosen.size(), 1);
        // Choosing a day starts at midnight; the 18:45 that was playing is not carried over.
        QCOMPARE(chosen.takeFirst().at(0).toDateTime(), QDateTime(QDate(2024, 7, 3), QTime(0, 0)));

        // A click on the timeline: the calendar's day at that time.
        ArchiveTimeline* timeline = panel->timeline();
        // Any height inside the timeline will do. The expected time comes from the timeline's own
        // scale, so the case checks that day and time are joined, not how the scale is drawn.
        const int y = timeline->height() / 3;
        QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(25, y));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.takeFirst().at(0).toDateTime(),
                 QDateTime(QDate(2024, 7, 3), timeline->scale().timeAt(y)));

        // The live button asks for live with an invalid date and time.
        QTest::mouseClick(panel->liveButton(), Qt::LeftButton);
        QCOMPARE(chosen.size(), 1);
        QVERIFY(!chosen.takeFirst().at(0).toDateTime().isValid());
    }

    void toolButtons()
    {
        // The signal has overloads, so the one with the bool has to be named for the spy.
        QSignalSpy ratio(panel, qOverload<bool>(&ArchivePanel::ratioButtonClicked));
        QSignalSpy fullscreen(panel, &ArchivePanel::fullscreen);
        QVERIFY(!panel->ratioButton()->isChecked());
        QTest::mouseClick(panel->ratioButton(), Qt::LeftButton);
        QTest::mouseClick(panel->fullscreenButton(), Qt::LeftButton);
        QCOMPARE(ratio.size(), 1);
        QCOMPARE(ratio.at(0).at(0).toBool(), true);
        QCOMPARE(fullscreen.size(), 1);
        // Finding each button by its tooltip also fixes the tooltip texts, on which other cases
        // depend.
        for (const char* tip : {"Открыть на полный экран", "Карта", "Скачать запись", "Профили экрана",
                                "Сохранять пропорции изображения", "События", "Помощь", "Воспроизвести звук",
                                "Настройки", "Выбрать дату и время"}) {
            QPushButton* b = buttonWithTip(panel, QString::fromUtf8(tip));
            QVERIFY2(b && b->isVisible(), tip);
        }

        // The stored choices as the panel is built.
        window.reset();
        setSettingBool(keys::Ratio, true);
        {
            // The inner scope lets go of the store before the new window is built from it.
            auto store = brenvik::platform::openMainStore();
            store->setValue(keys::HideMapButton, true);
            store->setValue(keys::HideTimer, 1);
        }
        openWindow();
        QVERIFY(panel->ratioButton()->isChecked());
        QVERIFY(!buttonWithTip(panel, QStringLiteral("Карта")));
        QVERIFY(buttonWithTip(panel, QStringLiteral("Скачать запись"))->isVisible());
        // Hiding the timer takes away the two labels but not the button for choosing a date and
        // time.
        QVERIFY(panel->dateLabel()->isHidden());
        QVERIFY(panel->timeLabel()->isHidden());
        QVERIFY(buttonWithTip(panel, QStringLiteral("Выбрать дату и время"))->isVisible());
    }

    // The left column and the timeline together make up PanelWidth. Folding takes the left column
    // to 0 and the panel shrinks to the timeline's width; unfolding has to bring back exactly the
    // widths from before.
    void foldKeepsTheWidth()
    {
        QWidget* left = panel->leftColumn();
        const int leftWidth = left->width();
        const int timelineWidth = panel->timeline()->width();
        QCOMPARE(panel->width(), ArchivePanel::PanelWidth);
        QCOMPARE(leftWidth + timelineWidth, ArchivePanel::PanelWidth);

        QTest::mouseClick(panel->foldButton(), Qt::LeftButton);
        // The width reaches its end value only as events are processed, so it is waited for.
        QTRY_COMPARE(left->width(), 0);
        QCOMPARE(panel->width(), timelineWidth);
        QVERIFY(panel->foldButton()->styleSheet().contains("right-double-chevron.png"));
        // The right column moves to the panel's edge: the button stays in reach.
        QTRY_COMPARE(panel->foldButton()->x(), 0);

        QTest::mouseClick(panel->foldButton(), Qt::LeftButton);
        QTRY_COMPARE(left->width(), leftWidth);
        QCOMPARE(panel->width(), leftWidth + timelineWidth);
        QVERIFY(panel->foldButton()->styleSheet().contains("left-double-chevron.png"));
    }

    void depthReachesTheTimeline()
    {
        panel->translationTimeChanged(0, at("12:00:00"), true);
        panel->updateCurrentTime(at("18:00:00"));
        // Six hours back from the current time of 18:00 reach to 12:00, so a part of the day gets
        // the band. A depth of 0 must leave no pixel of it.
        panel->setArchiveDepth(6 * 3600);
        panel->timeline()->repaint();
        QVERIFY(hasColour(panel->timeline()->grab().toImage(), ArchiveBand));
        panel->setArchiveDepth(0);
        QVERIFY(!hasColour(panel->timeline()->grab().toImage(), ArchiveBand));
    }

    void nextEventSameAndLaterDay()
    {
        playArchiveWithEvents(morning());
        // Created after the archive has started, so it holds only what nextEvent() emits.
        QSignalSpy chosen(panel, &ArchivePanel::dateTimeSelected);

        // Same day: the calendar's day with the event's time.
        panel->nextEvent(at("10:30:00"));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.takeFirst().at(0).toDateTime(), at("11:00:00"));

        // From the evening before: the full date and time of the first event,
        // whatever day the calendar shows.
        panel->calendar()->setSelectedDate(day.addDays(-1));
        // The calendar shows 15 July while the next event is on the 16th. Joining the calendar's
        // day to the event's time would give 08:00 on the wrong day.
        panel->nextEvent(at("23:00:00", -1));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.takeFirst().at(0).toDateTime(), at("08:00:00"));

        // Nothing after the last one, nothing for no time.
        panel->nextEvent(at("12:00:00"));
        panel->nextEvent(QDateTime());
        QCOMPARE(chosen.size(), 0);
    }

    void eventsListOverTheCalendar()
    {
        // No camera played yet: the choice is kept, the list stays hidden.
        panel->eventsButtonClicked();
        // The choice goes to the settings although there is nothing to show yet, and the list
        // appears once a camera plays.
        QVERIFY(getSettingBool(keys::ShowEvents, false));
        QVERIFY(panel->eventsWidget()->isHidden());

        const QJsonArray events = morning();
        playArchiveWithEvents(events);
        EventsWidget* list = panel->eventsWidget();
        QTRY_COMPARE(list->eventsList()->count(), events.size());
        QVERIFY(list->isVisible());
        // The calendar's place is worked out in the panel's coordinates, the same that the list's
        // geometry uses.
        const QRect calendar(panel->calendar()->mapTo(panel, QPoint(0, 0)), panel->calendar()->size());
        // Not zero because of the bar at the top of the column; a list placed without regard to it
        // would fail the next check.
        QVERIFY(calendar.y() > 0);
        QCOMPARE(list->geometry(), calendar);

        // Folded away the list does not cover the timeline; it comes back.
        QTest::mouseClick(panel->foldButton(), Qt::LeftButton);
        QVERIFY(list->isHidden());
        QTest::mouseClick(panel->foldButton(), Qt::LeftButton);
        QVERIFY(list->isVisible());
        // The column gets its width back over several events, so the list's place is waited for as
        // well.
        QTRY_COMPARE(list->geometry(), calendar);

        // An event chosen in the list asks for that camera's archive.
        QSignalSpy cameraChosen(panel, &ArchivePanel::cameraDateTimeSelected);
        QListWidgetItem* second = list->eventsList()->item(1);
        QTest::mouseClick(list->eventsList()->viewport(), Qt::LeftButton, {},
                          list->eventsList()->visualItemRect(second).center());
        QCOMPARE(cameraChosen.size(), 1);
        QCOMPARE(cameraChosen.at(0).at(0).toInt(), camera);
        // At the event's own moment: the stream is asked for its "Time".
        QStringList times;
        for (const QJsonValue& e : events)
            times << QString::number(qint64(e.toObject().value("Time").toDouble()));
        const QString ts = encodeTS(cameraChosen.at(0).at(1).toDateTime());
        // Any of the five event times is accepted. What matters is that turning the chosen local
        // time back into a request gives the second of an event without a shift by a time zone.
        QVERIFY2(times.contains(ts), qPrintable(ts));
    }

    void newEventsJoinTheList()
    {
        // Stored before the camera plays, so the list is shown as soon as there is a camera.
        setSettingBool(keys::ShowEvents, true);
        const QJsonArray events = morning();
        playArchiveWithEvents(events);
        QListWidget* lines = panel->eventsWidget()->eventsList();
        QTRY_COMPARE(lines->count(), events.size());

        // A grown newest event: its line is made again.
        QJsonObject newest = events.last().toObject();
        // The ID stays the same, so this is a known event that has become longer and not a new
        // one. Its line has to change in place, and the number of lines must not.
        newest.insert("Duration", 47);
        QVERIFY(demo->replaceScriptedEvent(newest));
        // Number and unit are joined by a no-break space, so an ordinary space here would not
        // match.
        QTRY_VERIFY(lines->item(lines->count() - 1)->text().contains(QStringLiteral("47\u00a0с")));
        QCOMPARE(lines->count(), events.size());

        // Three new events at once: added oldest first, so the last line is
        // the newest. The polls after them, which bring the newest again,
        // neither lose nor repeat a line.
        const int offset = standin->timeOffsetSeconds();
        QJsonArray later;
        // Events at 14:00, 14:01 and 14:02, all later than the last one of the morning, so they
        // belong at the end.
        for (int i = 0; i < 3; ++i)
            later.append(motion(7100 + i, camera, at("14:00:00").addSecs(i * 60), offset));
        demo->addScriptedEvents(later);
        QTRY_COMPARE(lines->count(), events.size() + 3);
        const int polls = standin->requestCount(EventsPath);
        // Three more polls are let through before the lines are counted again. A line added twice,
        // or lost, by a later poll would not show if the count were taken at once.
        QTRY_VERIFY(standin->requestCount(EventsPath) >= polls + 3);
        QCOMPARE(lines->count(), events.size() + 3);
        for (int i = 0; i < 3; ++i) {
            // Takes the stored second back to server time: the reverse of what motion() did. The
            // new lines follow the five of the morning, at places 5, 6 and 7.
            const qint64 seconds = qint64(later.at(i).toObject().value("Time").toDouble());
            const QString text = lines->item(events.size() + i)->text();
            QVERIFY2(text.startsWith(serverWallClock(seconds).toString(QStringLiteral("HH:mm:ss"))),
                     qPrintable(text));
        }
    }

    // Each record exists only while its signal is being emitted, so every connection on the way
    // from the list through the panel to the receiver must be direct. A queued one would read the
    // record after it is gone.
    void eventPointersForwardedDirectly()
    {
        using Signal = void (EventsWidget::*)(QJsonObject*);
        using Forward = void (ArchivePanel::*)(QJsonObject*);
        const QList<QPair<Signal, Forward>> pairs = {
            {&EventsWidget::eventOnSensorCamerasLoaded, &ArchivePanel::eventOnSensorCamerasLoaded},
            {&EventsWidget::customEventLoaded, &ArchivePanel::customEventLoaded}};
        for (const auto& pair : pairs) {
            QJsonObject seen;
            // Declared after `seen`, so it is destroyed first and ends the connection while `seen`
            // still exists.
            QObject receiver;
            // Forced to be direct, as the emit comes from another thread: left to itself Qt would
            // queue the call to the receiver's thread.
            connect(panel, pair.second, &receiver, [&seen](QJsonObject* event) { seen = *event; },
                    Qt::DirectConnection);
            // Emitted from a worker: the record must be read before it is gone.
            EventsWidget* list = panel->eventsWidget();
            QThread* worker = QThread::create([list, &pair] {
                QJsonObject record{{"ID", 77}, {"CameraID", 2001}};
                emit(list->*pair.first)(&record);
            });
            worker->start();
            // The worker uses `pair` by reference and writes `seen`, so both must stay, and `seen`
            // must not be read, until it has finished.
            QVERIFY(worker->wait(5000));
            delete worker;
            QCOMPARE(seen.value("ID").toInt(), 77);
        }
    }

    void eventsFilterInSensorMode()
    {
        // The changed settings take effect in the client only with a new login, so the login
        // follows the change. cleanup() switches sensor mode off again.
        QJsonObject settings = standin->userSettings();
        settings.insert("IsSensorMode", 1);
        standin->setUserSettings(settings);
        QVERIFY(standin.login());
        const int offset = standin->timeOffsetSeconds();
        // The filter's day is the service's today.
        const QDateTime noon(serverToday(), QTime(12, 0));
        // One event each of cameras 1001, 2002 and 4242, the last of which is not in the window's
        // list. "All cameras" therefore gives two lines, not three.
        demo->setScriptedEvents(QJsonArray{motion(9001, 1001, noon, offset), motion(9002, 2002, noon, offset),
                                           motion(9003, 4242, noon, offset)});

        panel->eventsButtonClicked();
        QDialog* dialog = panel->eventsFilterDialog();
        QVERIFY(dialog && dialog->isVisible());
        auto* box = dialog->findChild<QComboBox*>("cameras-filter");
        QCOMPARE(box->itemText(0), QStringLiteral("Все камеры"));



        // The text in the camera box, the camera list expected in the request, and the number of
        // lines expected in the results.
        struct Case {
            QString item;
            QString ids;
            int lines;
        };
        // The store's group holds its four cameras; one event of the account
        // is of a camera the window does not list.
        const QList<Case> cases = {{QStringLiteral("Все камеры"), QStringLiteral("[0]"), 2},
                                   {QStringLiteral("Склад Южный"), QStringLiteral("[2001, 2002, 2003, 2004, 3003]"), 1},
                                   {QStringLiteral("     Вход"), QStringLiteral("[1001]"), 1}};
        for (const Case& c : cases) {
            const int index = box->findText(c.item);
            QVERIFY2(index >= 0, qPrintable(c.item));
            box->setCurrentIndex(index);
            // Forgets the earlier requests, so that exactly one can be expected. The click returns
            // only after the answer has come, so the request can be checked straight away.
            standin->clearRequests();
            QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
            const QList<StandinServer::Request> asked = standin->requests(EventsPath);
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked.at(0).field("CameraIDList"), c.ids);
            QCOMPARE(asked.at(0).field("DatetimeOrder"), QStringLiteral("1"));
            EventsWidget* results = panel->filterEventsWidget();
            QVERIFY(results && results->isVisible());
            QCOMPARE(results->eventsList()->count(), c.lines);
            QVERIFY(dialog->isHidden());
            // Opens the hidden filter again, both for the next round and to see that it has kept
            // its choice.
            panel->eventsButtonClicked();
            QCOMPARE(box->currentIndex(), index);
        }

        // "Показать" again while the service is slow: one set of results, the latest.
        standin->setDelay(EventsPath, 300);
        box->setCurrentIndex(box->findText(QStringLiteral("Все камеры")));
        standin->clearRequests();
        auto* show = dialog->findChild<QPushButton*>();
        brenvik::test::actOnArrival(standin.server(), EventsPath, show, [show] { show->click(); });
        show->click();
        QCOMPARE(standin->requests(EventsPath).size(), 2);
        QCOMPARE(panel->filterEventsWidget()->eventsList()->count(), 2);
        QVERIFY(dialog->isHidden());

        // The panel deleted during the wait: the late reply touches nothing.
        panel->eventsButtonClicked();
        // `this` is the context here because the callback destroys the window; a widget of the
        // window would not outlive it. The call below then goes on after its own panel is gone and
        // must not touch it.
        brenvik::test::actOnArrival(standin.server(), EventsPath, this, [this] {
            window.reset();
            panel = nullptr;
        });
        panel->applyEventsButtonClicked();
        // Shows that the window was really destroyed during the call. cleanup() copes with a
        // window that is gone.
        QVERIFY(!window);
    }

    // A camera and a site of 10 000 letters each: the camera box and its
    // pop-up stay within a sane width, the names cut with "…".
    void longNamesStayWithinTheCameraBox()
    {
        QJsonObject settings = standin->userSettings();
        settings.insert("IsSensorMode", 1);
        standin->setUserSettings(settings);
        QVERIFY(standin.login());
        const QString longName(10000, QChar(0x0416));
        QJsonObject record = StandinServer::demoCameras().at(0).toObject();
        record.insert("Name", longName);
        record.insert("AccountObjectName", longName);
        // Without groups the first camera appears only under its own site, so exactly two entries
        // carry the long name.
        record.remove("AccountGroups");
        // The second record is an ordinary one, to see that long and short names live together in
        // the box.
        window->cameras = QJsonArray{record, StandinServer::demoCameras().at(1).toObject()};

        panel->eventsButtonClicked();
        QDialog* dialog = panel->eventsFilterDialog();
        QVERIFY(dialog && dialog->isVisible());
        auto* box = dialog->findChild<QComboBox*>("cameras-filter");
        QVERIFY(box);
        const QFontMetrics metrics = box->view()->fontMetrics();
        // The limit is as many average letters as a shown line may have, plus the five spaces
        // before a camera's name.
        const int sane = ShownLineLetters * metrics.averageCharWidth() + metrics.horizontalAdvance(QStringLiteral("     "));
        int cut = 0;
        for (int i = 0; i < box->count(); ++i) {
            const QString text = box->itemText(i);
            QVERIFY2(metrics.horizontalAdvance(text) <= sane, qPrintable(text.left(50)));
            // Counts entries that start with the long name's letter, after any indent, and end in
            // "…". Staying within the width alone would also be true if the names were missing.
            cut += text.trimmed().startsWith(QChar(0x0416)) && text.endsWith(QChar(0x2026)) ? 1 : 0;
        }
        QCOMPARE(cut, 2); // the site and the camera under it
        box->showPopup();
        QWidget* popup = box->view()->window();
        QTRY_VERIFY(popup->isVisible());
        // Allows 100 pixels on top of the text for what the pop-up has around it.
        QVERIFY2(popup->width() <= sane + 100, qPrintable(QString::number(popup->width())));
        box->hidePopup();
        dialog->hide();
    }

    // The go-to-time button: the dialog opens preset with the shown day and
    // playback time; "Перейти" forwards exactly that, "Закрыть" nothing.
    void gotoDialog_data()
    {
        QTest::addColumn<int>("cameraId");
        QTest::addColumn<QString>("button");
        QTest::newRow("select") << camera << "selectButton";
        QTest::newRow("close") << camera << "closeButton";
        // No button to press: without a camera the dialog must not run.
        QTest::newRow("no camera") << 0 << "";
    }

    void gotoDialog()
    {
        QFETCH(int, cameraId);
        QFETCH(QString, button);
        if (cameraId != 0)
            panel->translationTimeChanged(cameraId, at("09:30:07"), false);
        QStringList boxes;
        bool dialogDisabled = false;
        // Joins title, text and buttons of each box into one string, so that a single comparison
        // covers all three.
        platform::setMessageBoxHook([&](QWidget*, const platform::MessageBoxRequest& r) {
            boxes << r.title + "|" + r.text + "|" + r.actionButtons.join(",");
            // While the error box is up the dialog object already exists but has to be disabled
            // and hidden.
            const auto open = QApplication::topLevelWidgets();
            for (QWidget* w : open)
                if (qobject_cast<SelectArchiveDialog*>(w))
                    dialogDisabled = !w->isEnabled() && !w->isVisible();
            return QMessageBox::NoButton;
        });
        QSignalSpy selected(panel, &ArchivePanel::dateTimeSelected);
        QDateTime preset;
        bool ran = false;
        // Started before the click, because the click blocks while the dialog runs, and the timer
        // then fires in the dialog's loop. The panel is its context: if no dialog runs, the timer
        // is dropped with the panel and never touches these locals.
        QTimer::singleShot(0, panel, [&] {
            auto* dialog = windowsOf<SelectArchiveDialog>().value(0);
            QVERIFY(dialog);
            ran = true;
            preset = dialog->dateTimeEdit()->dateTime();
            dialog->findChild<QPushButton*>(button)->click();
        });
        buttonWithTip(panel, QStringLiteral("Выбрать дату и время"))->click();
        // Removed before the checks, as the hook refers to local variables and a failing check
        // returns at once.
        platform::setMessageBoxHook({});
        QVERIFY(windowsOf<SelectArchiveDialog>().isEmpty());
        if (cameraId == 0) {
            QCOMPARE(boxes, QStringList{"Ошибка|Чтобы скачать запись, выберите одну из камер|OK"});
            QVERIFY(dialogDisabled);
            QVERIFY(!ran);
            QCOMPARE(selected.count(), 0);
            // The same refusal without the panel: for camera 0 the call itself gives 0.
            SelectArchiveDialog direct;
            platform::setMessageBoxHook([](QWidget*, const platform::MessageBoxRequest&) { return QMessageBox::NoButton; });
            QCOMPARE(direct.execForCamera(0, at("10:00:00")), 0);
            platform::setMessageBoxHook({});
            return;
        }
        QVERIFY(boxes.isEmpty());
        QVERIFY(ran);
        // The seconds are kept, so the dialog was given the full playback time and not one cut to
        // the minute.
        QCOMPARE(preset, at("09:30:07"));
        QCOMPARE(selected.count(), button == "selectButton" ? 1 : 0);
        if (!selected.isEmpty())
            QCOMPARE(selected.at(0).at(0).toDateTime(), at("09:30:07"));
    }

    // "Менеджер загрузок" keeps one window; closed, the next request opens a
    // new one; the download dialog's own button reaches the same window.
    void downloadManagerWindow()
    {
        QTemporaryDir dir;
        // Any file the downloads write goes into a folder that is deleted with the case.
        platform::openMainStore()->setValue("DownloadsPath", dir.path());
        DownloadsList list;
        panel->setDownloadsList(&list);
        QStringList shown;
        panel->setMenuExec(choose(QStringLiteral("Менеджер загрузок"), &shown));
        panel->downloadButtonClicked();
        QCOMPARE(shown, (QStringList{"Скачать запись", "Менеджер загрузок"}));
        // Watches the window, so the case can tell a forgotten window from a deleted one.
        QPointer<DownloadManagerDialog> first = panel->downloadManager();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        // Not modal, so the rest of the program can be used while downloads run.
        QVERIFY(!first->isModal());
        QCOMPARE(first->parentWidget(), panel);
        panel->downloadButtonClicked();
        // The same object, brought up again, and not a second window in its place.
        QCOMPARE(panel->downloadManager(), first.data());
        QCOMPARE(windowsOf<DownloadManagerDialog>().size(), 1);

        first->close();
        // The panel forgets the window as soon as it is closed, although it is deleted a little
        // later. Otherwise the next request would bring up a window about to be deleted.
        QVERIFY(!panel->downloadManager());
        QTRY_VERIFY(!first);
        panel->downloadButtonClicked();
        QPointer<DownloadManagerDialog> second = panel->downloadManager();
        QVERIFY(second && second->isVisible());

        // "Скачать запись", then the box's "Менеджер загрузок": still the one window.
        panel->translationTimeChanged(camera, at("09:30:00"), false);
        platform::setMessageBoxHook([](QWidget*, const platform::MessageBoxRequest& r) {
            // Answers the box by the place of "Менеджер загрузок" among its buttons, and only if
            // the box asks which one was pressed.
            if (r.clickedAction)
                *r.clickedAction = r.actionButtons.indexOf(QStringLiteral("Менеджер загрузок"));
            return QMessageBox::NoButton;
        });
        panel->setMenuExec(choose(QStringLiteral("Скачать запись")));
        // Fires inside the download dialog that the menu choice opens below, and starts a download
        // there.
        QTimer::singleShot(0, panel, [] {
            auto* dialog = windowsOf<DownloadDialog>().value(0);
            QVERIFY(dialog);
            downloadOneMinute(dialog);
        });
        panel->downloadButtonClicked();
        platform::setMessageBoxHook({});
        // The manager was already open, so the request from the dialog must find that one.
        QCOMPARE(panel->downloadManager(), second.data());
        QCOMPARE(windowsOf<DownloadManagerDialog>().size(), 1);
        QCOMPARE(list.records().size(), 1);
        // Closing twice before the deletion must do no harm.
        second->close();
        second->close();
        QTRY_VERIFY(!second);

        // Closed: the dialog's zero-delay request ("DisableDownloadDialog" 1) opens a new one.
        platform::openMainStore()->setValue("DisableDownloadDialog", 1);
        QTimer::singleShot(0, panel, [] {
            auto* dialog = windowsOf<DownloadDialog>().value(0);
            QVERIFY(dialog);
            downloadOneMinute(dialog);
        });
        panel->downloadButtonClicked();
        // This request comes by a zero-delay timer, after the dialog has ended, so the manager is
        // waited for and cannot be expected at once.
        QTRY_VERIFY(panel->downloadManager());
        QCOMPARE(windowsOf<DownloadManagerDialog>().size(), 1);
        panel->downloadManager()->close();
        QVERIFY(windowsOf<DownloadDialog>().isEmpty());
        // Stops the downloads before the list and the folder go out of scope.
        list.stopAll();
    }

    // "Скачать запись" hands the dialog the camera, its name and the shown
    // time; a camera the main window's records lack has no name; no choice does nothing; camera 0
    // gives the dialog's error and no request.
    void downloadRecord_data()
    {
        QTest::addColumn<int>("cameraId");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("listed");
        QTest::newRow("camera") << camera << "Скачать запись" << true;
        QTest::newRow("camera no record carries") << camera << "Скачать запись" << false;
        QTest::newRow("no choice") << camera << "" << true;
        QTest::newRow("no camera") << 0 << "Скачать запись" << true;
    }

    void downloadRecord()
    {
        QFETCH(int, cameraId);
        QFETCH(QString, choice);
        QFETCH(bool, listed);
        QString name;
        QJsonArray others;
        // Sorts out the name of the camera under test and the list without it. For camera 0
        // nothing matches, so the name stays empty.
        for (const QJsonValue& c : window->cameras) {
            if (c.toObject().value("CameraID").toInt() == cameraId)
                name = c.toObject().value("Name").toString();
            else
                others.append(c);
        }
        if (cameraId == camera)
            QVERIFY(!name.isEmpty());
        // The panel still plays the camera, but the window's list no longer has it: the download
        // has to work and the record has an empty name.
        if (!listed) {
            window->cameras = others;
            name.clear();
        }
        QTemporaryDir dir;
        platform::openMainStore()->setValue("DownloadsPath", dir.path());
        DownloadsList list;
        panel->setDownloadsList(&list);
        if (cameraId != 0)
            panel->translationTimeChanged(cameraId, at("11:04:05"), false);
        // From here on each request for a download URL comes from this download.
        standin->clearRequests();
        QStringList boxes;
        platform::setMessageBoxHook([&](QWidget*, const platform::MessageBoxRequest& r) {
            boxes << r.text;
            return QMessageBox::NoButton;
        });
        panel->setMenuExec(choose(choice));
        QDateTime preset;
        bool ran = false;
        QTimer::singleShot(0, panel, [&] {
            auto* dialog = windowsOf<DownloadDialog>().value(0);
            // Returns quietly, without a check, since some rows open no dialog; `ran` tells the
            // two apart below. The panel as context again drops a timer that has not fired.
            if (!dialog)
                return;
            ran = true;
            preset = dialog->findChild<QDateTimeEdit*>("startEdit")->dateTime();
            downloadOneMinute(dialog);
        });
        panel->downloadButtonClicked();
        platform::setMessageBoxHook({});
        QVERIFY(windowsOf<DownloadDialog>().isEmpty());
        QVERIFY(!panel->downloadManager());
        const auto requests = standin->requests("/api/getDownloadURL");
        // Nothing chosen and no camera end alike, with no dialog, request or record, but only the
        // missing camera brings up a box.
        if (choice.isEmpty() || cameraId == 0) {
            QVERIFY(!ran);
            QCOMPARE(requests.size(), 0);
            QCOMPARE(list.records().size(), 0);
            QCOMPARE(boxes, cameraId == 0 ? QStringList{"Чтобы скачать запись, выберите одну из камер"} : QStringList());
            return;
        }
        QVERIFY(ran);
        QCOMPARE(preset, at("11:04:05"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).field("CameraID"), QString::number(cameraId));
        QCOMPARE(list.records().size(), 1);
        const QJsonObject record = list.records().at(0).toObject();
        QCOMPARE(record.value("CameraID").toInt(), cameraId);
        QCOMPARE(record.value("CameraName").toString(), name);
        // The record's date stops at the minute: a start of 11:04:05 is written as 11:04.
        QCOMPARE(record.value("RecordDate").toString(), QStringLiteral("16.07.2024 - 11:04"));
        list.stopAll();
    }

    // Many rounds of both buttons leave no dialog behind (and, under the
    // sanitizer build, no leak or use after free).
    void manyClicksLeaveNothing()
    {
        platform::setMessageBoxHook([](QWidget*, const platform::MessageBoxRequest&) { return QMessageBox::NoButton; });
        panel->translationTimeChanged(camera, at("09:30:00"), false);
        DownloadsList list;
        panel->setDownloadsList(&list);
        panel->setMenuExec(choose(QStringLiteral("Скачать запись")));
        for (int i = 0; i < 20; ++i) {
            // Each round closes its own dialog from inside its loop. Exactly one may be open; two
            // would mean that an earlier round left one behind.
            QTimer::singleShot(0, panel, [] {
                QList<QDialog*> open;
                for (auto* d : windowsOf<SelectArchiveDialog>())
                    open << d;
                for (auto* d : windowsOf<DownloadDialog>())
                    open << d;
                QCOMPARE(open.size(), 1);
                open.at(0)->findChild<QPushButton*>("closeButton")->click();
            });
            // Odd rounds open the download dialog and even ones the dialog for choosing a time,
            // ten times each.
            if (i % 2)
                panel->downloadButtonClicked();
            else
                buttonWithTip(panel, QStringLiteral("Выбрать дату и время"))->click();
        }
        platform::setMessageBoxHook({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(windowsOf<SelectArchiveDialog>().isEmpty());
        QVERIFY(windowsOf<DownloadDialog>().isEmpty());
        // windowsOf() sees only visible windows, so this goes through all top-level widgets to
        // find dialogs that are hidden but not deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<SelectArchiveDialog*>(w) && !qobject_cast<DownloadDialog*>(w));
        QCOMPARE(list.records().size(), 0);
    }

    void logOutRestartsWithTheSameArguments()
    {
        // Has to come before the restart, which starts the program from the path kept here.
        brenvik::platform::captureProgramPath();
        QString program;
        QStringList arguments;
        // Notes the program and its arguments instead of starting a second copy of the test, and
        // answers true as if the start had worked.
        brenvik::platform::setStartDetachedHook([&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            return true;
        });
        panel->logOutLabelClicked(QStringLiteral("#"));
        brenvik::platform::setStartDetachedHook({});
        QVERIFY(getSettingBool(keys::OnExit, false));
        QCOMPARE(program, QCoreApplication::applicationFilePath());
        // The first argument is the program itself, which is passed separately, hence mid(1).
        QCOMPARE(arguments, QCoreApplication::arguments().mid(1));
    }

    // With BRENVIK_PANEL_SCREENSHOT naming a folder: the panel on a day of
    // events, and with the events list shown, as PNG files there.
    void screenshot()
    {
        const QString folder = qEnvironmentVariable("BRENVIK_PANEL_SCREENSHOT");
        if (folder.isEmpty())
            QSKIP("BRENVIK_PANEL_SCREENSHOT is not set");
        // In the program's Russian locale.
        window.reset();
        // Set before the window is rebuilt, so that its widgets are made in this locale; cleanup()
        // puts the old one back.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        openWindow();
        // Uses today instead of the fixed day, so the pictures show a current date.
        const QDate today = QDate::currentDate();
        const QList<int> ids{camera};
        demo->setScriptedEvents(demo->makeEventDay(today, 60, ids, 8000));
        panel->translationTimeChanged(camera, QDateTime(today, QTime(13, 42, 10)), false);
        QTRY_COMPARE(panel->timeline()->getEvents().size(), 60);
        panel->translationSpeedChanged(2);
        panel->translationPaused(false);
        panel->updateCurrentTime(QDateTime(today, QTime(16, 0)));
        // Ten hours back from the current time of 16:00, so the band starts at 06:00 and the shown
        // position of 13:42:10 lies inside it.
        panel->setArchiveDepth(10 * 3600);
        // Gives the panel time to lay itself out and paint before the picture is taken.
        QTest::qWait(100);
        QVERIFY(window->grab().save(folder + QStringLiteral("/archivepanel.png")));
        panel->eventsButtonClicked();
        QTRY_VERIFY(panel->eventsWidget()->eventsList()->count() > 0);
        QTest::qWait(100);
        QVERIFY(window->grab().save(folder + QStringLiteral("/archivepanel-events.png")));
    }
};

// As in any test whose Q_OBJECT class stands in the .cpp file, the moc output has to be included
// at the end.
BRENVIK_TEST_MAIN(TestArchivePanel)
#include "tst_archivepanel.moc"
