/*
 * Checks the shared behaviour of VideoAnalyticsDetector through small subclasses that open its
 * protected parts and record what it calls. Events go in through addEvent() and come out through
 * getEventData() or takeEventsUpTo(), or are held while drawOnFrame() paints their icons. Event
 * times are stored in milliseconds under "PTS", while frame times are in seconds. Other cases
 * cover the limits of drawing, ownership of the info panel, loading of settings, and the wizard's
 * choice box and wheel zoom. The clock and the message box hook are global, so a case that
 * replaces one has to have it put back.
 */
#include "analytics/detectorregistry.h"
#include "analytics/videoanalyticsdetector.h"

#include "platform/messagebox.h"

#include <QJsonArray>
#include <QLabel>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <limits>
#include <opencv2/core.hpp>

using analytics::VideoAnalyticsDetector;

Q_DECLARE_METATYPE(QList<double>)

namespace {

// Draws an icon of `iconHeight` rows while it holds an event, like a status-icon detector.
class IconDetector : public VideoAnalyticsDetector
{
public:
    // The fill colour (1, 2, 3) differs from every background used below, so a single pixel tells
    // whether an icon was painted there.
    explicit IconDetector(int iconHeight = 40, int iconWidth = 42)
        : icon(iconHeight, iconWidth, CV_8UC3, cv::Scalar(1, 2, 3))
    {
    }
    analytics::DetectorType type() override { return 6; }
    // The base class runs first, as it handles the frame time and the queue. With no event held
    // the result is 0 whatever chain came in, so the next icon starts at the top again; otherwise
    // pasteIcon() gives the offset for the next detector.
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double time) override
    {
        VideoAnalyticsDetector::drawOnFrame(frame, chain, width, height, time);
        if (lastEvent.isEmpty())
            return 0;
        return pasteIcon(frame, icon, chain);
    }
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    // Records each call instead of applying it, so that a test can count the loads as well as
    // compare them.
    void setSettingsAfterLoad(const QJsonObject &s) override { loads.append(s); }
    QList<QJsonObject> loads;
    using VideoAnalyticsDetector::finishSettingsWizard;
    // Sets the recorded picture size directly, without needing an event or settings that carry it.
    void setImageSize(int w, int h)
    {
        imageWidth = w;
        imageHeight = h;
    }
    cv::Mat icon;
};

// A detector whose wizard is running and lets the wheel zoom when `wheel` is set.
class WizardDetector : public IconDetector
{
public:
    // Notes the size of the picture handed over, width first as QSize wants it, then answers with
    // the switch the test controls.
    bool wheelAllowed(QWheelEvent *, cv::Mat snapshot) override
    {
        snapshots.append(QSize(snapshot.cols, snapshot.rows));
        return wheel;
    }
    // Sets only the flag, so the wheel can be tested without going through a real wizard.
    void startWizard(bool on) { setupMode = on; }
    using VideoAnalyticsDetector::showActionChoice;
    bool wheel = true;
    QList<QSize> snapshots;
};

// Takes milliseconds; callers that think in seconds multiply by 1000.
QJsonObject eventAt(double pts)
{
    return QJsonObject{{"PTS", pts}};
}

// Reduces events to their times in seconds, which makes the lists in the tables easy to compare.
QList<double> times(const QList<QJsonObject> &events)
{
    QList<double> result;
    for (const QJsonObject &e : events)
        result.append(VideoAnalyticsDetector::eventTime(e));
    return result;
}

// The odd 123 ms at the end shows whether the arrival time in whole seconds drops the fraction.
qint64 fixedClock()
{
    return 1700000000123;
}

// The frame time that stands for "no time stamp". It is -2^63, which a double holds exactly.
constexpr double noPts = static_cast<double>(std::numeric_limits<qint64>::min());

} // namespace

