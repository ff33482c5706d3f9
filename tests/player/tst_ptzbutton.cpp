// The PTZ button against the stand-in over real HTTP: the actions its popup
// sends for presses and releases, their order and spacing, the zoom row, bad
// PTZ information, and a tile deleted while a request waits. What ends a held
// press in a window is in tests/mainwindow/tst_ptzstops.cpp.

#include "fakeplayerhost.h"
#include "support/testenvironment.h"

#include "service/webapi.h"
#include "player/ffmpegplayer.h"
#include "player/popupframe.h"
#include "player/ptzbutton.h"
#include "support/standinfixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>

namespace {

// Presses and releases the buttons of a PTZ popup with simulated mouse events and judges the
// outcome by the requests a local server has recorded. The camera's PTZ information is fetched
// once at the start, and the cases feed it, or broken variants of it, to a button directly or
// through a tile. Commands go through a queue that works while events are processed, so the cases
// poll until the expected number of requests has arrived and the queue is empty, and then read the
// actions in order. Each case starts without server overrides, and its cleanup waits until no
// command queue is alive.
constexpr int PtzCamera = 2001; // "Ворота склада"
const QString PtzPath = QStringLiteral("/api/PTZ");

// Text that does not parse gives an empty object and no error, so a typo in a literal would
// quietly turn its case into one with empty information.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// A bar with a PTZ button, as a tile has it.
struct Bar
{
    Bar()
    {
        window.resize(300, 200);
        window.move(200, 300);
        // The window owns the button, so both go when the Bar leaves scope at the end of a case.
        button = new PtzButton(&window);
        button->setCheckable(true);
        button->setText(QStringLiteral("PTZ"));
        // The popup opens above the button. With the button's top 150 below the window's top, at
        // screen y 450 if the window lands where it was moved, a popup 120 high spans y 329 to 448
        // and stays on the screen.
        button->setGeometry(100, 150, 30, 30);
        window.show();
    }
    QWidget window;
    PtzButton* button;
};

} // namespace

