// The main window against the service stand-in, offscreen: its columns and
// bars, geometry, the relay it starts from its settings, closing and the PTZ
// information thread.

#include "testwall.h"

#include "service/apicaller.h"
#include "service/apitrace.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivepanel.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegthread.h"
#include "windowprobes.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

// Listening on port 0 makes the system pick an unused loopback port. The probe closes on return,
// so the number is free again but not reserved. A failed listen gives 0, which the caller rejects
// with its port > 0 check.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Counts the lines that contain the given text anywhere, so a line holding it twice still counts
// once.
int countOf(const QString& text, const QString& line)
{
    return text.split(QLatin1Char('\n')).filter(line).size();
}

// Counts the trace entries that contain the text. Callers take a count before they act and compare
// against it afterwards, so entries left by earlier cases do not disturb them.
int traceCount(const QString& text)
{
    return apiTraceLines().filter(text).size();
}

} // namespace

// The cases share one login to the service but build their own windows. What a window reads while
// it is constructed (screens, stored settings, sensor mode) therefore has to be in place before
// the MainWindow line of a case. Several cases also destroy the window midway, because its
// destructor is part of what they check.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // The dot reaches the fixture, which logs in and brackets each case; the arrow reaches the
    // server behind it, which holds the overrides, delays and request counts.
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    const QString serverTimeText = QStringLiteral("2024-07-16 10:20:30");

    // Cuts the list of three side-by-side work areas to the first count entries, so count has to
    // lie between 1 and 3. Cases call it again after init() to replace the single screen set
    // there. The third screen starts at x = 3840, after two widths of 1920.
    void useScreens(int count)
    {
        fakeScreens.install(count, QList<QRect>{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1920, 1040),
                                                QRect(3840, 0, 1920, 1040)}
                                       .mid(0, count));
    }

    // Takes the first item of the central widget's layout. The result is null when there is no
    // layout or that item is not a horizontal one, so the caller checks it before reading columns.
    static QHBoxLayout* rowOf(MainWindow& window)
    {
        QLayout* column = window.centralWidget()->layout();
        return column ? qobject_cast<QHBoxLayout*>(column->itemAt(0)->layout()) : nullptr;
    }

    // The settings go to the server before the login, because the session's mode is compared right
    // after it. Calling this while a window exists would leave that window built for the previous
    // mode.
    void loginWithSensorMode(bool on)
    {
        standin->setUserSettings(QJsonObject{{"IsAccountUserAdmin", 1}, {"IsSensorMode", on ? 1 : 0},
                                             {"OnlineEventServer", standin.hostPort()}});
        QVERIFY2(standin.login(), qPrintable(standin.lastError()));
        QCOMPARE(isSensorMode(), on);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        setApiStopPollInterval(10);
    }

    // The server time is fixed before a case can build a window, since a window starts its
    // position from it. One screen is the default; a case that needs more installs them itself.
    void init()
    {
        resetWindowState();
        standin->clearOverrides();
        standin.beginCase();
        standin->setServerTime(serverTimeText);
        useScreens(1);
    }

    // The result of endCase() and its error text are taken early but checked last. A failing
    // QVERIFY2 leaves the function at once, which would skip clearing the overrides and leaving
    // sensor mode, and the login in between could change the error text.
    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        // Sensor mode belongs to the session rather than to a window, so the next case would
        // inherit it without another login.
        if (isSensorMode())
            loginWithSensorMode(false);
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        standin->setServerTime(QString());
    }

    void buildsAfterLogin()
    {
        MainWindow window;

        // Three columns: archive panel, player area, camera panel.
        QHBoxLayout* row = rowOf(window);
        QVERIFY(row);
        QCOMPARE(row->count(), 3);
        // QCOMPARE wants both sides to be of one type, hence the cast of the panel pointer to the
        // QWidget* that a layout item returns.
        QCOMPARE(row->itemAt(0)->widget(), static_cast<QWidget*>(window.archivePanel()));
        QCOMPARE(row->stretch(0), 0);
        QCOMPARE(row->itemAt(1)->layout()->itemAt(0)->widget(), window.playerArea());
        // The middle column alone has a stretch factor, so it takes the spare width when the
        // window grows, while the panels beside it have 0.
        QCOMPARE(row->stretch(1), 1);
        QCOMPARE(row->itemAt(2)->widget(), static_cast<QWidget*>(window.cameraPanel()));
        QLayout* panelColumn = window.cameraPanel()->layout();
        QCOMPARE(row->stretch(2), 0);
        QCOMPARE(panelColumn->itemAt(0)->widget(), window.cameraPanel()->cameraPanelHeader());
        QCOMPARE(panelColumn->itemAt(1)->widget(), static_cast<QWidget*>(window.cameraPanel()->cameraPanelScrollArea()));
        QCOMPARE(window.cameraPanel()->cameraPanelScrollArea()->widget(), window.cameraPanel()->cameraList());
        QCOMPARE(window.minimumSize(), QSize(1000, 600));

        // The grid bar heads the archive panel's column; its buttons carry their grids.
        QCOMPARE(window.archivePanel()->getMainLayout()->itemAt(0)->widget(), window.gridBar());
        QCOMPARE(window.screenBar(), nullptr);
        QStringList grids;
        for (QPushButton* button : window.gridButtons())
            grids << button->property("grid").toString();
        // The order matters as well as the content: a saved GridIndex is a position in this list,
        // so 2 means "[3, 3, 0, 0]". Moving a button would change what stored screens restore to.
        QCOMPARE(grids, (QStringList{"[1, 1, 0, 0]", "[2, 2, 0, 0]", "[3, 3, 0, 0]", "[4, 4, 0, 0]",
                                     "[4, 4, 3, 3]"}));
        QCOMPARE(window.oneCellGridButton(), window.gridButtons().first());

        // The session's cameras are loaded and the position starts at the server's time.
        QCOMPARE(window.cameras(), StandinServer::demoCameras());
        QCOMPARE(window.currentCameras(), StandinServer::demoCameras());
        QVERIFY(standin->requestCount(QStringLiteral("/api/getCameras")) >= 1);
        // The time need not have arrived when the constructor returns, so this comparison runs the
        // event loop until it has. The label is read only afterwards, as its text follows from the
        // same time.
        QTRY_COMPARE(window.translationTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), serverTimeText);
        QCOMPARE(window.archivePanel()->timeLabel()->text(), QStringLiteral("10:20:30"));
        QVERIFY(window.isLive());

        // With no saved screens: the 1 x 1 grid on screen 0.
        QVERIFY(window.gridButtons().first()->isChecked());
        QCOMPARE(CameraScreen::currentIndex(), 0);
        QCOMPARE(CameraScreen::current()->columns() * CameraScreen::current()->rows(), 1);

        // The clocks.
        QCOMPARE(window.translationTimer()->interval(), 1000);
        QCOMPARE(window.currentTimeTimer()->interval(), 1000);
        // The intervals are in milliseconds: 300000 is five minutes for the session, 900000
        // fifteen minutes for the sync, and the 3600000 of the update check further down is one
        // hour.
        QCOMPARE(window.sessionTimer()->interval(), 300000);
        QCOMPARE(window.syncTimer()->interval(), 900000);
        for (QTimer* timer : {window.translationTimer(), window.currentTimeTimer(), window.sessionTimer(),
                              window.syncTimer()})
            QVERIFY(timer->isActive());
        // The update timer is the one clock the constructor does not create; it appears with the
        // first checkUpdate().
        QCOMPARE(window.updateCheckTimer(), nullptr);
        window.checkUpdate();
        QVERIFY(window.updateCheckTimer() && window.updateCheckTimer()->isActive());
        QCOMPARE(window.updateCheckTimer()->interval(), 3600000);

        // The PTZ information object answers from its own thread.
        QVERIFY(apiCallerInstance);
        QVERIFY(window.apiCallerThread()->isRunning());
        // An object's thread decides where its queued calls run, so a running thread alone would
        // not prove that requests stay off the window's thread.
        QCOMPARE(apiCallerInstance->thread(), window.apiCallerThread());

        // The current-time clock passes the server's time to the panel.
        window.currentTimeTimerTimeout();
        QCOMPARE(window.serverTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), serverTimeText);
    }

    void screenBar_data()
    {
        QTest::addColumn<int>("screens");
        QTest::newRow("one screen") << 1;
        QTest::newRow("two screens") << 2;
        QTest::newRow("three screens") << 3;
    }

    // With one screen there is nothing to choose, so the bar is absent rather than hidden and the
    // grid bar moves up to the first place. The remaining checks apply to the rows with two and
    // three screens.
    void screenBar()
    {
        QFETCH(int, screens);
        useScreens(screens);
        MainWindow window;
        QVBoxLayout* column = window.archivePanel()->getMainLayout();
        if (screens == 1) {
            QCOMPARE(window.screenBar(), nullptr);
            QCOMPARE(column->itemAt(0)->widget(), window.gridBar());
            return;
        }
        // Above the grid bar: one button per screen, a stretch, the show button.
        QVERIFY(window.screenBar());
        QCOMPARE(column->itemAt(0)->widget(), window.screenBar());
        QCOMPARE(column->itemAt(1)->widget(), window.gridBar());
        QLayout* bar = window.screenBar()->layout();
        // For three screens the layout holds five items: buttons at 0 to 2, the stretch at 3 and
        // the show button at 4.
        QCOMPARE(bar->count(), screens + 2);
        for (int i = 0; i < screens; ++i) {
            auto* button = qobject_cast<QPushButton*>(bar->itemAt(i)->widget());
            QVERIFY(button);
            QCOMPARE(button->text(), QString::number(i + 1));
            // A new window starts on screen 0, so its button alone is checked before any click.
            QCOMPARE(button->isChecked(), i == 0);
        }
        QVERIFY(bar->itemAt(screens)->spacerItem());
        auto* show = qobject_cast<QPushButton*>(bar->itemAt(screens + 1)->widget());
        QCOMPARE(show->toolTip(), QStringLiteral("Показать камеры на выбранном экране"));

        // Choosing the last screen makes it current and saves it.
        auto* last = qobject_cast<QPushButton*>(bar->itemAt(screens - 1)->widget());
        last->click();
        QCOMPARE(CameraScreen::currentIndex(), screens - 1);
        // The screens are stored as JSON text under one key, hence the way through a string and a
        // parser. The click itself has to save them, since the window is still open here.
        const QJsonArray saved = QJsonDocument::fromJson(
            brenvik::platform::openMainStore()->value(keys::CameraScreens).toString().toUtf8()).array();
        QCOMPARE(saved.last().toObject().value("ScreenIndex").toInt(), screens - 1);
    }

    void cameraPanelHeader_data()
    {
        QTest::addColumn<bool>("sensorMode");
        QTest::newRow("sensor mode") << true;
        QTest::newRow("cameras") << false;
    }

    // The login precedes the window because the header is built for the session's mode. The button
    // of the other mode is a null pointer, not a hidden widget, so code that uses either button
    // has to check it first.
    void cameraPanelHeader()
    {
        QFETCH(bool, sensorMode);
        loginWithSensorMode(sensorMode);
        std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
        QLayout* header = window->cameraPanel()->cameraPanelHeader()->layout();
        QCOMPARE(header->itemAt(0)->widget(), static_cast<QWidget*>(window->cameraPanel()->upButton()));
        QCOMPARE(header->itemAt(1)->widget(), static_cast<QWidget*>(window->cameraPanel()->downButton()));
        QCOMPARE(window->cameraPanel()->upButton()->property("mode").toString(), QStringLiteral("up"));
        QCOMPARE(window->cameraPanel()->downButton()->property("mode").toString(), QStringLiteral("down"));
        QVERIFY(header->itemAt(2)->spacerItem());
        if (sensorMode) {
            QVERIFY(window->cameraPanel()->objectFilterButton());
            QCOMPARE(window->cameraPanel()->backButton(), nullptr);
            QCOMPARE(header->itemAt(3)->widget(), static_cast<QWidget*>(window->cameraPanel()->objectFilterButton()));
            // The window is never shown here, so isVisible() would be false for both buttons;
            // isHidden() reads the button's own state instead.
            QVERIFY(!window->cameraPanel()->objectFilterButton()->isHidden());
        } else {
            QCOMPARE(window->cameraPanel()->objectFilterButton(), nullptr);
            QVERIFY(window->cameraPanel()->backButton());
            QCOMPARE(window->cameraPanel()->backButton()->text(), QStringLiteral("< Назад"));
            // The back button exists from the start but stays hidden in a fresh window.
            QVERIFY(window->cameraPanel()->backButton()->isHidden());
        }
    }

    // The rows rest on a work area of 1920 x 1040 per screen. A saved rectangle is used only if it
    // is narrower and lower than that and lies on a present screen; otherwise the window opens
    // maximized, even where the saved flag says false.
    void geometry_data()
    {
        QTest::addColumn<int>("screens");
        QTest::addColumn<QVariant>("maximized");   // invalid: nothing saved
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<bool>("opensMaximized");

        QTest::newRow("first start") << 1 << QVariant() << QRect() << true;
        QTest::newRow("saved maximized") << 1 << QVariant(true) << QRect(100, 100, 1200, 700) << true;
        QTest::newRow("smaller rectangle") << 1 << QVariant(false) << QRect(100, 80, 1200, 700) << false;
        // An integer 0 in the store has to read as "not maximized", just as a stored false does.
        QTest::newRow("older integer flag") << 1 << QVariant(0) << QRect(100, 80, 1200, 700) << false;
        QTest::newRow("as wide as the screen") << 1 << QVariant(false) << QRect(0, 0, 1920, 700) << true;
        QTest::newRow("as high as the screen") << 1 << QVariant(false) << QRect(0, 0, 1200, 1040) << true;
        // x = 2500 belongs to the second screen, which spans 1920 to 3839. With one screen the
        // rectangle is nowhere, so the window opens maximized; the next row saves the same
        // rectangle with two screens and gets it back.
        QTest::newRow("on a screen that is gone") << 1 << QVariant(false) << QRect(2500, 100, 1200, 700) << true;
        QTest::newRow("on the second screen") << 2 << QVariant(false) << QRect(2500, 100, 1200, 700) << false;
        QTest::newRow("far off every screen") << 2 << QVariant(false) << QRect(-5000, -3000, 1200, 700) << true;
    }

    void geometry()
    {
        QFETCH(int, screens);
        QFETCH(QVariant, maximized);
        QFETCH(QRect, saved);
        QFETCH(bool, opensMaximized);
        useScreens(screens);
        {
            // The store is opened in a scope of its own, so this handle is gone before the window
            // reads the same keys.
            auto store = brenvik::platform::openMainStore();
            // An invalid value leaves the key out altogether, which differs from storing false:
            // the first start has no flag and still opens maximized.
            if (maximized.isValid())
                store->setValue(keys::MainWindowIsMaximized, maximized);
            if (saved.isValid())
                store->setValue(keys::MainWindowGeometry, saved);
        }
        MainWindow window;
        window.loadWindowGeometry();
        QCOMPARE(window.isMaximized(), opensMaximized);
        // A maximized window has the size of its screen, so the saved rectangle can be compared
        // only in the other rows.
        if (!opensMaximized)
            QCOMPARE(window.geometry(), saved);
    }

    void geometryRoundTrip()
    {
        // The size lies between the minimum of 1000 x 600 and the work area of 1920 x 1040. A
        // smaller one would be enlarged and a larger one would open maximized, and neither would
        // come back unchanged.
        const QRect rect(150, 120, 1100, 650);
        {
            MainWindow window;
            window.setGeometry(rect);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        // The destructor saved it.
        {
            auto store = brenvik::platform::openMainStore();
            QCOMPARE(store->value(keys::MainWindowGeometry).toRect(), rect);
            QCOMPARE(store->value(keys::MainWindowIsMaximized).toBool(), false);
        }
        // A second window reads what the first one's destructor wrote, so nothing but the store
        // carries the rectangle over.
        MainWindow window;
        window.loadWindowGeometry();
        QVERIFY(!window.isMaximized());
        QCOMPARE(window.geometry(), rect);
    }

    // A window left maximized on a monitor comes back maximized on it, when
    // it is there; the destructor saves the monitor.
    void geometryOnItsMonitor_data()
    {
        QTest::addColumn<int>("screens");
        QTest::addColumn<QVariant>("savedScreen");   // invalid: nothing saved
        QTest::addColumn<int>("opensOn");

        // Screens are counted from 0, so the second of two is 1. A screen that is gone, a missing
        // key and text that is no number all lead to screen 0.
        QTest::newRow("second of two") << 2 << QVariant(1) << 1;
        QTest::newRow("third of three") << 3 << QVariant(2) << 2;
        QTest::newRow("second, gone") << 1 << QVariant(1) << 0;
        QTest::newRow("nothing saved") << 2 << QVariant() << 0;
        QTest::newRow("damaged") << 2 << QVariant("x") << 0;
    }

    void geometryOnItsMonitor()
    {
        QFETCH(int, screens);
        QFETCH(QVariant, savedScreen);
        QFETCH(int, opensOn);
        useScreens(screens);
        {
            auto store = brenvik::platform::openMainStore();
            store->setValue(keys::MainWindowIsMaximized, true);
            if (savedScreen.isValid())
                store->setValue(keys::MainWindowScreen, savedScreen);
        }
        {
            MainWindow window;
            window.loadWindowGeometry();
            QVERIFY(window.isMaximized());
            QCOMPARE(fakeScreens->screenOf(&window), opensOn);
            // The flag alone would not show which monitor was filled, so the geometry is compared
            // with the work area of the expected one.
            QCOMPARE(window.geometry(), fakeScreens->availableGeometry(opensOn));
        }
        // The destructor saves the monitor the window was really on. In the row "second, gone" the
        // store starts with 1 and ends with 0.
        QCOMPARE(brenvik::platform::openMainStore()->value(keys::MainWindowScreen).toInt(), opensOn);
    }

    void relayUnset_data()
    {
        QTest::addColumn<QVariant>("port");
        QTest::newRow("absent") << QVariant();
        QTest::newRow("zero") << QVariant("0");
        QTest::newRow("not a number") << QVariant("relay");
        QTest::newRow("negative") << QVariant("-5");
        // A port has 16 bits, so the range has to be checked before narrowing: 70000 cut to 16
        // bits would be 4464, a port that looks valid.
        QTest::newRow("past 65535") << QVariant("70000");
    }

    void relayUnset()
    {
        QFETCH(QVariant, port);
        if (port.isValid())
            setSettingString(keys::VAServerListenPort, port.toString());
        // A usable interval is stored as well, so a missing send timer can only come from the
        // port.
        setSettingString(keys::VAServerSendIntervalMs, QStringLiteral("10"));
        MainWindow window;
        QCOMPARE(window.relaySendTimer(), nullptr);
        QVERIFY(!window.vaServer().isRunning());
        QCOMPARE(window.vaServer().serverPort(), quint16(0));
        // No peer address is stored in these rows, so the client side has to stay idle too,
        // without a reconnect waiting.
        QVERIFY(window.vaClient().host().isEmpty());
        QVERIFY(!window.vaClient().isConnected() && !window.vaClient().isReconnectScheduled());
    }

    void relayServerSendsEmptyArrays()
    {
        const int port = freePort();
        QVERIFY(port > 0);
        // Port and interval are stored before the window is built, because the relay starts in its
        // constructor.
        setSettingString(keys::VAServerListenPort, QString::number(port));
        setSettingString(keys::VAServerSendIntervalMs, QStringLiteral("20"));
        auto window = std::make_unique<MainWindow>();
        QVERIFY(window->relaySendTimer());
        QCOMPARE(window->relaySendTimer()->interval(), 20);
        QVERIFY(window->relaySendTimer()->isActive());
        QVERIFY(window->vaServer().isRunning());
        QCOMPARE(int(window->vaServer().serverPort()), port);

        // A relay peer receives whole messages, each an empty JSON array.
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(peer.waitForConnected(2000));
        // Two rounds show that the timer keeps sending and that the second message starts exactly
        // where the first one ended.
        for (int i = 0; i < 2; ++i) {
            // TCP may deliver a message in pieces, so the four-byte head and then the body are
            // awaited in full before they are read.
            QTRY_VERIFY_WITH_TIMEOUT(peer.bytesAvailable() >= 4, 3000);
            const quint32 length = qFromBigEndian<quint32>(peer.read(4).constData());
            // The bound also catches a head in the wrong byte order: a length of 2 would read as
            // 33554432, and the wait for that many bytes would only time out.
            QVERIFY(length > 0 && length < 64);
            QTRY_VERIFY_WITH_TIMEOUT(peer.bytesAvailable() >= length, 3000);
            const QJsonDocument document = QJsonDocument::fromJson(peer.read(length));
            QVERIFY(document.isArray());
            QVERIFY(document.array().isEmpty());
        }

        // Destroying the window ends the server and its connections.
        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QAbstractSocket::UnconnectedState, 3000);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(port));
        // Either the connection is not made within 500 ms, or it is made and dropped again; both
        // mean that no relay serves the port any longer.
        QVERIFY(!late.waitForConnected(500) || late.waitForDisconnected(1000));
    }

    void relayClientConnectsToItsPeer()
    {
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        setSettingString(keys::VAServerConnectHost, QStringLiteral("127.0.0.1:%1").arg(peer.serverPort()));
        auto window = std::make_unique<MainWindow>();
        // The two relay roles are independent: a peer to connect to starts the client, while the
        // server and its send timer need a listen port.
        QCOMPARE(window->relaySendTimer(), nullptr);
        QVERIFY(!window->vaServer().isRunning());
        QCOMPARE(window->vaClient().port(), int(peer.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 3000);
        QTcpSocket* connection = peer.nextPendingConnection();

        // A received document changes nothing; a bad head only reconnects.
        const QByteArray payload = "{\"Relay\":[1,2,3]}";
        QByteArray message(4, '\0');
        // The payload has 17 bytes, so the head is 00 00 00 11. The head counts the payload only,
        // not its own four bytes.
        qToBigEndian<quint32>(quint32(payload.size()), message.data());
        connection->write(message + payload);
        // Read as a big-endian length this is 2147483647. The client has to give up the connection
        // at the head instead of waiting for such a body.
        connection->write(QByteArray::fromHex("7fffffff"));
        // The first connection has already been taken from the queue, so a pending one can only be
        // the client's second attempt.
        QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), 4000);
        QCOMPARE(window->cameras(), StandinServer::demoCameras());

        window.reset();
        // The second connection is taken after the window is gone, since the server keeps it
        // queued. Its closing shows that the destructor ends a renewed connection as well.
        QTcpSocket* second = peer.nextPendingConnection();
        QVERIFY(second);
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, 3000);
    }

    void fullscreenOpensOnceTheEventLoopRuns()
    {
        setSettingString(keys::FullscreenIsEnabled, QStringLiteral("1"));
        const QString line = QStringLiteral("MainWindow::openCurrentFullscreen");
        const int before = traceCount(line);
        MainWindow window;
        // The constructor must only schedule the wall. The count is still unchanged here and rises
        // by one when QTRY_COMPARE lets events run.
        QCOMPARE(traceCount(line), before);
        QTRY_COMPARE(traceCount(line), before + 1);
        // The wall holds the screen's grid; the window's own tiles stop meanwhile.
        QWidget* wall = CameraScreen::current()->fullscreenWidget();
        QVERIFY(wall);
        QVERIFY(wall->layout() && wall->layout()->count() > 0);
        // A tile may have no thread at all or one that has stopped; what must not happen is that
        // wall and window both keep streams running.
        for (FFmpegPlayer* tile : tilesOf(window))
            QVERIFY(!tile->streamThread() || tile->streamThread()->isStopped());
        // Closing takes the open wall along before the window object is destroyed.
        window.close();
    }

    void savedScreensAreRestored_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        // Here -1 stands for no grid, in which case no grid button is current either.
        QTest::addColumn<int>("gridIndex");
        QTest::addColumn<int>("firstCameraIndex");
        QTest::addColumn<bool>("wall");   // the entry asks for a full-screen wall

        // Both indexes count from 0: grid 2 is the 3 x 3 button and camera 3 is the fourth.
        QTest::newRow("3 x 3 from the fourth camera")
            << QJsonArray{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 2}, {"FirstCameraIndex", 3},
                                      {"Fullscreen", false}}}
            << 2 << 3 << false;
        // Kept for the monitor's return: the current screen starts afresh.
        QTest::newRow("screen that is gone keeps its entry")
            << QJsonArray{QJsonObject{{"ScreenIndex", 4}, {"GridIndex", 1}, {"FirstCameraIndex", 1},
                                      {"Fullscreen", true}}}
            << -1 << 0 << false;
        QTest::newRow("first entry on a wall")
            << QJsonArray{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 4}, {"FirstCameraIndex", 0},
                                      {"Fullscreen", true}}}
            << 4 << 0 << true;
        // The five buttons have the indexes 0 to 4, so 9 matches none. The whole entry then falls
        // back: the grid becomes -1 and the first camera 0, not the stored 2.
        QTest::newRow("grid index past the buttons: no grid")
            << QJsonArray{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 9}, {"FirstCameraIndex", 2},
                                      {"Fullscreen", false}}}
            << -1 << 0 << false;
    }

    void savedScreensAreRestored()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(int, gridIndex);
        QFETCH(int, firstCameraIndex);
        QFETCH(bool, wall);
        brenvik::platform::openMainStore()->setValue(
            keys::CameraScreens, QString::fromUtf8(QJsonDocument(entries).toJson()));
        // Taken before the window exists, so that only walls opened by this window count.
        const int walls = traceCount(QStringLiteral("MainWindow::openCurrentFullscreen"));

        MainWindow window;
        CameraScreen* screen = CameraScreen::current();
        QCOMPARE(CameraScreen::currentIndex(), 0);
        QCOMPARE(screen->gridIndex(), gridIndex);
        QCOMPARE(screen->firstCameraIndex(), firstCameraIndex);
        // A first entry on a wall minimizes the window behind it.
        QCOMPARE(window.isMinimized(), wall);
        QCOMPARE(window.currentGridButton(), gridIndex >= 0 ? window.gridButtons().at(gridIndex) : nullptr);
        QTRY_COMPARE(traceCount(QStringLiteral("MainWindow::openCurrentFullscreen")), walls + (wall ? 1 : 0));
        QTRY_COMPARE(screen->fullscreenWidget() != nullptr, wall);
        // Closing saves the screens again. The array read below is therefore the window's own
        // output, not the text stored at the start of the case.
        window.close();
        // Every entry of a monitor that is not there is saved as it came.
        const QJsonArray saved = QJsonDocument::fromJson(
            brenvik::platform::openMainStore()->value(keys::CameraScreens).toString().toUtf8()).array();
        // With one screen, the entry for screen 4 has to come out unchanged. The search compares
        // whole objects, so a lost or altered field fails as much as a missing entry.
        for (const QJsonValue& entry : entries)
            if (entry.toObject().value("ScreenIndex").toInt() >= brenvik::platform::screens().count())
                QVERIFY2(saved.contains(entry), QJsonDocument(saved).toJson().constData());
    }

    void closingDoesNotRebuildTheGrid()
    {
        MainWindow window;
        window.show();
        // Wires a wall by hand: it gets its screen's index, reports its closing to
        // fullscreenClosed() and is registered with the current screen before it is shown. The
        // returned QPointer turns null on deletion, which lets the waits below tell a deleted wall
        // from a hidden one.
        const auto openWall = [&window] {
            auto* wall = new TestWall;
            wall->setProperty("screenIndex", CameraScreen::currentIndex());
            QObject::connect(wall, &TestWall::onClose, &window, &MainWindow::fullscreenClosed);
            CameraScreen::current()->setFullscreenWidget(wall);
            wall->show();
            return QPointer<TestWall>(wall);
        };

        // Closing a wall in the running window brings the grid back.
        {
            // The first capture ends with its block, so the rebuild it counts cannot slip into the
            // second one, where none is allowed.
            brenvik::test::MessageCapture capture;
            QPointer<TestWall> wall = openWall();
            QVERIFY(window.closeFullscreen(true));
            QTRY_VERIFY(wall.isNull());
            QCOMPARE(CameraScreen::current()->fullscreenWidget(), nullptr);
            QCOMPARE(countOf(capture.text(), QStringLiteral("reloadPlayersWidget: start")), 1);
        }
        // With the wall already closed there is nothing left to do, and the return value says so.
        QVERIFY(!window.closeFullscreen(true));

        // Closing the window closes its walls without any rebuild.
        brenvik::test::MessageCapture capture;
        QPointer<TestWall> wall = openWall();
        window.close();
        QTRY_VERIFY(wall.isNull());
        QCOMPARE(CameraScreen::current()->fullscreenWidget(), nullptr);
        QCOMPARE(countOf(capture.text(), QStringLiteral("reloadPlayersWidget: start")), 0);
        // A count of zero rebuilds would also come from a capture that caught nothing; the single
        // closeEvent line proves that messages did arrive.
        QCOMPARE(countOf(capture.text(), QStringLiteral("closeEvent")), 1);
        // The screens were saved while the wall was still open.
        const QJsonArray saved = QJsonDocument::fromJson(
            brenvik::platform::openMainStore()->value(keys::CameraScreens).toString().toUtf8()).array();
        // The flag stays true although the wall is gone by now, so closeEvent has to save before
        // it closes the walls. In the reverse order the next start would not bring the wall back.
        QCOMPARE(saved.first().toObject().value("Fullscreen").toBool(), true);
    }

    void apiCallerThreadStopsWithTheWindow()
    {
        // A PTZ request that the service holds far longer than any test runs.
        standin->setDelay(QStringLiteral("/api/getPTZ"), 60000);
        auto window = std::make_unique<MainWindow>();
        QPointer<QThread> thread = window->apiCallerThread();
        QPointer<APICaller> caller = apiCallerInstance;
        QVERIFY(thread && caller);
        // Queued, so the blocking request runs in the caller's own thread and this one stays free
        // to destroy the window.
        QMetaObject::invokeMethod(caller, "getPTZ", Qt::QueuedConnection, Q_ARG(int, 2001));
        // The request has to reach the server before the window goes, otherwise there would be
        // nothing in flight to break off.
        QTRY_COMPARE(standin->requestCount(QStringLiteral("/api/getPTZ")), 1);

        QElapsedTimer clock;
        clock.start();
        window.reset();
        // The answer is held for 60 seconds, so finishing within three means that the destructor
        // aborted the request rather than waited for it.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(thread.isNull());
        QVERIFY(caller.isNull());
        // The global pointer is cleared too, so later code sees null instead of a deleted object.
        QCOMPARE(apiCallerInstance, nullptr);
    }

    void speedButtonsHalveAndDouble()
    {
        MainWindow window;
        const auto intervals = [&window](void (MainWindow::*button)(), int presses) {
            QList<int> list;
            for (int i = 0; i < presses; ++i) {
                (window.*button)();
                list << window.translationTimer()->interval();
            }
            return list;
        };
        // The interval is 1000 ms divided by the speed. Four presses lead to speed 16 and 62.5 ms,
        // cut to 62; the fifth changes nothing, as 16 is the limit.
        QCOMPARE(intervals(&MainWindow::archivePanelSpeedUpButtonClicked, 5), (QList<int>{500, 250, 125, 62, 62}));
        QCOMPARE(window.speed(), 16.0);
        // The first press gives 125, not 124, so the interval comes from the speed and not from
        // doubling the old interval. Eight presses go from 16 down to 1/16, which is 16000 ms, and
        // the ninth is held there.
        QCOMPARE(intervals(&MainWindow::archivePanelSpeedDownButtonClicked, 9),
                 (QList<int>{125, 250, 500, 1000, 2000, 4000, 8000, 16000, 16000}));
        QCOMPARE(window.speed(), 0.0625);

        // A chosen time leaves live video; the live button returns to it at speed 1.
        const QDateTime chosen(QDate(2024, 7, 15), QTime(8, 0));
        window.archivePanelDateTimeSelected(chosen);
        QVERIFY(!window.isLive());
        QCOMPARE(window.translationTime(), chosen);
        QCOMPARE(window.currentTranslationTime(), chosen);
        // A null time is how the panel asks for live video. It also resets the speed, which the
        // presses above left at 0.0625.
        window.archivePanelDateTimeSelected(QDateTime());
        QVERIFY(window.isLive());
        QCOMPARE(window.speed(), 1.0);
        QCOMPARE(window.translationTimer()->interval(), 1000);
        QVERIFY(window.currentTranslationTime().isNull());

        // Pausing stops the position; play goes on from it, at the pictures'
        // pace: while no tile shows one, the position stands.
        window.archivePanelPlayButtonClicked();
        QVERIFY(window.isPaused() && !window.isLive());
        const QDateTime at = window.translationTime();
        // The tick is called by hand; no tile shows a picture here, so neither the paused nor the
        // resumed position may move.
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), at);
        window.archivePanelPlayButtonClicked();
        QVERIFY(!window.isPaused());
        window.translationTimerTimeout();
        QCOMPARE(window.translationTime(), at);
    }

    void lightStreamChoicesPerGrid()
    {
        MainWindow window;
        const int camera = StandinServer::demoCameras().first().toObject().value("CameraID").toInt();
        brenvik::platform::openMainStore()->setValue(keys::LightStreams, QStringLiteral("[not an object"));
        // Damaged text in the store counts as no choice at all, and the light stream stays on.
        QCOMPARE(window.getLightStream(camera, true), true);

        window.gridButtons().at(1)->setChecked(true);
        // A choice belongs to the grid checked at that moment. Storing it also has to replace the
        // damaged text, or the next read would still give true.
        window.setLightStream(camera, false);
        QCOMPARE(window.getLightStream(camera, true), false);
        window.gridButtons().at(2)->setChecked(true);
        QCOMPARE(window.getLightStream(camera, true), true);
        // Storing true under the third grid must leave the second grid's false in place, which the
        // switch back confirms.
        window.setLightStream(camera, true);
        window.gridButtons().at(1)->setChecked(true);
        QCOMPARE(window.getLightStream(camera, true), false);

        // No choice was ever stored for this id, and the answer is then true.
        QCOMPARE(window.getCameraLightStream(987654), true);
    }
};

BRENVIK_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
