// The object scanner, the shelf fill and the sinter-cake state in a real tile:
// a stand-in camera with the three modules plays, their events reach the
// stream thread, and the tile's picture and panels show them.

#include "support/testenvironment.h"

#include "analytics/detectormap.h"
#include "analytics/neuroscan.h"
#include "analytics/productdetection.h"
#include "analytics/spekcontrol.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/fakeplayerhost.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>

using namespace analytics;

namespace {

QJsonObject modules()
{
    const QJsonObject scanner{{"algorithm", "Neuroscan"},
                              {"Settings", QJsonObject{{"Zones", QJsonArray{QJsonObject{
                                                            {"ID", 1},
                                                            {"Coordinates", QJsonArray{QJsonArray{5, 50}, QJsonArray{45, 50},
                                                                                       QJsonArray{45, 95}, QJsonArray{5, 95}}}}}}}}};
    const QJsonObject shelf{{"algorithm", "ProductDetection"},
                            {"Settings", QJsonObject{{"Zones", QJsonArray{QJsonObject{{"ID", 1}, {"Name", "Полка 1"}},
                                                                          QJsonObject{{"ID", 2}, {"Name", "Полка 2"}}}}}}};
    const QJsonObject spek{{"algorithm", "SpekControl"}, {"Settings", QJsonObject()}};
    return QJsonObject{{"Modules", QJsonArray{scanner, shelf, spek}}};
}

QJsonObject scannerEvent(double frameTime)
{
    return {{"PTS", frameTime * 1000},
            {"NeuroscanEvents",
             QJsonArray{QJsonObject{{"Rect", QJsonArray{0.1, 0.6, 0.1, 0.3}}, {"ClassName", "person"}, {"ZoneIDs", QJsonArray{1}}},
                        QJsonObject{{"Rect", QJsonArray{0.55, 0.6, 0.3, 0.25}}, {"ClassName", "car"}}}}};
}

QJsonObject shelfEvent(double frameTime)
{
    const QJsonArray empty{QJsonArray{60, 10}, QJsonArray{95, 10}, QJsonArray{95, 40}, QJsonArray{60, 40}};
    return {{"PTS", frameTime * 1000},
            {"ProductDetectionEvents",
             QJsonArray{QJsonObject{{"ID", 1}, {"Area", 350}, {"FullArea", 1000}, {"ProductArea", 100}},
                        QJsonObject{{"ID", 2}, {"Area", 0}, {"FullArea", 1000}, {"ProductArea", 100}, {"Coordinates", empty}}}}};
}

QJsonObject spekEvent(double frameTime)
{
    return {{"PTS", frameTime * 1000},
            {"Algorithm", "SpekControl"},
            {"Events", QJsonArray{QJsonObject{{"AverageSpekStatus", QJsonArray{0.5, 0.3, 0.2}}}}}};
}

// Whether a pixel of the colour lies within `radius` of the point (fractions of the picture).
bool colourNear(const QImage &image, double fx, double fy, QRgb rgb, int radius = 3)
{
    const int cx = int(fx * image.width());
    const int cy = int(fy * image.height());
    for (int y = std::max(0, cy - radius); y <= std::min(image.height() - 1, cy + radius); ++y)
        for (int x = std::max(0, cx - radius); x <= std::min(image.width() - 1, cx + radius); ++x)
            if ((image.pixel(x, y) & 0xffffff) == rgb)
                return true;
    return false;
}

} // namespace

class TestOverlayTile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setStreamAnalyticsFactory(detectorMapFactory());
        setSettingBool(keys::ShowVA, true);
    }

    void tileShowsScannerShelfAndSinterCake()
    {
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(960, 600);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false, modules(), 1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        QCOMPARE(thread->analyticsDetectorCount(), 3);
        const QList<QFrame *> panels = tile.findChildren<QFrame *>(QStringLiteral("va-frame"));
        QCOMPARE(panels.size(), 3);
        auto *scanLabel = tile.findChild<QLabel *>(QStringLiteral("text-label"));
        auto *spekLabel = tile.findChild<QLabel *>(QStringLiteral("AverageSpekStatus-label"));
        QVERIFY(scanLabel && spekLabel);
        QWidget *shelfBox = nullptr;
        for (QWidget *box : tile.findChildren<QWidget *>(QStringLiteral("zone-item")))
            if (box->property("id").toInt() == 1)
                shelfBox = box;
        QVERIFY(shelfBox);

        const auto picture = [&] { return tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage(); };
        QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), 15000);
        // Zones are drawn with or without events.
        QTRY_VERIFY_WITH_TIMEOUT(colourNear(picture(), 0.25, 0.5, 0xffff00), 10000);

        // The points checked lie on bars of the test pattern in other colours
        // than the outline expected there.
        // Events due at once (PTS 0 is due for every frame); the scanner's
        // objects expire 2 s after their event, so it is sent again while waiting.
        thread->dispatchAnalyticsEvent(shelfEvent(0));
        thread->dispatchAnalyticsEvent(spekEvent(0));
        const auto shown = [&] {
            thread->dispatchAnalyticsEvent(scannerEvent(0));
            const QImage image = picture();
            return colourNear(image, 0.1, 0.6, 0x00ff00) && colourNear(image, 0.55, 0.6, 0xff0000)
                   && colourNear(image, 0.6, 0.25, 0xff0000) && scanLabel->text() == QString("Люди: 1, транспорт: 1")
                   && spekLabel->text().contains(QString("Слабый:") + QString(9, QLatin1Char(' ')) + QString("50%"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shelfBox->findChild<QLabel *>(QStringLiteral("count-label"))->text(),
                                  QString("40% (4 / 10)"), 5000);
        QVERIFY(spekLabel->parentWidget()->styleSheet().contains("255, 0, 0")); // the weak share leads

        const QString dir = QStringLiteral(TILE_PICTURE_DIR);
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(tile.grab().save(dir + QStringLiteral("/tile-scanner-shelf-spek.png")));
        qInfo("tile picture: %s", qPrintable(dir + QStringLiteral("/tile-scanner-shelf-spek.png")));
        tile.close();
        standin.stop();
    }
};

BRENVIK_TEST_MAIN(TestOverlayTile)
#include "tst_overlaytile.moc"
