// The full-screen wall offscreen, on idle tiles: the tour's order, events
// first from the real online event client against the stand-in, the tour
// settings dialog, the tools frame and closing.

#include "events/onlineeventsthread.h"
#include "idlestreamthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "mainwindow/tourdwell.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "realstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/onlineeventfeed.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

using brenvik::platform::FakeScreens;

namespace {

// One-shot hook that makeThread runs before it builds its next thread; empty means nothing to run.
// It is a global because the thread factory is passed as a plain function pointer and cannot
// capture anything.
std::function<void()> onMake;

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    // The hook may start another tour step that comes back here, so it is moved to a local and the
    // global is cleared before the call. The explicit nullptr is needed because a moved-from
    // std::function is left in an unspecified state.
    if (onMake) {
        auto hook = std::move(onMake);
        onMake = nullptr;
        hook();
    }
    return new IdleStreamThread(params);
}

// Ids run from 100 to 109 in list order, so the camera at position p has id 100 + p. idAt()
// repeats that sum, and the two must change together.
QJsonArray tenCameras()
{
    QJsonArray list;
    for (int i = 0; i < 10; ++i)
        list.append(QJsonObject{{"CameraID", 100 + i}, {"Name", QStringLiteral("Камера %1").arg(i)}});
    return list;
}

int idAt(int position)
{
    return 100 + position;
}

// Turns positions in tenCameras() into camera ids; a negative position becomes 0, the id of an
// empty tile. For example {6, -1} gives {106, 0}.
QList<int> ids(const QList<int>& positions)
{
    QList<int> list;
    for (int p : positions)
        list << (p < 0 ? 0 : idAt(p));
    return list;
}

// One event as the client reads it from the stream: compact JSON closed by a zero byte. The camera
// id is passed as text so that a case can send one that is no number, such as "abc". The fixed
// time makes the label's whole text predictable.
QByteArray onlineEvent(const QString& cameraId, const QString& subject)
{
    const QJsonObject o{{"CameraID", cameraId}, {"EventSubjectName", subject}, {"CreationDate", "10:20:30"}};
    // The zero byte is built with an explicit length: appending the literal "\0" would add an
    // empty string and leave the events without an end mark.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + QByteArray(1, '\0');
}

// "/event/online" answers every request with these events and stays open.
void serveOnlineEvents(StandinServer* server, const QByteArray& events)
{
    // The bytes are captured by value, because the handler runs for later requests, after this
    // function has returned.
    server->setSocketHandler(QStringLiteral("/event/online"), [events](const StandinServer::Request&, QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // A chunk is its size in hexadecimal, then the data: 100 bytes go out under the size "64".
        // An empty batch has to be skipped, since a chunk of size 0 would end the response. No
        // such last chunk is ever sent, which is what keeps the stream open.
        if (!events.isEmpty())
            socket->write(QByteArray::number(events.size(), 16) + "\r\n" + events + "\r\n");
    });
}

// Counts the lines that contain the text anywhere, not only those equal to it; a line that holds
// it twice counts once. The cases use it on the captured log, where "count=" marks one tour step.
int countLines(const QString& text, const QString& line)
{
    return text.split(QLatin1Char('\n')).filter(line).size();
}

} // namespace

