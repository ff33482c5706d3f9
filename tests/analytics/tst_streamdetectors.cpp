// The detectors of a stream thread: built from the camera's modules when
// "ShowVA" is on, fed the analytics events, drawing on every picture of a
// real stand-in stream in a tile, their panels refreshed under the analytics
// mutex. A test detector marks each event that falls due on the frame.

#include "support/democameras.h"
#include "support/testenvironment.h"
#include "support/tilehelpers.h"

#include "analytics/detectormap.h"
#include "player/analyticsmodulesdialog.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/playerhost.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPushButton>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QScreen>
#include <QScopeGuard>

#include <atomic>
#include <opencv2/imgproc.hpp>
#include <thread>

using namespace analytics;
using brenvik::test::demoAnalytics;

namespace {

std::atomic<QMutex*> watchedMutex{nullptr};

// Whether another thread finds the analytics mutex taken.
bool mutexHeldElsewhere()
{
    QMutex* mutex = watchedMutex.load();
    if (!mutex)
        return false;
    bool held = false;
    std::thread probe([&] {
        held = !mutex->tryLock();
        if (!held)
            mutex->unlock();
    });
    probe.join();
    return held;
}

struct Mark
{
    double eventTime = 0;
    double frameTime = 0;
};

// Scaffolding: marks each due event with a filled square in its own colour
// (kept on later frames), records its calls and whether the mutex was held.
class TestDetector : public VideoAnalyticsDetector
{
public:
    TestDetector(DetectorType type, cv::Scalar rgb, int column) : type_(type), rgb_(rgb), column_(column) {}

    DetectorType type() override { return type_; }
    void mousePress(QMouseEvent*, int, int) override {}
    void mouseMove(QMouseEvent*, int, int) override {}
    bool wheelAllowed(QWheelEvent*, cv::Mat) override { return false; }

    void createInfoWidget(QWidget* parent) override
    {
        VideoAnalyticsDetector::createInfoWidget(parent);
        infoWidget()->resize(60, 20);
        infoWidget()->show();
    }
    void addEvent(const QJsonObject& event) override
    {
        VideoAnalyticsDetector::addEvent(event);
        ++events;
        unlockedCalls += mutexHeldElsewhere() ? 0 : 1;
    }
    int drawOnFrame(const OverlayView& frame, int chain, int width, int height, double time) override
    {
        VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
        ++draws;
        // The probe costs a thread: one frame in ten is checked.
        if (draws % 10 == 1)
            unlockedCalls += mutexHeldElsewhere() ? 0 : 1;
        for (const QJsonObject& event : takeEventsUpTo(time))
            marks.append({eventTime(event), time});
        if (!marks.isEmpty()) {
            const int side = frame.rows / 4;
            frame.rectangle(cv::Rect(column_ * frame.cols / 2 + 20, frame.rows / 2, side, side), rgb_, cv::FILLED,
                            cv::LINE_8);
        }
        return chain;
    }
    void updateInfoWidget() override
    {
        ++updates;
        unlockedCalls += mutexHeldElsewhere() ? 0 : 1;
    }

    const DetectorType type_;
    const cv::Scalar rgb_;
    const int column_;
    int events = 0;
    int draws = 0;
    int updates = 0;
    int unlockedCalls = 0;
    QList<Mark> marks;
};

// Every detector the test factory made, by algorithm, while it lives.
QMultiMap<QString, QPointer<QObject>> made;

VideoAnalyticsDetector* makeTestDetector(const QString& algorithm)
{
    VideoAnalyticsDetector* detector = nullptr;
    if (algorithm == QLatin1String("ActivityIndexer"))
        detector = new TestDetector(7, cv::Scalar(255, 140, 0), 0);
    else if (algorithm == QLatin1String("FaceDetection"))
        detector = new TestDetector(8, cv::Scalar(120, 0, 200), 1);
    else
        detector = createDetector(algorithm);
    if (detector)
        made.insert(algorithm, detector);
    return detector;
}

QJsonObject module(const QString& algorithm)
{
    return QJsonObject{{"algorithm", algorithm}, {"Settings", QJsonObject{{"Sensitivity", 3}}}};
}

QJsonObject modulesOf(const QJsonArray& modules)
{
    return QJsonObject{{"Modules", modules}};
}


void openDemo(FFmpegPlayer* tile, int cameraId, const QJsonObject& analytics)
{
    tile->open(cameraId, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false, analytics, 1.0);
}

int eventsOf(FFmpegThread* thread, const char* algorithm)
{
    auto* detector = static_cast<TestDetector*>(made.value(QLatin1String(algorithm)).data());
    if (!detector || !thread)
        return -1;
    QMutexLocker lock(thread->analyticsMutex());
    return detector->events;
}


} // namespace

