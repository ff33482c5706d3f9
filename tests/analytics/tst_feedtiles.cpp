// Demo cameras in real tiles with "ShowVA" on: the stream plays over HTTP-FLV
// from the stand-in, the tile's own feed client carries the stand-in's
// analytics events, and the real detectors of the camera's modules draw them.
// "Ресепшн": the heat map over the moving parts of the picture, faces framed.
// "Шлагбаум": faces and plates framed, the face and number lists filling.

#include "support/democameras.h"
#include "support/testenvironment.h"

#include "analytics/activityindexerdetector.h"
#include "analytics/detectormap.h"
#include "player/fakeplayerhost.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/activityfeed.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include <atomic>

using namespace analytics;
using brenvik::test::demoCamera;

namespace {

QMap<QString, QPointer<VideoAnalyticsDetector>> made;

VideoAnalyticsDetector *recordDetector(const QString &algorithm)
{
    VideoAnalyticsDetector *detector = createDetector(algorithm);
    if (detector)
        made.insert(algorithm, detector);
    return detector;
}


// Pixels of the detectors' green (0, 200, 0) in a band of the picture (fractions of its height).
int greenIn(const QImage &picture, double top, double bottom)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = int(top * rgb.height()); y < std::min(rgb.height(), int(bottom * rgb.height())); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            count += (line[x] & 0xffffff) == 0x00c800u ? 1 : 0;
    }
    return count;
}

// Watches every picture the stream emits for outlines in the given bands;
// from the first picture with an outline in every band, counts the pictures
// and those of them with all the outlines.
class OutlineWatch : public QObject
{
public:
    struct Band
    {
        double top, bottom;
        std::atomic<int> pictures{0}; // pictures with a whole outline edge in the band
    };

    OutlineWatch(FFmpegThread *thread, std::initializer_list<std::pair<double, double>> bands)
    {
        for (const auto &[top, bottom] : bands) {
            auto band = std::make_unique<Band>();
            band->top = top;
            band->bottom = bottom;
            bands_.push_back(std::move(band));
        }
        // On the decoding thread, as the picture leaves it.
        connect(thread, &FFmpegThread::onFrame, this,
                [this](int, const QPixmap &pixmap) {
                    const QImage picture = pixmap.toImage();
                    bool all = true;
                    for (const auto &band : bands_) {
                        // A 3-px edge of an outline at least a tenth of the picture wide.
                        if (greenIn(picture, band->top, band->bottom) >= 3 * picture.width() / 10)
                            ++band->pictures;
                        else
                            all = false;
                    }
                    if (all)
                        counting_.store(true);
                    if (counting_.load()) {
                        ++counted_;
                        withAll_ += all ? 1 : 0;
                    }
                },
                Qt::DirectConnection);
    }
    int pictures(int band) const { return bands_.at(size_t(band))->pictures.load(); }
    int counted() const { return counted_.load(); }
    int withAll() const { return withAll_.load(); }

private:
    std::vector<std::unique_ptr<Band>> bands_;
    std::atomic<bool> counting_{false};
    std::atomic<int> counted_{0};
    std::atomic<int> withAll_{0};
};

} // namespace

class TestFeedTiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setStreamAnalyticsFactory(detectorMapFactory(&recordDetector));
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { standin.stop(); }
    void init()
    {
        made.clear();
        setSettingBool(keys::ShowVA, true);
        standin.beginCase();
    }
    void cleanup()
    {
        if (!changedModules.isEmpty())
            standin.streams()->setCameraModules(3003, changedModules);
        changedModules = {};
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
    }

    // The stand-in's activity cells: the moving areas only, the hot spot wandering.
    void activityCellsOfTheTestPicture()
    {
        const QByteArray first = standin::activityCells(0);
        QCOMPARE(first.size(), standin::ActivityColumns * standin::ActivityRows);
        const auto active = [](const QByteArray &cells, int x, int y) {
            return cells.at(y / standin::ActivityCell * standin::ActivityColumns + x / standin::ActivityCell) != 0;
        };
        // The grey shape's middle and the checkerboard; the bars and the corners not.
        QVERIFY(active(first, 160, 270) && active(first, 480, 264) && active(first, 408, 232));
        QVERIFY(!active(first, 40, 40) && !active(first, 320, 270) && !active(first, 600, 100));
        for (quint64 sequence : {0, 7, 13, 39}) {
            const QByteArray cells = standin::activityCells(sequence);
            int count = 0;
            for (char c : cells) {
                QVERIFY(c == 0 || (c >= 8 && c <= 127));
                count += c != 0;
            }
            QCOMPARE(count, 140); // 10 x 9 and 10 x 5 cells
            QCOMPARE(cells != first, sequence != 0);
        }
    }

    // "Ресепшн" through the feed: the heat map coloured on the moving areas,
    // transparent elsewhere; the detected face framed in the pictures.
    void receptionHeatMapAndFaces()
    {
        const QJsonObject camera = demoCamera(1002);
        FakeHost host;
        host.cameras = {camera};
        FFmpegPlayer tile(&host);
        FFmpegThread *thread = openLive(tile, camera, QSize(640, 400), 2);
        QVERIFY(thread);
        // The face drifts along y 20 % .. 44 %: its top edge and bottom edge.
        OutlineWatch faces(thread, {{0.18, 0.23}, {0.42, 0.47}});
        auto *indexer = qobject_cast<ActivityIndexerDetector *>(made.value("ActivityIndexer").data());
        QVERIFY(indexer);
        QTRY_VERIFY_WITH_TIMEOUT(tile.analyticsClient() != nullptr, 15000);

        // Fractions of the 640 x 360 picture.
        const auto f = [](double x, double y) { return std::pair{x / 640, y / 360}; };
        const std::pair<double, double> coloured[] = {f(160, 270), f(480, 264), f(420, 240), f(540, 296)};
        const std::pair<double, double> clear[] = {f(64, 36), f(320, 270), f(320, 100), f(608, 120), f(160, 130)};
        QImage map;
        const auto shown = [&] {
            const QPixmap pixmap = indexer->heatmapLabel()->pixmap(Qt::ReturnByValue);
            if (pixmap.isNull())
                return false;
            map = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            for (const auto &[fx, fy] : coloured) {
                if (qAlpha(map.pixel(int(fx * map.width()), int(fy * map.height()))) < 40)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 15000);
        for (const auto &[fx, fy] : coloured)
            QVERIFY(qAlpha(map.pixel(int(fx * map.width()), int(fy * map.height()))) <= ActivityIndexerDetector::BlobOpacity);
        for (const auto &[fx, fy] : clear)
            QCOMPARE(qAlpha(map.pixel(int(fx * map.width()), int(fy * map.height()))), 0);
        // The panel covers the picture.
        const QImage picture = tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(map.size(), picture.size());
        QCOMPARE(indexer->infoWidget()->size(), picture.size());

        QTRY_VERIFY_WITH_TIMEOUT(faces.pictures(0) > 0 && faces.pictures(1) > 0, 10000);
        savePictures(&tile, "feed-reception");
        tile.close();
    }

    // "Шлагбаум" through the feed: the tracked face and the plate framed in the
    // pictures, recognised faces and numbers listed.
    void barrierFacesAndPlates()
    {
        const QJsonObject camera = demoCamera(3003);
        FakeHost host;
        host.cameras = {camera};
        FFmpegPlayer tile(&host);
        FFmpegThread *thread = openLive(tile, camera, QSize(800, 450), 2);
        QVERIFY(thread);
        // The face at y 30 % .. 58 %, the plate at 70 % .. 78 %: their top edges.
        OutlineWatch outlines(thread, {{0.28, 0.33}, {0.68, 0.73}});
        QTRY_VERIFY_WITH_TIMEOUT(outlines.pictures(0) > 0 && outlines.pictures(1) > 0, 15000);

        const auto items = [&tile](const char *name) { return tile.findChildren<QWidget *>(QLatin1String(name)); };
        QTRY_VERIFY_WITH_TIMEOUT(items("face-item").size() >= 2 && items("item-widget").size() >= 2, 10000);
        // The stand-in's first driver and car.
        QStringList people;
        for (QWidget *item : items("face-item")) {
            for (QLabel *label : item->findChildren<QLabel *>(QStringLiteral("person-label")))
                people << label->text();
            auto *image = item->findChild<QLabel *>(QStringLiteral("image-label"));
            QVERIFY(image && !image->pixmap(Qt::ReturnByValue).isNull());
        }
        QVERIFY2(people.join('|').contains(QStringLiteral("Иванов Сергей")), qPrintable(people.join('|')));
        QStringList numbers;
        for (QWidget *item : items("item-widget"))
            numbers << item->property("number").toString();
        QVERIFY2(numbers.contains(QStringLiteral("А123ВС77")), qPrintable(numbers.join('|')));
        savePictures(&tile, "feed-barrier");
        tile.close();
    }

    // Faces, recognised faces and plates on one tile: between one result and
    // the next the outlines stay, at the feed's pace of 40, 200 or 500 ms.
    void outlinesStayBetweenResults_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("40 ms") << 40;
        QTest::newRow("200 ms") << 200;
        QTest::newRow("500 ms") << 500;
    }
    void outlinesStayBetweenResults()
    {
        QFETCH(int, intervalMs);
        const QJsonArray modules{QJsonObject{{"algorithm", "FaceDetection"}, {"Settings", QJsonObject()}},
                                 QJsonObject{{"algorithm", "FaceRecognition"}, {"Settings", QJsonObject()}},
                                 QJsonObject{{"algorithm", "PlateDetection"}, {"Settings", QJsonObject()}}};
        changedModules = standin.streams()->cameraModules(3003);
        standin.streams()->setCameraModules(3003, modules);
        standin.streams()->setFeedIntervalMs(intervalMs);
        QJsonObject camera = demoCamera(3003);
        camera.insert("Analytics", QJsonObject{{"Modules", modules}});
        FakeHost host;
        host.cameras = {camera};
        FFmpegPlayer tile(&host);
        FFmpegThread *thread = openLive(tile, camera, QSize(800, 450), 3);
        QVERIFY(thread);
        // The face's top edge (y 20 %), the recognised face's bottom edge
        // (58 %), the plate's top edge (70 %).
        OutlineWatch outlines(thread, {{0.18, 0.23}, {0.56, 0.61}, {0.68, 0.73}});
        // Five seconds of pictures (ten of the slowest feed's results) from the first with all three.
        QTRY_VERIFY_WITH_TIMEOUT(outlines.counted() >= 125, 60000);
        const int pictures = outlines.counted(), withAll = outlines.withAll();
        const double share = double(withAll) / pictures;
        qInfo("feed every %d ms: %d of %d pictures (%.1f %%) with all three outlines", intervalMs, withAll, pictures,
              share * 100);
        QVERIFY2(share >= 0.95, qPrintable(QStringLiteral("%1 of %2").arg(withAll).arg(pictures)));
        tile.close();
    }