class TestVideoAnalyticsDetector : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each case, failed ones too, so a fixed clock can't leak into the next.
    void cleanup() { VideoAnalyticsDetector::setClock(nullptr); }

    // rule: "pop", "sync" or "upto"; taken: times returned; left: times kept.
    void queueRules_data()
    {
        QTest::addColumn<QList<double>>("queued");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<double>("frameTime");
        QTest::addColumn<QList<double>>("taken");
        QTest::addColumn<QList<double>>("left");

        // At frame time 2 the last due event is 2. The earlier 5 and 1 are dropped with it, even
        // though 5 was not yet due, so nothing is left.
        QTest::newRow("sync skips, drops passed-over") << QList<double>{5, 1, 2} << "sync" << 2.0
                                                       << QList<double>{2} << QList<double>{};
        // 1 is due but gives way to 2 and is dropped; 5 lies behind the one taken and stays.
        QTest::newRow("sync takes the last due") << QList<double>{1, 2, 5} << "sync" << 3.0
                                                 << QList<double>{2} << QList<double>{5};
        QTest::newRow("sync nothing due") << QList<double>{4, 5} << "sync" << 3.0 << QList<double>{}
                                          << QList<double>{4, 5};
        // Unlike sync, this rule does not look past an event that must wait: 5 holds back 2,
        // although 2 is due at 3.
        QTest::newRow("up-to stops at first not due") << QList<double>{1, 5, 2} << "upto" << 3.0
                                                      << QList<double>{1} << QList<double>{5, 2};
        QTest::newRow("pop ignores time") << QList<double>{9} << "pop" << 1.0 << QList<double>{9}
                                          << QList<double>{};
        QTest::newRow("pop empty") << QList<double>{} << "pop" << 1.0 << QList<double>{}
                                   << QList<double>{};
        // With the next row this pins the border: an event is due when its time equals the frame
        // time, and a tenth of a second earlier it is not.
        QTest::newRow("1.5 due at 1.5") << QList<double>{1.5} << "sync" << 1.5 << QList<double>{1.5}
                                        << QList<double>{};
        QTest::newRow("1.5 not due at 1.4") << QList<double>{1.5} << "upto" << 1.4 << QList<double>{}
                                            << QList<double>{1.5};
        // Even an event at 0 is not due, since the missing time stamp lies below any ordinary
        // time.
        QTest::newRow("no frame time: sync waits") << QList<double>{0, 1} << "sync" << noPts
                                                   << QList<double>{} << QList<double>{0, 1};
        QTest::newRow("no frame time: up-to waits") << QList<double>{0} << "upto" << noPts
                                                    << QList<double>{} << QList<double>{0};
        // A result far ahead of the stream's clock is taken at once and holds nothing back.
        QTest::newRow("up-to takes one far ahead") << QList<double>{4e12, 1, 2} << "upto" << 3.0
                                                   << QList<double>{4e12, 1, 2} << QList<double>{};
        // A lead of exactly FarAheadOfFrame still counts as waiting, and the event holds back the
        // 1 behind it.
        QTest::newRow("up-to: just within the bound waits")
            << QList<double>{3 + VideoAnalyticsDetector::FarAheadOfFrame, 1} << "upto" << 3.0 << QList<double>{}
            << QList<double>{3 + VideoAnalyticsDetector::FarAheadOfFrame, 1};
        // One second more than in the row above, so the first event is taken at once and no longer
        // blocks the 1.
        QTest::newRow("up-to: past the bound") << QList<double>{4 + VideoAnalyticsDetector::FarAheadOfFrame, 1}
                                               << "upto" << 3.0
                                               << QList<double>{4 + VideoAnalyticsDetector::FarAheadOfFrame, 1}
                                               << QList<double>{};
        // Measured from the missing time stamp any event would seem far ahead, so that rule must
        // not apply without a frame time.
        QTest::newRow("no frame time: far ahead waits too") << QList<double>{4e12} << "upto" << noPts
                                                            << QList<double>{} << QList<double>{4e12};
    }
    void queueRules()
    {
        QFETCH(QList<double>, queued);
        QFETCH(QString, rule);
        QFETCH(double, frameTime);
        QFETCH(QList<double>, taken);
        QFETCH(QList<double>, left);

        IconDetector detector;
        for (double t : queued)
            detector.addEvent(eventAt(t * 1000));
        QList<QJsonObject> got;
        if (rule == "upto") {
            got = detector.takeEventsUpTo(frameTime);
        } else {
            // The second argument chooses between sync and a plain pop. An empty object means that
            // nothing was taken.
            const QJsonObject one = detector.getEventData(frameTime, rule == "sync");
            if (!one.isEmpty())
                got.append(one);
        }
        QCOMPARE(times(got), taken);
        QList<double> remaining;
        // Empties the queue with plain pops, which ignore time, to see what the rule left behind
        // and in which order. An empty object ends the loop; every queued event has a "PTS", so
        // none is mistaken for the end.
        for (QJsonObject e = detector.getEventData(0, false); !e.isEmpty();
             e = detector.getEventData(0, false))
            remaining.append(VideoAnalyticsDetector::eventTime(e));
        QCOMPARE(remaining, left);
    }

    void syncWritesOneSkipLine()
    {
        IconDetector detector;
        for (double t : {5, 1, 2})
            detector.addEvent(eventAt(t * 1000));
        // Announced before the call; the case fails if this text never comes. It names the event
        // at 1 second, which was due but passed over for the one at 2.
        QTest::ignoreMessage(QtDebugMsg, "VideoAnalyticsDetector::getEventData: skip= {\"PTS\":1000}");
        // Debug output of this category is switched on just for the call, and the empty rules
        // afterwards take the setting back.
        QLoggingCategory::setFilterRules("brenvik.analytics.detector.debug=true");
        detector.getEventData(2, true);
        QLoggingCategory::setFilterRules(QString());
    }

    // Bad "PTS" values never make an event due at a frame without a time stamp,
    // and count as 0 otherwise.
    void badTimesAreZero_data()
    {
        QTest::addColumn<QJsonValue>("pts");
        QTest::addColumn<double>("time");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0.0;
        QTest::newRow("string") << QJsonValue("12000") << 0.0;
        // A huge number is still a number: it is divided by 1000 like any other and not replaced
        // by 0.
        QTest::newRow("huge") << QJsonValue(1e300) << 1e297;
        QTest::newRow("array") << QJsonValue(QJsonArray{1}) << 0.0;
    }
    void badTimesAreZero()
    {
        QFETCH(QJsonValue, pts);
        QFETCH(double, time);
        QJsonObject event{{"x", 1}};
        // The "absent" row leaves the key out altogether. The other field keeps the event from
        // being an empty object.
        if (!pts.isUndefined())
            event.insert("PTS", pts);
        QCOMPARE(VideoAnalyticsDetector::eventTime(event), time);
    }

    void queueKeepsLastThousand()
    {
        // Set before the events are added, because the arrival time is taken from the clock then.
        VideoAnalyticsDetector::setClock(&fixedClock);
        IconDetector detector;
        for (int i = 1; i <= 1001; ++i)
            detector.addEvent(QJsonObject{{"n", i}});
        // One event more than the queue holds pushes out the oldest, so the first pop gives 2
        // while the last event is still 1001.
        QCOMPARE(detector.queuedEventCount(), 1000);
        QCOMPARE(detector.lastEventObject().value("n").toInt(), 1001);
        QCOMPARE(detector.getEventData(0, false).value("n").toInt(), 2);
        QCOMPARE(detector.lastEventArrivalMs(), fixedClock());
        // The same arrival in whole seconds: 1700000000123 ms becomes 1700000000.
        QCOMPARE(detector.lastEventArrival(), quint32(1700000000));
    }

    void clampsToRecordedSize_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("outW");
        QTest::addColumn<int>("outH");
        // With one side missing the recorded size is ignored as a whole: the width stays 1920 and
        // is not cut to 1280.
        QTest::newRow("height missing") << 1280 << 0 << 1920 << 1080;
        QTest::newRow("smaller") << 1280 << 720 << 1280 << 720;
        // A recorded size larger than the frame must not enlarge the result.
        QTest::newRow("larger") << 2560 << 1440 << 1920 << 1080;
    }
    void clampsToRecordedSize()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        IconDetector detector;
        detector.setImageSize(w, h);
        const auto [cw, ch] = detector.clampToImageSize(1920, 1080);
        QTEST(cw, "outW");
        QTEST(ch, "outH");
    }

    // The frame is a window of a larger canary matrix: nothing outside it may change.
    void iconsStayInsideFrame()
    {
        cv::Mat canary(135 + 40, 240 + 40, CV_8UC3, cv::Scalar(7, 7, 7));
        // A view into the same pixels, with a margin of 20 on each side. A write past the frame's
        // edge lands in the margin, where it can be seen, instead of in foreign memory.
        cv::Mat frame = canary(cv::Rect(20, 20, 240, 135));
        // A deep copy; plain assignment would share the pixels and change along with them.
        const cv::Mat before = canary.clone();
        QList<IconDetector *> detectors;
        int chain = 0;
        // The frame has only 135 rows. The first icon covers rows 50 to 91; with the spacing
        // checked in iconChain() the second would begin at row 142, so the later ones test the
        // lower edge.
        for (int i = 0; i < 4; ++i) {
            auto *d = new IconDetector(42, 42);
            d->addEvent(eventAt(0));
            chain = d->drawOnFrame(frame, chain, 1920, 1080, 0);
            detectors.append(d);
        }
        qDeleteAll(detectors);
        for (int y = 0; y < canary.rows; ++y) {
            for (int x = 0; x < canary.cols; ++x) {
                const bool inFrame = x >= 20 && x < 260 && y >= 20 && y < 155;
                if (!inFrame && canary.at<cv::Vec3b>(y, x) != before.at<cv::Vec3b>(y, x))
                    QFAIL(qPrintable(QString("pixel %1,%2 outside the frame written").arg(x).arg(y)));
            }
        }
        // The first icon landed at (50, 50) of the frame.
        QCOMPARE(frame.at<cv::Vec3b>(50, 50), cv::Vec3b(1, 2, 3));
    }

    void percentToPixel_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("pixels");
        QTest::newRow("truncated") << QJsonValue(33.3) << 213; // 213.12 of 640
        // -0.1 % of 640 is -0.64. Rounding down would give -1, cutting off the fraction gives 0.
        QTest::newRow("negative truncates to zero") << QJsonValue(-0.1) << 0;
        // Text is not converted, even when it spells a number.
        QTest::newRow("text") << QJsonValue("50") << 0;
        QTest::newRow("null") << QJsonValue() << 0;
        // Extreme values are limited before the conversion to int, which could not hold them. For
        // a size of 640 the result stays within 64 pixels beyond either edge.
        QTest::newRow("huge") << QJsonValue(1e300) << 640 + 64;
        QTest::newRow("hugely negative") << QJsonValue(-1e300) << -64;
    }
    void percentToPixel()
    {
        QFETCH(QJsonValue, value);
        QTEST(VideoAnalyticsDetector::percentToPixel(value, 640), "pixels");
    }

    // Outlines in percent stay inside the frame, whatever the service sends.
    void percentRectClipped()
    {
        cv::Mat canary(480 + 40, 640 + 40, CV_8UC3, cv::Scalar(7, 7, 7));
        cv::Mat frame = canary(cv::Rect(20, 20, 640, 480));
        const cv::Mat before = canary.clone();
        const cv::Scalar green(0, 200, 0);
        QVERIFY(VideoAnalyticsDetector::drawPercentRect(frame, QJsonArray{10, 10, 50, 50}, green, 3));
        // 10 % of 640 by 480 is column 64 and row 48; at() takes the row first.
        QCOMPARE(frame.at<cv::Vec3b>(48, 64), cv::Vec3b(0, 200, 0));
        // Values far outside the frame still count as a valid outline and return true; only the
        // drawing is clipped.
        QVERIFY(VideoAnalyticsDetector::drawPercentRect(frame, QJsonArray{-1e9, -1e9, 2e9, 2e9}, green, 3));
        QVERIFY(VideoAnalyticsDetector::drawPercentRect(frame, QJsonArray{90, 90, 1e300, 1e300}, green, 3));
        // False is kept for input of the wrong shape: fewer than four numbers, or no array at all.
        QVERIFY(!VideoAnalyticsDetector::drawPercentRect(frame, QJsonArray{1, 2, 3}, green, 3));
        QVERIFY(!VideoAnalyticsDetector::drawPercentRect(frame, QJsonValue("x"), green, 3));
        cv::Mat diff;
        // The difference is zero wherever a pixel kept its colour, so the loop need only look for
        // other values in the margin.
        cv::absdiff(canary, before, diff);
        const cv::Rect inside(20, 20, 640, 480);
        for (int y = 0; y < canary.rows; ++y)
            for (int x = 0; x < canary.cols; ++x)
                if (!inside.contains({x, y}) && diff.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0))
                    QFAIL(qPrintable(QString("pixel %1,%2 outside the frame written").arg(x).arg(y)));
    }

    void iconChain()
    {
        cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
        IconDetector first;
        IconDetector second;
        IconDetector quiet;
        first.addEvent(eventAt(0));
        second.addEvent(eventAt(0));
        // An icon begins 50 rows below the offset passed in, and the result adds its height: 0 +
        // 50 + 40 = 90. From 90 the next one gives 180.
        QCOMPARE(first.drawOnFrame(frame, 0, 1920, 1080, 0), 90);
        QCOMPARE(second.drawOnFrame(frame, 90, 1920, 1080, 0), 180);
        QCOMPARE(frame.at<cv::Vec3b>(140, 50), cv::Vec3b(1, 2, 3));
        // The second icon starts at row 140 and the first ended at row 89, so the row just above
        // must still be black.
        QCOMPARE(frame.at<cv::Vec3b>(139, 50), cv::Vec3b(0, 0, 0));
        // An icon detector without an event restarts the column.
        QCOMPARE(quiet.drawOnFrame(frame, 0, 1920, 1080, 0), 0);
        // The inner call returns 0 and so sends the second icon back to the top, giving 90 instead
        // of 180. The icon is drawn at all because the detector still holds its event from the
        // earlier draw.
        QCOMPARE(second.drawOnFrame(frame, quiet.drawOnFrame(frame, 0, 1920, 1080, 0), 1920, 1080, 0),
                 90);
    }

    // A detector that draws no icon passes the chain on, so icons around it do not overlap.
    void nonIconDetectorKeepsIconsApart()
    {
        cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
        IconDetector first;
        IconDetector second;
        first.addEvent(eventAt(0));
        second.addEvent(eventAt(0));
        std::unique_ptr<VideoAnalyticsDetector> plain(analytics::createDetector("Neuroscan"));
        int chain = first.drawOnFrame(frame, 0, 1920, 1080, 3.5);
        chain = plain->drawOnFrame(frame, chain, 1920, 1080, 3.5);
        QCOMPARE(chain, 90);
        // Shows that the detector did process the frame, and did not merely return the offset.
        QCOMPARE(plain->lastFrameTime(), 3.5);
        QCOMPARE(second.drawOnFrame(frame, chain, 1920, 1080, 3.5), 180);
    }

    void panelsStandInARow()
    {
        QWidget video;
        // One panel sits a level deeper than the other, so the search for existing panels has to
        // go through all descendants.
        auto *nested = new QWidget(&video);
        auto *a = new QFrame(&video);
        a->setObjectName("va-frame");
        a->resize(120, 10);
        auto *b = new QFrame(nested);
        b->setObjectName("va-frame");
        b->resize(80, 10);
        // Has no object name and must not count, or the new panel would start 500 pixels further
        // right.
        auto *other = new QFrame(&video);
        other->resize(500, 10);

        IconDetector detector;
        detector.createInfoWidget(&video);
        QFrame *panel = detector.infoWidget();
        QVERIFY(panel);
        QCOMPARE(panel->parentWidget(), &video);
        // The two named panels are 120 and 80 wide; with 20 for spacing the new one starts at 220.
        // It has no size yet.
        QCOMPARE(panel->geometry(), QRect(220, 0, 0, 0));
        QCOMPARE(panel->objectName(), QString("va-frame"));
        QVERIFY(panel->isHidden());
    }

    // The tile may delete the panel first; the detector must not delete it twice.
    void panelDeletedByItsParent()
    {
        auto *detector = new IconDetector;
        {
            QWidget video;
            detector->createInfoWidget(&video);
            QVERIFY(detector->infoWidget());
        }
        // The tile has deleted the panel as its child, and the detector must read null here rather
        // than keep a dangling pointer.
        QVERIFY(!detector->infoWidget());
        delete detector;

        // Now the other order: the detector goes first while the tile lives on, and has to take
        // its panel along. QPointer turns null when that happens.
        QPointer<QFrame> panel;
        QWidget video;
        {
            IconDetector owner;
            owner.createInfoWidget(&video);
            panel = owner.infoWidget();
        }
        QVERIFY(panel.isNull());
    }

    // setSettingsJson always hands on an object; init only a parsed one.
    void settingsJsonText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("object");
        QTest::newRow("empty") << QString() << QJsonObject();
        QTest::newRow("array") << "[1]" << QJsonObject();
        QTest::newRow("broken") << "{\"a\":" << QJsonObject();
        QTest::newRow("object") << "{\"a\":1}" << QJsonObject{{"a", 1}};
    }
    void settingsJsonText()
    {
        QFETCH(QString, text);
        QFETCH(QJsonObject, object);
        IconDetector detector;
        detector.setSettingsJson(text);
        // One load for each text, with an empty object when the text held none.
        QCOMPARE(detector.loads, QList<QJsonObject>{object});
        IconDetector wizard;
        wizard.init(0, nullptr, text);
        // No row uses "{}", so an empty object here always means text that did not give one, and
        // init() must then skip the load.
        QCOMPARE(wizard.loads.size(), object.isEmpty() ? 0 : 1);
        QVERIFY(!wizard.isInSetupMode());
    }

    // Choices in ascending key order, then "Отмена"; the clicked choice's key.
    void actionChoice_data()
    {
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("result");
        // The hook answers with a button's position, the result is the key of the choice: 0 is
        // "Один", which has key 1, although the case lists key 3 first.
        QTest::newRow("first button") << 0 << 1;
        QTest::newRow("second button") << 1 << 3;
        QTest::newRow("Отмена") << 2 << -1;
        QTest::newRow("closed") << -1 << -1;
    }
    void actionChoice()
    {
        QFETCH(int, clicked);
        QFETCH(int, result);
        brenvik::platform::MessageBoxRequest asked;
        // Takes the place of the real box, which would wait for a user. It keeps the request for
        // the checks below and reports the click through the pointer; Ok is returned in every row,
        // so the choice can't come from the return value.
        brenvik::platform::setMessageBoxHook([&](QWidget *, const brenvik::platform::MessageBoxRequest &request) {
            asked = request;
            *request.clickedAction = clicked;
            return QMessageBox::Ok;
        });
        WizardDetector detector;
        const int choice = detector.showActionChoice(QStringLiteral("Выберите"), {{3, "Три"}, {1, "Один"}});
        // Removed before the first comparison: a failed QCOMPARE leaves the function at once, and
        // the hook would then refer to local variables that are gone.
        brenvik::platform::setMessageBoxHook(nullptr);
        QCOMPARE(choice, result);
        QCOMPARE(asked.title, QStringLiteral("Детектор звука"));
        QCOMPARE(asked.text, QStringLiteral("Выберите"));
        QCOMPARE(asked.actionButtons, (QStringList{"Один", "Три", "Отмена"}));
    }

    // The wheel zooms the snapshot by 1 % a step, within 200 px and the label's size.
    void wheelZoomsTheSnapshot()
    {
        QWidget window;
        auto *label = new QLabel(&window);
        label->resize(400, 300);
        QPixmap picture(320, 180);
        picture.fill(Qt::darkGreen);
        label->setPixmap(picture);
        WizardDetector detector;
        detector.init(1002, label, QString());
        // One wheel step is a delta of 120. Returns the size of the picture the label shows
        // afterwards.
        const auto turn = [&](int delta) {
            QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            detector.wheelOnVideo(&event);
            return label->pixmap(Qt::ReturnByValue).size();
        };
        QCOMPARE(turn(120), QSize(320, 180)); // no wizard running: nothing
        QVERIFY(detector.snapshots.isEmpty());
        detector.startWizard(true);
        // 321 x 180 from the scale, then the height raised to 200 with the aspect kept.
        QCOMPARE(turn(120), QSize(355, 200));
        // The scale keeps the plain 1 % step, although the picture was enlarged further to reach
        // 200 rows.
        QCOMPARE(detector.snapshotScale(), 1.01);
        // The detector is asked once, and is given the picture at its original size. The turn
        // before the wizard ran left no entry.
        QCOMPARE(detector.snapshots, QList<QSize>{QSize(320, 180)});
        // Far in: the label's width limits it.
        detector.snapshotScale();
        for (int i = 0; i < 5; ++i)
            turn(120 * 20);
        // At 400 wide the 16:9 picture is 225 high, below the label's 300, so the width is what
        // stops it.
        QCOMPARE(turn(120), QSize(400, 225));
        detector.wheel = false;
        // A refusal by the detector leaves the picture as it is, even for 50 steps outwards.
        QCOMPARE(turn(-120 * 50).width(), 400);
    }

    void settingsText()
    {
        IconDetector detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        detector.finishSettingsWizard();
        QCOMPARE(finished.size(), 1);
        // Without any settings the signal still comes, carrying an empty text.
        QCOMPARE(finished.at(0).at(0).toString(), QString());
    }
};

// The widget cases need a QApplication, which this macro creates when the test is built with Qt
// Widgets.
QTEST_MAIN(TestVideoAnalyticsDetector)
#include "tst_videoanalyticsdetector.moc"