using brenvik::test::NoHost;
using brenvik::test::pixelAt;

class TestStreamDetectors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setStreamAnalyticsFactory(detectorMapFactory(&makeTestDetector));
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { standin_.stop(); }
    void init()
    {
        made.clear();
        setSettingBool(keys::ShowVA, true);
        standin_.beginCase();
    }
    void cleanup()
    {
        FFmpegPlayer::setDialogExec(nullptr);
        QVERIFY2(standin_.endCase(), qPrintable(standin_.lastError()));
    }

    void mapFromModules_data()
    {
        QTest::addColumn<bool>("showVA");
        QTest::addColumn<QJsonObject>("analytics");
        QTest::addColumn<QStringList>("detectors");

        const QJsonArray two{module("ZoneActivity"), module("ActivityIndexer")};
        QTest::newRow("ShowVA off") << false << modulesOf(two) << QStringList();
        QTest::newRow("two modules") << true << modulesOf(two) << QStringList{"ActivityIndexer", "ZoneActivity"};
        QTest::newRow("no Modules") << true << QJsonObject{{"RO", false}} << QStringList();
        QTest::newRow("Modules not an array") << true << QJsonObject{{"Modules", "ZoneActivity"}} << QStringList();
        QTest::newRow("bad entries, the rest built")
            << true
            << modulesOf({QJsonObject{{"algorithm", "ZoneActivity"}}, QJsonObject{{"Settings", QJsonObject()}},
                          module("NoSuchAlgorithm"), 7, module("FaceDetection")})
            << QStringList{"FaceDetection"};
    }
    void mapFromModules()
    {
        QFETCH(bool, showVA);
        QFETCH(QJsonObject, analytics);
        QFETCH(QStringList, detectors);
        setSettingBool(keys::ShowVA, showVA);
        QWidget tile;
        auto* label = new QLabel(&tile);
        FFmpegThread thread(1002, QDateTime(), 0, label, 0, analytics, 1.0);
        QCOMPARE(thread.analyticsDetectorCount(), detectors.size());
        QCOMPARE(made.uniqueKeys(), detectors);
        QCOMPARE(tile.findChildren<QFrame*>(QStringLiteral("va-frame")).size(), detectors.size());
    }

    // Panels: ActivityIndexer (type 7) before ZoneActivity (type 3) whatever the module order.
    void panelsInDefaultOrder()
    {
        QWidget tile;
        auto* label = new QLabel(&tile);
        FFmpegThread thread(1002, QDateTime(), 0, label, 0,
                            modulesOf({module("ZoneActivity"), module("ActivityIndexer")}), 1.0);
        const auto* indexer = qobject_cast<VideoAnalyticsDetector*>(made.value("ActivityIndexer").data());
        const auto* zone = qobject_cast<VideoAnalyticsDetector*>(made.value("ZoneActivity").data());
        QVERIFY(indexer && zone);
        QCOMPARE(indexer->infoWidget()->x(), 0);
        QCOMPARE(zone->infoWidget()->x(), 70); // after the 60 px test panel
    }

    // A repeated algorithm: the later module's detector, the earlier one deleted; the thread owns them.
    void duplicateAlgorithmReplacesAndDeletes()
    {
        QWidget tile;
        auto* label = new QLabel(&tile);
        auto later = module("FaceDetection");
        later.insert("Settings", QJsonObject{{"Sensitivity", 9}});
        QPointer<QObject> first;
        QPointer<QObject> second;
        {
            FFmpegThread thread(1002, QDateTime(), 0, label, 0, modulesOf({module("FaceDetection"), later}), 1.0);
            QCOMPARE(thread.analyticsDetectorCount(), 1);
            const QList<QPointer<QObject>> faces = made.values(QStringLiteral("FaceDetection"));
            QCOMPARE(faces.size(), 2);
            second = faces.at(0); // the most recent first
            first = faces.at(1);
            QVERIFY(!first);
            QVERIFY(second);
            QCOMPARE(qobject_cast<VideoAnalyticsDetector*>(second.data())->moduleSettings().value("Sensitivity"),
                     QJsonValue(9));
            QCOMPARE(tile.findChildren<QFrame*>(QStringLiteral("va-frame")).size(), 1);
        }
        QVERIFY(!second);
        QVERIFY(tile.findChildren<QFrame*>(QStringLiteral("va-frame")).isEmpty());
    }

    // The first routed name with a detector takes the event; empty events and a stopped thread none.
    void dispatchToFirstMatchOnly()
    {
        FFmpegThread thread(1002, QDateTime(), 0, nullptr, 0,
                            modulesOf({module("PlateDetectionSlow"), module("PlateDetection"),
                                       module("ActivityIndexer")}),
                            1.0);
        auto* plate = qobject_cast<VideoAnalyticsDetector*>(made.value("PlateDetection").data());
        auto* slow = qobject_cast<VideoAnalyticsDetector*>(made.value("PlateDetectionSlow").data());
        auto* indexer = static_cast<TestDetector*>(made.value("ActivityIndexer").data());
        thread.dispatchAnalyticsEvent(QJsonObject{{"PlateDetectionEvents", QJsonArray()}, {"PTS", 1000}});
        thread.dispatchAnalyticsEvent(QJsonObject{{"NeuroscanEvents", QJsonArray()}});
        thread.dispatchAnalyticsEvent(QJsonObject());
        QCOMPARE(plate->queuedEventCount(), 1);
        QCOMPARE(slow->queuedEventCount(), 0);
        watchedMutex = thread.analyticsMutex();
        thread.dispatchAnalyticsEvent(QJsonObject{{"ActivityIndexerEvent", 1}});
        QCOMPARE(indexer->events, 1);
        QCOMPARE(indexer->unlockedCalls, 0);
        thread.stop();
        thread.dispatchAnalyticsEvent(QJsonObject{{"ActivityIndexerEvent", 2}});
        QCOMPARE(indexer->events, 1);
        watchedMutex = nullptr;
    }

    // A stand-in camera with two modules plays in a tile: each event is marked
    // on the first frame at or after its time, the panels are refreshed under
    // the mutex, and a closed stream's queued update is dropped.
    void marksOnTheFramesOfTheirEvents()
    {
        // Only the test's own events: the stand-in's feed of the camera says nothing meanwhile.
        const QJsonArray feedModules = standin_.streams()->cameraModules(1002);
        standin_.streams()->setCameraModules(1002, {});
        const auto restore = qScopeGuard([&] { standin_.streams()->setCameraModules(1002, feedModules); });
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false,
                  modulesOf({module("ActivityIndexer"), module("FaceDetection")}), 1.0);
        FFmpegThread* thread = tile.streamThread();
        QVERIFY(thread);
        QCOMPARE(thread->analyticsDetectorCount(), 2);
        auto* indexer = static_cast<TestDetector*>(made.value("ActivityIndexer").data());
        auto* faces = static_cast<TestDetector*>(made.value("FaceDetection").data());
        watchedMutex = thread->analyticsMutex();
        const auto frameTime = [&] {
            QMutexLocker lock(thread->analyticsMutex());
            return indexer->lastFrameTime();
        };
        QTRY_VERIFY_WITH_TIMEOUT(frameTime() > 0, 15000);

        // Events a little ahead of the stream, each for one module.
        const double now = frameTime();
        const double first = now + 300;
        const double second = now + 600;
        thread->dispatchAnalyticsEvent(QJsonObject{{"ActivityIndexerEvent", 1}, {"PTS", first * 1000}});
        thread->dispatchAnalyticsEvent(QJsonObject{{"FaceDetectionEvents", QJsonArray()}, {"PTS", second * 1000}});
        // Nothing is marked before its time.
        QVERIFY((pixelAt(tile.videoLabel(), 0.1, 0.6) & 0xffffff) != 0xff8c00u);
        const auto marked = [&](TestDetector* d) {
            QMutexLocker lock(thread->analyticsMutex());
            return d->marks.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(marked(faces), 1, 10000);
        QCOMPARE(marked(indexer), 1);
        {
            QMutexLocker lock(thread->analyticsMutex());
            const Mark a = indexer->marks.first();
            const Mark b = faces->marks.first();
            QCOMPARE(a.eventTime, first);
            QCOMPARE(b.eventTime, second);
            // The first frame due: at or after the event, within a frame or two (25 fps).
            QVERIFY2(a.frameTime >= first && a.frameTime < first + 100, qPrintable(QString::number(a.frameTime)));
            QVERIFY2(b.frameTime >= second && b.frameTime < second + 100, qPrintable(QString::number(b.frameTime)));
        }
        // Both marks reach the tile's picture, in colours the test pattern lacks:
        // orange on the left, violet on the right.
        const auto shown = [&] {
            return (pixelAt(tile.videoLabel(), 0.1, 0.6) & 0xffffff) == 0xff8c00u
                   && (pixelAt(tile.videoLabel(), 0.6, 0.6) & 0xffffff) == 0x7800c8u;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 5000);

        // Visible panels are refreshed, always under the mutex.
        QTRY_VERIFY_WITH_TIMEOUT(indexer->updates > 0 && faces->updates > 0, 5000);
        {
            QMutexLocker lock(thread->analyticsMutex());
            QCOMPARE(indexer->unlockedCalls, 0);
            QCOMPARE(faces->unlockedCalls, 0);
        }

        const QImage image = tile.grab().toImage();
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        const QString path = QStringLiteral(TILE_PICTURE_DIR "/tile-detector-marks.png");
        QVERIFY(image.save(path));
        qInfo("tile picture: %s", qPrintable(path));
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QVERIFY(tile.screen()->grabWindow(tile.winId()).save(
                QStringLiteral(TILE_PICTURE_DIR "/tile-detector-marks-x11.png")));

        // An update queued by the stream just before it closes touches nothing.
        watchedMutex = nullptr;
        std::thread([&] { emit thread->onVaDetectorUpdateFrame(indexer); }).join();
        tile.close();
        QVERIFY(made.value("ActivityIndexer").isNull());
        QTest::qWait(50);
    }

    // The GUI thread stalls for a second while the stream plays on: each
    // visible panel then gets one refresh, not one per frame drawn meanwhile.
    void refreshesDoNotPileUp()
    {
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1002, QDateTime(), QStringLiteral("Ресепшн"), false, true, false, {}, false, false,
                  modulesOf({module("ActivityIndexer"), module("FaceDetection")}), 1.0);
        FFmpegThread* thread = tile.streamThread();
        QVERIFY(thread);
        auto* indexer = static_cast<TestDetector*>(made.value("ActivityIndexer").data());
        auto* faces = static_cast<TestDetector*>(made.value("FaceDetection").data());
        QVERIFY(indexer && faces);
        const auto draws = [&] {
            QMutexLocker lock(thread->analyticsMutex());
            return indexer->draws;
        };
        const auto refreshes = [&] { return indexer->updates + faces->updates; };
        QTRY_VERIFY_WITH_TIMEOUT(indexer->updates > 0 && faces->updates > 0, 15000);

        for (int round = 0; round < 2; ++round) {
            QCoreApplication::sendPostedEvents();
            const int drawsBefore = draws();
            const int refreshesBefore = refreshes();
            // The GUI thread busy elsewhere (no events run) while ten frames or more are drawn.
            QElapsedTimer busy;
            busy.start();
            while (draws() - drawsBefore < 10 && busy.elapsed() < 15000)
                QThread::msleep(20);
            const int drawn = draws() - drawsBefore;
            QVERIFY2(drawn >= 10, qPrintable(QString::number(drawn)));
            QCoreApplication::sendPostedEvents();
            const int ran = refreshes() - refreshesBefore;
            // One each, and perhaps one more posted while the queue was run.
            QVERIFY2(ran >= 2 && ran <= 4, qPrintable(QStringLiteral("%1 refreshes for %2 frames").arg(ran).arg(drawn)));
        }
        tile.close();
    }

    // The feed of "Ресепшн" (two modules): "ShowVA" absent runs the feed for
    // no detector, false neither, true both, the feed's events reaching them.
    void feedAndDetectorsByShowVA_data()
    {
        QTest::addColumn<int>("showVA"); // -1: absent
        QTest::addColumn<bool>("feed");
        QTest::addColumn<int>("detectors");
        QTest::newRow("absent") << -1 << true << 0;
        QTest::newRow("false") << 0 << false << 0;
        QTest::newRow("true") << 1 << true << 2;
    }
    void feedAndDetectorsByShowVA()
    {
        QFETCH(int, showVA);
        QFETCH(bool, feed);
        QFETCH(int, detectors);
        brenvik::test::clearSettings();
        if (showVA >= 0)
            setSettingBool(keys::ShowVA, showVA == 1);
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(480, 300);
        tile.show();
        openDemo(&tile, 1002, demoAnalytics(1002));
        QVERIFY(tile.streamThread());
        QCOMPARE(tile.streamThread()->analyticsDetectorCount(), detectors);
        // The stream opens and plays a while: the feed follows or not.
        QTRY_VERIFY_WITH_TIMEOUT(tile.streamThread()->videoDecodingThread() != nullptr, 15000);
        if (feed) {
            QTRY_VERIFY_WITH_TIMEOUT(tile.analyticsClient() != nullptr, 10000);
        } else {
            QTest::qWait(1000);
            QVERIFY(!tile.analyticsClient());
        }
        if (detectors > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(eventsOf(tile.streamThread(), "ActivityIndexer") > 0
                                         && eventsOf(tile.streamThread(), "FaceDetection") > 0,
                                     10000);
        }
        tile.close();
        QVERIFY(!tile.analyticsClient());
    }

    // Feed texts: objects and arrays of them reach the detectors; "[]", " {"
    // and an empty "Modules" hand nothing on.
    void feedTexts()
    {
        NoHost host;
        FFmpegPlayer tile(&host);
        openDemo(&tile, 1002, demoAnalytics(1002));
        FFmpegThread* thread = tile.streamThread();
        tile.onVideoAnalyticsDataReceived(QStringLiteral("[]"));
        tile.onVideoAnalyticsDataReceived(QStringLiteral(" {\"ActivityIndexerEvent\":{}}"));
        tile.onVideoAnalyticsDataReceived(QStringLiteral("not json"));
        tile.onVideoAnalyticsDataReceived(QStringLiteral("[1, \"x\", null]"));
        QCOMPARE(eventsOf(thread, "ActivityIndexer"), 0);
        QCOMPARE(eventsOf(thread, "FaceDetection"), 0);
        tile.onVideoAnalyticsDataReceived(QStringLiteral("{\"ActivityIndexerEvent\":{},\"PTS\":1000}"));
        tile.onVideoAnalyticsDataReceived(
            QStringLiteral("[{\"FaceDetectionEvents\":[]},{\"ActivityIndexerEvent\":{}}]"));
        QCOMPARE(eventsOf(thread, "ActivityIndexer"), 2);
        QCOMPARE(eventsOf(thread, "FaceDetection"), 1);
        tile.close();

        // No modules: no feed, whatever "ShowVA" says.
        tile.show();
        QJsonObject none = demoAnalytics(1002);
        none.insert("Modules", QJsonArray());
        openDemo(&tile, 1002, none);
        tile.onThreadConnected(standin_.streams()->liveUrl(1002));
        QVERIFY(!tile.analyticsClient());
        tile.close();
    }

    // The modules dialog of "Ресепшн": rows in "AllowedModules" order with the
    // stand-in's names; apply sends the allowed modules that run, in that
    // order, settings unchanged, and reopens the stream with them.
    void modulesDialogApplies()
    {
        setSettingBool(keys::ShowVA, false);
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(480, 300);
        QJsonObject analytics = demoAnalytics(1002);
        QJsonArray running = analytics.value("Modules").toArray();
        QJsonObject face = running.at(1).toObject();
        face.insert("Settings", QJsonObject{{"MinFace", 40}});
        running.replace(1, face);
        running.append(QJsonObject{{"algorithm", "Neuroscan"}, {"Settings", QJsonObject()}}); // not allowed
        analytics.insert("Modules", running);
        openDemo(&tile, 1002, analytics);
        QVERIFY(!tile.analyticsButton()->isHidden() || !tile.isVisible());

        QStringList names;
        QList<bool> enabled;
        bool showBoxShown = false;
        bool dialogExposed = false;
        QString picture;
        FFmpegPlayer::setDialogExec([&](QDialog* dialog) {
            auto* modules = static_cast<AnalyticsModulesDialog*>(dialog);
            for (QLabel* label : modules->nameLabels())
                names.append(label->text());
            for (QCheckBox* box : modules->enableBoxes())
                enabled.append(box->isChecked());
            showBoxShown = modules->showBox() != nullptr;
            dialog->show();
            dialogExposed = QTest::qWaitForWindowExposed(dialog);
            picture = QStringLiteral(TILE_PICTURE_DIR "/modules-dialog.png");
            QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR));
            dialog->grab().save(picture);
            modules->showBox()->setChecked(true);
            QMetaObject::invokeMethod(modules, "applyClicked");
            return int(QDialog::Accepted);
        });
        tile.analyticsButton()->click();
        FFmpegPlayer::setDialogExec(nullptr);
        qInfo("dialog picture: %s", qPrintable(picture));
        QCOMPARE(names, (QStringList{"Индексация активности", "Детектор лиц", "Распознавание номеров"}));
        QCOMPARE(enabled, (QList<bool>{true, true, false}));
        QVERIFY(showBoxShown);
        QVERIFY(dialogExposed);

        const QJsonArray expected{QJsonObject{{"algorithm", "ActivityIndexer"}, {"Settings", QJsonObject()}},
                                  QJsonObject{{"algorithm", "FaceDetection"}, {"Settings", QJsonObject{{"MinFace", 40}}}}};
        QTRY_COMPARE_WITH_TIMEOUT(host.updated.size(), 1, 5000);
        QCOMPARE(host.updated.first().first, 1002);
        QCOMPARE(host.updated.first().second, expected);
        const auto sent = standin_->requests(QStringLiteral("/api/setCameraAnalyticsModules"));
        QVERIFY(!sent.isEmpty());
        QCOMPARE(QJsonDocument::fromJson(sent.constLast().field("Modules").toUtf8()).array(), expected);
        QCOMPARE(sent.constLast().field("CameraID"), QStringLiteral("1002"));
        QVERIFY(getSettingBool(keys::ShowVA, false));
        QCOMPARE(tile.cameraAnalytics().value("Modules").toArray(), expected);
        // Reopened with the new list: the stream builds its detectors from it.
        QVERIFY(tile.streamThread());
        QCOMPARE(tile.streamThread()->analyticsDetectorCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!tile.modulesDialog(), 5000);
        tile.close();
    }

    // Without "AllowedModules": only "Применить"; it sends an empty list and leaves "ShowVA".
    void modulesDialogWithoutAllowedModules()
    {
        setSettingBool(keys::ShowVA, true);
        NoHost host;
        FFmpegPlayer tile(&host);
        openDemo(&tile, 1002, QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "FaceDetection"},
                                                                           {"Settings", QJsonObject()}}}}});
        int buttons = -1;
        int boxes = -1;
        FFmpegPlayer::setDialogExec([&](QDialog* dialog) {
            auto* modules = static_cast<AnalyticsModulesDialog*>(dialog);
            buttons = dialog->findChildren<QPushButton*>().size();
            boxes = dialog->findChildren<QCheckBox*>().size();
            QMetaObject::invokeMethod(modules, "applyClicked");
            return int(QDialog::Accepted);
        });
        tile.analyticsButtonClicked();
        FFmpegPlayer::setDialogExec(nullptr);
        QCOMPARE(buttons, 1);
        QCOMPARE(boxes, 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.updated.size(), 1, 5000);
        QCOMPARE(host.updated.first().second, QJsonArray());
        QVERIFY(getSettingBool(keys::ShowVA, false));
        tile.close();
    }

private:
    StandinStreams standin_;
};

BRENVIK_TEST_MAIN(TestStreamDetectors)
#include "tst_streamdetectors.moc"
