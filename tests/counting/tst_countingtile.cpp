// Stand-in cameras with the visitor counter, the queue and the zone activity
// detectors in real tiles: lines, zones, boxes, counts and activities reach
// the tile's picture and panels through the stream's overlay, under the
// analytics mutex, from dispatched events and from the stand-in's feed.
#include "analytics/detectormap.h"
#include "counting/countingdetectors.h"
#include "counting/crossinglinedetector.h"
#include "counting/localcounting.h"
#include "player/analyticsmode.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/playerhost.h"
#include "player/standinstreams.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "standin/feedevents.h"
#include "standin/standinserver.h"
#include "support/democameras.h"
#include "support/testenvironment.h"
#include "support/tilehelpers.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>

using brenvik::test::demoAnalytics;
using brenvik::test::demoFeedEvent;
using brenvik::test::demoModuleSettings;
using brenvik::test::NoHost;
using brenvik::test::pixelAt;

namespace {


// What the stand-in's feed says for the module of a demo camera at reply `sequence`.
QJsonObject feedAt(int cameraId, const QString &algorithm, quint64 sequence)
{
    // The events' PTS come out a thousand times the value passed here: sequence 3 passes 600 and
    // the event carries 600000, as feedContentOfTheDemoModules checks.
    return demoFeedEvent(cameraId, algorithm, qint64(sequence) * 200, sequence);
}

// Pixels of the shown picture in the box of fractions (x0, y0)-(x1, y1) that
// are exactly one of `colours`.
int pixelsOf(const QLabel *label, double x0, double y0, double x1, double y1, const QSet<QRgb> &colours)
{
    // A label without a picture gives a null image and so a count of 0, which lets callers poll
    // before the first frame has arrived.
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    if (image.isNull())
        return 0;
    int found = 0;
    for (int y = int(y0 * image.height()); y <= int(y1 * image.height()) && y < image.height(); ++y) {
        // Both ends of the box are included, and the second condition stops at the image's edge
        // when a fraction reaches 1. The mask drops alpha, so the colours looked for must be given
        // without it.
        for (int x = int(x0 * image.width()); x <= int(x1 * image.width()) && x < image.width(); ++x)
            found += colours.contains(image.pixel(x, y) & 0xffffff) ? 1 : 0;
    }
    return found;
}

// Plain RGB without alpha, to be compared with masked pixels.
constexpr QRgb Yellow = 0xffff00;
constexpr QRgb Salmon = 0xfa8072;

// Of the columns from x0 to x1 (fractions of the picture), the share that
// have a yellow pixel within two rows of fy.
double yellowAlong(const QLabel *label, double x0, double x1, double fy)
{
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    if (image.isNull())
        return 0;
    const int row = int(fy * image.height());
    int columns = 0;
    int yellow = 0;
    for (int x = int(x0 * image.width()); x <= int(x1 * image.width()) && x < image.width(); ++x, ++columns) {
        for (int y = std::max(0, row - 2); y <= row + 2 && y < image.height(); ++y) {
            if ((image.pixel(x, y) & 0xffffff) == Yellow) {
                ++yellow;
                // One yellow pixel is enough for a column; going on would count it twice.
                break;
            }
        }
    }
    // An empty range counts as no yellow instead of dividing by zero.
    return columns > 0 ? double(yellow) / columns : 0;
}

// The real visitor counter, noting how many pixels its drawing turned into
// a track colour (but yellow, which the lines have too) on each half of the
// last frame. The test clip has those colours of its own, so the picture
// alone cannot tell.
class ProbedCounter : public counting::CrossingLineDetector
{
public:
    int drawOnFrame(const OverlayView &view, int chain, int width, int height, double time) override
    {
        // The comparison below depends on this holding pixels of its own: a cv::Mat that shared
        // the frame's buffer would change with the drawing, and no pixel would differ.
        const cv::Mat before = view.rgb();
        const int result = CrossingLineDetector::drawOnFrame(view, chain, width, height, time);
        const cv::Mat frame = view.rgb();
        std::vector<cv::Vec3b> colours;
        for (const cv::Scalar &c : counting::trackPalette) {
            // Yellow is left out because the counting lines use it too and would be taken for a
            // track.
            if (c != cv::Scalar(255, 255, 0, 0))
                colours.emplace_back(uchar(c[0]), uchar(c[1]), uchar(c[2]));
        }
        int left = 0;
        int right = 0;
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b now = frame.at<cv::Vec3b>(y, x);
                // A pixel counts if the drawing changed it and its new value is a track colour.
                // Clip pixels that had such a colour before and kept it are thus ignored.
                if (now != before.at<cv::Vec3b>(y, x) && std::find(colours.begin(), colours.end(), now) != colours.end())
                    ++(x < frame.cols / 2 ? left : right);
            }
        }
        trackPixelsLeft.store(left);
        trackPixelsRight.store(right);
        return result;
    }

    // Atomic because the test polls them without taking a lock while frames are being drawn.
    std::atomic<int> trackPixelsLeft{0};
    std::atomic<int> trackPixelsRight{0};
};

