// A stand-in camera with the visitor counter in a real tile: its lines,
// boxes and counts reach the tile's picture and panel through the stream's
// overlay, under the analytics mutex.
#include "analytics/detectormap.h"
#include "counting/countingdetectors.h"
#include "counting/crossinglinedetector.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/playerhost.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "support/testenvironment.h"
#include "support/tilehelpers.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>

using brenvik::test::NoHost;
using brenvik::test::pixelAt;

class TestCountingTile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        counting::installCountingDetectors();
        setStreamAnalyticsFactory(analytics::detectorMapFactory());
        setSettingBool(keys::ShowVA, true);
    }

    void countsLinesAndBoxesOnTheTile()
    {
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        const QJsonObject settings{{"DetectionLine1.A.x", 5},  {"DetectionLine1.A.y", 30}, {"DetectionLine1.B.x", 95},
                                   {"DetectionLine1.B.y", 30}, {"DetectionLine2.A.x", 5},  {"DetectionLine2.A.y", 70},
                                   {"DetectionLine2.B.x", 95}, {"DetectionLine2.B.y", 70}};
        tile.open(1002, QDateTime(), QStringLiteral("Вход"), false, true, false, {}, false, false,
                  QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "CrossingLine"}, {"Settings", settings}}}}},
                  1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        QCOMPARE(thread->analyticsDetectorCount(), 1);
        auto *counter = tile.findChild<QLabel *>(QStringLiteral("in-label"));
        QVERIFY(counter);

        // The lines are drawn on every frame: yellow at the middle of line 2.
        const auto yellowAt = [&](double fx, double fy) {
            return (pixelAt(tile.videoLabel(), fx, fy) & 0xffffff) == 0xffff00u;
        };
        QTRY_VERIFY_WITH_TIMEOUT(yellowAt(0.5, 0.7), 15000);

        // Events for the next second of the stream: counts and one box.
        for (int i = 0; i < 10; ++i) {
            thread->dispatchAnalyticsEvent(QJsonObject{
                {"In", 1},
                {"Out", i % 2},
                {"Events", QJsonArray{QJsonObject{{"id", 3}, {"cx", 50}, {"cy", 50}, {"bx", 40}, {"by", 20},
                                                  {"bw", 20}, {"bh", 60}}}},
                {"Tracks", QJsonArray{QJsonObject{{"id", 3}, {"points", QJsonArray{QJsonArray{50, 10}, QJsonArray{50, 50}}}}}},
                {"PTS", 0}});
        }
        QTRY_COMPARE_WITH_TIMEOUT(counter->text(), QStringLiteral("→ Вход: 10"), 10000);
        QCOMPARE(tile.findChild<QLabel *>(QStringLiteral("out-label"))->text(), QStringLiteral("← Выход: 5"));

        const QImage image = tile.grab().toImage();
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(image.save(QStringLiteral(TILE_PICTURE_DIR "/tile-visitor-counter.png")));
        tile.close();
        standin.stop();
    }
};

BRENVIK_TEST_MAIN(TestCountingTile)
#include "tst_countingtile.moc"
