// The object scanner, the shelf fill and the sinter-cake state in a real tile:
// a stand-in camera with the three modules plays, their events reach the
// stream thread (dispatched, or through the stand-in's feed for the demo
// camera "Стеллажи А"), and the tile's picture and panels show them.

#include "support/democameras.h"
#include "support/testenvironment.h"

#include "analytics/detectormap.h"
#include "analytics/neuroscan.h"
#include "analytics/productdetection.h"
#include "analytics/spekcontrol.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/fakeplayerhost.h"
#include "player/playerbuttonswidget.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/feedevents.h"
#include "standin/standinserver.h"

#include <QDir>
#include <algorithm>
#include <QJsonArray>
#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>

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

// Whether a block of at least width × height pixels has the colour.
bool blockOf(const QImage &image, QRgb rgb, int width, int height)
{
    std::vector<int> tall(image.width(), 0); // rows of the colour ending at this one, by column
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            tall[x] = (image.pixel(x, y) & 0xffffff) == rgb ? tall[x] + 1 : 0;
            run = tall[x] >= height ? run + 1 : 0;
            if (run >= width)
                return true;
        }
    }
    return false;
}

constexpr int ShelvesCamera = 2003;

QJsonObject demoModuleSettings(const QString &algorithm)
{
    return brenvik::test::demoModuleSettings(ShelvesCamera, algorithm);
}

QJsonObject demoFeedEvent(const QString &algorithm, qint64 ms)
{
    return brenvik::test::demoFeedEvent(ShelvesCamera, algorithm, ms);
}

