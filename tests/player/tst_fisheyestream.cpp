// The fisheye camera of the stand-in through the real stream thread,
// converter and dewarper: a round picture, and with dewarping on two flat
// views side by side. Runs under Xvfb and leaves a screenshot of the tile.

#include "fakeplayerhost.h"
#include "support/testenvironment.h"

#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "standinstreams.h"
#include "support/caseisolation.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>

#include <algorithm>
#include <cstdlib>


using namespace playertest;

namespace {

// The same id is switched to the fisheye clip in initTestCase() and opened by the tile, so the two
// calls must go on naming one camera.
constexpr int FisheyeCamera = 1003; // "Холл (панорама)"

// The label hands out a copy of its pixmap. RGB32 gives the pixel readers below one known layout,
// and a label without a picture gives a null image.
QImage picture(const QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32);
}

// Mean brightness (0 to 255) of a part of the picture.
double brightness(const QImage& image, const QRect& part)
{
    double sum = 0;
    int count = 0;
    // QRect::bottom() and right() name the last row and column inside the rectangle, hence the <=
    // here. The part must lie within the image.
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            sum += qGray(image.pixel(x, y));
            ++count;
        }
    }
    // An empty part has no pixels to average and counts as black, which avoids a division by zero.
    return count ? sum / count : 0;
}

// Mean absolute difference of two equal-sized parts.
double difference(const QImage& image, const QRect& a, const QRect& b)
{
    double sum = 0;
    // Pixels are paired by their offset from each corner, and b is read with the extent of a. So b
    // must be at least as large, and a must not be empty because its area is the divisor.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qGray(image.pixel(a.x() + x, a.y() + y)) - qGray(image.pixel(b.x() + x, b.y() + y)));
    return sum / (a.width() * a.height());
}

} // namespace

class TestFisheyeStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString clipError;
        QVERIFY2(standin_.streams()->setFisheyeClip(mediaPath("fisheye.flv"), &clipError), qPrintable(clipError));
        standin_.streams()->setCameraFisheye(FisheyeCamera, true);
    }
    void cleanupTestCase() { standin_.stop(); }
    void init() { isolation_.begin(); }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }

    void dewarpedViewsSideBySide()
    {
        // Declared before the tile and so destroyed after it, since the tile is given a pointer to
        // it.
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(800, 500);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(FisheyeCamera, QDateTime(), QStringLiteral("Холл (панорама)"), false, false, false, {}, false,
                  false, {}, 1.0);

        // The lens's picture: the pattern's yellow and blue bars meet in the middle.
        QTRY_VERIFY_WITH_TIMEOUT(!tile.videoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
        FFmpegThread* thread = tile.streamThread();
        QVERIFY(thread);
        const QImage round = picture(tile.videoLabel());
        // The thread's output size is the yardstick for the rest of the test: the round picture
        // must have it now and again once dewarping is off.
        const int c = thread->outputWidth();
        const int r = thread->outputHeight();
        QCOMPARE(round.size(), QSize(c, r));
        // The samples lie a tenth of the width to either side of the middle. With c = 800 they are
        // at x = 320 and x = 480, around the seam at 400.
        const QRgb yellow = round.pixel(c * 2 / 5, r / 2);
        const QRgb blue = round.pixel(c * 3 / 5, r / 2);
        QVERIFY2(qRed(yellow) > 180 && qGreen(yellow) > 180 && qBlue(yellow) < 80, qPrintable(QString::number(yellow, 16)));
        QVERIFY2(qRed(blue) < 80 && qGreen(blue) < 80 && qBlue(blue) > 180, qPrintable(QString::number(blue, 16)));

        thread->setFisheyeEnabled(1);
        // Each view takes half the width and is at most square. An output of 800x500 gives
        // 800x400, and an odd width such as 801 loses a pixel.
        const QSize dual(2 * (c / 2), std::min(r, c / 2));
        QTRY_COMPARE_WITH_TIMEOUT(tile.videoLabel()->pixmap(Qt::ReturnByValue).size(), dual, 10000);
        // A picture or two later, both views carry the pattern and look different ways.
        const int half = dual.width() / 2;
        // The middle half of the left view, away from its edges. For 800x400 this is 200x200 at
        // (100, 100), and its counterpart on the right starts at x = 500.
        const QRect left(half / 4, dual.height() / 4, half / 2, dual.height() / 2);
        const QRect right = left.translated(half, 0);
        // The size is compared first, so a picture of another size ends the test there and the
        // rectangles are not read outside it.
        const auto patterned = [&](const QImage& views) {
            return views.size() == dual && brightness(views, left) > 30 && brightness(views, right) > 30
                   && difference(views, left, right) > 10;
        };
        QTRY_VERIFY_WITH_TIMEOUT(patterned(picture(tile.videoLabel())), 10000);
        // Fetched anew after the wait, so it may be a later picture. The checks are repeated one
        // by one to print the measured number on failure.
        const QImage views = picture(tile.videoLabel());
        QCOMPARE(views.size(), dual);
        QVERIFY2(brightness(views, left) > 30, qPrintable(QString::number(brightness(views, left))));
        QVERIFY2(brightness(views, right) > 30, qPrintable(QString::number(brightness(views, right))));
        QVERIFY2(difference(views, left, right) > 10, qPrintable(QString::number(difference(views, left, right))));

        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        const QString path = QStringLiteral(TILE_PICTURE_DIR "/tile-fisheye.png");
        QVERIFY(tile.grab().save(path));
        qInfo("tile picture: %s", qPrintable(path));
        // grab() above renders the widget itself, whereas grabWindow() takes what the X server
        // shows, so this part runs on the xcb platform.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const QString screenPath = QStringLiteral(TILE_PICTURE_DIR "/tile-fisheye-x11.png");
            QVERIFY(tile.screen()->grabWindow(tile.winId()).save(screenPath));
            qInfo("tile on screen: %s", qPrintable(screenPath));
        }

        // Off again: the round picture at the tile's size.
        thread->setFisheyeEnabled(0);
        QTRY_COMPARE_WITH_TIMEOUT(tile.videoLabel()->pixmap(Qt::ReturnByValue).size(), QSize(c, r), 10000);
        tile.close();
    }

private:
    StandinStreams standin_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestFisheyeStream)
#include "tst_fisheyestream.moc"
