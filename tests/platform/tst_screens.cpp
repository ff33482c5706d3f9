// The screen layer: the fake screens tests give the program, and the
// desktop's screens as the offscreen platform reports them.

#include "platform/screens.h"
#include "support/testenvironment.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <memory>

using brenvik::platform::DesktopScreens;
using brenvik::platform::FakeScreens;
using brenvik::platform::Screens;

class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and data row, also after a failed one, so that no FakeScreens
    // from a finished test's stack stays installed.
    void cleanup() { brenvik::platform::setScreens(nullptr); }

    // An index outside the list falls back to screen 0. With two screens, 2 is the first index
    // past the end.
    void fakeScreens_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QRect>("available");
        QTest::newRow("primary") << 0 << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1040);
        // The second screen gives up 30 pixels at the top: its free area starts at y = 30 and is
        // 1024 - 30 = 994 high.
        QTest::newRow("second") << 1 << QRect(1920, 0, 1280, 1024) << QRect(1920, 30, 1280, 994);
        QTest::newRow("gone: primary") << 2 << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1040);
        QTest::newRow("negative: primary") << -1 << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1040);
    }
    void fakeScreens()
    {
        QFETCH(int, index);
        QFETCH(QRect, geometry);
        QFETCH(QRect, available);

        // The first list holds the full areas and the second the free areas, matched by position.
        FakeScreens screens({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)},
                            {QRect(0, 0, 1920, 1040), QRect(1920, 30, 1280, 994)});
        QCOMPARE(screens.count(), 2);
        QCOMPARE(screens.geometry(index), geometry);
        QCOMPARE(screens.availableGeometry(index), available);

        QWidget window;
        screens.showFullScreen(&window, index);
        QVERIFY(window.isVisible());
        QCOMPARE(window.geometry(), geometry);
        // The window is recorded on the screen it really went to: asking for 2 or -1 gives 0 here.
        QCOMPARE(screens.screenOf(&window), screens.validIndex(index));
    }

    // Without screens there is no primary to fall back to, so even index 0 yields a null
    // rectangle, and showing a window must cope with that and with a null window.
    void fakeWithoutScreens()
    {
        FakeScreens none({});
        QCOMPARE(none.count(), 0);
        QVERIFY(none.geometry(0).isNull());
        QVERIFY(none.availableGeometry(3).isNull());
        QWidget window;
        none.showFullScreen(&window, 1);   // must not fail
        none.showFullScreen(nullptr, 0);
    }

    void deletedWindowIsForgotten()
    {
        FakeScreens screens(FakeScreens::sideBySide(3));
        // The screens stand in a row, each 1920 wide, so the third starts at 2 × 1920 = 3840.
        QCOMPARE(screens.geometry(2), QRect(3840, 0, 1920, 1080));
        auto window = std::make_unique<QWidget>();
        // After the reset this address serves for the lookup alone and must not be dereferenced.
        const QWidget* address = window.get();
        screens.showFullScreen(window.get(), 2);
        QCOMPARE(screens.screenOf(address), 2);
        window.reset();
        // -1 means that the window is not known on any screen.
        QCOMPARE(screens.screenOf(address), -1);
    }

    void replacedAndRestored()
    {
        FakeScreens four(FakeScreens::sideBySide(4));
        brenvik::platform::setScreens(&four);
        QCOMPARE(brenvik::platform::screens().count(), 4);
        // Null brings back the desktop's own screens.
        brenvik::platform::setScreens(nullptr);
        QCOMPARE(brenvik::platform::screens().count(), QGuiApplication::screens().size());
    }

    void desktopScreenOutOfRangeIsThePrimary()
    {
        DesktopScreens desktop;
        QVERIFY(desktop.count() >= 1);
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        // count() is the first index past the end, the nearest one that has to fall back.
        QCOMPARE(desktop.geometry(desktop.count()), primary);
        QCOMPARE(desktop.geometry(-3), primary);
        QCOMPARE(desktop.availableGeometry(99), QGuiApplication::primaryScreen()->availableGeometry());

        QWidget window;
        desktop.showFullScreen(&window, 7);
        QVERIFY(window.isFullScreen());
        QVERIFY(window.isVisible());
        // The native window handle exists once the widget has been shown, so this check has to
        // follow showFullScreen.
        QCOMPARE(window.windowHandle()->screen(), QGuiApplication::primaryScreen());
    }
};

BRENVIK_TEST_MAIN(TestScreens)
#include "tst_screens.moc"
