// The heat map and the status icons on real tiles: stand-in cameras play over
// HTTP-FLV with the real detectors of their modules, the events reach them as
// the stream thread routes them (or as the stand-in's feed sends them), and
// what they draw reaches the tile.

#include "support/democameras.h"
#include "support/testenvironment.h"

#include "analytics/activityindexerdetector.h"
#include "analytics/detectormap.h"
#include "analytics/firedetector.h"
#include "analytics/sabotagedetector.h"
#include "counting/countingdetectors.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/fakeplayerhost.h"
#include "player/picturelabel.h"
#include "player/tilepanels.h"
#include "player/scriptedthread.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"

#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QRegion>
#include <QSet>

#include <algorithm>

#include <opencv2/imgproc.hpp>

using namespace analytics;

namespace {

// The detectors the factory made, by algorithm, while they live.
QMap<QString, QPointer<VideoAnalyticsDetector>> made;

VideoAnalyticsDetector *recordDetector(const QString &algorithm)
{
    VideoAnalyticsDetector *detector = createDetector(algorithm);
    if (detector)
        made.insert(algorithm, detector);
    return detector;
}

QJsonObject modulesOf(std::initializer_list<std::pair<const char *, QJsonObject>> modules)
{
    QJsonArray list;
    for (const auto &[algorithm, settings] : modules)
        list.append(QJsonObject{{"algorithm", algorithm}, {"Settings", settings}});
    return {{"Modules", list}};
}

// The cells (16 x 16 of the 640 x 360 stream) of its animated checkerboard, x 400..560, y 224..304.
QByteArray checkerCells()
{
    QByteArray cells(40 * 22, '\0');
    for (int j = 14; j < 19; ++j)
        for (int k = 25; k < 35; ++k)
            cells[j * 40 + k] = char(40 + 8 * (k - 25));
    return cells;
}

// The column of a status-icon module: where its icon stands and the resource icons of its states.
struct IconSlot
{
    const char *name;
    int y;
    QStringList states;
};

// The state whose icon fills the picture at (50, y), clipped at the picture's
// bottom edge, byte for byte; empty for none.
QString iconAt(const QImage &picture, const IconSlot &slot)
{
    for (const QString &state : slot.states) {
        const QImage icon =
            QImage(QStringLiteral(":/images/%1-%2.png").arg(QLatin1String(slot.name), state.toLower()))
                .convertToFormat(QImage::Format_RGB888);
        const int rows = std::min(icon.height(), picture.height() - slot.y);
        if (icon.isNull() || rows <= 0)
            return {};
        if (picture.copy(50, slot.y, icon.width(), rows).convertToFormat(QImage::Format_RGB888)
            == icon.copy(0, 0, icon.width(), rows))
            return state;
    }
    return {};
}

// Whether the picture is `rgb` all along the line from (x0, y0) to (x1, y1)
// (one of them the same), in fractions of its size: an outline's edge, which
// nothing of the test pattern matches for so long.
bool lineIs(const QImage &picture, QRgb rgb, double x0, double y0, double x1, double y1)
{
    const QPoint from(int(x0 * picture.width()), int(y0 * picture.height()));
    const QPoint to(int(x1 * picture.width()), int(y1 * picture.height()));
    for (int x = from.x(); x <= to.x(); ++x) {
        for (int y = from.y(); y <= to.y(); ++y) {
            if ((picture.pixel(x, y) & 0xffffff) != rgb)
                return false;
        }
    }
    return true;
}

double frameTimeOf(FFmpegThread *thread, const QString &algorithm)
{
    QMutexLocker lock(thread->analyticsMutex());
    const VideoAnalyticsDetector *d = made.value(algorithm);
    return d ? d->lastFrameTime() : 0;
}

} // namespace

class TestOverlayTiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        counting::installCountingDetectors();
        setStreamAnalyticsFactory(detectorMapFactory(&recordDetector));
        QVERIFY2(standin.start().isEmpty(), "stand-in");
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
        FFmpegPlayer::setThreadStopWait(FFmpegPlayer::DefaultThreadStopWaitMs);
        QVERIFY2(standin.endCase(), qPrintable(standin.lastError()));
    }

    // "Ресепшн": the heat map panel over the picture, coloured on the active cells only.
    void heatMapOverThePicture()
    {
        bool filtered = false;
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false,
                  modulesOf({{"ActivityIndexer", {}}}), 1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        QTRY_VERIFY_WITH_TIMEOUT(frameTimeOf(thread, "ActivityIndexer") > 0, 15000);
        auto *indexer = qobject_cast<ActivityIndexerDetector *>(made.value("ActivityIndexer").data());
        QVERIFY(indexer);
        QVERIFY(indexer->infoWidget()->isVisible());

        const double due = frameTimeOf(thread, "ActivityIndexer") + 200;
        thread->dispatchAnalyticsEvent(
            {{"PTS", due * 1000},
             {"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(checkerCells().toBase64())}}}});
        QLabel *heat = indexer->heatmapLabel();
        QTRY_VERIFY_WITH_TIMEOUT(!heat->pixmap(Qt::ReturnByValue).isNull(), 10000);

        // The panel has the picture's size, centred on the video.
        const QImage picture = tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage();
        const QRect panel = indexer->infoWidget()->geometry();
        QCOMPARE(panel.size(), picture.size());
        QCOMPARE(indexer->infoWidget()->parentWidget()->mapTo(&tile, panel.center()),
                 tile.videoLabel()->mapTo(&tile, tile.videoLabel()->rect().center()));
        const QImage map = heat->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(map.size(), picture.size());
        const auto at = [&](double fx, double fy) { return map.pixel(int(fx * map.width()), int(fy * map.height())); };
        // Inside the checkerboard (x 400..560 of 640, y 224..304 of 360): coloured, at most half opaque.
        for (const auto &[fx, fy] : {std::pair{480.0 / 640, 264.0 / 360}, {420.0 / 640, 240.0 / 360}}) {
            QVERIFY(qAlpha(at(fx, fy)) > 60);
            QVERIFY(qAlpha(at(fx, fy)) <= ActivityIndexerDetector::BlobOpacity);
        }
        // Elsewhere: transparent.
        for (const auto &[fx, fy] : {std::pair{0.1, 0.1}, {0.3, 0.5}, {0.95, 0.2}})
            QCOMPARE(qAlpha(at(fx, fy)), 0);
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(tile.grab().save(QStringLiteral(TILE_PICTURE_DIR "/tile-heatmap.png")));

        // The double click goes through the panel to the video, whose filter sees it.
        const QPoint centre = tile.videoLabel()->mapTo(&tile, tile.videoLabel()->rect().center());
        QCOMPARE(tile.childAt(centre), tile.videoLabel());
        connect(&tile, &FFmpegPlayer::eventFilterSignal, heat,
                [&](QEvent *event) { filtered = filtered || event->type() == QEvent::MouseButtonDblClick; });
        QSignalSpy doubleClicks(&tile, &FFmpegPlayer::mouseDoubleClickEvent);
        QTest::mouseDClick(tile.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(doubleClicks.count(), 1);
        QVERIFY(filtered);
        tile.close();
    }

    // "Зона погрузки": fire, smoke, loud sound and sabotage stacked, an abandoned object outlined.
    void iconColumnOnThePicture()
    {
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(2002, QDateTime(), QStringLiteral("Зона погрузки"), false, true, false, {}, false, false,
                  modulesOf({{"FireAndSmokeDetection", {{"SmokeDetection", 1}}},
                             {"LoudSoundDetection", {}},
                             {"SabotageDetection", {}},
                             {"AbandonedObjectsDetection", {}}}),
                  1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        QCOMPARE(thread->analyticsDetectorCount(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(frameTimeOf(thread, "SabotageDetection") > 0, 15000);
        const auto state = [](const char *text) { return QJsonObject{{"StatusText", text}}; };
        thread->dispatchAnalyticsEvent({{"FireDetectionEvent", state("FIRE")}, {"SmokeDetectionEvent", state("SMOKE")}});
        thread->dispatchAnalyticsEvent({{"SabotageDetectionEvent", state("WARNING")}});
        thread->dispatchAnalyticsEvent(
            {{"AbandonedObjectsDetectionEvents",
              QJsonArray{QJsonObject{{"ID", 5}, {"Status", "ABANDONED"}, {"Rect", QJsonArray{60, 60, 20, 20}}}}}});

        auto *fire = qobject_cast<FireDetector *>(made.value("FireAndSmokeDetection").data());
        auto *sabotage = qobject_cast<SabotageDetector *>(made.value("SabotageDetection").data());
        QVERIFY(fire && sabotage);
        // A pixel of an icon, where it stands in the picture.
        const auto iconShown = [&](const StatusIcon &icon, int y) {
            const QImage picture = tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage();
            if (picture.height() < y + 20)
                return false;
            for (const QPoint p : {QPoint(10, 10), QPoint(30, 20), QPoint(70, 30)}) {
                if ((picture.pixel(50 + p.x(), y + p.y()) & 0xffffff) != (icon.image().pixel(p) & 0xffffff))
                    return false;
            }
            return true;
        };
        // No loud-sound event: its space is not reserved, sabotage follows smoke.
        QTRY_VERIFY_WITH_TIMEOUT(iconShown(fire->icon(false, "FIRE"), 50), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(iconShown(fire->icon(true, "SMOKE"), 142), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(iconShown(sabotage->warning(), 234), 5000);
        const auto outlined = [&] {
            const QImage picture = tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage();
            const QPoint top(int(0.7 * picture.width()), int(0.6 * picture.height()));
            return (picture.pixel(top) & 0xffffff) == 0xff0000u;
        };
        QTRY_VERIFY_WITH_TIMEOUT(outlined(), 5000);
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(tile.grab().save(QStringLiteral(TILE_PICTURE_DIR "/tile-icons.png")));
        tile.close();
    }

    // "Зона погрузки" as the stand-in runs it: its four modules from the demo
    // account, their states, places and objects from the stand-in's feed. The
    // icons stack in name order (fire, smoke, loud sound, sabotage; the
    // abandoned objects take no space) on the picture drawn at the tile's
    // size, the last one whole above the bar; every state and both
    // sides of the outlines show in turn.
    void iconColumnFromTheFeed()
    {
        // Replies every 40 ms: the states go round within seconds.
        standin.streams()->setFeedIntervalMs(40);
        const auto restore = qScopeGuard([this] { standin.streams()->setFeedIntervalMs(200); });
        const QJsonObject analytics = brenvik::test::demoAnalytics(2002);
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 360);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(2002, QDateTime(), QStringLiteral("Зона погрузки"), false, true, false, {}, false, false, analytics,
                  1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        QCOMPARE(QStringList(made.keys()), (QStringList{"AbandonedObjectsDetection", "FireAndSmokeDetection",
                                                        "LoudSoundDetection", "SabotageDetection"}));
        QTRY_VERIFY_WITH_TIMEOUT(tile.analyticsClient(), 15000);

        // The 358 rows of the picture leave 328 above the bar: four icons of
        // 42 rows, 40 apart.
        const QList<IconSlot> column{{"fire", 40, {"NORMAL", "WARNING", "FIRE"}},
                                     {"smoke", 122, {"NORMAL", "WARNING", "SMOKE"}},
                                     {"loudsound", 204, {"NORMAL", "LOUDSOUND"}},
                                     {"sabotage", 286, {"NORMAL", "WARNING", "SABOTAGE"}}};
        QVector<QSet<QString>> seen(column.size());
        QSet<bool> fireFramed, boxFramed;
        int mismatches = 0;
        QImage last;
        const auto everythingSeen = [&] {
            const QImage picture = tile.videoLabel()->pixmap(Qt::ReturnByValue).toImage();
                        if (picture.height() < 300)
                return false;
            QStringList states;
            for (const IconSlot &slot : column)
                states.append(iconAt(picture, slot));
            // A picture before the first reply, or one of another camera's modules: not counted.
            if (states.contains(QString()))
                return false;
            for (int i = 0; i < column.size(); ++i)
                seen[i].insert(states.at(i));
            // Fire framed in red and smoke in grey while not normal ([53, 3, ...] and [66, 44, ...]: the
            // left edges), the box in red ([84, 42, 12, 20]: its top and left edges).
            const bool fire = lineIs(picture, 0xff0000u, 0.53, 0.05, 0.53, 0.09);
            const bool smoke = lineIs(picture, 0x969696u, 0.66, 0.46, 0.66, 0.56);
            mismatches += fire != (states.at(0) != QLatin1String("NORMAL"));
            mismatches += smoke != (states.at(1) != QLatin1String("NORMAL"));
            fireFramed.insert(fire);
            boxFramed.insert(lineIs(picture, 0xff0000u, 0.86, 0.42, 0.94, 0.42)
                             && lineIs(picture, 0xff0000u, 0.84, 0.44, 0.84, 0.60));
            last = picture;
            return seen[0].size() == 3 && seen[1].size() == 3 && seen[2].size() == 2 && seen[3].size() == 3
                   && fireFramed.size() == 2 && boxFramed.size() == 2;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(everythingSeen(), qPrintable(QStringLiteral("fire %1, smoke %2, sound %3, sabotage %4")
                                                                    .arg(QStringList(seen[0].values()).join('/'),
                                                                         QStringList(seen[1].values()).join('/'),
                                                                         QStringList(seen[2].values()).join('/'),
                                                                         QStringList(seen[3].values()).join('/'))),
                                  20000);
        QCOMPARE(mismatches, 0);
        QVERIFY2(last.height() - OverlayView::BarRows >= 286 + 42, "the sabotage icon above the bar");
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(last.save(QStringLiteral(TILE_PICTURE_DIR "/tile-icons-feed.png")));
        tile.close();
    }

    void warningsAboveEveryOverlay_data()
    {
        QTest::addColumn<QSize>("tile");
        QTest::newRow("1 x 1") << QSize(1920, 1080);
        QTest::newRow("4 x 4") << QSize(480, 270);
        QTest::newRow("8 x 8") << QSize(240, 135);
    }

    // "Зона погрузки" with every module of the demo account on, all of them
    // fed by the stand-in, a custom event and an event message shown: the
    // fire warning lies whole in the picture, over whatever the detectors
    // drew, and no panel, text or heat map of the tile lies over it or over
    // the other warnings, at the size of a tile of a 1 x 1, a 4 x 4 and an
    // 8 x 8 grid on 1920 x 1080.
    void warningsAboveEveryOverlay()
    {
        QFETCH(QSize, tile);
        QJsonArray modules;
        QSet<QString> algorithms;
        for (const QJsonValue &camera : StandinServer::demoCameras()) {
            const QJsonObject analytics = camera.toObject().value(QLatin1String("Analytics")).toObject();
            for (const QJsonValue &value : analytics.value(QLatin1String("Modules")).toArray()) {
                const QString algorithm = value.toObject().value(QLatin1String("algorithm")).toString();
                if (!algorithms.contains(algorithm))
                    modules.append(value);
                algorithms.insert(algorithm);
            }
        }
        QVERIFY(algorithms.contains("FireAndSmokeDetection") && algorithms.contains("PlateDetection")
                && algorithms.contains("CrossingLine") && algorithms.contains("FaceRecognition"));
        standin.streams()->setCameraModules(2002, modules);
        standin.streams()->setFeedIntervalMs(40);
        const auto restore = qScopeGuard([this] {
            standin.streams()->setFeedIntervalMs(200);
            standin.streams()->setCameraModules(
                2002, brenvik::test::demoAnalytics(2002).value(QLatin1String("Modules")).toArray());
        });

        FakeHost host;
        FFmpegPlayer player(&host);
        player.resize(tile);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        player.open(2002, QDateTime(), QStringLiteral("Зона погрузки"), false, true, false, {}, false, false,
                    QJsonObject{{"Modules", modules}}, 1.0);
        FFmpegThread *thread = player.streamThread();
        QVERIFY(thread);
        QCOMPARE(thread->analyticsDetectorCount(), modules.size());
        QTRY_VERIFY_WITH_TIMEOUT(player.analyticsClient(), 15000);
        const QString longText = QStringLiteral("Открыта дверь склада готовой продукции, участок погрузки номер два");
        player.showCustomEvent({{"Name", longText}, {"Time", 1700000000}});
        player.showEventMessage({{"Message2", longText}});

        auto *fire = qobject_cast<FireDetector *>(made.value("FireAndSmokeDetection").data());
        QVERIFY(fire);
        auto *label = static_cast<PictureLabel *>(player.videoLabel());
        // The fire state shown at the top of the warnings, in the picture and on the tile.
        QString state;
        QRect inPicture;
        QRect onTile;
        QRect warningsInPicture; // all of them
        QRect warningsOnTile;
        const auto fireShown = [&] {
            const QImage picture = label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888);
            const QRect warnings = thread->warningsArea();
            if (picture.isNull() || warnings.isEmpty())
                return false;
            for (const char *status : {"FIRE", "WARNING", "NORMAL"}) {
                const StatusIcon &icon = fire->icon(false, status);
                const cv::Rect place = VideoAnalyticsDetector::iconPlace(picture.width(), picture.height(), icon.mat().size(), 0);
                cv::Mat expected = icon.mat();
                if (place.size() != icon.mat().size())
                    cv::resize(icon.mat(), expected, place.size(), 0, 0, cv::INTER_AREA);
                const QRect at(warnings.topLeft(), QSize(place.width, place.height));
                if (!picture.rect().contains(at))
                    continue;
                const QImage shown = picture.copy(at);
                bool same = true;
                for (int row = 0; row < shown.height() && same; ++row)
                    same = std::memcmp(shown.constScanLine(row), expected.ptr(row), size_t(shown.width()) * 3) == 0;
                if (same) {
                    state = QLatin1String(status);
                    inPicture = at;
                    onTile = label->pictureToParent(at);
                    warningsInPicture = warnings & picture.rect();
                    warningsOnTile = label->pictureToParent(warningsInPicture);
                    return true;
                }
            }
            return false;
        };
        // What of the tile lies over the warning: a widget's name, or empty.
        const auto coveredBy = [&]() -> QString {
            for (QWidget *child : player.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (child == label || child->isHidden() || child->isWindow())
                    continue;
                QRegion over = QRegion(child->geometry()) & QRegion(warningsOnTile);
                if (child->property(TilePanels::PictureOverlayProperty).toBool() && !child->mask().isEmpty())
                    over &= child->mask().translated(child->pos());
                if (!over.isEmpty())
                    return child->objectName() + QLatin1Char(' ') + child->metaObject()->className();
            }
            return {};
        };
        // Clear on pictures in a row, one of them the fire itself.
        int clearPictures = 0;
        bool fireSeen = false;
        qint64 lastPicture = 0;
        QString last;
        const auto clearOfEverything = [&] {
            if (clearPictures >= 5 && fireSeen)
                return true;
            const qint64 key = label->pixmap(Qt::ReturnByValue).cacheKey();
            if (key == lastPicture)
                return false;
            lastPicture = key;
            if (!fireShown()) {
                last = QStringLiteral("no fire state in the picture");
                clearPictures = 0;
                return false;
            }
            last = coveredBy();
            if (!last.isEmpty()) {
                last = state + QStringLiteral(" covered by ") + last;
                clearPictures = 0;
                return false;
            }
            fireSeen = fireSeen || state == QLatin1String("FIRE");
            return ++clearPictures >= 5 && fireSeen;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(clearOfEverything(), qPrintable(last), 20000);
        // As painted: the tile shows the picture's own pixels there, the fire's and the others'.
        const QImage painted = player.grab().toImage().convertToFormat(QImage::Format_RGB888);
        const QImage picture = label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888);
        QCOMPARE(painted.copy(onTile), picture.copy(inPicture));
        QCOMPARE(painted.copy(warningsOnTile), picture.copy(warningsInPicture));
        // The tile's texts and panels are still on it where they have room.
        if (tile.width() >= 480) {
            QVERIFY(player.rect().intersects(player.eventLabel()->geometry()));
            int panels = 0;
            for (QFrame *frame : player.findChildren<QFrame *>(QStringLiteral("va-frame"), Qt::FindDirectChildrenOnly))
                panels += frame->isVisible() && player.rect().intersects(frame->geometry()) ? 1 : 0;
            QVERIFY(panels > 0);
        }
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(player.grab().save(QStringLiteral(TILE_PICTURE_DIR "/tile-warnings-%1x%2.png").arg(tile.width()).arg(tile.height())));
        player.close();
    }

    // "Шлагбаум" reopened while its old stream thread is still stuck, as in
    // the reopen of a whole grid after a swap, where the closes share one
    // wait: the face cards and the plate list of the new stream stand where
    // the first stream's stood, and the old ones have left the tile.
    void panelsOfATileReopenedPastAStuckThread()
    {
        ThreadFactory threads;
        threads.outliveStopMs = 2000;
        FFmpegPlayer::setThreadStopWait(0);
        const auto restore =
            qScopeGuard([] { FFmpegPlayer::setThreadStopWait(FFmpegPlayer::DefaultThreadStopWaitMs); });
        FakeHost host;
        FFmpegPlayer tile(&host);
        tile.setStreamThreadFactory(threads.function());
        tile.resize(1280, 720);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(3003, QDateTime(), QStringLiteral("Шлагбаум"), false, true, false, {}, false, false,
                  brenvik::test::demoAnalytics(3003), 1.0);
        const auto panels = [&tile] {
            QList<QRect> rects;
            for (QFrame *frame : tile.findChildren<QFrame *>(QStringLiteral("va-frame"), Qt::FindDirectChildrenOnly))
                rects << frame->geometry();
            return rects;
        };
        const QList<QRect> first = panels();
        QCOMPARE(first.size(), 2);
        QCOMPARE(QStringList(made.keys()), (QStringList{"FaceRecognition", "PlateDetection"}));

        QTRY_VERIFY(threads.made.at(0).thread->isRunning());
        tile.onReconnectTimer();
        QCOMPARE(threads.made.size(), 2);
        QVERIFY2(threads.made.at(0).thread, "the first thread is still running");
        QCOMPARE(panels(), first);
        QCOMPARE(threads.made.at(1).thread->analyticsDetectorCount(), 2);
        tile.close();
        // The stuck threads end on their own, past their stop: the case ends once they have.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(threads.made.cbegin(), threads.made.cend(),
                                             [](const ThreadFactory::Made& m) { return m.thread.isNull(); }),
                                 threads.outliveStopMs + 10000);
    }

private:
    StandinStreams standin;
};

BRENVIK_TEST_MAIN(TestOverlayTiles)
#include "tst_overlaytiles.moc"