class TestFullscreenWidget : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

    // A wall of `count` tiles showing the given camera ids (0: an empty tile).
    static std::unique_ptr<FullscreenWidget> makeWall(MainWindow& window, const QList<int>& cameraIds)
    {
        // The wall has no parent and belongs to the caller. Adding a tile to the grid makes the
        // wall the tile's parent, so destroying the wall destroys its tiles too.
        auto wall = std::make_unique<FullscreenWidget>(nullptr, &window);
        auto* grid = new QGridLayout(wall.get());
        for (int i = 0; i < cameraIds.size(); ++i) {
            auto* tile = new FFmpegPlayer(&window);
            // Set before open(), so that a thread started by opening the tile already comes from
            // makeThread and its hook.
            tile->setStreamThreadFactory(&makeThread);
            // A tile with id 0 is added to the grid but never opened, and shown() is expected to
            // read 0 back for it.
            if (cameraIds.at(i) != 0)
                tile->open(cameraIds.at(i), QDateTime(), QStringLiteral("x"), true, false, false, QJsonArray(), false,
                           true, QJsonObject(), 1.0);
            grid->addWidget(tile, i / 2, i % 2);
        }
        wall->resize(800, 600);
        return wall;
    }

    // Camera ids in the order of wall.tiles(), so that a result can be compared directly with what
    // ids() gives.
    static QList<int> shown(const FullscreenWidget& wall)
    {
        QList<int> list;
        for (FFmpegPlayer* tile : wall.tiles())
            list << tile->cameraId();
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        standin->removeHandler(QStringLiteral("/event/online"));
        FullscreenWidget::setDialogExec(nullptr);
        FullscreenWidget::setHideToolsInterval(FullscreenWidget::DefaultHideToolsMs);
        // The tour's order without its dwell; the dwell's cases set their own.
        TourDwell::setIntervals(0, 0);
        // Comes after the resets above, so the case starts from a settled state; endCase() in
        // cleanup() closes what this opens.
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        // The result and its text are only stored here and checked at the very end: a failing
        // QVERIFY2 returns at once and would skip the restoring below, so the next case would
        // inherit this one's settings.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        // The settings dialog's hook captures locals of its case by reference. Qt Test calls
        // cleanup() after a failed case as well, so the hook does not outlive those locals into
        // another case.
        FullscreenWidget::setDialogExec(nullptr);
        FullscreenWidget::setHideToolsInterval(FullscreenWidget::DefaultHideToolsMs);
        TourDwell::setIntervals(TourDwell::DefaultAfterPictureMs, TourDwell::DefaultWithoutPictureMs);
        standin->setCameras(StandinServer::demoCameras());
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    // Ten cameras, four tiles: the tour goes on from the last tile's camera
    // and wraps; the tour interval restarts the timer after each step.
    void tourSequence()
    {
        const QJsonArray list = tenCameras();
        MainWindow window([list] { return list; });
        setSettingString(keys::TourInterval, QStringLiteral("7"));
        auto wall = makeWall(window, ids({0, 1, 2, 3}));
        // The step is called directly, so the case need not wait out the 7 seconds. The last tile
        // shows position 3, so the four tiles take 4 to 7; from 7 the next step takes 8 and 9 and
        // wraps to 0 and 1, and the third goes on from 1 with 2 to 5.
        wall->onTourTimer();
        QCOMPARE(shown(*wall), ids({4, 5, 6, 7}));
        QVERIFY(wall->tourTimer() && wall->tourTimer()->isActive());
        QCOMPARE(wall->tourTimer()->interval(), 7000);
        wall->onTourTimer();
        QCOMPARE(shown(*wall), ids({8, 9, 0, 1}));
        wall->onTourTimer();
        QCOMPARE(shown(*wall), ids({2, 3, 4, 5}));
        for (FFmpegPlayer* tile : wall->tiles())
            QCOMPARE(tile->videoLabel()->property("reconnect").toBool(), false);
    }

    // Steps that can change nothing still restart the timer.
    void stepsThatChangeNothing_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<QList<int>>("tiles");
        QTest::newRow("as many tiles as cameras") << 4 << ids({0, 1, 2, 3});
        QTest::newRow("more tiles") << 3 << ids({0, 1, 2, 3});
        QTest::newRow("all tiles empty") << 10 << QList<int>{0, 0, 0, 0};
        // 555 is the last camera shown and is not in the list of 100 to 109, so the tour has no
        // place to go on from. 101 before it is listed, but the step is expected not to fall back
        // on it.
        QTest::newRow("anchor not listed") << 10 << QList<int>{idAt(1), 555, 0, 0};
        QTest::newRow("no cameras") << 0 << ids({0, 1});
    }
    void stepsThatChangeNothing()
    {
        QFETCH(int, cameras);
        QFETCH(QList<int>, tiles);
        // Takes the first entries of tenCameras(), so a row may ask for ten at most; 0 gives an
        // empty list.
        QJsonArray list;
        for (int i = 0; i < cameras; ++i)
            list.append(tenCameras().at(i));
        MainWindow window([list] { return list; });
        setSettingString(keys::TourInterval, QStringLiteral("3"));
        auto wall = makeWall(window, tiles);
        wall->onTourTimer();
        QCOMPARE(shown(*wall), tiles);
        // The wall was never shown and updateTour() never called, so this timer can only come from
        // the step itself, even though the step had nothing to move.
        QVERIFY(wall->tourTimer() && wall->tourTimer()->isActive());
        QCOMPARE(wall->tourTimer()->interval(), 3000);
    }

    // A camera record without "CameraID" leaves its tile white; a step
    // re-entered from within meets the busy flag and the first goes on.
    void whiteTileAndReentry()
    {
        QJsonArray list = tenCameras();
        // Four tiles showing 0 to 3 get 4 to 7 in the next step, so the record at position 5 falls
        // to the second tile.
        list.replace(5, QJsonObject{{"Name", "без номера"}});
        MainWindow window([list] { return list; });
        auto wall = makeWall(window, ids({0, 1, 2, 3}));
        brenvik::test::MessageCapture capture;
        // Set only after makeWall(), whose own tiles would otherwise use the hook up. It fires
        // when the outer step makes its first thread, which is in the middle of that step.
        onMake = [&] { wall->onTourTimer(); };
        wall->onTourTimer();
        // An empty hook proves that the nested call took place; the single log line below then
        // shows that it was turned away once, and the later tiles show that the outer step still
        // finished.
        QVERIFY(!onMake);
        QCOMPARE(countLines(brenvik::test::MessageCapture::text(),
                            QStringLiteral("FullscreenWidget::onTourTimer() sorting procedure now! return")),
                 1);
        QVERIFY(!wall->isTourBusy());
        const QImage picture = wall->tiles().at(1)->videoLabel()->pixmap(Qt::ReturnByValue).toImage();
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::white));
        QCOMPARE(shown(*wall).at(0), idAt(4));
        // The second tile is left out of the id checks: its record has no id, and the white
        // picture above is what counts for it.
        QCOMPARE(shown(*wall).mid(2), ids({6, 7}));
        QVERIFY(!wall->tourTimer());   // no interval stored
    }

    // Events first, from the real client: positions 6 and 2 while the tiles
    // show 0 to 3 give 6, 2, 4, 5; both events of camera 6 go and the later
    // text stays; events for unknown or unreadable cameras stay.
    void eventsFirst()
    {
        serveOnlineEvents(standin.server(), onlineEvent(QString::number(idAt(6)), "первое")
                                                + onlineEvent(QString::number(idAt(2)), "движение")
                                                + onlineEvent(QString::number(idAt(6)), "второе")
                                                + onlineEvent("999", "чужая") + onlineEvent("abc", "не число"));
        const QJsonArray list = tenCameras();
        MainWindow window([list] { return list; });
        auto wall = makeWall(window, ids({0, 1, 2, 3}));
        // The variable's address stands for one user of the client and its value is never read.
        // The same address must be passed to the stop call.
        int user = 0;
        window.startOnlineEventsThread(&user);
        // Waits for all five events before the step, because a step taken earlier would sort by
        // only part of them and leave a different list.
        QTRY_COMPARE(window.onlineEvents().events().size(), 5);
        QVERIFY(window.isOnlineEventsThreadRunning());
        wall->onTourTimer();
        QCOMPARE(shown(*wall), ids({6, 2, 4, 5}));
        QCOMPARE(wall->tiles().at(0)->eventLabel()->text(), QStringLiteral("10:20:30 второе"));
        QCOMPARE(wall->tiles().at(1)->eventLabel()->text(), QStringLiteral("10:20:30 движение"));
        // Of the five events the two for 106 and the one for 102 are used up; those for "999" and
        // "abc" remain in their order.
        QCOMPARE(window.onlineEvents().events().size(), 2);
        QCOMPARE(window.onlineEvents().events().at(0).toObject().value("CameraID").toString(), QStringLiteral("999"));
        window.stopOnlineEventsThread(&user);
    }

    // Batches that come during the dwell wait in the client's list, in
    // order, and one step follows its end, which the first pictures bring
    // near. A tile that shows its chosen camera keeps its stream and only
    // its label changes; the tour timer keeps its interval. An error of a
    // stream ends its tile's dwell too.
    void dwellHoldsBatches()
    {
        // 50 ms after a picture, but 10 minutes without one: within the case's time only a picture
        // or an error can end a dwell.
        TourDwell::setIntervals(50, 600000);
        const std::shared_ptr<OnlineEventFeed> feed = OnlineEventFeed::install(*standin.server());
        const QJsonArray list = tenCameras();
        MainWindow window([list] { return list; });
        // 600 seconds keep the tour timer from firing during the case, so the steps after the
        // first come from events alone.
        setSettingString(keys::TourInterval, QStringLiteral("600"));
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        auto wall = makeWall(window, ids({0, 1}));
        // Capturing starts before show(), since showing the wall with sorting on runs the first
        // step, and its "count=" line has to be among those counted.
        brenvik::test::MessageCapture capture;
        wall->show();
        QCOMPARE(shown(*wall), ids({2, 3}));
        QVERIFY(wall->isTourDwelling());
        // A QPointer turns null if the timer is deleted, so the comparison further down shows that
        // the wall kept this very timer and did not replace it.
        QPointer<QTimer> timer = wall->tourTimer();
        QVERIFY(timer && timer->isActive());

        feed->pushRaw(onlineEvent(QString::number(idAt(6)), "первое") + onlineEvent(QString::number(idAt(3)), "второе"));
        QTRY_VERIFY(wall->hasEventsWaiting());
        // Sent only once the first batch is known to be waiting, so it arrives as a second batch
        // within the same dwell. Both are then expected in one step, not in two.
        feed->pushRaw(onlineEvent(QString::number(idAt(6)), "третье"));
        QTRY_COMPARE(window.onlineEvents().events().size(), 3);
        QCOMPARE(shown(*wall), ids({2, 3}));
        QCOMPARE(countLines(brenvik::test::MessageCapture::text(), QStringLiteral("count=")), 1);
        QStringList waiting;
        for (const QJsonValue& v : window.onlineEvents().events())
            waiting << v.toObject().value("EventSubjectName").toString();
        QCOMPARE(waiting, (QStringList{"первое", "второе", "третье"}));

        // Position 3 is already on the second tile and has an event waiting. The same thread
        // pointer after the step shows that its stream was not reopened.
        FFmpegThread* kept = wall->tiles().at(1)->streamThread();
        QVERIFY(kept);
        // Had the step restarted the timer, the remaining time would jump back to about 600000 ms;
        // it may only be less than or equal to this value.
        const int remaining = timer->remainingTime();
        // The case hands each tile its first picture itself, with the id of the camera it shows.
        // That changes the dwell from the 10 minute bound to 50 ms, and the step for the waiting
        // events follows.
        for (FFmpegPlayer* tile : wall->tiles())
            tile->streamController()->onFrame(tile->cameraId(), QPixmap(16, 16));
        QTRY_COMPARE(shown(*wall), ids({6, 3}));
        QCOMPARE(countLines(brenvik::test::MessageCapture::text(), QStringLiteral("count=")), 2);
        QCOMPARE(wall->tiles().at(1)->streamThread(), kept);
        QCOMPARE(wall->tiles().at(0)->eventLabel()->text(), QStringLiteral("10:20:30 третье"));
        QCOMPARE(wall->tiles().at(1)->eventLabel()->text(), QStringLiteral("10:20:30 второе"));
        QVERIFY(window.onlineEvents().events().isEmpty());
        QVERIFY(!wall->hasEventsWaiting());
        QCOMPARE(wall->tourTimer(), timer.data());
        QVERIFY(timer->isActive());
        QVERIFY2(timer->remainingTime() <= remaining, qPrintable(QString::number(timer->remainingTime())));

        // The reopened tile dwells; its stream's error ends that.
        QVERIFY(wall->isTourDwelling());
        feed->pushRaw(onlineEvent(QString::number(idAt(8)), "четвёртое"));
        QTRY_VERIFY(wall->hasEventsWaiting());
        // The first tile was reopened for 106 and has had no picture, so without this error its
        // dwell would last the full 10 minutes. The step then puts 108 first and goes on from
        // position 3 on the last tile to 4.
        wall->tiles().at(0)->streamController()->onError(idAt(6), QStringLiteral("нет связи"));
        QTRY_COMPARE(shown(*wall), ids({8, 4}));
        QCOMPARE(wall->tiles().at(0)->eventLabel()->text(), QStringLiteral("10:20:30 четвёртое"));
    }

    // A stream that shows nothing ends its dwell after its bound: the
    // waiting batch gets its step.
    void dwellEndsWithoutPicture()
    {
        // The reverse of dwellHoldsBatches(): no picture is handed to the tiles, so only the 100
        // ms bound can end the dwell.
        TourDwell::setIntervals(600000, 100);
        const std::shared_ptr<OnlineEventFeed> feed = OnlineEventFeed::install(*standin.server());
        const QJsonArray list = tenCameras();
        MainWindow window([list] { return list; });
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        auto wall = makeWall(window, ids({0, 1}));
        wall->show();
        QCOMPARE(shown(*wall), ids({2, 3}));
        feed->pushRaw(onlineEvent(QString::number(idAt(7)), "движение"));
        // The event's camera 107 takes the first tile; the second goes on from position 3, which
        // the last tile showed, to 4.
        QTRY_COMPARE(shown(*wall), ids({7, 4}));
        QVERIFY(window.onlineEvents().events().isEmpty());
    }

    // Sorting on with interval 0: "выключен", one step when applied and one
    // per batch of online events; the wall lets go of the client when
    // destroyed, and another user keeps it.
    void sortingWithoutInterval()
    {
        serveOnlineEvents(standin.server(), onlineEvent(QString::number(idAt(8)), "движение"));
        const QJsonArray list = tenCameras();
        MainWindow window([list] { return list; });
        auto wall = makeWall(window, ids({0, 1, 2, 3}));
        wall->show();
        QCOMPARE(wall->tourLabel()->text().contains(QStringLiteral("Тур: выключен")), true);
        // A second user of the same client beside the wall, told apart by its address, so that the
        // client is still needed once the wall is gone.
        int other = 0;
        window.startOnlineEventsThread(&other);

        brenvik::test::MessageCapture capture;
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        setSettingString(keys::AdminDebugMode, QStringLiteral("1"));
        wall->updateTour();
        wall->updateTour();   // connects the client once
        QVERIFY(!wall->tourTimer());
        QVERIFY(wall->tourLabel()->text().contains(QStringLiteral("Тур: выключен")));
        QCOMPARE(countLines(brenvik::test::MessageCapture::text(), QStringLiteral("count=")), 2);
        // Each updateTour() ran one step: from 0 to 3 on to 4 to 7, then to 8, 9, 0 and 1.
        QCOMPARE(shown(*wall), ids({8, 9, 0, 1}));
        // The batch runs a step of its own: camera 8 first, then on from the last tile.
        QTRY_COMPARE(countLines(brenvik::test::MessageCapture::text(), QStringLiteral("count=")), 3);
        QCOMPARE(shown(*wall), ids({8, 2, 3, 4}));
        QVERIFY(window.onlineEvents().events().isEmpty());
        QVERIFY(wall->tiles().at(0)->debugTextLabel());
        QVERIFY(wall->tiles().at(0)->debugTextLabel()->text().contains(QStringLiteral("Режим Отладки")));
        // Three steps have refreshed the tile by now; a single heading shows that the debug text
        // is replaced and not appended to.
        QCOMPARE(wall->tiles().at(0)->debugTextLabel()->text().count(QStringLiteral("Режим Отладки")), 1);

        wall.reset();
        QVERIFY(window.isOnlineEventsThreadRunning());
        window.stopOnlineEventsThread(&other);
        QVERIFY(!window.isOnlineEventsThreadRunning());
    }

    // Turning sorting off lets go of the client.
    void sortingOffReleasesTheClient()
    {
        serveOnlineEvents(standin.server(), onlineEvent(QString::number(idAt(1)), "движение"));
        const QJsonArray list = tenCameras();
        MainWindow window([list] { return list; });
        auto wall = makeWall(window, ids({0, 1}));
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        wall->updateTour();
        QTRY_VERIFY(window.isOnlineEventsThreadRunning());
        setSettingString(keys::TourSorting, QStringLiteral("true"));   // only "1" is on
        wall->updateTour();
        // No other user was registered here, so the wall letting go is enough to stop the thread.
        QVERIFY(!window.isOnlineEventsThreadRunning());
    }

    // The stored interval: text that is not a positive number runs no timer,
    // a huge one is capped at what a QTimer takes.
    void intervals_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("ms");
        QTest::newRow("abc") << "abc" << 0;
        QTest::newRow("negative") << "-5" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("seconds") << "15" << 15000;
        // 3000000 seconds are 3000000000 ms, above the int limit of 2147483647. The next row's
        // number still fits 64 bits, but its thousandfold, about 1e20, does not, so the limit has
        // to hold before the multiplication too.
        QTest::newRow("past int ms") << "3000000" << std::numeric_limits<int>::max();
        QTest::newRow("huge") << "99999999999999999" << std::numeric_limits<int>::max();
    }
    void intervals()
    {
        QFETCH(QString, stored);
        QFETCH(int, ms);
        MainWindow window([] { return tenCameras(); });
        auto wall = makeWall(window, ids({0, 1}));
        setSettingString(keys::TourInterval, stored);
        wall->updateTour();
        // No timer at all counts as 0 ms. The check is repeated after a step because a step
        // restarts the timer too and must arrive at the same interval.
        QCOMPARE(wall->tourTimer() ? wall->tourTimer()->interval() : 0, ms);
        wall->onTourTimer();
        QCOMPARE(wall->tourTimer() ? wall->tourTimer()->interval() : 0, ms);
    }

    // The settings dialog: 60 without a positive interval, unticked stores
    // "0", "abc" stores "0", Escape stores nothing and leaves no dialog.
    void settingsDialog_data()
    {
        QTest::addColumn<QString>("storedBefore");
        QTest::addColumn<QString>("shownInterval");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("storedAfter");
        // An empty "typed" leaves the field as the dialog filled it, so applying this row stores
        // the 60 that was only offered. In the next row 45 is typed, but the unticked box wins and
        // "0" is stored.
        QTest::newRow("no interval shows 60") << "0" << "60" << true << "" << false << "60";
        QTest::newRow("unticked stores 0") << "20" << "20" << false << "45" << false << "0";
        QTest::newRow("abc stores 0") << "-3" << "60" << true << "abc" << false << "0";
        QTest::newRow("escape stores nothing") << "20" << "20" << false << "45" << true << "20";
    }
    void settingsDialog()
    {
        QFETCH(QString, storedBefore);
        QFETCH(QString, shownInterval);
        QFETCH(bool, enable);
        QFETCH(QString, typed);
        QFETCH(bool, escape);
        QFETCH(QString, storedAfter);
        MainWindow window([] { return tenCameras(); });
        auto wall = makeWall(window, ids({0, 1}));
        setSettingString(keys::TourInterval, storedBefore);
        wall->show();
        QString seenInterval;
        // Runs in place of the dialog's modal loop, which would otherwise block the case. A failed
        // check in here returns from the lambda only; the case itself goes on to the checks after
        // the click.
        FullscreenWidget::setDialogExec([&](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("settings-dialog"));
            // At least 200 x 140, and every text whole: the layout gets what it asks for.
            QVERIFY(dialog->width() >= 200 && dialog->height() >= 140);
            QVERIFY(dialog->width() >= dialog->sizeHint().width());
            QVERIFY(dialog->height() >= dialog->sizeHint().height());
            for (QWidget* child : dialog->findChildren<QWidget*>()) {
                // Applies pending layout changes now, so that the child's width read next is its
                // final one.
                dialog->layout()->activate();
                QVERIFY2(child->width() >= child->minimumSizeHint().width(), qPrintable(child->objectName()));
            }
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("interval-edit"));
            // Read before anything is typed, since it must hold what the dialog offered.
            seenInterval = edit->text();
            QCOMPARE(dialog->findChild<QCheckBox*>(QStringLiteral("enable-checkbox"))->isChecked(),
                     storedBefore.toInt() > 0);
            dialog->findChild<QCheckBox*>(QStringLiteral("enable-checkbox"))->setChecked(enable);
            if (!typed.isEmpty())
                edit->setText(typed);
            // Leaves before the apply button is looked for, so that the typed 45 and the changed
            // tick are both discarded.
            if (escape) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Применить"))
                    button->click();
        });
        wall->tourLabelClicked(QStringLiteral("#"));
        QCOMPARE(seenInterval, shownInterval);
        QCOMPARE(getSettingString(keys::TourInterval), storedAfter);
        // The default "unset" tells a setting that was never stored from a stored "0": applying
        // writes the sorting choice along with the interval, Escape writes neither.
        QCOMPARE(getSettingString(keys::TourSorting, QStringLiteral("unset")),
                 escape ? QStringLiteral("unset") : QStringLiteral("0"));
        // Deferred deletions are normally carried out by the event loop, which does not run here,
        // so they are forced before looking for a leftover dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(wall->findChildren<QDialog*>().isEmpty());
        QCOMPARE(wall->tourTimer() != nullptr, storedAfter.toInt() > 0);
    }

    // The tools frame shows at the first show and hides after its interval;
    // a mouse move over a tile shows it again and postpones the hiding.
    // Escape closes the wall once.
    void toolsAndClosing()
    {
        FullscreenWidget::setHideToolsInterval(150);
        MainWindow window([] { return tenCameras(); });
        auto wall = makeWall(window, ids({0, 1, 2, 3}));
        QSignalSpy closed(wall.get(), &FullscreenWidget::onClose);
        wall->show();
        QVERIFY(wall->toolsFrame());
        QVERIFY(wall->toolsFrame()->isVisible());
        // 400 x 75 at 50 from the top, centred across: a wall 800 wide puts it at x = 200. The
        // width is read from the wall because showing it may change the size set in makeWall().
        QCOMPARE(wall->toolsFrame()->geometry(), QRect((wall->width() - 400) / 2, 50, 400, 75));
        QTRY_VERIFY(!wall->toolsFrame()->isVisible());

        QLabel* video = wall->tiles().at(2)->videoLabel();
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // Sent to the tile's picture label and not to the wall: the wall has to notice moves over
        // its children, which cover it.
        QCoreApplication::sendEvent(video, &move);
        QVERIFY(wall->toolsFrame()->isVisible());
        QVERIFY(wall->hideToolsTimer()->isActive());
        QTRY_VERIFY(!wall->toolsFrame()->isVisible());

        // Another key first, to show that it is Escape and not just any key that closes the wall.
        QTest::keyClick(wall.get(), Qt::Key_A);
        QCOMPARE(closed.count(), 0);
        QTest::keyClick(wall.get(), Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!wall->isVisible());
    }

    // Real streams, one tour interval apart: the cameras move on in the
    // tour's order. The two pictures are kept (BRENVIK_SCREENSHOT_DIR, else
    // the scratch folder) to be looked at.
    void realStreamsMoveOn()
    {
        RealStreams streams(*standin.server(), &makeThread);
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        QJsonArray list;
        for (int i = 1; i <= 10; ++i)
            list.append(QJsonObject{{"CameraID", i}, {"Name", QStringLiteral("Камера %1").arg(i)}, {"LightStream", 1}});
        standin->setCameras(list);
        {
            MainWindow window([list] { return list; });
            auto wall = std::make_unique<FullscreenWidget>(nullptr, &window);
            auto* grid = new QGridLayout(wall.get());
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(2);
            for (int i = 0; i < 4; ++i) {
                // Unlike makeWall(), this sets no factory on the tile, which would replace the
                // real streams with idle threads.
                auto* tile = new FFmpegPlayer(&window);
                tile->open(i + 1, QDateTime(), QStringLiteral("Камера %1").arg(i + 1), true, true, false, QJsonArray(),
                           false, true, QJsonObject(), 1.0);
                grid->addWidget(tile, i / 2, i % 2);
            }
            setSettingString(keys::TourInterval, QStringLiteral("2"));
            wall->resize(1024, 768);
            wall->show();
            QVERIFY(QTest::qWaitForWindowExposed(wall.get()));
            const auto allShowPictures = [&] {
                for (FFmpegPlayer* tile : wall->tiles())
                    if (tile->videoLabel()->pixmap(Qt::ReturnByValue).isNull())
                        return false;
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(allShowPictures(), 15000);
            QCOMPARE(shown(*wall), (QList<int>{1, 2, 3, 4}));
            const QString folder = qEnvironmentVariable("BRENVIK_SCREENSHOT_DIR", brenvik::test::scratchDir());
            QVERIFY(labelled(*wall).save(folder + QStringLiteral("/wall-tour-1.png")));
            QTRY_COMPARE_WITH_TIMEOUT(shown(*wall), (QList<int>{5, 6, 7, 8}), 10000);
            // A pixmap's cache key changes with its content, and a copy taken by value keeps the
            // label's key. The labels may still hold pictures from before the step, so these keys
            // mark what each tile must move on from.
            QList<qint64> keys;
            for (FFmpegPlayer* tile : wall->tiles())
                keys << tile->videoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
            const auto allNew = [&] {
                const QList<FFmpegPlayer*> tiles = wall->tiles();
                // Compared by index, so tiles() must give the same tiles in the same order as when
                // the keys were taken. One unchanged tile is enough to keep waiting.
                for (int i = 0; i < tiles.size(); ++i)
                    if (tiles.at(i)->videoLabel()->pixmap(Qt::ReturnByValue).cacheKey() == keys.at(i))
                        return false;
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(allNew(), 15000);
            QVERIFY(labelled(*wall).save(folder + QStringLiteral("/wall-tour-2.png")));
            qInfo().noquote() << "screenshots in" << folder;
        }
    }

    // The wall's picture with each tile's camera name written over it, so
    // that a look shows which camera is where.
    static QImage labelled(FullscreenWidget& wall)
    {
        // Qt Test does not run this as a case although it stands among the slots, because it takes
        // a parameter and returns a value.
        QImage image = wall.grab().toImage();
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(28);
        font.setBold(true);
        painter.setFont(font);
        for (FFmpegPlayer* tile : wall.tiles()) {
            // Half of 220 x 50 is subtracted from the tile's centre, so the box is centred on the
            // tile. The tile's geometry is in the wall's coordinates, which are those of the
            // grabbed picture.
            const QRect box(tile->geometry().center() - QPoint(110, 25), QSize(220, 50));
            painter.fillRect(box, QColor(0, 0, 0, 180));
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, tile->cameraName());
        }
        return image;
    }

    // A wall without a layout (the cover) finds no tile and changes nothing.
    void wallWithoutLayout()
    {
        MainWindow window([] { return tenCameras(); });
        FullscreenWidget cover(nullptr, &window);
        // Sorting and debug mode are both on, so that the step and the state change also reach the
        // work they do for these with no tile to do it on.
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        setSettingString(keys::AdminDebugMode, QStringLiteral("1"));
        cover.show();
        cover.onTourTimer();
        cover.onOnlineEventsState(QStringLiteral("x"));
        QVERIFY(cover.tiles().isEmpty());
    }
};

BRENVIK_TEST_MAIN(TestFullscreenWidget)
#include "tst_fullscreenwidget.moc"