private:
    // Shows the tile at `size` and opens the camera's live stream with its
    // analytics: the stream's thread, null unless it has `detectors` detectors.
    static FFmpegThread *openLive(FFmpegPlayer &tile, const QJsonObject &camera, QSize size, int detectors)
    {
        tile.resize(size);
        tile.show();
        if (!QTest::qWaitForWindowExposed(&tile))
            return nullptr;
        tile.open(camera.value("CameraID").toInt(), QDateTime(), camera.value("Name").toString(), false, true, false,
                  {}, false, false, camera.value("Analytics").toObject(), 1.0);
        FFmpegThread *thread = tile.streamThread();
        if (!thread || thread->analyticsDetectorCount() != detectors) {
            qWarning("camera %d: %d detectors", camera.value("CameraID").toInt(),
                     thread ? thread->analyticsDetectorCount() : -1);
            return nullptr;
        }
        return thread;
    }
    static void savePictures(FFmpegPlayer *tile, const char *name)
    {
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        const QString base = QStringLiteral(TILE_PICTURE_DIR "/") + QLatin1String(name);
        QVERIFY(tile->grab().save(base + QStringLiteral(".png")));
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QVERIFY(tile->screen()->grabWindow(tile->winId()).save(base + QStringLiteral("-x11.png")));
        qInfo("tile picture: %s.png", qPrintable(base));
    }

    StandinStreams standin;
    QJsonArray changedModules; // camera 3003's modules, while a function changed them
};

BRENVIK_TEST_MAIN(TestFeedTiles)
#include "tst_feedtiles.moc"
