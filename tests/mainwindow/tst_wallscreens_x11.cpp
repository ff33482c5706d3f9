// The window's full-screen walls on two real X screens of a private Xvfb
// server: a wall opened for screen 1 lies on it with the screen's full size,
// and the camera alone on that wall stays there; a wall left open at a
// SIGTERM comes back on its screen.

#include "idlestreamthread.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/terminationsignals.h"
#include "player/ffmpegplayer.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <csignal>

namespace {

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

} // namespace

class TestWallScreens : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

private slots:
    void initTestCase()
    {
        // On another platform plugin the two screens would not be those of the X server. A failure
        // here makes Qt Test skip all the cases.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
    }

    void init()
    {
        brenvik::test::clearSettings();
        CameraScreen::resetForTesting();
        setProfileCameras(QJsonArray());
        standin.beginCase();
    }

    void cleanup()
    {
        // Objects given to deleteLater() are destroyed here, before endCase() judges the case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    void wallOnTheSecondScreen()
    {
        MainWindow window;
        window.show();
        QVERIFY(window.screenBar());
        // The screen is chosen first, since both the grid click and openCurrentFullscreen() act on
        // the current one.
        CameraScreen::setCurrent(1);
        window.gridButtons().at(1)->click();
        window.openCurrentFullscreen();
        QWidget* wall = CameraScreen::current()->fullscreenWidget();
        QVERIFY(wall);
        QVERIFY(QTest::qWaitForWindowExposed(wall));
        QScreen* second = QGuiApplication::screens().at(1);
        QCOMPARE(wall->windowHandle()->screen(), second);
        // X applies geometry asynchronously, so the size is polled rather than read once.
        QTRY_COMPARE(wall->geometry(), second->geometry());
        QCOMPARE(wall->layout()->count(), 4);

        // The camera alone on the same wall's screen.
        auto* tile = qobject_cast<FFmpegPlayer*>(wall->layout()->itemAt(0)->widget());
        QVERIFY(tile);
        emit tile->mouseDoubleClickEvent();
        // The wall is replaced, not resized: neither a moment without a wall nor the old pointer
        // satisfies this. From here on the old pointer is compared only, not followed.
        QTRY_VERIFY(CameraScreen::current()->fullscreenWidget() && CameraScreen::current()->fullscreenWidget() != wall);
        QWidget* single = CameraScreen::current()->fullscreenWidget();
        QVERIFY(QTest::qWaitForWindowExposed(single));
        QCOMPARE(single->windowHandle()->screen(), second);
        QTRY_COMPARE(single->geometry(), second->geometry());
        window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A wall open on screen 1 when SIGTERM comes is saved, and the next
    // window opens it on screen 1 again.
    void wallRestoredAfterSigterm()
    {
        // Installed before the signal is raised, as the default action of SIGTERM would end the
        // test process. It is declared outside the block so that it outlives the first window.
        brenvik::platform::TerminationSignals termination;
        QVERIFY(termination.isInstalled());
        QScreen* second = QGuiApplication::screens().at(1);
        {
            MainWindow window;
            connect(&termination, &brenvik::platform::TerminationSignals::terminationRequested, &window,
                    &QWidget::close);
            window.show();
            CameraScreen::setCurrent(1);
            window.gridButtons().at(1)->click();
            window.openCurrentFullscreen();
            QWidget* wall = CameraScreen::current()->fullscreenWidget();
            QVERIFY(wall);
            QVERIFY(QTest::qWaitForWindowExposed(wall));
            ::raise(SIGTERM);
            // Polling keeps the event loop running, so a close that arrives through queued events
            // is still seen.
            QTRY_VERIFY(!window.isVisible());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // This drops the records in memory but leaves the settings, so the second window has only
        // the saved state to open its wall from.
        CameraScreen::resetForTesting();

        MainWindow window;
        window.show();
        // No screen or grid is chosen this time. value(1) gives null while screen 1 has no record,
        // which keeps the polling from following a missing one.
        QTRY_VERIFY(CameraScreen::screens().value(1) && CameraScreen::screens().value(1)->fullscreenWidget());
        QWidget* wall = CameraScreen::screens().value(1)->fullscreenWidget();
        QVERIFY(QTest::qWaitForWindowExposed(wall));
        QCOMPARE(wall->windowHandle()->screen(), second);
        QTRY_COMPARE(wall->geometry(), second->geometry());
        QCOMPARE(wall->layout()->count(), 4);
        window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

BRENVIK_TEST_MAIN(TestWallScreens)
#include "tst_wallscreens_x11.moc"
