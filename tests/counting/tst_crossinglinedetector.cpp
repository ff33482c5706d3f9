/*
 * Exercises the crossing-line people counter through its main roads: events fed in with addEvent
 * and applied by drawOnFrame, frames counted locally by countCrossings, the setup wizard driven by
 * fake mouse clicks, and the info panel refreshed by updateInfoWidget. Time comes from a hand-set
 * clock, so ageing is tested to the millisecond without waiting. The cases share process-wide
 * state (clock, message box hook, local mode, settings stores, live counts), which init and
 * cleanup reset around them, apart from live counts, which their own case clears. Drawing is
 * checked by single pixels at positions worked out from percent coordinates.
 */
#include "analytics/detectorregistry.h"
#include "analytics/detectorsettingsstore.h"
#include "counting/countingdetectors.h"
#include "counting/crossinglinedetector.h"
#include "counting/livecounts.h"
#include "counting/localcounting.h"
#include "counting/queuedetector.h"
#include "platform/messagebox.h"
#include "platform/settingsstores.h"
#include "player/analyticsmode.h"
#include "player/ffmpegthread.h"
#include "player/streamanalytics.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "support/testenvironment.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QUrl>

#include <opencv2/imgproc.hpp>

#include <limits>
#include <memory>

using namespace counting;
using analytics::VideoAnalyticsDetector;

// QTest::addColumn and QFETCH carry values in a QVariant, which needs cv::Point known to the
// meta-type system.
Q_DECLARE_METATYPE(cv::Point)

namespace {

// Settings and counters are stored per camera, so a case must save and start with the same id to
// see its own data.
constexpr int Camera = 4021;
// Written in R, G, B order. The same colour drawn into a B, G, R frame would read back as (0, 255,
// 255), so comparing with it also checks the channel order.
const cv::Vec3b yellow(255, 255, 0);
// Equals the canary fill, so a pixel comparing equal to it was not drawn on.
const cv::Vec3b grey(7, 7, 7);

// Moves only when a case changes it. A plain function reads it because setClock is given a
// function pointer, which can't capture a local.
qint64 clockMs = 0;
qint64 testClock()
{
    return clockMs;
}

// A 640 x 480 frame inside a larger canary matrix.
struct CanaryFrame
{
    // The frame is a view into the canary at offset (20, 20), not a copy. A stroke running up to
    // 20 pixels past an edge therefore lands in the border, where it can be found, instead of in
    // unrelated memory.
    CanaryFrame()
        : canary(480 + 40, 640 + 40, CV_8UC3, cv::Scalar(7, 7, 7))
        , frame(canary(cv::Rect(20, 20, 640, 480)))
    {
    }
    bool borderUntouched() const
    {
        // Works on a clone so the drawing stays available for later pixel checks. The picture area
        // is painted back to 7, leaving the border as the one place where another value can
        // remain.
        cv::Mat inner = canary.clone();
        inner(cv::Rect(20, 20, 640, 480)).setTo(cv::Scalar(7, 7, 7));
        // countNonZero takes a single channel, so reshape turns the 680 three-byte pixels of a row
        // into 2040 plain columns and each byte is compared alone.
        return cv::countNonZero(inner.reshape(1) != 7) == 0;
    }
    // Takes x first, as the drawing does, and swaps for OpenCV, whose at() wants the row first.
    cv::Vec3b at(int x, int y) const { return frame.at<cv::Vec3b>(y, x); }

    // Must stay declared before frame: members are initialised in declaration order, and frame is
    // cut out of this matrix.
    cv::Mat canary;
    cv::Mat frame;
};

// Coordinates are percent of the picture. The line (10, 50) to (90, 50) on a 640 x 480 frame runs
// from (64, 240) to (576, 240).
QJsonObject lineSettings(int ax, int ay, int bx, int by)
{
    return {{"DetectionLine1.A.x", ax}, {"DetectionLine1.A.y", ay}, {"DetectionLine1.B.x", bx},
            {"DetectionLine1.B.y", by}};
}

QString storedCounter(const QString &key)
{
    // A fresh store object: what is on disk now.
    return brenvik::platform::openOrganizationStore()->value(key).toString();
}

// A 20 x 40 bright box on a dark BGR frame.
cv::Mat bgrFrame(int top)
{
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 30, 30));
    // A negative top leaves the frame empty. The box covers x 150 to 169, and its middle lies 20
    // below top.
    if (top >= 0)
        cv::rectangle(frame, cv::Rect(150, top, 20, 40), cv::Scalar(220, 220, 220), cv::FILLED);
    return frame;
}

} // namespace

// Takes the URLs the desktop would open.
class LinkRecorder : public QObject
{
    Q_OBJECT

public slots:
    // The desktop service calls this slot by the name given to setUrlHandler, so renaming it means
    // changing that string too.
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
};

