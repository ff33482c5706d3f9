/*
 * Qt Test cases that feed a detector JSON events with rectangles given as fractions of the frame,
 * let it draw on an RGB frame, and then check pixels, counts and the info panel. The usual path is
 * addEvent(), then drawOnFrame(), and only then the counts or updateInfoWidget(), because the
 * tests read the state that drawing leaves behind. Many tests draw on a CanaryFrame, whose
 * outsideWritten() must stay empty, so a write past the image fails the test. Time comes from a
 * replaced clock that stands still unless a test moves it, so no event expires by accident on a
 * slow machine.
 */
#include "analytics/detectorregistry.h"
#include "analytics/neuroscan.h"
#include "support/canaryframe.h"

#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QFontMetrics>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <memory>

using analytics::Neuroscan;
using brenvik::test::CanaryFrame;

namespace {

// Channels are in RGB order, not OpenCV's customary BGR; the reference picture built below as
// Format_RGB888 relies on the same order.
const cv::Vec3b red(255, 0, 0);
const cv::Vec3b green(0, 255, 0);
const cv::Vec3b yellow(255, 255, 0);
const cv::Vec3b background(0, 0, 0); // the canary frame starts black inside

// Shared by the whole run and not reset between tests: expiry() leaves it 2001 ms later. Tests
// should therefore move it by differences and not expect a particular value.
qint64 clockMs = 1700000000000;
qint64 testClock()
{
    return clockMs;
}

// Leaving out zoneIds, or passing Undefined, produces an object with no "ZoneIDs" key at all,
// which counting() needs to tell apart from a key holding an empty array.
QJsonObject object(const QJsonValue &rect, const QString &className, const QJsonValue &zoneIds = QJsonValue::Undefined)
{
    QJsonObject o{{"Rect", rect}, {"ClassName", className}};
    if (!zoneIds.isUndefined())
        o.insert("ZoneIDs", zoneIds);
    return o;
}

QJsonObject scanEvent(const QJsonArray &objects)
{
    return QJsonObject{{"NeuroscanEvents", objects}};
}

// Pixels of a caption bar: its colour, or the white of the text blended into it.
bool barPixel(const cv::Vec3b &p, const cv::Vec3b &colour)
{
    // Accepts the plain colour and any grey-edged blend towards white. On red, (255, 128, 128)
    // passes while (255, 128, 90) and (200, 0, 0) fail. The last comparison suits red and green
    // only, the two colours passed in.
    if (p == colour)
        return true;
    // White text anti-aliased over the bar: the bar's full channels stay full,
    // the others rise together.
    for (int c = 0; c < 3; ++c)
        if (colour[c] == 255 && p[c] != 255)
            return false;
    return colour == red ? p[1] == p[2] : p[0] == p[2];
}

// Counts only pure white, so the blended edges of letters are left out. The area must lie inside
// the frame, as at<>() is given the coordinates unchecked.
int whitePixels(const cv::Mat &frame, const cv::Rect &area)
{
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (frame.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 255, 255))
                ++n;
    return n;
}

} // namespace

