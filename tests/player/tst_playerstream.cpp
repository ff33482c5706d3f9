// A camera tile against the stand-in: the stream URL comes from the web API
// on 127.0.0.1, the stream from the stand-in's stream server, and the tile
// shows it offscreen. Leaves a picture of a playing tile in the build tree.

#include "support/testenvironment.h"

#include "service/apitrace.h"
#include "service/startupvalues.h"
#include "player/audiobutton.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/playerhost.h"
#include "standinstreams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPushButton>

#include <memory>

using namespace playertest;

namespace {

constexpr int SilentCamera = 2002; // "Зона погрузки"
constexpr int SoundCamera = 1001;  // "Вход"

class DemoHost : public PlayerHost
{
public:
    QJsonArray currentCameras() const override { return StandinServer::demoCameras(); }
    void replaceCamera(FFmpegPlayer*, int, const QString&) override {}
    bool getCameraLightStream(int) const override { return true; }
    void setLightStream(int, bool) override {}
    void restoreProfile() override {}
    void updateCameraAnalytics(int, const QJsonArray&) override {}
};

QJsonObject record(int cameraId)
{
    const QJsonArray cameras = StandinServer::demoCameras();
    for (const QJsonValue& value : cameras) {
        if (value.toObject().value(QLatin1String("CameraID")).toInt() == cameraId)
            return value.toObject();
    }
    return {};
}

// As the main window opens a single-cell grid tile.
void openRecord(FFmpegPlayer* tile, int cameraId)
{
    const QJsonObject r = record(cameraId);
    tile->open(cameraId, QDateTime(), r.value(QLatin1String("Name")).toString(), false, false,
               r.value(QLatin1String("PTZ")).toInt() != 0, r.value(QLatin1String("Devices")).toArray(),
               r.value(QLatin1String("Sound")).toInt(1) != 0, false, r.value(QLatin1String("Analytics")).toObject(),
               1.0);
}

qint64 pictureKey(const QLabel* label)
{
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? 0 : pixmap.cacheKey();
}

} // namespace

class TestPlayerStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        standin_.streams()->setCameraSound(SoundCamera, true);
    }
    void cleanupTestCase() { standin_.stop(); }
    void init() { standin_.beginCase(); }
    void cleanup() { QVERIFY2(standin_.endCase(), qPrintable(standin_.lastError())); }

    void liveCameraPlaysClosesAndReopens()
    {
        DemoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        openRecord(&tile, SilentCamera);
        QCOMPARE(tile.videoLabel()->text(), QStringLiteral("Подключение..."));

        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(tile.videoLabel()) != 0, 15000);
        QCOMPARE(tile.videoLabel()->pixmap(Qt::ReturnByValue).size(), QSize(638, 398));
        const qint64 first = pictureKey(tile.videoLabel());
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(tile.videoLabel()) != first, 5000);

        QElapsedTimer timer;
        timer.start();
        tile.close();
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!tile.streamThread());
        const qint64 kept = pictureKey(tile.videoLabel());
        QVERIFY(kept != 0);
        QTest::qWait(200);
        QCOMPARE(pictureKey(tile.videoLabel()), kept);

        // The same camera again: the last picture stays until the new stream delivers.
        tile.reopen();
        QCOMPARE(pictureKey(tile.videoLabel()), kept);
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(tile.videoLabel()) != kept, 15000);

        const QList<StandinServer::Request> asked = standin_->requests(QStringLiteral("/api/getTranslationURL"));
        QVERIFY(asked.size() >= 2);
        QCOMPARE(asked.constLast().field(QStringLiteral("CameraID")), QString::number(SilentCamera));
        const QStringList trace = apiTraceLines();
        QVERIFY(std::any_of(trace.cbegin(), trace.cend(), [](const QString& line) {
            return line.endsWith(QStringLiteral("FFmpegPlayer::open: cameraID=%1").arg(SilentCamera));
        }));
    }

    // A tile with its name, its bar and a picture; the image is left for a look.
    void pictureOfAPlayingTile()
    {
        DemoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        openRecord(&tile, SoundCamera);
        QTRY_VERIFY_WITH_TIMEOUT(pictureKey(tile.videoLabel()) != 0, 15000);
        // The stream has sound: the sound button appears, checked while sound is off.
        QTRY_VERIFY_WITH_TIMEOUT(!tile.audioButton()->isHidden(), 5000);
        QVERIFY(tile.audioButton()->isChecked());
        QVERIFY(!tile.renameButton()->isHidden());
        QVERIFY(!tile.analyticsButton()->isHidden());
        QCOMPARE(tile.titleLabel()->text(), QStringLiteral("Вход"));
        QTest::qWait(300);

        const QImage image = tile.grab().toImage();
        QCOMPARE(image.size(), QSize(640, 400));
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        const QString path = QStringLiteral(TILE_PICTURE_DIR "/tile-playing.png");
        QVERIFY(image.save(path));
        qInfo("tile picture: %s", qPrintable(path));
        // On a real X server (xvfb-run with QT_QPA_PLATFORM=xcb) also what the screen shows.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const QString screenPath = QStringLiteral(TILE_PICTURE_DIR "/tile-playing-x11.png");
            QVERIFY(tile.screen()->grabWindow(tile.winId()).save(screenPath));
            qInfo("tile on screen: %s", qPrintable(screenPath));
        }
        tile.close();
    }

private:
    StandinStreams standin_;
};

BRENVIK_TEST_MAIN(TestPlayerStream)
#include "tst_playerstream.moc"