// Qt Test runs each private slot as a case and, where a slot of the same name with _data exists,
// once per row of it. The names in QFETCH must match those in addColumn, and the types too.
class TestCrossingLineDetector : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row, not once per case, so a row can't inherit stored counters from the
    // one before. The clock starts at second 100, leaving room for a case to step back as well as
    // forward.
    void init()
    {
        brenvik::test::clearSettings();
        clockMs = 100000;
        VideoAnalyticsDetector::setClock(&testClock);
    }
    // Runs after a failed row as well, where the rest of the case was skipped. The wizard's hook
    // captures local lists by reference, so it must be gone before a later case can raise a
    // message box.
    void cleanup()
    {
        VideoAnalyticsDetector::setClock(nullptr);
        brenvik::platform::setMessageBoxHook(nullptr);
        localAnalyticsMode = false;
    }

    void registryMakesTheCounter()
    {
        installCountingDetectors();
        std::unique_ptr<VideoAnalyticsDetector> d(analytics::createDetector("CrossingLine"));
        QVERIFY(dynamic_cast<CrossingLineDetector *>(d.get()));
        QCOMPARE(d->type(), 1);
        // With the creator for type 1 removed, the same name still yields an object, now a
        // placeholder. The removal outlasts this case, which is why cases needing the real
        // detectors install them again.
        analytics::setDetectorCreator(1, nullptr);
        d.reset(analytics::createDetector("CrossingLine"));
        QVERIFY(dynamic_cast<analytics::PlaceholderDetector *>(d.get()));
    }

    // Events due by the frame add up, truncated toward zero; the newest is shown.
    void countsFromEvents()
    {
        CrossingLineDetector d;
        // PTS is in thousandths of the frame time's unit: 1000 and 2000 fall due at 1 and 2,
        // before the frame at 5, while 9000 falls due at 9. In becomes 2 + 1 = 3, and Out goes
        // from -1.2 to -1, where rounding down would give -2.
        d.addEvent({{"In", 2.7}, {"PTS", 1000}});
        d.addEvent({{"In", 1}, {"Out", -1.2}, {"PTS", 2000}});
        d.addEvent({{"In", 50}, {"PTS", 9000}}); // not due yet
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
        // The second argument comes back unchanged as the result.
        QCOMPARE(d.drawOnFrame(frame, 17, 64, 48, 5), 17);
        qint64 in = 0, out = 0;
        d.getCounters(in, out);
        QCOMPARE(in, qint64(3));
        QCOMPARE(out, qint64(-1));
        QCOMPARE(d.shownEvent().value("PTS").toInt(), 2000);
    }

    void countsAreLimited_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QJsonValue>("in");
        QTest::addColumn<qint64>("expected");
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();
        // A double this large doesn't fit a qint64, and converting it directly is undefined in
        // C++, so the limit has to be applied before the conversion.
        QTest::newRow("huge") << qint64(5) << QJsonValue(1e300) << max;
        // Here the event value is small and the addition is what would overflow: max - 1 + 5 has
        // to stop at max.
        QTest::newRow("sum saturates") << max - 1 << QJsonValue(5) << max;
        QTest::newRow("negative saturates") << min + 1 << QJsonValue(-1e30) << min;
        // Text is not converted even when it looks like a number: the count stays 5 rather than
        // becoming 12. The null row is ignored in the same way.
        QTest::newRow("text") << qint64(5) << QJsonValue("7") << qint64(5);
        QTest::newRow("null") << qint64(5) << QJsonValue() << qint64(5);
    }
    void countsAreLimited()
    {
        QFETCH(qint64, start);
        QFETCH(QJsonValue, in);
        QFETCH(qint64, expected);
        CrossingLineDetector d;
        d.setCounters(start, 0);
        d.addEvent({{"In", in}, {"PTS", 0}});
        // The pixels are left uninitialised because only the counters are looked at.
        cv::Mat frame(10, 10, CV_8UC3);
        d.drawOnFrame(frame, 0, 10, 10, 0);
        qint64 got = 0, out = 0;
        d.getCounters(got, out);
        QCOMPARE(got, expected);
    }

    void lineTick_data()
    {
        QTest::addColumn<cv::Point>("a");
        QTest::addColumn<cv::Point>("b");
        QTest::addColumn<cv::Point>("middle");
        QTest::addColumn<cv::Point>("tip");
        // The tip lies 10 pixels from the middle, at 10 * (dy, -dx) / length. For (0, 0) to (0,
        // 100) that is (10, 0), giving (10, 50). Swapping A and B flips the tick to the other
        // side, so the order of the end points matters.
        QTest::newRow("down") << cv::Point(0, 0) << cv::Point(0, 100) << cv::Point(0, 50) << cv::Point(10, 50);
        QTest::newRow("left") << cv::Point(100, 0) << cv::Point(0, 0) << cv::Point(50, 0) << cv::Point(50, 10);
        QTest::newRow("right") << cv::Point(64, 240) << cv::Point(576, 240) << cv::Point(320, 240)
                               << cv::Point(320, 230);
    }
    void lineTick()
    {
        QFETCH(cv::Point, a);
        QFETCH(cv::Point, b);
        QFETCH(cv::Point, middle);
        QFETCH(cv::Point, tip);
        const auto tick = counting::lineTick(a, b);
        QCOMPARE(tick.first, middle);
        QCOMPARE(tick.second, tip);
    }

    void drawsLiveLines()
    {
        CrossingLineDetector d;
        QJsonObject settings = lineSettings(10, 50, 90, 50);
        // The second line carries unusable values. They must neither reach the canary border nor
        // disturb the pixels checked for the first line.
        settings.insert("DetectionLine2.A.x", 1e12); // huge: clipped
        settings.insert("DetectionLine2.A.y", 1e12);
        settings.insert("DetectionLine2.B.x", 2.5); // not whole: 0
        settings.insert("DetectionLine2.B.y", 50);
        d.setExtraData(settings);
        CanaryFrame f;
        QCOMPARE(d.drawOnFrame(f.frame, 0, 640, 480, 0), 0);
        QCOMPARE(f.at(64, 240), yellow);
        QCOMPARE(f.at(576, 240), yellow);
        QCOMPARE(f.at(320, 240), yellow); // its middle: yellow in R, G, B, not cyan
        QCOMPARE(f.at(320, 232), yellow); // the tick up to (320, 230)
        // Lies beyond the tip at y 230. The next check, 10 below the line, shows that the tick
        // stands on one side only.
        QCOMPARE(f.at(320, 224), grey);
        QCOMPARE(f.at(320, 250), grey);
        QCOMPARE(f.at(66, 242), yellow); // filled end dot
        QVERIFY(f.borderUntouched());
    }

    void drawsBoxesAndPaths()
    {
        CrossingLineDetector d;
        // On 640 x 480 the first box becomes x 160, y 120, width 320, height 240, so its last
        // column is 160 + 320 - 1 = 479 and its last row 120 + 240 - 1 = 359. The second box has a
        // far-off centre and text for bx, and must leave the border alone.
        const QJsonArray boxes{QJsonObject{{"id", 3}, {"cx", 50}, {"cy", 50}, {"bx", 25}, {"by", 25},
                                           {"bw", 50}, {"bh", 50}, {"e", 1}},
                               QJsonObject{{"id", -1}, {"cx", 1e9}, {"cy", -1e9}, {"bx", "x"}}};
        // A path is drawn only if its id also appears among the boxes. Both paths run from x 64 to
        // x 192, at y 432 for id 3 and y 456 for id 9, so x 128 is the middle of each.
        const QJsonArray tracks{
            QJsonObject{{"id", 3}, {"points", QJsonArray{QJsonArray{10, 90}, QJsonArray{30, 90}}}},
            QJsonObject{{"id", 9}, {"points", QJsonArray{QJsonArray{10, 95}, QJsonArray{30, 95}}}}};
        d.addEvent({{"In", 1}, {"Events", boxes}, {"Tracks", tracks}, {"PTS", 0}});
        CanaryFrame f;
        d.drawOnFrame(f.frame, 0, 640, 480, 0);
        // The palette entry is used in its stored order, so the frame is taken as R, G, B here
        // too.
        const cv::Vec3b c3{uchar(trackPalette[3][0]), uchar(trackPalette[3][1]), uchar(trackPalette[3][2])};
        QCOMPARE(f.at(160, 200), c3); // left edge of the box (160, 120, 320, 240)
        QCOMPARE(f.at(479, 200), c3);
        QCOMPARE(f.at(300, 120), c3);
        QCOMPARE(f.at(300, 359), c3);
        // Ten pixels inside the left edge: the box is an outline, not filled.
        QCOMPARE(f.at(170, 200), grey);
        QCOMPARE(f.at(323, 240), cv::Vec3b(255, 255, 0)); // centre ring
        QCOMPARE(f.at(128, 432), c3);                     // the path of id 3
        QCOMPARE(f.at(128, 456), grey);                   // id 9 has no record
        QVERIFY(f.borderUntouched());
    }

    // Boxes go once the frame time is 300 past their event and the hold of
    // the feed's pace (1 s before the pace is known) has passed on the wall
    // clock and on the frames' clock (a decoder behind keeps them).
    void boxesAgeOut_data()
    {
        QTest::addColumn<qint64>("paceMs"); // 0: one result, the pace unknown
        QTest::addColumn<double>("pts");
        QTest::addColumn<qint64>("wallAfterMs");
        QTest::addColumn<qint64>("frameAfterMs");
        QTest::addColumn<bool>("kept");
        // The first draw is at frame time 1000 and the event is due at 600, so it is already more
        // than 300 past. Only the hold keeps the boxes, and it ends when both clocks exceed 1000
        // ms; exactly 1000 on either one still keeps them.
        QTest::newRow("held on the wall clock") << qint64(0) << 600000.0 << qint64(1000) << qint64(1001) << true;
        QTest::newRow("the decoder behind") << qint64(0) << 600000.0 << qint64(1001) << qint64(1000) << true;
        QTest::newRow("past the hold") << qint64(0) << 600000.0 << qint64(1001) << qint64(1001) << false;
        // The event is due at 1000, the time of the first draw, so frameAfterMs is also its age.
        // The short hold of a fast feed leaves the 300 limit to decide, and 300 itself still
        // counts as inside.
        QTest::newRow("fast feed, 299 past its time") << qint64(40) << 1000000.0 << qint64(299) << qint64(299) << true;
        QTest::newRow("fast feed, 300 past") << qint64(40) << 1000000.0 << qint64(300) << qint64(300) << true;
        QTest::newRow("fast feed, 301 past") << qint64(40) << 1000000.0 << qint64(301) << qint64(301) << false;
    }
    void boxesAgeOut()
    {
        QFETCH(qint64, paceMs);
        QFETCH(double, pts);
        QFETCH(qint64, wallAfterMs);
        QFETCH(qint64, frameAfterMs);
        QFETCH(bool, kept);
        CrossingLineDetector d;
        const QJsonObject result{{"Events", QJsonArray{QJsonObject{{"bw", 10}, {"bh", 10}}}}, {"PTS", pts}};
        // Four results 40 ms apart let the detector learn the pace, while a single one leaves the
        // default hold. The clock moves before each addEvent because arrival time is what the pace
        // is taken from.
        for (int i = 0; i < (paceMs ? 4 : 1); ++i) {
            clockMs += paceMs;
            d.addEvent(result);
        }
        QCOMPARE(d.holdMs(), paceMs ? VideoAnalyticsDetector::MinHoldMs : VideoAnalyticsDetector::DefaultHoldMs);
        cv::Mat frame(48, 64, CV_8UC3);
        d.drawOnFrame(frame, 0, 64, 48, 1000);
        // Makes sure the boxes were there at first, so their absence later means they aged out.
        QVERIFY(d.shownEvent().contains("Events"));
        clockMs += wallAfterMs;
        d.drawOnFrame(frame, 0, 64, 48, double(1000 + frameAfterMs));
        QCOMPARE(d.shownEvent().contains("Events"), kept);
    }

    // Shown while events keep arriving in the current or previous second.
    void panelRefreshClearsStaleEvent_data()
    {
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<bool>("kept");
        // The event arrives at 100500, in second 100, and whole seconds are compared. 100999 is
        // the same second and 101000 the next, but 102000 is two on. In the last row the clock has
        // gone back to second 99, and an event from the future is dropped too.
        QTest::newRow("100") << qint64(100999) << true;
        QTest::newRow("101") << qint64(101000) << true;
        QTest::newRow("102") << qint64(102000) << false;
        QTest::newRow("99") << qint64(99000) << false;
    }
    void panelRefreshClearsStaleEvent()
    {
        QFETCH(qint64, nowMs);
        QFETCH(bool, kept);
        CrossingLineDetector d;
        clockMs = 100500;
        d.addEvent({{"In", 2}, {"Out", 1}, {"PTS", 0}});
        cv::Mat frame(48, 64, CV_8UC3);
        d.drawOnFrame(frame, 0, 64, 48, 0);
        clockMs = nowMs;
        d.updateInfoWidget(); // no panel: still safe
        QCOMPARE(d.shownEvent().isEmpty(), !kept);
    }

    void panelLabelsAndReportLink()
    {
        initApiHost(QStringLiteral("https://cloud.example.test"));
        QWidget tile;
        tile.resize(640, 480);
        CrossingLineDetector d;
        d.createInfoWidget(&tile);
        QCOMPARE(d.infoWidget()->size(), QSize(150, 130));
        // The tile itself is never shown, so isVisible would be false. isVisibleTo asks whether
        // the panel would appear along with the tile.
        QVERIFY(d.infoWidget()->isVisibleTo(&tile));
        QCOMPARE(d.inCounterLabel()->text(), QStringLiteral("→ Вход: 0"));
        QCOMPARE(d.outCounterLabel()->text(), QStringLiteral("← Выход: 0"));
        d.setCounters(12, -3);
        d.updateInfoWidget();
        QCOMPARE(d.inCounterLabel()->text(), QStringLiteral("→ Вход: 12"));
        QCOMPARE(d.outCounterLabel()->text(), QStringLiteral("← Выход: -3"));
        QCOMPARE(d.inCounterLabel()->size(), QSize(150, 30));

        const QString href = baseUrl() + "/account/analytics/index.html?moduleid=1";
        QVERIFY(baseUrl().startsWith("http"));
        QCOMPARE(d.reportLabel()->text(),
                 QString("<a href=\"%1\" style=\"color: #ffffff;\">Отчет</a>").arg(href));
        QVERIFY(d.reportLabel()->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);

        LinkRecorder recorder;
        const QString scheme = QUrl(href).scheme();
        // Takes over the link's scheme so that no browser starts. The handler is removed again
        // below because the recorder is a local object.
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
        // Emits the label's own signal in place of a click, so the tile needn't be on screen.
        emit d.reportLabel()->linkActivated(href);
        QDesktopServices::unsetUrlHandler(scheme);
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(href)});
        resetSession();
    }

    // Results the queue's bound pushes out and results a counter never drew
    // still count; the camera's next counter starts where the last one stood,
    // another camera's from zero.
    void noResultGoesUncounted()
    {
        // Live counts outlive the detectors and belong to the whole process, so they are cleared
        // here and again at the end to keep other cases from starting with them.
        counting::clearLiveCounts();
        {
            CrossingLineDetector d;
            d.setStreamCamera(Camera);
            // Fills the queue to its bound. Out is 1 for odd i only, which gives 1250 of 2500.
            for (int i = 0; i < 2500; ++i)
                d.addEvent({{"In", 1}, {"Out", i % 2}, {"PTS", 0}});
            QCOMPARE(d.queuedEventCount(), VideoAnalyticsDetector::MaxQueuedEvents);
            cv::Mat frame(48, 64, CV_8UC3);
            d.drawOnFrame(frame, 0, 64, 48, 0);
            qint64 in = 0;
            qint64 out = 0;
            d.getCounters(in, out);
            QCOMPARE(in, 2500);
            QCOMPARE(out, 1250);
            // The block ends right after this, destroying the counter with these events still
            // queued. They add 5 * 2 = 10 to In, hence 2510 below, and carry no Out, so that stays
            // at 1250.
            for (int i = 0; i < 5; ++i)
                d.addEvent({{"In", 2}, {"PTS", 1e6}}); // due at 1000: never drawn
        }
        CrossingLineDetector next;
        next.setStreamCamera(Camera);
        qint64 in = 0;
        qint64 out = 0;
        next.getCounters(in, out);
        QCOMPARE(in, 2510);
        QCOMPARE(out, 1250);
        QWidget tile;
        next.createInfoWidget(&tile);
        QCOMPARE(next.inCounterLabel()->text(), QStringLiteral("→ Вход: 2510"));
        CrossingLineDetector other;
        other.setStreamCamera(Camera + 1);
        other.getCounters(in, out);
        QCOMPARE(in, 0);
        counting::clearLiveCounts();
    }

    // Results lost before the counter saw them are said in its panel, which grows a row for it.
    void panelSaysWhatWasLost()
    {
        QWidget tile;
        tile.resize(640, 480);
        CrossingLineDetector d;
        d.createInfoWidget(&tile);
        d.updateInfoWidget();
        QVERIFY(!d.lostLabel());
        QCOMPARE(d.infoWidget()->size(), QSize(150, 130));
        // A report of zero losses must not create the row.
        d.resultsLost(0, 0);
        d.updateInfoWidget();
        QVERIFY(!d.lostLabel());
        // The first argument is a number of results and the second a number of replies whose
        // content is unknown. Results add up, 1976 + 4 = 1980, and unknown replies show as the
        // plus sign.
        d.resultsLost(1976, 0);
        d.resultsLost(4, 2);
        d.updateInfoWidget();
        QVERIFY(d.lostLabel());
        QCOMPARE(d.lostLabel()->text(), QStringLiteral("Потеряно: 1980+")); // and two whole replies
        QCOMPARE(d.infoWidget()->size(), QSize(150, 130 + CrossingLineDetector::LostRowHeight));
        QCOMPARE(CrossingLineDetector::lostText(3, 0), QStringLiteral("Потеряно: 3"));
        tile.show();
        // Text is measured below, which needs the real layout and fonts of a window on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        // Seven digits fit.
        d.resultsLost(9999999 - 1980, 0);
        // The total is now 9999999, and the plus sign remains from the earlier lost replies, so
        // this is the widest text of the case.
        d.updateInfoWidget();
        // Applies the style to the label first; otherwise the metrics could belong to a font it
        // isn't drawn with.
        d.lostLabel()->ensurePolished();
        const QRect text = d.lostLabel()->fontMetrics().boundingRect(d.lostLabel()->text());
        QVERIFY2(text.width() <= d.lostLabel()->contentsRect().width(),
                 qPrintable(QStringLiteral("%1: %2 of %3").arg(d.lostLabel()->text()).arg(text.width()).arg(d.lostLabel()->contentsRect().width())));
        // bottom() is the last row inside the label, so being below the panel's height means that
        // the row fits entirely.
        QVERIFY(d.lostLabel()->geometry().bottom() < d.infoWidget()->height());
    }

    // Local road: an "out" crossing is counted and stored at once, and the
    // frame comes back as RGB with the count written on it.
    void localCountsAndStores()
    {
        // Saved before start, which reads it. The two lines lie at 42 and 58 percent of the
        // height, about y 101 and y 139 of 240. The 20 x 40 box is above the minimum size of 3
        // percent of 320 by 5 percent of 240, which is 9.6 x 12.
        analytics::saveCameraDetectorSettings(
            Camera, analytics::detectorSettingsKey(1, false),
            {{"DetectionLine1.A.x", 0}, {"DetectionLine1.A.y", 42}, {"DetectionLine1.B.x", 100},
             {"DetectionLine1.B.y", 42}, {"DetectionLine2.A.x", 0}, {"DetectionLine2.A.y", 58},
             {"DetectionLine2.B.x", 100}, {"DetectionLine2.B.y", 58}, {"MinObjectSize.width", 3},
             {"MinObjectSize.height", 5}});
        CrossingLineDetector d;
        cv::Mat unused = bgrFrame(-1);
        d.countCrossings(unused); // not running: nothing
        QCOMPARE(unused.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 30, 30));
        d.start(Camera);
        const auto lines = d.getDetectionLines();
        // Stored percents come back as fractions of the frame, 58 as 0.58.
        QCOMPARE(lines[1], (std::vector<double>{0, 0.58, 1, 0.58}));

        qint64 in = 0, out = 0;
        // The box's middle goes from y 40 to y 200 in steps of 5, passing both lines once.
        for (int top = 20; top <= 180; top += 5) {
            cv::Mat frame = bgrFrame(top);
            // A marker in the bottom left corner, away from the box. It comes back with its first
            // and last channel exchanged on every frame, whether or not something crossed.
            frame.at<cv::Vec3b>(239, 0) = cv::Vec3b(255, 0, 0); // blue in B, G, R
            d.countCrossings(frame);
            QCOMPARE(frame.at<cv::Vec3b>(239, 0), cv::Vec3b(0, 0, 255));
            qint64 before = out;
            d.getCounters(in, out);
            // Checked straight after the frame that changed the count, so the value can't have
            // been stored later by a timer.
            if (out != before)
                QCOMPARE(storedCounter(CrossingLineDetector::outCounterKey(Camera)), QString::number(out));
        }
        QCOMPARE(in, qint64(0));
        QCOMPARE(out, qint64(1)); // lines drawn left to right: down is the negative side
        QCOMPARE(storedCounter(CrossingLineDetector::outCounterKey(Camera)), QStringLiteral("1"));
        // In didn't change, so no value was written for it.
        QVERIFY(storedCounter(CrossingLineDetector::inCounterKey(Camera)).isEmpty());

        // A new detector reads the stored counters back.
        CrossingLineDetector again;
        again.start(Camera);
        again.getCounters(in, out);
        QCOMPARE(out, qint64(1));
    }

    void damagedStoredCounters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("abc") << "abc" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        // Beyond the range of a double, so it reads as 0. The 20-digit row fits a double but not a
        // qint64, and it also gives 0 instead of stopping at the maximum, unlike sums of events.
        QTest::newRow("1e400") << "1e400" << qint64(0);
        QTest::newRow("nan") << "nan" << qint64(0);
        QTest::newRow("20 digits") << "99999999999999999999" << qint64(0);
        QTest::newRow("whole") << "42" << qint64(42);
        QTest::newRow("negative") << "-7" << qint64(-7);
        QTest::newRow("fraction") << "3.9" << qint64(3);
    }
    void damagedStoredCounters()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        setSettingString(CrossingLineDetector::inCounterKey(Camera), text);
        setSettingString(CrossingLineDetector::outCounterKey(Camera), text);
        QCOMPARE(CrossingLineDetector::countFromText(text), value);
        CrossingLineDetector d;
        d.start(Camera);
        d.setSettingsAfterLoad({}); // what a stored settings element triggers
        // Start at 1 so that an expected 0 proves getCounters wrote to them.
        qint64 in = 1, out = 1;
        d.getCounters(in, out);
        QCOMPARE(in, value);
        QCOMPARE(out, value);
    }

    void damagedLocalSettingsGiveZeroLines()
    {
        // Text that can't be parsed is treated like missing settings: both lines still exist, with
        // all coordinates zero, before start and after it.
        brenvik::platform::openMainStore()->setValue(analytics::detectorSettingsKey(1, false), "{not an array");
        CrossingLineDetector d;
        QCOMPARE(d.getDetectionLines(), (std::vector<std::vector<double>>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
        d.start(Camera);
        QCOMPARE(d.getDetectionLines(), (std::vector<std::vector<double>>{{0, 0, 0, 0}, {0, 0, 0, 0}}));
        qint64 in = 1, out = 1;
        d.getCounters(in, out);
        QCOMPARE(in, qint64(0));
    }

    // Line 1, "Пропустить" (line 2 = line 1), the size rectangle: the
    // wizard's settings in percent of the snapshot.
    void wizardSkipsSecondLine()
    {
        QStringList asked;
        QStringList titles;
        // Answers each question at once by writing the index of the chosen button, so the wizard
        // runs on without a dialog. Index 1 is the skip button only in the question about the
        // second line; in the others it would cancel.
        brenvik::platform::setMessageBoxHook(
            [&](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
                asked.append(r.text);
                titles.append(r.title + "|" + r.actionButtons.join(","));
                // Continue everywhere, skip the second line.
                *r.clickedAction = r.text.contains("вторую") ? 1 : 0;
                return QMessageBox::Ok;
            });
        QLabel video;
        // Label and picture have the same size, so a click needs no scaling: x 20 of 200 is 10
        // percent, and y 50 of 100 is 50 percent.
        video.resize(200, 100);
        QPixmap picture(200, 100);
        picture.fill(Qt::black);
        video.setPixmap(picture);
        CrossingLineDetector d;
        // Connected before init, as the wizard starts there.
        QSignalSpy finished(&d, &VideoAnalyticsDetector::settingsWizardFinished);
        d.init(Camera, &video, QString());
        QVERIFY(d.isInSetupMode());
        d.mousePress(nullptr, 20, 50);
        // Movement only previews. The stored end is the next press at (180, 50), or 90 percent.
        d.mouseMove(nullptr, 100, 60); // rubber band
        d.mousePress(nullptr, 180, 50);
        d.mousePress(nullptr, 10, 10);
        d.mouseMove(nullptr, 30, 30);
        QVERIFY(finished.isEmpty());
        // The second corner ends the wizard. From (10, 10) to (30, 40) the rectangle is 20 x 30
        // pixels, 10 and 30 percent of the picture.
        d.mousePress(nullptr, 30, 40);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(asked.size(), 3);
        QCOMPARE(titles.at(0), QStringLiteral("Счетчик посетителей|Продолжить,Отмена"));
        QCOMPARE(titles.at(1), QStringLiteral("Счетчик посетителей|Продолжить,Пропустить,Отмена"));
        const QJsonObject s = QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object();
        QCOMPARE(s.value("DetectionLine1.A.x").toInt(), 10);
        QCOMPARE(s.value("DetectionLine1.A.y").toInt(), 50);
        // No second line was clicked, so these are the end coordinates of the first.
        QCOMPARE(s.value("DetectionLine2.B.x").toInt(), 90);
        QCOMPARE(s.value("DetectionLine2.B.y").toInt(), 50);
        QCOMPARE(s.value("MinObjectSize.width").toInt(), 10);
        QCOMPARE(s.value("MinObjectSize.height").toInt(), 30);
        // Blue (B, G, R snapshot) strokes reached the label.
        const QImage shown = video.pixmap(Qt::ReturnByValue).toImage();
        // The middle of the first line. A stroke shown without exchanging the channels would be
        // red here.
        QCOMPARE(shown.pixelColor(100, 50), QColor(0, 0, 255));
    }

    // The stream's local detectors make the tile's relay item.
    void localDetectorsRelayItem()
    {
        // Settings and counters are stored before the factory runs, because the detectors read
        // them when they are made.
        analytics::saveCameraDetectorSettings(Camera, analytics::detectorSettingsKey(1, false),
                                              lineSettings(10, 50, 90, 50));
        setSettingString(CrossingLineDetector::inCounterKey(Camera), "12");
        setSettingString(CrossingLineDetector::outCounterKey(Camera), "abc");
        installCountingDetectors();
        const LocalCountingFactory factory = localCountingFactory();
        QVERIFY(factory);
        const std::unique_ptr<LocalCountingDetectors> local = factory(Camera);
        const QJsonObject item = local->relayItem();
        QCOMPARE(item.value("In").toInt(), 12);
        QCOMPARE(item.value("Out").toInt(), 0);
        QCOMPARE(item.value("CrossingLine.DetectionLines").toArray(),
                 (QJsonArray{QJsonArray{0.1, 0.5, 0.9, 0.5}, QJsonArray{0, 0, 0, 0}}));
        // The default of -1 tells a missing key from a real 0.
        QCOMPARE(item.value("Queue.Percentage").toDouble(-1), 0.0);
        QCOMPARE(item.value("Queue.PeopleCounter").toDouble(-1), 0.0);
        QCOMPARE(item.value("Queue.AvgPeopleCounter").toDouble(-1), 0.0);
        QCOMPARE(item.value("Queue.RelativeSelectedArea").toArray(), QJsonArray());
        // An item coming in from the relay must not overwrite the count that is kept locally.
        local->applyRelayItem({{"In", 5}});
        QCOMPARE(local->relayItem().value("In").toInt(), 12); // kept, not counted
    }

    // A new output size makes the stream's local detectors again: the counts
    // go over, the queue's debug switch too (without writing the stored
    // camera id when it does not change), and the size is capped to the
    // picture the settings were made on.
    void localDetectorsMadeAgainForANewSize()
    {
        QJsonObject settings = lineSettings(10, 50, 90, 50);
        settings.insert("Image.width", 400);
        settings.insert("Image.height", 300);
        analytics::saveCameraDetectorSettings(Camera, analytics::detectorSettingsKey(1, false), settings);
        setSettingString("LastQueueDetectorDebugCameraID", "99"); // another camera's windows
        installCountingDetectors();
        localAnalyticsMode = true;
        FFmpegThread thread(Camera, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        thread.keepLocalDetectors();
        auto *first = dynamic_cast<LocalCounting *>(thread.localDetectors());
        QVERIFY(first);
        // Differs from anything stored, so finding these values later proves they were handed over
        // and not read from disk.
        first->crossingLine().setCounters(5, -7);

        thread.setOutputSize(640, 480, false);
        QCOMPARE(thread.localDetectors(), first); // the first size keeps them
        // Width and height are capped separately: 640 x 480 becomes 400 x 300, and 300 x 500
        // becomes 300 x 300. The picture's proportions aren't kept.
        QCOMPARE(thread.outputWidth(), 400);
        QCOMPARE(thread.outputHeight(), 300);
        thread.setOutputSize(300, 500, false);
        auto *second = dynamic_cast<LocalCounting *>(thread.localDetectors());
        QVERIFY(second && second != first);
        QCOMPARE(thread.outputWidth(), 300);
        QCOMPARE(thread.outputHeight(), 300);
        QCOMPARE(second->relayItem().value("In").toInt(), 5);
        QCOMPARE(second->relayItem().value("Out").toInt(), -7);
        QCOMPARE(second->relayItem().value("CrossingLine.DetectionLines").toArray().first(),
                 QJsonValue(QJsonArray{0.1, 0.5, 0.9, 0.5}));
        QVERIFY(!second->queue().isDebug());
        QCOMPARE(getSettingString("LastQueueDetectorDebugCameraID", QString()), QStringLiteral("99"));
        thread.setOutputSize(300, 400, false); // capped to the same size: kept
        QCOMPARE(thread.localDetectors(), second);

        second->queue().setDebug(true);
        // 2^63 - 1 has no exact double, so a count handed over through one would come back
        // changed.
        second->crossingLine().setCounters(std::numeric_limits<qint64>::max(), 0);
        // Overwrites what switching debug on may have stored, so the camera id found below was
        // written while the detectors were made again.
        setSettingString("LastQueueDetectorDebugCameraID", "0");
        thread.setOutputSize(200, 100, false);
        auto *third = dynamic_cast<LocalCounting *>(thread.localDetectors());
        QVERIFY(third && third != second);
        QVERIFY(third->queue().isDebug());
        QCOMPARE(getSettingString("LastQueueDetectorDebugCameraID", QString()), QString::number(Camera));
        qint64 in = 0, out = 0;
        third->crossingLine().getCounters(in, out);
        QCOMPARE(in, std::numeric_limits<qint64>::max());
    }

    void wizardCancelled()
    {
        // Cancel is the last button, whether or not the question offers skipping, so its index is
        // taken from the end.
        brenvik::platform::setMessageBoxHook([](QWidget *, const brenvik::platform::MessageBoxRequest &r) {
            *r.clickedAction = int(r.actionButtons.size()) - 1; // "Отмена"
            return QMessageBox::Ok;
        });
        QLabel video;
        QPixmap picture(40, 40);
        picture.fill(Qt::black);
        video.setPixmap(picture);
        CrossingLineDetector d;
        QSignalSpy finished(&d, &VideoAnalyticsDetector::settingsWizardFinished);
        d.init(Camera, &video, QString());
        // Cancelling the first question ends the setup inside init. The finished signal still
        // comes, once, and its empty text tells the listener that there are no new settings.
        QVERIFY(!d.isInSetupMode());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), QString());
    }
};

// The .moc include below is needed because classes with Q_OBJECT are defined in a source file;
// without it their meta-objects would be missing when linking.
BRENVIK_TEST_MAIN(TestCrossingLineDetector)
#include "tst_crossinglinedetector.moc"
