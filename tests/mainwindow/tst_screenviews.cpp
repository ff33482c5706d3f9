// Single-camera and full-screen views on two fake monitors, offscreen, on
// idle tiles: the double-click cycle, walls of a grid and of one camera with
// the cover between them, and closing walls without a rebuild.

#include "idlestreamthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "events/onlineeventsthread.h"
#include "service/settings.h"
#include "player/ffmpegplayer.h"
#include "service/settingskeys.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "windowprobes.h"

#include "windowcase.h"

#include <QApplication>
#include <QTcpSocket>
#include <QLayout>
#include <QPushButton>

#include <memory>

using brenvik::platform::FakeScreens;

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// Visible walls without a layout: the cover.
int covers()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<FullscreenWidget*>(widget) && !widget->layout() && widget->isVisible())
            ++count;
    return count;
}

} // namespace

class TestScreenViews : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

    static QWidget* currentWall() { return CameraScreen::current()->fullscreenWidget(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(2);
        standin.beginCase();
    }

    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->removeHandler(QStringLiteral("/event/online"));
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    // 2 x 2 → the camera alone (1 x 1) → alone on a wall of the tile's
    // monitor → a double click there brings the window's grid back.
    void doubleClickCycle()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        QCOMPARE(tilesOf(window).size(), 4);
        const int cameraId = tilesOf(window).at(2)->cameraId();
        QVERIFY(cameraId != 0);

        emit tilesOf(window).at(2)->mouseDoubleClickEvent();
        QTRY_COMPARE(tilesOf(window).size(), 1);
        QCOMPARE(tilesOf(window).first()->cameraId(), cameraId);
        QVERIFY(window.oneCellGridButton()->isChecked());

        emit tilesOf(window).first()->mouseDoubleClickEvent();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        QCOMPARE(fakeScreens->screenOf(wall), 0);
        QCOMPARE(wall->property("screenIndex").toInt(), 0);
        QCOMPARE(wallTiles(wall).size(), 1);
        QCOMPARE(wallTiles(wall).first()->cameraId(), cameraId);
        QVERIFY(wallTiles(wall).first()->isFullscreenView());
        QVERIFY(!tilesOf(window).first()->streamThread() || tilesOf(window).first()->streamThread()->isStopped());

        // The monitor's grid is 1 x 1: the wall closes, the camera is shown in the window.
        const QPointer<QWidget> closing(wall);
        emit wallTiles(wall).first()->mouseDoubleClickEvent();
        QTRY_VERIFY(!closing);
        QVERIFY(!currentWall());
        QCOMPARE(tilesOf(window).size(), 1);
        QCOMPARE(tilesOf(window).first()->cameraId(), cameraId);
        QCOMPARE(covers(), 0);
    }

    // A wall of a 2 x 2 grid on the second monitor: a double click shows the
    // camera alone there with the cover in between, and one more brings
    // the grid back; no cover is left.
    void wallOfAGridAndBack()
    {
        MainWindow window;
        CameraScreen::setCurrent(1);
        window.gridButtons().at(1)->click();
        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        QCOMPARE(fakeScreens->screenOf(wall), 1);
        QCOMPARE(wallTiles(wall).size(), 4);
        const int cameraId = wallTiles(wall).at(1)->cameraId();

        emit wallTiles(wall).at(1)->mouseDoubleClickEvent();
        QCOMPARE(covers(), 1);
        QCOMPARE(currentWall(), wall);   // queued: the old wall still stands
        QTRY_VERIFY(currentWall() != wall);
        QWidget* single = currentWall();
        QCOMPARE(wallTiles(single).size(), 1);
        QCOMPARE(wallTiles(single).first()->cameraId(), cameraId);
        QCOMPARE(fakeScreens->screenOf(single), 1);
        QCOMPARE(covers(), 0);

        emit wallTiles(single).first()->mouseDoubleClickEvent();
        QCOMPARE(covers(), 1);
        QTRY_VERIFY(currentWall() != single);
        QCOMPARE(wallTiles(currentWall()).size(), 4);
        QCOMPARE(covers(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.close();
    }

    // A double click on a wall tile without a camera opens nothing and leaves no cover.
    void emptyTileLeavesNoCover()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        FFmpegPlayer* tile = wallTiles(wall).at(3);
        tile->open(0, QDateTime(), QString(), false, false, false, QJsonArray(), false, true, QJsonObject(), 1.0);
        QCOMPARE(tile->cameraId(), 0);
        emit tile->mouseDoubleClickEvent();
        QCOMPARE(covers(), 1);
        QTRY_COMPARE(covers(), 0);
        QCOMPARE(currentWall(), wall);
    }

    // closeFullscreen(false) closes the wall without a rebuild of the window's
    // grid; true rebuilds it. A wall closing on a monitor that is not the
    // current one does not rebuild either.
    void closingWithoutRebuild()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        const QList<FFmpegPlayer*> before = tilesOf(window);
        window.openCurrentFullscreen();
        QVERIFY(currentWall());
        QVERIFY(window.closeFullscreen(false));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!currentWall());
        QCOMPARE(tilesOf(window), before);

        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        CameraScreen::setCurrent(1);
        wall->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(tilesOf(window), before);
        CameraScreen::setCurrent(0);
        QVERIFY(!currentWall());

        window.openCurrentFullscreen();
        QVERIFY(window.closeFullscreen(true));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(tilesOf(window) != before);
        QCOMPARE(tilesOf(window).size(), 4);
    }

    // One monitor: no monitor bar; a double click on a wall of a 1 x 1 grid
    // does not touch it.
    void oneMonitorHasNoBar()
    {
        fakeScreens.install(1);
        MainWindow window;
        QVERIFY(!window.screenBar());
        window.gridButtons().at(0)->click();
        const int cameraId = tilesOf(window).first()->cameraId();
        window.openSingleCameraFullscreen(cameraId);
        QWidget* wall = currentWall();
        QVERIFY(wall);
        const QPointer<QWidget> closing(wall);
        emit wallTiles(wall).first()->mouseDoubleClickEvent();
        QTRY_VERIFY(!closing);
        QCOMPARE(tilesOf(window).first()->cameraId(), cameraId);
    }

    // Saved entries for both monitors, the first on a wall: the window
    // minimizes and the wall opens on its monitor once the event loop runs.
    // An entry past the monitors applies to the current one.
    void restoreWithAWall()
    {
        writeJsonSetting(keys::CameraScreens,
                         QJsonArray{QJsonObject{{"ScreenIndex", 1}, {"GridIndex", 1}, {"FirstCameraIndex", 0},
                                                {"Fullscreen", true}},
                                    QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 0}, {"FirstCameraIndex", 2},
                                                {"Fullscreen", false}},
                                    QJsonObject{{"ScreenIndex", 7}, {"GridIndex", 99}, {"FirstCameraIndex", 1},
                                                {"Fullscreen", false}}});
        MainWindow window;   // restores the saved entries
        window.show();
        QVERIFY(window.isMinimized());
        QCOMPARE(CameraScreen::currentIndex(), 1);
        QTRY_VERIFY(CameraScreen::current()->fullscreenWidget());
        QWidget* wall = CameraScreen::current()->fullscreenWidget();
        QCOMPARE(fakeScreens->screenOf(wall), 1);
        QCOMPARE(wallTiles(wall).size(), 4);
        QVERIFY(!CameraScreen::screens().value(0) || !CameraScreen::screens().value(0)->fullscreenWidget());
        window.close();
    }

    // As the window saves them (by monitor), the second monitor on a wall:
    // its wall comes back on that monitor with its own grid, while the window
    // stays up and goes on playing the first monitor's grid.
    void restoreTheSecondMonitorsWall()
    {
        writeJsonSetting(keys::CameraScreens,
                         QJsonArray{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 0}, {"FirstCameraIndex", 2},
                                                {"Fullscreen", false}},
                                    QJsonObject{{"ScreenIndex", 1}, {"GridIndex", 1}, {"FirstCameraIndex", 0},
                                                {"Fullscreen", true}}});
        MainWindow window;
        window.show();
        QVERIFY(!window.isMinimized());
        QTRY_VERIFY(CameraScreen::screens().value(1) && CameraScreen::screens().value(1)->fullscreenWidget());
        QWidget* wall = CameraScreen::screens().value(1)->fullscreenWidget();
        QCOMPARE(fakeScreens->screenOf(wall), 1);
        QCOMPARE(wall->property("screenIndex").toInt(), 1);
        const QList<FFmpegPlayer*> tiles = wallTiles(wall);
        QCOMPARE(tiles.size(), 4);
        for (FFmpegPlayer* tile : tiles)
            QCOMPARE(tile->property("screenIndex").toInt(), 1);
        QCOMPARE(CameraScreen::currentIndex(), 0);
        QVERIFY(!currentWall());
        QCOMPARE(tilesOf(window).size(), 1);
        QTRY_VERIFY(tilesOf(window).first()->streamThread());
        QCOMPARE(tilesOf(window).first()->cameraId(), tiles.at(2)->cameraId());

        // Its wall closing leaves the window's grid alone.
        FFmpegPlayer* windowTile = tilesOf(window).first();
        QTest::keyClick(wall, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!CameraScreen::screens().value(1)->fullscreenWidget());
        QCOMPARE(tilesOf(window).first(), windowTile);
        QVERIFY(windowTile->streamThread());
        window.close();
    }

    // A tour with sorting keeps the shared client across a double click on its wall.
    void tourKeepsItsClient()
    {
        standin->setSocketHandler(QStringLiteral("/event/online"), [](const StandinServer::Request&, QTcpSocket* socket) {
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        });
        MainWindow window;
        window.gridButtons().at(1)->click();
        int other = 0;
        OnlineEventsThread* client = window.startOnlineEventsThread(&other);
        setSettingString(keys::TourSorting, QStringLiteral("1"));
        window.openCurrentFullscreen();
        QWidget* wall = currentWall();
        QVERIFY(wall);
        emit wallTiles(wall).at(0)->mouseDoubleClickEvent();
        QTRY_VERIFY(currentWall() && currentWall() != wall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.startOnlineEventsThread(&other), client);
        window.stopOnlineEventsThread(&other);
        window.close();
    }

    // Escape, the close link and double clicks many times in a row.
    void manyCyclesInARow()
    {
        MainWindow window;
        window.gridButtons().at(1)->click();
        for (int round = 0; round < 5; ++round) {
            window.openCurrentFullscreen();
            QWidget* wall = currentWall();
            QVERIFY(wall);
            emit wallTiles(wall).at(0)->mouseDoubleClickEvent();
            QTRY_VERIFY(currentWall() && currentWall() != wall && wallTiles(currentWall()).size() == 1);
            auto* single = qobject_cast<FullscreenWidget*>(currentWall());
            QVERIFY(single);
            if (round % 2)
                QTest::keyClick(single, Qt::Key_Escape);
            else
                single->closeLabelClicked(QStringLiteral("#"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!currentWall());
            QCOMPARE(covers(), 0);
            QCOMPARE(tilesOf(window).size(), 4);
        }
    }
};

BRENVIK_TEST_MAIN(TestScreenViews)
#include "tst_screenviews.moc"