class TestNeuroscan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and each data row. The clock is
    // set through a static function, so it is in place before a test constructs its detector.
    void init() { analytics::VideoAnalyticsDetector::setClock(&testClock); }
    void cleanup() { analytics::VideoAnalyticsDetector::setClock(nullptr); }

    void registryCreatesIt()
    {
        // The unique_ptr takes ownership of the created detector, and the dynamic_cast yields
        // null, failing the check, if the name leads to another class.
        std::unique_ptr<analytics::VideoAnalyticsDetector> d(analytics::createDetector("Neuroscan"));
        QVERIFY(dynamic_cast<Neuroscan *>(d.get()));
        QCOMPARE(d->type(), 15);
    }

    void carOutlineAndCaption()
    {
        // On 1920 x 1080 the rectangle gives x1 = 480, y1 = 540, x2 = 672 and y2 = 756. The bar
        // starts at x1 - 1 and y1 - 20, and is 192 + 4 = 196 wide.
        CanaryFrame f(1920, 1080);
        Neuroscan d;
        d.addEvent(scanEvent({object(QJsonArray{0.25, 0.5, 0.1, 0.2}, "car")}));
        // The second argument, 7 here, is expected back as the return value.
        QCOMPARE(d.drawOnFrame(f.frame, 7, 1920, 1080, 0), 7);
        QCOMPARE(f.outsideWritten(), QString());
        // Outline corners.
        QCOMPARE(f.at(480, 540), red);
        QCOMPARE(f.at(672, 756), red);
        QCOMPARE(f.at(576, 756), red);
        QCOMPARE(f.at(576, 648), background);
        // The bar: 196 x 20 at (479, 520), red around white text near its centre.
        for (int y = 520; y < 540; ++y) {
            for (int x = 479; x < 479 + 196; ++x)
                QVERIFY2(barPixel(f.at(x, y), red), qPrintable(QString("%1,%2").arg(x).arg(y)));
            // The columns just left and right of the bar must be untouched, which pins its width
            // to exactly 196.
            QCOMPARE(f.at(478, y), background);
            QCOMPARE(f.at(479 + 196, y), background);
        }
        QCOMPARE(f.at(479, 519), background);
        QCOMPARE(f.at(479, 520), red);
        // Samples 80 pixels around the middle of the bar, 98 from its left end; the next check
        // finds no white in the first 20 columns, so the caption must be centred and not
        // left-aligned.
        QVERIFY(whitePixels(f.frame, cv::Rect(479 + 98 - 40, 522, 80, 16)) > 20);
        QCOMPARE(whitePixels(f.frame, cv::Rect(479, 520, 20, 20)), 0);
        QCOMPARE(d.vehicles(), 1);
        QCOMPARE(d.people(), 0);
    }

    // The bar is at least 100 wide; at the frame's edges its corner stays inside.
    void barWidthAndEdges_data()
    {
        QTest::addColumn<QJsonArray>("rect");
        QTest::addColumn<QRect>("bar");
        // A person 50 pixels wide would need only 54, so the minimum of 100 applies.
        QTest::newRow("narrow person") << QJsonArray{0.5, 0.5, 50.0 / 1920, 0.1} << QRect(959, 520, 100, 20);
        QTest::newRow("left edge") << QJsonArray{0.0, 0.5, 0.1, 0.1} << QRect(0, 520, 196, 20);
        // With y1 = 0 the bar would start at -20; it is moved down to 0 and keeps its full 20
        // rows.
        QTest::newRow("top edge") << QJsonArray{0.5, 0.0, 0.1, 0.1} << QRect(959, 0, 196, 20);
        // Moved left to end at the edge: its caption is never cut there.
        QTest::newRow("right edge") << QJsonArray{1870.0 / 1920, 0.5, 0.02, 0.1} << QRect(1820, 520, 100, 20);
        // 1.01 * 1080 = 1090.8 is cut to 1090, so the bar starts at 1070 and only 10 of its 20
        // rows fit. Unlike at the right edge, it is clipped and not moved.
        QTest::newRow("bottom edge") << QJsonArray{0.5, 1.01, 0.1, 0.1} << QRect(959, 1070, 196, 10);
    }
    void barWidthAndEdges()
    {
        QFETCH(QJsonArray, rect);
        QFETCH(QRect, bar);
        CanaryFrame f(1920, 1080);
        Neuroscan d;
        d.addEvent(scanEvent({object(rect, "person")}));
        d.drawOnFrame(f.frame, 0, 1920, 1080, 0);
        QCOMPARE(f.outsideWritten(), QString());
        // QRect's right() and bottom() are the last pixels inside the rectangle, hence the
        // inclusive bounds here and the + 1 in the check that follows.
        for (int y = bar.top(); y <= bar.bottom(); ++y)
            for (int x = bar.left(); x <= bar.right(); ++x)
                QVERIFY2(barPixel(f.at(x, y), green), qPrintable(QString("%1,%2: %3 %4 %5").arg(x).arg(y).arg(f.at(x, y)[0]).arg(f.at(x, y)[1]).arg(f.at(x, y)[2])));
        // Skipped for a bar that ends at column 1919, where the next pixel would be outside the
        // frame.
        if (bar.right() + 1 < 1920)
            QVERIFY(f.at(bar.right() + 1, bar.top() + 1) != green);
        if (bar.top() > 0)
            QVERIFY(f.at(bar.left() + 1, bar.top() - 1) != green);
    }

    // A bar at the right edge is moved inside, whole, as wide as its caption
    // needs; a frame narrower than the bar cuts it, and its caption ends in "…".
    void barAtTheEdgeShowsItsWholeCaption_data()
    {
        QTest::addColumn<int>("frameWidth");
        QTest::newRow("moved inside") << 1920;
        QTest::newRow("a frame narrower than the bar") << 60;
    }
    void barAtTheEdgeShowsItsWholeCaption()
    {
        QFETCH(int, frameWidth);
        CanaryFrame f(frameWidth, 1080);
        Neuroscan d;
        // x1 = 0.96875 of the width: the bar's corner would lie 1 px left of it.
        d.addEvent(scanEvent({object(QJsonArray{0.96875, 0.5, 0.01, 0.1}, "car")}));
        d.drawOnFrame(f.frame, 0, frameWidth, 1080, 0);
        QCOMPARE(f.outsideWritten(), QString());
        // The expected bar is painted here independently and compared pixel by pixel, so font,
        // weight, centring and elision width must all match what the detector uses.
        QFont font("Arial", 12);
        font.setBold(true);
        const QString caption = QStringLiteral("Автомобиль");
        // The bar must hold the caption plus 8 pixels, and be at least 100 wide; the rectangle
        // itself is only about 19 pixels wide on the large frame, so it does not decide the width.
        const int barWidth = std::max(100, QFontMetrics(font).horizontalAdvance(caption) + 8);
        const int shown = std::min(barWidth, frameWidth);
        QImage whole(shown, 20, QImage::Format_RGB888);
        whole.fill(QColor(255, 0, 0));
        {
            // The inner scope ends the painter before the image's pixels are read.
            QPainter p(&whole);
            p.setFont(font);
            p.setPen(Qt::white);
            const QString text = p.fontMetrics().elidedText(caption, Qt::ElideRight, shown - 4);
            // Guards the reference itself: the text must be shortened exactly when the frame cuts
            // the bar, otherwise the narrow row would not exercise the ellipsis.
            QCOMPARE(text == caption, shown == barWidth);
            p.drawText(QRect(0, 0, shown, 20), Qt::AlignCenter, text);
        }
        // In both rows the bar ends at the frame's right edge; with a 60 pixel frame the start is
        // 0.
        const int left = frameWidth - shown;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < shown; ++x) {
                const QColor c = whole.pixelColor(x, y);
                QCOMPARE(f.at(left + x, 520 + y), cv::Vec3b(c.red(), c.green(), c.blue()));
            }
    }

    // Whatever the rectangle, nothing outside the frame is written and no bar
    // wider than the frame is made.
    void hostileRects_data()
    {
        // barAtLeft says whether pixel (0, 0) is red. Negative corners are pulled to 0, and texts
        // read as 0, so those bars land there. Elsewhere the bar, if there is one, starts further
        // right or lower: 0.1 of 640 gives 64, so it starts at 63.
        QTest::addColumn<QJsonValue>("rect");
        QTest::addColumn<bool>("barAtLeft");
        QTest::newRow("a million wide") << QJsonValue(QJsonArray{0.1, 0.5, 1e6, 0.1}) << false;
        QTest::newRow("huge everything") << QJsonValue(QJsonArray{-1e300, -1e300, 1e308, 1e308}) << true;
        QTest::newRow("negative") << QJsonValue(QJsonArray{-0.5, -0.5, -0.2, -0.2}) << true;
        QTest::newRow("past the right edge") << QJsonValue(QJsonArray{1.0, 0.5, 0.1, 0.1}) << false;
        QTest::newRow("past the bottom edge") << QJsonValue(QJsonArray{0.5, 1.2, 0.1, 0.1}) << false;
        QTest::newRow("texts") << QJsonValue(QJsonArray{"a", "b", "c", "d"}) << true;
        QTest::newRow("three elements") << QJsonValue(QJsonArray{0.1, 0.1, 0.1}) << false;
        QTest::newRow("not an array") << QJsonValue("0.1,0.1,0.1,0.1") << false;
    }
    void hostileRects()
    {
        QFETCH(QJsonValue, rect);
        QFETCH(bool, barAtLeft);
        CanaryFrame f(640, 360);
        Neuroscan d;
        d.addEvent(scanEvent({object(rect, "car")}));
        d.drawOnFrame(f.frame, 0, 640, 360, 0);
        QCOMPARE(f.outsideWritten(), QString());
        QCOMPARE(f.at(0, 0) == red, barAtLeft);
        // Counted, drawn or not.
        QCOMPARE(d.vehicles(), 1);
        // A rectangle that is not drawn may leave the cache empty, so 0 is accepted as well as 1.
        QVERIFY(d.cachedCaptions() <= 1);
    }

    void millionWideBarShowsItsCaptionInside()
    {
        // y1 is 180, so the bar starts at row 160, and row 161 lies above the letters and must be
        // red throughout. The visible part is 640 - 63 = 577 wide, and the caption is looked for
        // around its middle, not around the middle of the million-wide rectangle.
        CanaryFrame f(640, 360);
        Neuroscan d;
        d.addEvent(scanEvent({object(QJsonArray{0.1, 0.5, 1e6, 0.1}, "car")}));
        d.drawOnFrame(f.frame, 0, 640, 360, 0);
        // The bar runs from x1 - 1 = 63 to the edge, its caption in the part shown.
        for (int x = 63; x < 640; ++x)
            QCOMPARE(f.at(x, 161), red);
        QCOMPARE(f.at(62, 165), background);
        QVERIFY(whitePixels(f.frame, cv::Rect(63 + 577 / 2 - 50, 162, 100, 16)) > 20);
    }

    void unknownClassGetsEmptyRedBar()
    {
        // Class names are matched with case: "Car" is not "car" and gets no caption. "sofa" does
        // get one, yet neither object raises a count.
        CanaryFrame f(1920, 1080);
        Neuroscan d;
        d.addEvent(scanEvent({object(QJsonArray{0.25, 0.5, 0.1, 0.2}, "Car"), object(QJsonArray{0.5, 0.5, 0.1, 0.2}, "sofa")}));
        d.drawOnFrame(f.frame, 0, 1920, 1080, 0);
        for (int y = 520; y < 540; ++y)
            for (int x = 479; x < 479 + 196; ++x)
                QCOMPARE(f.at(x, y), red);
        QCOMPARE(f.at(480, 600), red);
        QVERIFY(whitePixels(f.frame, cv::Rect(959, 520, 196, 20)) > 20);
        QCOMPARE(d.vehicles(), 0);
        QCOMPARE(d.people(), 0);
    }

    // Zones decide who is counted: with "Zones" configured, a person whose
    // "ZoneIDs" is empty is outside them.
    void counting_data()
    {
        // A missing "ZoneIDs" key counts the person even with zones configured; only an empty
        // array excludes them. The bus carries the same value in each row and must be counted
        // regardless.
        QTest::addColumn<bool>("zones");
        QTest::addColumn<QJsonValue>("zoneIds");
        QTest::addColumn<int>("people");
        QTest::newRow("zones, in none") << true << QJsonValue(QJsonArray{}) << 0;
        QTest::newRow("zones, in one") << true << QJsonValue(QJsonArray{3}) << 1;
        QTest::newRow("zones, no ZoneIDs") << true << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("no zones, in none") << false << QJsonValue(QJsonArray{}) << 1;
        QTest::newRow("no zones, no ZoneIDs") << false << QJsonValue(QJsonValue::Undefined) << 1;
    }
    void counting()
    {
        QFETCH(bool, zones);
        QFETCH(QJsonValue, zoneIds);
        QFETCH(int, people);
        CanaryFrame f(1920, 1080);
        Neuroscan d;
        if (zones)
            d.setExtraData({{"Zones", QJsonArray{QJsonObject{{"ID", 3}}}}});
        d.addEvent(scanEvent({object(QJsonArray{0.25, 0.5, 0.1, 0.2}, "person", zoneIds),
                          object(QJsonArray{0.6, 0.5, 0.1, 0.2}, "bus", zoneIds)}));
        d.drawOnFrame(f.frame, 0, 1920, 1080, 0);
        QCOMPARE(d.people(), people);
        QCOMPARE(d.vehicles(), 1);
        // The outline colour follows the count: a person outside the zones is still drawn, but in
        // red like a vehicle.
        QCOMPARE(f.at(480, 540), people ? green : red);
    }

    void panelTextAndGrowth()
    {
        QWidget video;
        video.resize(1280, 720);
        Neuroscan d;
        d.createInfoWidget(&video);
        Neuroscan next; // a panel placed to its right
        next.createInfoWidget(&video);
        // The first panel is 200 wide, so the second starts after a gap of 10.
        QCOMPARE(next.infoWidget()->x(), 210);
        QFrame *panel = d.infoWidget();
        // The parent window is never shown, so isVisible() would be false; isHidden() asks only
        // about the panel's own state.
        QVERIFY(panel && !panel->isHidden());
        QCOMPARE(panel->size(), QSize(200, 50));
        QLabel *label = panel->findChild<QLabel *>("text-label");
        QVERIFY(label);
        QVERIFY(label->styleSheet().contains("font-size: 20px"));

        cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        const QJsonArray person{0.1, 0.1, 0.1, 0.1};
        d.addEvent(scanEvent({object(person, "person"), object(person, "person"), object(person, "person")}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        QCOMPARE(label->text(), QString("Люди: 3"));
        QCOMPARE(panel->size(), QSize(200, 50));
        QCOMPARE(label->size(), QSize(200, 30));

        d.addEvent(scanEvent({object(person, "person"), object(person, "person"), object(person, "person"),
                          object(person, "truck")}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        // The transport part appears only once a vehicle is counted, and this longer text is what
        // widens the panel from 200 to 250.
        QCOMPARE(label->text(), QString("Люди: 3, транспорт: 1"));
        QCOMPARE(panel->size(), QSize(250, 50));
        QCOMPARE(label->size(), QSize(250, 30));
        // The panel to its right moved along: the wider text is not covered.
        QCOMPARE(next.infoWidget()->x(), 260);

        // Not made smaller again.
        d.addEvent(scanEvent({object(person, "person")}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.updateInfoWidget();
        QCOMPARE(label->text(), QString("Люди: 1"));
        QCOMPARE(panel->size(), QSize(250, 50));
        QCOMPARE(next.infoWidget()->x(), 260);
    }

    void emptyEventKeepsCountsAndDrawsNothing()
    {
        Neuroscan d;
        cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        d.addEvent(scanEvent({object(QJsonArray{0.1, 0.1, 0.1, 0.1}, "person")}));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        d.addEvent(scanEvent({}));
        // Wipes the first drawing, so that anything non-zero afterwards can only come from the
        // empty event.
        frame.setTo(cv::Scalar(0, 0, 0));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        QCOMPARE(d.people(), 1);
        // countNonZero() takes a single channel, so reshape(1) lays the three colour channels side
        // by side first.
        QCOMPARE(cv::countNonZero(frame.reshape(1)), 0);
    }

    void expiry()
    {
        Neuroscan d;
        // Declared after the detector and so destroyed before it: the detector's destructor runs
        // when the widget it built its panel in is already gone.
        QWidget video;
        d.createInfoWidget(&video);
        cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        d.addEvent(scanEvent({object(QJsonArray{0.1, 0.1, 0.1, 0.1}, "person")}));
        // Exactly 2000 ms old is still valid; one millisecond more expires the event.
        clockMs += 2000;
        d.drawOnFrame(frame, 0, 640, 360, 0);
        QCOMPARE(d.people(), 1);
        QCOMPARE(frame.at<cv::Vec3b>(36, 64), green);

        // The first frame past 2000 ms still shows the objects, then they go.
        clockMs += 1;
        frame.setTo(cv::Scalar(0, 0, 0));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        QCOMPARE(frame.at<cv::Vec3b>(36, 64), green);
        // Counts and drawnEvent() are already cleared by the same call that drew the objects for
        // the last time, so the panel can show 0 while that frame still has the outline.
        QCOMPARE(d.people(), 0);
        QVERIFY(d.drawnEvent().isEmpty());
        d.updateInfoWidget();
        QCOMPARE(d.countLabel()->text(), QString("Люди: 0"));

        frame.setTo(cv::Scalar(0, 0, 0));
        d.drawOnFrame(frame, 0, 640, 360, 0);
        QCOMPARE(cv::countNonZero(frame.reshape(1)), 0);
    }

    void zonesOverZone()
    {
        CanaryFrame f(1000, 1000);
        Neuroscan d;
        // Zone points are percentages: 10 becomes 100 and 50 becomes 500 on this frame. "Zones"
        // takes precedence over "Zone", and an entry without "Coordinates" must do no harm.
        d.setExtraData({{"Zones", QJsonArray{QJsonObject{{"Coordinates", QJsonArray{QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 50}}}},
                                             QJsonObject{{"Name", "no coordinates"}}}},
                        {"Zone", QJsonArray{QJsonArray{60, 60}, QJsonArray{90, 60}, QJsonArray{90, 90}}}});
        // Drawn on every frame, with or without events.
        d.drawOnFrame(f.frame, 0, 1000, 1000, 0);
        // These points lie halfway along the top and right sides of the first zone; (750, 600) is
        // on the top side of the "Zone" polygon, which must not appear.
        QCOMPARE(f.at(300, 100), yellow);
        QCOMPARE(f.at(500, 300), yellow);
        QCOMPARE(f.at(750, 600), background);

        // Drawing on the same frame works because the previous check proved (750, 600) still
        // black, so yellow there must come from this detector.
        Neuroscan single;
        single.setExtraData({{"Zone", QJsonArray{QJsonArray{60, 60}, QJsonArray{90, 60}, QJsonArray{"x", 90}}}});
        single.drawOnFrame(f.frame, 0, 1000, 1000, 0);
        QCOMPARE(f.at(750, 600), yellow);
        QCOMPARE(f.at(0, 900), yellow); // the "x" point reads 0
        QCOMPARE(f.outsideWritten(), QString());
    }

    void captionsCachedByClassWidthAndColour()
    {
        Neuroscan d;
        cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
        // Of the five objects, the three cars share one caption, since position is not part of the
        // key; person and bus add one each. Drawing twice must not add more.
        const QJsonArray rect{0.25, 0.5, 0.1, 0.2};
        d.addEvent(scanEvent({object(rect, "car"), object(rect, "car"), object(QJsonArray{0.5, 0.5, 0.1, 0.2}, "car"),
                          object(rect, "person"), object(rect, "bus")}));
        d.drawOnFrame(frame, 0, 1920, 1080, 0);
        d.drawOnFrame(frame, 0, 1920, 1080, 0);
        QCOMPARE(d.cachedCaptions(), 3);
        // Many widths from outside never grow the cache past its bound.
        QJsonArray many;
        // Each step widens the rectangle by 0.0006 * 1920 = 1.152 pixels, from about 115 to 805,
        // so all 600 widths differ in whole pixels and each asks for a caption of its own.
        for (int i = 0; i < 600; ++i)
            many.append(object(QJsonArray{0.0, 0.5, 0.06 + i * 0.0006, 0.1}, "car"));
        d.addEvent(scanEvent(many));
        d.drawOnFrame(frame, 0, 1920, 1080, 0);
        QVERIFY(d.cachedCaptions() <= Neuroscan::MaxCachedCaptions);
    }
};

// Provides main() and the application object that the widgets and fonts need. The moc include
// belongs after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNeuroscan)
#include "tst_neuroscan.moc"