// Points at the counter made last and does not own it; it becomes null when that detector is
// deleted, so tests check it before use.
QPointer<ProbedCounter> probedCounter;

// Swaps in the probed counter for one algorithm and leaves the others to the regular factory. The
// pointer is noted here because the tile offers the tests no direct way to this object.
analytics::VideoAnalyticsDetector *makeDetector(const QString &algorithm)
{
    if (algorithm != QLatin1String("CrossingLine"))
        return analytics::createDetector(algorithm);
    auto *counter = new ProbedCounter;
    probedCounter = counter;
    return counter;
}

// Reads the number at the end of a label's text, 10 from "→ Вход: 10". Text without one gives -1,
// which fails the "greater than 0" waits just as a count of 0 does.
qint64 countIn(const QLabel *label)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(-?\\d+)$")).match(label->text());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestCountingTile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots. The factory has to be in place before a tile
    // opens a stream, otherwise no ProbedCounter would be made.
    void initTestCase()
    {
        counting::installCountingDetectors();
        setStreamAnalyticsFactory(analytics::detectorMapFactory(&makeDetector));
        setSettingBool(keys::ShowVA, true);
    }

    void countsLinesAndBoxesOnTheTile()
    {
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Declared before the tile, which keeps a pointer to it: locals are destroyed in reverse
        // order, so host and server both outlive the tile.
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        // Coordinates are percentages of the picture, so the second line runs at 0.7 of the height
        // from 0.05 to 0.95 of the width.
        const QJsonObject settings{{"DetectionLine1.A.x", 5},  {"DetectionLine1.A.y", 30}, {"DetectionLine1.B.x", 95},
                                   {"DetectionLine1.B.y", 30}, {"DetectionLine2.A.x", 5},  {"DetectionLine2.A.y", 70},
                                   {"DetectionLine2.B.x", 95}, {"DetectionLine2.B.y", 70}};
        tile.open(1002, QDateTime(), QStringLiteral("Вход"), false, true, false, {}, false, false,
                  QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "CrossingLine"}, {"Settings", settings}}}}},
                  1.0);
        FFmpegThread *thread = tile.streamThread();
        QVERIFY(thread);
        // One module in the analytics settings, one detector.
        QCOMPARE(thread->analyticsDetectorCount(), 1);
        auto *counter = tile.findChild<QLabel *>(QStringLiteral("in-label"));
        QVERIFY(counter);

        // The lines are drawn on every frame: yellow at the middle of line 2.
        const auto yellowAt = [&](double fx, double fy) {
            return (pixelAt(tile.videoLabel(), fx, fy) & 0xffffff) == 0xffff00u;
        };
        // Polled, since the stream has to start and a frame has to be drawn before there is a
        // picture to look at.
        QTRY_VERIFY_WITH_TIMEOUT(yellowAt(0.5, 0.7), 15000);

        // Events for the next second of the stream: counts and one box.
        for (int i = 0; i < 10; ++i) {
            // Handed straight to the stream thread, without the feed. Each event adds 1 to In, and
            // every second one adds 1 to Out, so ten events must show 10 and 5. The box runs from
            // 40 to 60 across and 20 to 80 down, which agrees with its centre at 50, 50.
            thread->dispatchAnalyticsEvent(QJsonObject{
                {"In", 1},
                {"Out", i % 2},
                {"Events", QJsonArray{QJsonObject{{"id", 3}, {"cx", 50}, {"cy", 50}, {"bx", 40}, {"by", 20},
                                                  {"bw", 20}, {"bh", 60}}}},
                {"Tracks", QJsonArray{QJsonObject{{"id", 3}, {"points", QJsonArray{QJsonArray{50, 10}, QJsonArray{50, 50}}}}}},
                {"PTS", 0}});
        }
        QTRY_COMPARE_WITH_TIMEOUT(counter->text(), QStringLiteral("→ Вход: 10"), 10000);
        // Compared without another wait, so the out label must already be up to date by the time
        // the in label shows 10.
        QCOMPARE(tile.findChild<QLabel *>(QStringLiteral("out-label"))->text(), QStringLiteral("← Выход: 5"));

        // The picture is saved for people to look at; the test checks just that saving works.
        const QImage image = tile.grab().toImage();
        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(image.save(QStringLiteral(TILE_PICTURE_DIR "/tile-visitor-counter.png")));
        // The tile is closed while its server is still running, and the server is stopped
        // afterwards.
        tile.close();
        standin.stop();
    }

    // The stand-in's feed content, as the detectors read it: two crossings a
    // direction in thirty replies, a queue between 1 and 7 that is one from 3,
    // activities of the module's zones with some of them quiet.
    void feedContentOfTheDemoModules()
    {
        qint64 in = 0;
        qint64 out = 0;
        QSet<qint64> ids;
        for (quint64 sequence = 0; sequence < 30; ++sequence) {
            const QJsonObject event = feedAt(1001, "CrossingLine", sequence);
            // Replies are 200000 PTS units apart and start at 0.
            QCOMPARE(event.value("PTS").toDouble(), double(sequence) * 200000);
            in += event.value("In").toInt();
            out += event.value("Out").toInt();
            const QJsonArray boxes = event.value("Events").toArray();
            const QJsonArray tracks = event.value("Tracks").toArray();
            QCOMPARE(boxes.size(), 2);
            QCOMPARE(tracks.size(), 2);
            int codes = 0;
            for (int i = 0; i < 2; ++i) {
                const QJsonObject box = boxes.at(i).toObject();
                QCOMPARE(tracks.at(i).toObject().value("id"), box.value("id"));
                QVERIFY(!tracks.at(i).toObject().value("points").toArray().isEmpty());
                // Percentages strictly inside the picture; a missing key reads as 0 and fails too.
                for (const char *key : {"cx", "cy", "bw", "bh"})
                    QVERIFY(box.value(key).toDouble() > 0 && box.value(key).toDouble() < 100);
                codes += box.value("e").toInt();
                ids.insert(box.value("id").toVariant().toLongLong());
            }
            // Ties the boxes' codes to the counts of the same reply: one crossing in needs a sum
            // of 1, one out a sum of 2, one of each a sum of 3, and a reply without crossings 0.
            QCOMPARE(codes, event.value("In").toInt() + 2 * event.value("Out").toInt());
        }
        QCOMPARE(in, 2);
        QCOMPARE(out, 2);
        QVERIFY(ids.size() >= 4); // a new track each pass

        QSet<int> lengths;
        QSet<QString> statuses;
        for (quint64 sequence = 0; sequence < 40; ++sequence) {
            const QJsonArray queues = feedAt(3002, "QueueDetection", sequence).value("QueueDetectionEvents").toArray();
            QCOMPARE(queues.size(), 1);
            const int length = queues.first().toObject().value("QueueLength").toInt();
            const QString status = queues.first().toObject().value("StatusText").toString();
            // The status has to change exactly between lengths 2 and 3.
            QCOMPARE(status, length >= 3 ? QStringLiteral("QUEUE") : QStringLiteral("NORMAL"));
            lengths.insert(length);
            statuses.insert(status);
        }
        // Forty replies are enough to meet each length, so both statuses are covered as well.
        QCOMPARE(lengths, (QSet<int>{1, 2, 3, 4, 5, 6, 7}));
        QCOMPARE(statuses.size(), 2);

        const QJsonArray zones = demoModuleSettings(3002, "ZoneActivity").value("Zones").toArray();
        QCOMPARE(zones.size(), 3);
        for (quint64 sequence = 0; sequence < 30; ++sequence) {
            const QJsonArray activities = feedAt(3002, "ZoneActivity", sequence).value("ZoneActivityEvents").toArray();
            QCOMPARE(activities.size(), zones.size());
            int active = 0;
            for (int i = 0; i < zones.size(); ++i) {
                const QJsonObject activity = activities.at(i).toObject();
                // Activities come in the order of the configured zones and repeat their ID and
                // outline, which lets the i-th of both lists be compared.
                QCOMPARE(activity.value("id"), zones.at(i).toObject().value("ID"));
                QCOMPARE(activity.value("Coordinates"), zones.at(i).toObject().value("Coordinates"));
                // The default of -1 makes a missing percentage fail the range check instead of
                // passing as a quiet zone.
                const double percentage = activity.value("activityPercentage").toDouble(-1);
                QVERIFY(percentage == 0 || (percentage >= 1 && percentage <= 100));
                active += percentage > 0 ? 1 : 0;
            }
            // Two of the three zones are active in every reply, the figure
            // queueAndZonesThroughTheFeed waits for on the tile.
            QCOMPARE(active, 2);
        }
    }

    // Local analytics mode: the visitor counter's local counts survive a reconnect.
    void localCountsOverAReconnect()
    {
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Set before the tile is opened, so that the stream is created with local detectors, and
        // put back at the end because the flag is shared with the other tests.
        localAnalyticsMode = true;
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(480, 300);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1001, QDateTime(), QStringLiteral("Вход"), false, true, false, {}, false, false, demoAnalytics(1001),
                  1.0);
        // A QPointer, as the reconnect may delete this thread while the test still refers to it.
        QPointer<FFmpegThread> before = tile.streamThread();
        QVERIFY(before);
        auto *local = dynamic_cast<counting::LocalCounting *>(before->localDetectors());
        QVERIFY(local);
        {
            // The counters are shared with the stream and are changed under its analytics mutex.
            // The inner braces release it before the wait below, which would otherwise hold it
            // while the stream needs it to draw.
            QMutexLocker lock(before->analyticsMutex());
            // Two different values, one of them negative, so that swapped, reset or sign-stripped
            // counts would show.
            local->crossingLine().setCounters(41, -17);
        }
        // The reconnect should meet a stream that has really begun decoding, not one still
        // starting.
        QTRY_VERIFY_WITH_TIMEOUT(tile.streamThread()->videoDecodingThread() != nullptr, 15000);
        // Called directly instead of waiting for the timer to fire.
        tile.onReconnectTimer();
        QVERIFY(tile.streamThread());
        // If the old thread is gone, a new one may have been given the same address, so the
        // pointers are compared only while the old one exists.
        QVERIFY(before.isNull() || tile.streamThread() != before.data());
        // Read through the tile and not from the detector, so the check covers what the tile
        // reports after the stream was replaced.
        const QJsonObject item = tile.collectVAData();
        QCOMPARE(item.value("In").toInt(), 41);
        QCOMPARE(item.value("Out").toInt(), -17);
        tile.close();
        localAnalyticsMode = false;
        standin.stop();
    }

    // "Вход" through the feed: both lines yellow, the counts rising, boxes
    // and paths in the track colours where the people walk.
    void visitorCounterThroughTheFeed()
    {
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Shortens the pause between replies before the tile connects. At 40 ms, thirty replies
        // with their two crossings a direction take about 1.2 s, well within the waits below.
        standin.streams()->setFeedIntervalMs(40);
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(640, 400);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(1001, QDateTime(), QStringLiteral("Вход"), false, true, false, {}, false, false, demoAnalytics(1001),
                  1.0);
        QVERIFY(tile.streamThread());
        QCOMPARE(tile.streamThread()->analyticsDetectorCount(), 1);
        // The counts below arrive through this client, so its creation is awaited first.
        QTRY_VERIFY_WITH_TIMEOUT(tile.analyticsClient() != nullptr, 15000);
        const QLabel *video = tile.videoLabel();
        auto *in = tile.findChild<QLabel *>(QStringLiteral("in-label"));
        auto *out = tile.findChild<QLabel *>(QStringLiteral("out-label"));
        QVERIFY(in && out);

        // Lines at 40 % and 60 % from 10 % to 90 % of the width.
        QTRY_VERIFY_WITH_TIMEOUT(yellowAlong(video, 0.12, 0.88, 0.4) > 0.95 && yellowAlong(video, 0.12, 0.88, 0.6) > 0.95,
                                 15000);

        QTRY_VERIFY_WITH_TIMEOUT(countIn(in) > 0 && countIn(out) > 0, 15000);
        const qint64 firstIn = countIn(in);
        const qint64 firstOut = countIn(out);
        // A second rise shows that events keep coming; the first wait could be met by a single
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(countIn(in) > firstIn && countIn(out) > firstOut, 15000);

        // Boxes and paths of both people (31 % to 39 % and 61 % to 69 % of the width).
        QVERIFY(probedCounter);
        // Each person walks in a half of their own, so both numbers must pass the threshold; one
        // person's drawing cannot stand for both.
        QTRY_VERIFY_WITH_TIMEOUT(probedCounter->trackPixelsLeft.load() > 100 && probedCounter->trackPixelsRight.load() > 100,
                                 15000);

        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(tile.grab().toImage().save(QStringLiteral(TILE_PICTURE_DIR "/tile-visitor-counter-feed.png")));
        tile.close();
        standin.stop();
    }

    // "Парковка юг" through the feed: the yellow queue zone and its length,
    // red while there is a queue; the zone boxes, active and quiet, with
    // salmon around the active zones' yellow outlines.
    void queueAndZonesThroughTheFeed()
    {
        StandinStreams standin;
        const QString error = standin.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        standin.streams()->setFeedIntervalMs(40);
        NoHost host;
        FFmpegPlayer tile(&host);
        tile.resize(800, 500);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        tile.open(3002, QDateTime(), QStringLiteral("Парковка юг"), false, true, false, {}, false, false,
                  demoAnalytics(3002), 1.0);
        QVERIFY(tile.streamThread());
        // The camera has two modules, queue and zone activity.
        QCOMPARE(tile.streamThread()->analyticsDetectorCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(tile.analyticsClient() != nullptr, 15000);
        const QLabel *video = tile.videoLabel();

        // The queue zone's top edge (58 %) and the zones' top edges (14 %, 56 %, 16 %).
        QTRY_VERIFY_WITH_TIMEOUT(yellowAlong(video, 0.08, 0.28, 0.58) > 0.95 && yellowAlong(video, 0.6, 0.92, 0.14) > 0.95
                                     && yellowAlong(video, 0.6, 0.92, 0.56) > 0.95
                                     && yellowAlong(video, 0.32, 0.5, 0.16) > 0.95,
                                 15000);

        auto *queue = tile.findChild<QLabel *>(QStringLiteral("text-label"));
        QVERIFY(queue);
        // These gather what has been seen over many polls, since the label shows one length in one
        // colour at a time.
        QSet<QString> texts;
        bool red = false;
        bool white = false;
        const QRegularExpression queueText(QStringLiteral("^Очередь: [1-7]$"));
        // The macro runs the lambda again on each poll, with events processed in between. Text and
        // colour are read in the same poll, and the wait ends after four different lengths and
        // both colours.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (queueText.match(queue->text()).hasMatch()) {
                    texts.insert(queue->text());
                    red = red || queue->styleSheet().contains("#ff0000");
                    white = white || queue->styleSheet().contains("#ffffff");
                }
                return texts.size() >= 4 && red && white;
            }(),
            15000);

        const QList<QWidget *> boxes = tile.findChildren<QWidget *>(QStringLiteral("zone-item"));
        QCOMPARE(boxes.size(), 3);
        QStringList titles;
        for (QWidget *box : boxes)
            titles << box->findChild<QLabel *>(QStringLiteral("title-label"))->text();
        // The comparison is by position, so the boxes must also be created in the order of the
        // configured zones.
        QCOMPARE(titles, (QStringList{"Въезд", "Ряд А", "Тротуар"}));
        const auto activeBoxes = [&] {
            int active = 0;
            for (QWidget *box : boxes) {
                const QString text = box->findChild<QLabel *>(QStringLiteral("count-label"))->text();
                active += QRegularExpression(QStringLiteral("^Активность: есть \\(\\d+%\\)$")).match(text).hasMatch();
            }
            return active;
        };
        // The pattern accepts a box only with its percentage. Waiting for exactly 2 fails if the
        // quiet zone is shown as active or an active one is missed.
        QTRY_COMPARE_WITH_TIMEOUT(activeBoxes(), 2, 15000);
        for (QWidget *box : boxes) {
            const auto *count = box->findChild<QLabel *>(QStringLiteral("count-label"));
            if (count->text().startsWith("Активность: есть")) // two digits at most: one line, not cut
                QVERIFY2(count->fontMetrics().horizontalAdvance(count->text()) <= count->contentsRect().width(),
                         qPrintable(count->text()));
        }

        // Salmon just outside an active zone's outline, none around a quiet one.
        const auto salmonAbove = [&](double fx, double fy) {
            // A strip above the edge that stops short of the outline itself: for an edge at 0.14
            // it covers heights 0.125 to 0.138, and 0.05 of the width to either side.
            return pixelsOf(video, fx - 0.05, fy - 0.015, fx + 0.05, fy - 0.002, {Salmon});
        };
        bool highlighted = false;
        bool quiet = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The points are the middles of the three top edges checked above, such as 0.76
                // between 0.6 and 0.92. The commas in this list are harmless to the macro because
                // they stand inside the parentheses of the for.
                for (const auto &edge : {std::pair{0.76, 0.14}, std::pair{0.76, 0.56}, std::pair{0.41, 0.16}}) {
                    const int salmon = salmonAbove(edge.first, edge.second);
                    // A strip with 1 to 10 salmon pixels counts as neither, so a few stray pixels
                    // decide nothing. The flags add up over polls, and the two states may be seen
                    // at different moments.
                    highlighted = highlighted || salmon > 10;
                    quiet = quiet || salmon == 0;
                }
                return highlighted && quiet;
            }(),
            15000);

        QVERIFY(QDir().mkpath(QStringLiteral(TILE_PICTURE_DIR)));
        QVERIFY(tile.grab().toImage().save(QStringLiteral(TILE_PICTURE_DIR "/tile-queue-zones-feed.png")));
        tile.close();
        standin.stop();
    }
};

BRENVIK_TEST_MAIN(TestCountingTile)
#include "tst_countingtile.moc"
