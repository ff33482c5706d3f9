// A stand-in camera in a tile through H265Thread on the fake GPU back end:
// decoded in software, converted by the GPU conversion's graphs. Runs under
// Xvfb and leaves a screenshot of the tile.

#include "fakeplayerhost.h"
#include "support/testenvironment.h"

#include "player/ffmpegplayer.h"
#include "player/h265thread.h"
#include "player/hardwaredecoding.h"
#include "service/startupvalues.h"
#include "standinstreams.h"
#include "support/caseisolation.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSet>

using namespace playertest;

namespace {

constexpr int SilentCamera = 2002;

QImage picture(const QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32);
}

// Distinct colours (to 4 bits a channel) on the picture's middle row.
int coloursOnMiddleRow(const QImage& image)
{
    QSet<QRgb> colours;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x)
        colours.insert(image.pixel(x, y) & 0xf0f0f0);
    return colours.size();
}

} // namespace

class TestGpuStream : public QObject
{
    Q_OBJECT

private:
    brenvik::test::CaseIsolation isolation_;

private slots:
    void init() { isolation_.begin(); }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }
    void initTestCase()
    {
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        hwdecoding::setBackendForTests(std::make_shared<hwdecoding::FakeGpuBackend>());
        decoderType = 1;  // "-d gpu"
    }
    void cleanupTestCase()
    {
        standin_.stop();
        hwdecoding::setBackendForTests(nullptr);
        decoderType = -1;
    }

    void tilePlaysOnTheFakeGpu()
    {
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(801, 501);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(SilentCamera, QDateTime(), QStringLiteral("Зона погрузки"), false, false, false, {}, false, false, {},
                  1.0);

        QTRY_VERIFY_WITH_TIMEOUT(!tile.videoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
        auto* thread = qobject_cast<H265Thread*>(tile.streamThread());
        QVERIFY(thread);
        QVERIFY(thread->decodesOnGpu());
        // GPU pictures are even-sized, at the output size.
        const int width = thread->outputWidth();
        const int height = thread->outputHeight();
        QVERIFY2(width > 100 && height > 100 && width % 2 == 0 && height % 2 == 0,
                 qPrintable(QStringLiteral("%1x%2").arg(width).arg(height)));
        QTRY_COMPARE_WITH_TIMEOUT(picture(tile.videoLabel()).size(), QSize(width, height), 5000);
        // The test pattern's bars and gradients, not a flat or empty picture.
        const QImage shown = picture(tile.videoLabel());
        QVERIFY2(coloursOnMiddleRow(shown) > 8, qPrintable(QString::number(coloursOnMiddleRow(shown))));

        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        const QString path = QStringLiteral(TILE_PICTURE_DIR "/tile-fake-gpu.png");
        QVERIFY(tile.grab().save(path));
        qInfo("tile picture: %s", qPrintable(path));
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const QString screenPath = QStringLiteral(TILE_PICTURE_DIR "/tile-fake-gpu-x11.png");
            QVERIFY(tile.screen()->grabWindow(tile.winId()).save(screenPath));
            qInfo("tile on screen: %s", qPrintable(screenPath));
        }
        tile.close();
    }

private:
    StandinStreams standin_;
};

BRENVIK_TEST_MAIN(TestGpuStream)
#include "tst_gpustream.moc"