// Qt Test runs init and cleanup around every data row, so each row also starts with clean server
// settings and the default sender.
class TestPtzButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(standin_.startAndLogin(), qPrintable(standin_.lastError()));
        // Later cases take their actions and the zoom row from this reply. If the check below
        // fails, Qt Test runs none of them, so they cannot pass or fail on empty information.
        info_ = requestPtz(PtzCamera);
        QVERIFY(info_.contains(QLatin1String("ptz")));
    }
    void init()
    {
        standin_->clearOverrides();
        PtzButton::setActionSender({});
        standin_.beginCase();
    }
    void cleanup()
    {
        // What a button leaves queued is sent and ends by itself.
        QTRY_COMPARE_WITH_TIMEOUT(PtzCommandQueue::liveCount(), 0, 10000);
        // The result is kept and checked last, because a failing QVERIFY2 returns from the
        // function at once and would skip the resets below. The error text is read before those
        // resets for the same reason of order.
        const bool idle = standin_.endCase();
        const QString left = standin_.lastError();
        standin_->clearOverrides();
        PtzButton::setActionSender({});
        QVERIFY2(idle, qPrintable(left));
    }
    void cleanupTestCase() { standin_.stop(); }

    // The action is all the text after the first "Action=", matched with case and not cut at a
    // later separator: "a Action=b Action=c" gives "b Action=c". No marker, or nothing behind it,
    // gives an empty string.
    void actionOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("action");
        QTest::newRow("after anything") << "x Action=Left" << "Left";
        QTest::newRow("stand-in URL") << "/ptz/control?CameraID=2001&Action=Up" << "Up";
        QTest::newRow("nothing after") << "Action=" << "";
        QTest::newRow("from the first") << "a Action=b Action=c" << "b Action=c";
        QTest::newRow("none") << "Left" << "";
        QTest::newRow("case matters") << "action=Left" << "";
        QTest::newRow("empty") << "" << "";
    }
    void actionOfText()
    {
        QFETCH(QString, text);
        QFETCH(QString, action);
        QCOMPARE(PtzButton::actionOf(text), action);
    }

    // "Up" at once; "Stop" waits for the first reply and follows it 50 ms later.
    void quickClickSendsStopAfterTheFirstReply()
    {
        // Each reply comes this late: "Up" goes out before any reply could be back.
        constexpr int ReplyDelayMs = 1000;
        standin_->setDelay(PtzPath, ReplyDelayMs);
        Bar bar;
        bar.button->setPtzInfo(info_, PtzCamera);
        bar.button->click();
        QVERIFY(bar.button->popup()->isVisible());

        const qint64 clicked = StandinServer::monotonicMs();
        // Press and release come without a pause, so the release happens long before the delayed
        // reply to the press.
        QTest::mouseClick(bar.button->upButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(standin_->requestCount(PtzPath), 2, 10000);
        QTRY_COMPARE(bar.button->queuedCommandCount(), 0);

        const QList<StandinServer::Request> sent = standin_->requests(PtzPath);
        QCOMPARE(sent.at(0).field(QStringLiteral("Action")), QStringLiteral("Up"));
        QCOMPARE(sent.at(1).field(QStringLiteral("Action")), QStringLiteral("Stop"));
        QCOMPARE(sent.at(0).field(QStringLiteral("CameraID")), QString::number(PtzCamera));
        // An arrival under 1000 ms after the click shows that "Up" waited for no reply.
        QVERIFY2(sent.at(0).arrivalMs - clicked < ReplyDelayMs, qPrintable(QString::number(sent.at(0).arrivalMs - clicked)));
        const qint64 gap = sent.at(1).arrivalMs - sent.at(0).arrivalMs;
        // The gap must cover the reply delay and the pause after it: 1000 + 50 - 1 = 1049 ms. The
        // 1 ms allows for times cut to whole milliseconds.
        QVERIFY2(gap >= ReplyDelayMs + PtzButton::NextCommandDelayMs - 1, qPrintable(QString::number(gap)));
    }

    // Every arrow and zoom button, pressed with any mouse button.
    void everyButtonSendsItsActions_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("mouse");
        QTest::addColumn<QString>("action");
        QTest::newRow("up, left button") << 0 << int(Qt::LeftButton) << "Up";
        QTest::newRow("down, right button") << 1 << int(Qt::RightButton) << "Down";
        QTest::newRow("left, middle button") << 2 << int(Qt::MiddleButton) << "Left";
        QTest::newRow("right") << 3 << int(Qt::LeftButton) << "Right";
        QTest::newRow("plus") << 4 << int(Qt::RightButton) << "ZoomIn";
        QTest::newRow("minus") << 5 << int(Qt::LeftButton) << "ZoomOut";
    }
    void everyButtonSendsItsActions()
    {
        QFETCH(int, which);
        QFETCH(int, mouse);
        QFETCH(QString, action);
        Bar bar;
        // This must come before the list below: the zoom buttons exist only while the information
        // describes zoom, and their pointers are null otherwise.
        bar.button->setPtzInfo(info_, PtzCamera);
        PtzButton* b = bar.button;
        // The order must match the "which" column: 0 up, 1 down, 2 left, 3 right, 4 plus, 5 minus.
        PtzActionButton* target = QList<PtzActionButton*>{b->upButton(),    b->downButton(), b->leftButton(),
                                                          b->rightButton(), b->plusButton(), b->minusButton()}
                                      .at(which);
        QSignalSpy clicks(target, &QPushButton::clicked);
        QTest::mousePress(target, Qt::MouseButton(mouse));
        // Waiting here, before the release, proves that the press alone sends its action.
        QTRY_COMPARE(standin_->requestCount(PtzPath), 1);
        // The button does not enter QPushButton's own pressed state even while held, and the spy
        // below confirms that no clicked signal comes either. Code that needs to know about a
        // press cannot rely on those two.
        QVERIFY(!target->isDown());
        QTest::mouseRelease(target, Qt::MouseButton(mouse));
        QTRY_COMPARE(standin_->requestCount(PtzPath), 2);
        QTRY_COMPARE(b->queuedCommandCount(), 0);
        const QList<StandinServer::Request> sent = standin_->requests(PtzPath);
        QCOMPARE(sent.at(0).field(QStringLiteral("Action")), action);
        QCOMPARE(sent.at(1).field(QStringLiteral("Action")), QStringLiteral("Stop"));
        QCOMPARE(clicks.count(), 0);
    }

    void pressBeforeAnyInformationSendsNothing()
    {
        Bar bar;
        QTest::mouseClick(bar.button->upButton(), Qt::LeftButton);
        QTRY_COMPARE(bar.button->queuedCommandCount(), 0);
        // The service in between answers, the PTZ path saw nothing.
        requestPtz(PtzCamera);
        QCOMPARE(standin_->requestCount(PtzPath), 0);
    }

    // Commands without an action are dropped at their turn; the rest go out in order.
    void badInformationDropsOnlyItsCommands()
    {
        Bar bar;
        // Five clicks make ten presses and releases, of which two carry an action. For "up" one
        // value is a number and the other has nothing after the marker; "left" has only a press,
        // "right" is not an object, "down" lacks its release, and zoomIn is empty. Both zoom keys
        // are still needed, or there would be no plus button to click.
        bar.button->setPtzInfo(json(R"({"ptz": {"up": {"mousedown": 5, "mouseup": "Action="},
                                                 "left": {"mousedown": "x Action=Left", "mouseup": "no action"},
                                                 "right": "text", "down": {"mousedown": "Action=Down"}},
                                         "zoom": {"zoomIn": {}, "zoomOut": {}}})"),
                               PtzCamera);
        PtzButton* b = bar.button;
        for (PtzActionButton* target : {b->upButton(), b->leftButton(), b->rightButton(), b->downButton(),
                                        b->plusButton()})
            QTest::mouseClick(target, Qt::LeftButton);
        QTRY_COMPARE(b->queuedCommandCount(), 0);
        QCOMPARE(standin_->requestCount(PtzPath), 2);
        const QList<StandinServer::Request> sent = standin_->requests(PtzPath);
        QCOMPARE(sent.at(0).field(QStringLiteral("Action")), QStringLiteral("Left"));
        QCOMPARE(sent.at(1).field(QStringLiteral("Action")), QStringLiteral("Down"));
    }

    // A failing request holds the queue for its own turn only.
    void failingRequestsKeepTheQueueGoing()
    {
        standin_->failPath(PtzPath, 500, QJsonObject{{QStringLiteral("Error"), QStringLiteral("PTZ недоступен")}});
        Bar bar;
        bar.button->setPtzInfo(info_, PtzCamera);
        QTest::mouseClick(bar.button->rightButton(), Qt::LeftButton);
        QTest::mouseClick(bar.button->leftButton(), Qt::LeftButton);
        // Two clicks give four requests, since a press or release whose request fails is neither
        // repeated nor allowed to drop the ones behind it.
        QTRY_COMPARE(standin_->requestCount(PtzPath), 4);
        QTRY_COMPARE(bar.button->queuedCommandCount(), 0);
        QStringList actions;
        for (const StandinServer::Request& r : standin_->requests(PtzPath))
            actions << r.field(QStringLiteral("Action"));
        QCOMPARE(actions, (QStringList{"Right", "Stop", "Left", "Stop"}));
    }

    // Each row is information that must remove an existing zoom row. The second shows that zoomIn
    // alone is not enough.
    void zoomRowComesAndGoes_data()
    {
        QTest::addColumn<QJsonObject>("other");
        QTest::newRow("no zoom") << json(R"({"ptz": {}})");
        QTest::newRow("zoom without zoomOut") << json(R"({"ptz": {}, "zoom": {"zoomIn": {}}})");
        QTest::newRow("zoom not an object") << json(R"({"zoom": 1})");
        QTest::newRow("empty") << QJsonObject();
    }
    void zoomRowComesAndGoes()
    {
        QFETCH(QJsonObject, other);
        Bar bar;
        PtzButton* b = bar.button;
        QCOMPARE(b->popup()->size(), QSize(90, 90));
        b->setPtzInfo(info_, PtzCamera);
        QVERIFY(b->plusButton() && b->minusButton());
        b->click();
        QVERIFY(b->popup()->isVisible());
        // The zoom row adds one button height: 90 + 30 = 120.
        QCOMPARE(b->popup()->size(), QSize(90, 120));
        QCOMPARE(b->plusButton()->size(), QSize(30, 30));
        // Above the button, a third of its width to the left.
        const QPoint buttonTop = b->mapToGlobal(QPoint(0, 0));
        // QRect::bottom() is top + height - 1, the last row inside the popup, so a difference of 2
        // leaves one free pixel row between popup and button.
        QCOMPARE(b->popup()->geometry().bottom(), buttonTop.y() - 2);
        QCOMPARE(b->popup()->x(), buttonTop.x() - 30);

        // New information hides the popup and takes the row away.
        const QPointer<PtzActionButton> plus = b->plusButton();
        // The getters must return null at once, while the old button itself may be deleted later.
        // That is why the pointer is tracked separately and polled, which lets the event loop run.
        b->setPtzInfo(other, PtzCamera);
        QVERIFY(!b->popup()->isVisible());
        QVERIFY(!b->isChecked());
        QVERIFY(!b->plusButton() && !b->minusButton());
        QTRY_VERIFY(!plus);
        b->click();
        QCOMPARE(b->popup()->size(), QSize(90, 90));
        b->click();
        QVERIFY(!b->popup()->isVisible());

        b->setPtzInfo(info_, PtzCamera);
        b->click();
        QCOMPARE(b->popup()->size(), QSize(90, 120));
        // Hiding the popup from outside must also uncheck the button; otherwise the two would
        // disagree and the next click would toggle the wrong way.
        b->popup()->hide();
        QVERIFY(!b->isChecked());
    }

    // The tile hands its camera's information to the button.
    void tileShowsTheButtonWithItsCamerasInformation()
    {
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.prepareOpen(PtzCamera, QDateTime(), QStringLiteral("Ворота склада"), false, false, true, {}, false,
                         false, {}, 1.0);
        tile.ptzButton()->hide(); // as opening a stream leaves it
        // Information for another camera, here 2002 on a tile opened for 2001, must leave the
        // button hidden and without a zoom row.
        tile.onGetPtz(PtzCamera + 1, info_);
        QVERIFY(tile.ptzButton()->isHidden());
        QVERIFY(!tile.ptzButton()->plusButton());
        tile.onGetPtz(PtzCamera, info_);
        // The tile is never shown in this case, so isVisible() would be false regardless;
        // isHidden() tells only whether the button itself was hidden.
        QVERIFY(!tile.ptzButton()->isHidden());
        QVERIFY(tile.ptzButton()->plusButton());
        QTest::mouseClick(tile.ptzButton()->downButton(), Qt::LeftButton);
        QTRY_COMPARE(standin_->requestCount(PtzPath), 2);
        QCOMPARE(standin_->requests(PtzPath).at(0).field(QStringLiteral("Action")), QStringLiteral("Down"));
        QCOMPARE(standin_->requests(PtzPath).at(0).field(QStringLiteral("CameraID")), QString::number(PtzCamera));
    }

    // A grid rebuild deletes the tile while its first request waits: the
    // release's "Stop" still follows that request's reply, 50 ms later.
    void tileDeletedWhileItsRequestWaits()
    {
        qint64 firstReturned = 0;
        // The wrapper still sends the real request and notes when the first call returns. Until
        // then firstReturned stays 0, which the destroyed handler reads as "still waiting".
        PtzButton::setActionSender([&](int cameraId, const QString& action) {
            sendPtzAction(cameraId, action);
            if (firstReturned == 0)
                firstReturned = StandinServer::monotonicMs();
        });
        FakeHost host;
        // The tile lives on the heap because deleteLater() destroys it, and the QPointer turns
        // null when that happens.
        QPointer<FFmpegPlayer> tile = new FFmpegPlayer(&host);
        tile->prepareOpen(PtzCamera, QDateTime(), QStringLiteral("Ворота склада"), false, false, true, {}, false,
                          false, {}, 1.0);
        tile->onGetPtz(PtzCamera, info_);
        tile->show();
        // The stand-in holds the first request's answer until the tile is gone.
        bool deletedWhileWaiting = false;
        connect(tile, &QObject::destroyed, this, [&] { deletedWhileWaiting = firstReturned == 0; });
        brenvik::test::actOnArrival(
            standin_.server(), PtzPath, tile, [&] { tile->deleteLater(); }, tile);
        QTest::mouseClick(tile->ptzButton()->upButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tile, 10000);
        // Without this check the case could pass with the tile deleted only after the reply, which
        // would test nothing special.
        QVERIFY(deletedWhileWaiting);
        // The queue ends by itself once its last request is answered.
        QTRY_COMPARE_WITH_TIMEOUT(PtzCommandQueue::liveCount(), 0, 10000);
        QStringList actions;
        for (const StandinServer::Request& r : standin_->requests(PtzPath))
            actions << r.field(QStringLiteral("Action"));
        QCOMPARE(actions, (QStringList{"Up", "Stop"}));
        const qint64 gap = standin_->requests(PtzPath).at(1).arrivalMs - firstReturned;
        // Measured from the return of the first send, so the server's holding time does not count
        // and only the pause remains: at least 50 - 1 = 49 ms.
        QVERIFY2(gap >= PtzButton::NextCommandDelayMs - 1, qPrintable(QString::number(gap)));
    }

private:
    brenvik::test::StandinFixture standin_;
    QJsonObject info_;
};

BRENVIK_TEST_MAIN(TestPtzButton)
#include "tst_ptzbutton.moc"
