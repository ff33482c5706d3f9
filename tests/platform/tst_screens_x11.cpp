// The desktop's screens on a real X server with two X screens (run under
// xvfb-run with two -screen options).

#include "platform/screens.h"
#include "support/testenvironment.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

using brenvik::platform::DesktopScreens;

// Checks screen lookup and full-screen placement against a live X server whose screens must be
// 1024x768 and 800x600, in that order. One test reads the geometries; the other, run once per data
// row, shows a red widget full screen on a requested index. It then checks Qt's own view of size
// and screen, and finally grabs pixels from each screen to see where the red landed.
class TestScreensX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip raised here skips every test function in the class, so other platforms report no
        // failures.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform on an X server");
    }

    void twoScreens()
    {
        DesktopScreens desktop;
        QCOMPARE(desktop.count(), 2);
        QCOMPARE(desktop.geometry(0).size(), QSize(1024, 768));
        QCOMPARE(desktop.geometry(1).size(), QSize(800, 600));
        QVERIFY(desktop.availableGeometry(1).width() <= 800);
    }

    void fullScreenOnEachScreen_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QSize>("size");
        QTest::newRow("second screen") << 1 << QSize(800, 600);
        QTest::newRow("primary") << 0 << QSize(1024, 768);
        // Index 5 is out of range with two screens, so the request is expected to fall back to
        // screen 0 and its 1024x768.
        QTest::newRow("gone: primary") << 5 << QSize(1024, 768);
    }
    void fullScreenOnEachScreen()
    {
        QFETCH(int, index);
        QFETCH(QSize, size);

        DesktopScreens desktop;
        QWidget window;
        window.resize(320, 240);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::red);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        desktop.showFullScreen(&window, index);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.isFullScreen());
        QTRY_COMPARE(window.size(), size);

        // What the X server shows: the window covers the chosen screen only.
        const int target = desktop.validIndex(index);
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(window.windowHandle()->screen(), screens.at(target));
        for (int i = 0; i < screens.size(); ++i) {
            const QRect area = screens.at(i)->geometry();
            const auto shown = [&] {
                const QImage image = screens.at(i)->grabWindow(0).toImage();
                // Two opposite corners, one pixel in: (1, 1) and, at 800x600, (798, 598). Both
                // must be red, so a window that is too small or shifted fails.
                return image.pixelColor(image.width() - 2, image.height() - 2) == QColor(Qt::red)
                    && image.pixelColor(1, 1) == QColor(Qt::red);
            };
            // Painting reaches the server asynchronously, so this retries, with a new grab each
            // time.
            if (i == target)
                QTRY_VERIFY2(shown(), qPrintable(QStringLiteral("screen %1 %2x%3").arg(i).arg(area.width()).arg(area.height())));
            else
                QVERIFY2(!shown(), qPrintable(QStringLiteral("also on screen %1").arg(i)));
        }
    }
};

BRENVIK_TEST_MAIN(TestScreensX11)
#include "tst_screens_x11.moc"
