// The face and plate detectors on a real stand-in stream in a tile: outlines
// drawn through the converter's overlay land in the pictures the tile shows,
// and the face and number panels fill beside them.

#include "support/testenvironment.h"

#include "analytics/detectormap.h"
#include "analytics/facerecognizer.h"
#include "analytics/platerecognizer.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/fakeplayerhost.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/faceplatefeed.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QScreen>
#include <QTimer>

using namespace analytics;

namespace {

// One entry of the module list given to open(), with empty settings.
QJsonObject module(const QString &algorithm)
{
    return QJsonObject{{"algorithm", algorithm}, {"Settings", QJsonObject()}};
}

// The position is a fraction of the picture, so it works at whatever size the tile scales to.
// Fractions must stay below 1, as 1.0 would be one past the edge. The mask drops alpha, and
// 0x00c800 is green 200, the outline's colour. No picture yet counts as not green, which lets the
// caller poll.
bool greenAt(const QLabel *label, double fx, double fy)
{
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    if (image.isNull())
        return false;
    return (image.pixel(int(fx * image.width()), int(fy * image.height())) & 0xffffff) == 0x00c800u;
}

// The stand-in's content of one module with its first rectangle set to `rect`.
QJsonObject withRect(QJsonObject content, const QString &key, const QString &rectKey, const QJsonArray &rect)
{
    // Qt's JSON values are copies, so the changed item has to be put back into the array and the
    // array into the object. The array under `key` must not be empty.
    QJsonArray items = content.value(key).toArray();
    QJsonObject first = items.at(0).toObject();
    first.insert(rectKey, rect);
    items.replace(0, first);
    content.insert(key, items);
    return content;
}

} // namespace

class TestFacePlateTile : public QObject
{
    Q_OBJECT

private slots:
    // Installed before a tile opens a stream, so that the stream can make its detectors from the
    // module list.
    void initTestCase() { setStreamAnalyticsFactory(detectorMapFactory()); }

    void outlinesAndPanelsOnATile()
    {
        setSettingBool(keys::ShowVA, true);
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        FakeHost host;
        host.cameras = {QJsonObject{{"CameraID", 1002}, {"LightStream", 0}}}; // the main stream
        FFmpegPlayer tile(&host);
        tile.resize(800, 450);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false,
                  QJsonObject{{"Modules", QJsonArray{module("FaceDetection"), module("FaceRecognition"),
                                                     module("PlateDetection")}}},
                  1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        // One detector for each of the three modules asked for.
        QCOMPARE(thread->analyticsDetectorCount(), 3);
        auto panels = [&tile](const char *name) { return tile.findChildren<QWidget *>(QLatin1String(name)).size(); };

        // The feed's pace: every module's result every 40 ms, due at once.
        int tick = 0;
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, &tile, [&] {
            QJsonObject faces = standin::faceDetectionContent(tick);
            // The feed's own rectangles are replaced by fixed ones, so the test knows which pixels
            // to look at.
            faces = withRect(faces, "FaceDetectionEvents", "Face", {10, 10, 20, 20});
            QJsonObject recognition = standin::faceRecognitionContent(tick * 5); // a face every other tick
            recognition = withRect(recognition, "FaceRecognitionEvents", "Face", {70, 20, 20, 30});
            QJsonObject plates = standin::plateDetectionContent(tick);
            plates = withRect(plates, "PlateDetectionEvents", "Plate", {50, 50, 10, 5});
            // The loop variable is a copy, so setting "PTS" does not change the three objects
            // above.
            for (QJsonObject event : {faces, recognition, plates}) {
                event.insert("PTS", 0); // due on any frame
                thread->dispatchAnalyticsEvent(event);
            }
            ++tick;
        });
        // The feed starts only after the first picture has arrived, so the 10 seconds below are
        // spent on the outlines and not on connecting.
        QTRY_VERIFY_WITH_TIMEOUT(!tile.videoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
        feed.start(40);

        // One point per face rectangle, at its upper left corner, and two opposite corners of the
        // plate: 50 + 10 = 60% and 50 + 5 = 55%.
        const auto allDrawn = [&] {
            return greenAt(tile.videoLabel(), 0.1, 0.1) && greenAt(tile.videoLabel(), 0.7, 0.2)
                   && greenAt(tile.videoLabel(), 0.5, 0.5) && greenAt(tile.videoLabel(), 0.6, 0.55);
        };
        QTRY_VERIFY_WITH_TIMEOUT(allDrawn(), 10000);
        // The first face covers 10% to 30% both ways, so this is its centre and rules out a filled
        // rectangle.
        QVERIFY(!greenAt(tile.videoLabel(), 0.2, 0.2)); // inside a face: the picture

        // Panels: recognised faces and the numbers of the passing cars.
        QTRY_VERIFY_WITH_TIMEOUT(panels("face-item") >= 2 && panels("item-widget") >= 2, 10000);
        // The timer's function uses `thread`, so it is stopped before the tile is closed.
        feed.stop();

        const QImage image = tile.grab().toImage();
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(image.save(QStringLiteral(TILE_PICTURE_DIR "/tile-faces-plates.png")));
        // Only under X11 is the window also captured from the screen, in addition to the widget's
        // own rendering.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QVERIFY(tile.screen()->grabWindow(tile.winId()).save(
                QStringLiteral(TILE_PICTURE_DIR "/tile-faces-plates-x11.png")));
        tile.close();
        standin.stop();
    }
};

BRENVIK_TEST_MAIN(TestFacePlateTile)
#include "tst_faceplatetile.moc"