QString countText(QWidget *tile, int zoneId)
{
    for (QWidget *box : tile->findChildren<QWidget *>(QStringLiteral("zone-item")))
        if (box->property("id").toInt() == zoneId)
            return box->findChild<QLabel *>(QStringLiteral("count-label"))->text();
    return {};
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
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { standin_.stop(); }
    void init()
    {
        setSettingBool(keys::ShowVA, true);
        standin_.beginCase();
    }
    void cleanup() { QVERIFY2(standin_.endCase(), qPrintable(standin_.lastError())); }

    void tileShowsScannerShelfAndSinterCake()
    {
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
    }

    // Zoomed x3, the scanner zone's outline stays on its
    // place in the scene: its right and top edges lie where the whole enlarged
    // picture puts them, less the pan, and no longer where they were at x1.
    void outlinesStayOnTheSceneWhenZoomed()
    {
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(960, 600);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false, modules(), 1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        const auto picture = [&] { return tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage(); };
        const auto yellowAt = [](const QImage &image, int x, int y) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (image.rect().contains(x + dx, y + dy) && (image.pixel(x + dx, y + dy) & 0xffffff) == 0xffff00)
                        return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), 15000);
        const int w = picture().width();
        const int h = picture().height();
        // Edges at 45 % of the width and 50 % of the height, crossed on a row and a column inside the zone.
        const QPoint rightX1(int(0.45 * w), int(0.75 * h));
        const QPoint topX1(int(0.2 * w), int(0.5 * h));
        QTRY_VERIFY_WITH_TIMEOUT(yellowAt(picture(), rightX1.x(), rightX1.y()) && yellowAt(picture(), topX1.x(), topX1.y()),
                                 10000);

        thread->zoomAt(3.0, int(0.4 * w), int(0.6 * h));
        QCOMPARE(thread->zoomFactor(), 3.0);
        const QPoint pan = thread->panOffset();
        QCOMPARE(pan, QPoint(2 * int(0.4 * w), 2 * int(0.6 * h)));
        const QPoint rightX3(int(0.45 * 3 * w) - pan.x(), rightX1.y());
        const QPoint topX3(topX1.x(), int(0.5 * 3 * h) - pan.y());
        QTRY_VERIFY_WITH_TIMEOUT(yellowAt(picture(), rightX3.x(), rightX3.y()) && yellowAt(picture(), topX3.x(), topX3.y())
                                     && !yellowAt(picture(), rightX1.x(), rightX1.y())
                                     && !yellowAt(picture(), topX1.x(), topX1.y()),
                                 10000);
        QCOMPARE(picture().size(), QSize(w, h));
        const QString dir = QStringLiteral(TILE_PICTURE_DIR);
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(tile.grab().save(dir + QStringLiteral("/tile-zoomed-x3.png")));
        tile.close();
    }

    // What the stand-in's feed says for "Стеллажи А" over a minute, read
    // with the detectors' own rules: people in and out of the aisle, the two
    // vehicles; shelves of 10, 8 and 10 products, the third sold out for the
    // first 12 s of every 30; the sinter cake now normal, now red.
    // On a small tile the panels keep off the bar: each lies whole above it
    // or is moved out of the tile, the bar's buttons take the clicks, and a
    // panel that fits stays at the top left of the picture.
    void panelsKeepOffTheBarOnASmallTile()
    {
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(330, 200);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false, modules(), 1.0);
        QVERIFY(tile.streamThread());
        const QList<QFrame *> panels = tile.findChildren<QFrame *>(QStringLiteral("va-frame"));
        QCOMPARE(panels.size(), 3);
        for (QFrame *panel : panels)
            panel->show();
        auto *bar = tile.findChild<PlayerButtonsWidget *>();
        QVERIFY(bar && bar->isVisible());
        const QRect room(0, 0, tile.width(), bar->y());
        int inside = 0;
        int outside = 0;
        for (QFrame *panel : panels) {
            const QRect place = panel->geometry();
            QVERIFY2(room.contains(place) || !tile.rect().intersects(place),
                     qPrintable(QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())));
            (room.contains(place) ? inside : outside) += 1;
        }
        QVERIFY(inside > 0 && outside > 0); // the case is real: not every panel has room
        const auto on = [&](QWidget *widget, QWidget *ancestor) {
            return widget && (widget == ancestor || ancestor->isAncestorOf(widget));
        };
        for (QAbstractButton *button : bar->findChildren<QAbstractButton *>()) {
            if (!button->isVisible() || !tile.rect().contains(button->geometry().translated(bar->pos())))
                continue;
            const QPoint centre = button->mapTo(&tile, button->rect().center());
            QVERIFY2(on(tile.childAt(centre), button), qPrintable(button->objectName()));
        }
        const auto first = std::find_if(panels.begin(), panels.end(), [&](QFrame *panel) { return room.contains(panel->geometry()); });
        QCOMPARE((*first)->pos(), QPoint(0, 0));
        // A taller tile gives them all room again.
        tile.resize(900, 700);
        for (QFrame *panel : panels)
            QTRY_VERIFY(QRect(0, 0, tile.width(), bar->y()).contains(panel->geometry()));
        tile.close();
    }

    void demoFeedContent()
    {
        const QJsonArray zones = demoModuleSettings("ProductDetection").value("Zones").toArray();
        QCOMPARE(zones.size(), 3);
        QSet<int> counted;
        QSet<int> fills[3];
        bool red = false;
        bool dark = false;
        for (qint64 ms = 0; ms < 60000; ms += 200) {
            const QJsonArray objects = demoFeedEvent("Neuroscan", ms).value("NeuroscanEvents").toArray();
            QCOMPARE(objects.size(), 5);
            int people = 0;
            for (const QJsonValue &value : objects) {
                const QJsonObject object = value.toObject();
                const QJsonArray rect = object.value("Rect").toArray();
                QCOMPARE(rect.size(), 4);
                QVERIFY(rect.at(0).toDouble() >= 0 && rect.at(0).toDouble() + rect.at(2).toDouble() <= 1);
                QVERIFY(rect.at(1).toDouble() >= 0 && rect.at(1).toDouble() + rect.at(3).toDouble() <= 1);
                const bool inAisle = object.value("ZoneIDs").toArray() == QJsonArray{1};
                if (object.value("ClassName") == "person")
                    people += inAisle ? 1 : 0;
                else
                    QVERIFY2(!inAisle && object.value("ZoneIDs").isArray(), qPrintable(QString::number(ms)));
            }
            counted.insert(people);

            const QJsonArray items = demoFeedEvent("ProductDetection", ms).value("ProductDetectionEvents").toArray();
            QCOMPARE(items.size(), 3);
            for (int i = 0; i < 3; ++i) {
                const QJsonObject item = items.at(i).toObject();
                QCOMPARE(item.value("ID"), zones.at(i).toObject().value("ID"));
                QCOMPARE(item.value("Coordinates"), zones.at(i).toObject().value("Coordinates"));
                const ProductDetection::Fill fill = ProductDetection::computeFill(item);
                QCOMPARE(fill.total, i == 1 ? 8 : 10);
                // Only the third shelf reaches the alarm, and only while sold out.
                QCOMPARE(fill.percentage <= 0, i == 2 && ms % 30000 < 12000);
                fills[i].insert(fill.percentage);
            }

            const QJsonObject spek = demoFeedEvent("SpekControl", ms);
            QCOMPARE(spek.value("Algorithm"), QJsonValue("SpekControl"));
            const QJsonArray shares = spek.value("Events").toArray().at(0).toObject().value("AverageSpekStatus").toArray();
            QCOMPARE(shares.size(), 3);
            const double weak = shares.at(0).toDouble(), normal = shares.at(1).toDouble(), strong = shares.at(2).toDouble();
            QVERIFY(weak > 0 && normal > 0 && strong > 0);
            QVERIFY(std::abs(weak + normal + strong - 1) < 0.002);
            (normal < weak || normal < strong ? red : dark) = true;
        }
        QCOMPARE(counted, (QSet<int>{2, 3}));
        for (const QSet<int> &fill : fills)
            QVERIFY(fill.size() >= 4);
        QVERIFY(red && dark);
        // Without zones in the settings the objects carry no "ZoneIDs".
        FeedEventContext bare;
        bare.algorithm = QStringLiteral("Neuroscan");
        const QJsonArray objects = feedEvent(bare).value("NeuroscanEvents").toArray();
        QVERIFY(!objects.isEmpty() && !objects.at(0).toObject().contains("ZoneIDs"));
    }

    // "Стеллажи А" as the service lists it plays in a tile; every figure
    // comes through the feed beside its stream.
    void demoShelvesThroughTheFeed()
    {
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(1280, 720);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        const QJsonObject camera = brenvik::test::demoCamera(ShelvesCamera);
        tile.open(ShelvesCamera, QDateTime(), camera.value("Name").toString(), false, true, false, {}, false, false,
                  camera.value("Analytics").toObject(), 1.0);
        QVERIFY(tile.streamThread());
        QCOMPARE(tile.streamThread()->analyticsDetectorCount(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(tile.analyticsClient() != nullptr, 15000);

        auto *scanLabel = tile.findChild<QLabel *>(QStringLiteral("text-label"));
        auto *spekLabel = tile.findChild<QLabel *>(QStringLiteral("AverageSpekStatus-label"));
        QVERIFY(scanLabel && spekLabel);
        QStringList titles;
        for (QLabel *title : tile.findChildren<QLabel *>(QStringLiteral("title-label")))
            titles << title->text();
        QCOMPARE(titles, (QStringList{"Крупы", "Консервы", "Напитки"}));

        const QRegularExpression people(QStringLiteral("^Люди: [23], транспорт: 2$"));
        const QRegularExpression count(QStringLiteral("^\\d+% \\(\\d+ / (10|8)\\)$"));
        const QRegularExpression normal(QStringLiteral("Нормальный: *([0-9]+)%"));
        const auto picture = [&] { return tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage(); };
        // The third shelf is sold out for the stream's first 12 s: its box
        // and its outline on the picture show the alarm.
        QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull() && countText(&tile, 3) == "0% (0 / 10)"
                                     && colourNear(picture(), 0.75, 0.31, 0xff0000),
                                 10000);
        const auto shown = [&] {
            const QImage image = picture();
            // Caption bars, 20 of the frame's 360 rows high: their ends beside
            // the caption are solid for at least 6 of its 640 columns.
            const int width = image.width() / 100;
            const int height = image.height() * 18 / 360;
            return colourNear(image, 0.03, 0.75, 0xffff00) && blockOf(image, 0x00ff00, width, height)
                   && blockOf(image, 0xff0000, width, height) && people.match(scanLabel->text()).hasMatch()
                   && count.match(countText(&tile, 1)).hasMatch() && count.match(countText(&tile, 2)).hasMatch()
                   && normal.match(spekLabel->text()).captured(1).toInt() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);

        const QString path = QStringLiteral(TILE_PICTURE_DIR "/tile-shelves-feed.png");
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(tile.grab().save(path));
        qInfo("tile picture: %s", qPrintable(path));
        tile.close();
        QVERIFY(!tile.analyticsClient());
    }

private:
    StandinStreams standin_;
};

BRENVIK_TEST_MAIN(TestOverlayTile)
#include "tst_overlaytile.moc"
