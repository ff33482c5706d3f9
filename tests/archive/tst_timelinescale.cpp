// Geometry of the timeline's 24-hour scale, without painting.

#include "archive/timelinescale.h"
#include "support/testenvironment.h"

#include <cmath>

namespace {

// With both offsets at 0 the whole day is shown. The expectations below fix the geometry: the
// length is the height less two margins of 7 px, minus start, plus stop. So makeScale(300, -1000,
// 0) is 286 + 1000 = 1286 px long, with its first 1000 px scrolled above the top margin.
TimelineScale makeScale(int height, double start = 0, double stop = 0)
{
    TimelineScale scale(height);
    scale.setOffsets(start, stop);
    return scale;
}

} // namespace

// addColumn and QFETCH pass the scale through Qt's meta-type system, which needs this declaration.
// It stands outside the unnamed namespace because the macro specialises a Qt template and must be
// used at global scope.
Q_DECLARE_METATYPE(TimelineScale)

class TestTimelineScale : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this function first and then roundTrip once per row. The rows span densities
    // from 83 px for the day, over 1000 seconds a pixel, to one pixel per second.
    void roundTrip_data()
    {
        QTest::addColumn<TimelineScale>("scale");
        QTest::newRow("whole day, 300 px") << makeScale(300);
        QTest::newRow("whole day, 700 px") << makeScale(700);
        QTest::newRow("zoomed, middle of the day") << makeScale(700, -41234.5, 12000.25);
        // The stop offset makes up the rest of the length: 686 px visible, 40000 above and 45714
        // below give 86400 px, one per second, with second 40000 on the top margin.
        QTest::newRow("zoomed far, one pixel per second") << makeScale(700, -40000, 86400 - 686 - 40000 + 0.0);
        QTest::newRow("odd height") << makeScale(97);
    }

    // Every second maps back to itself, and every pixel row inside the
    // scale picks the second whose span holds it.
    void roundTrip()
    {
        QFETCH(TimelineScale, scale);
        // This needs y() to keep fractions of a pixel: at 300 px a second is 286 / 86400, about
        // 0.003 px, so a rounded position could not lead back to its second.
        for (int s = 0; s < TimelineScale::SecondsPerDay; ++s)
            QCOMPARE(scale.secondAt(scale.y(s)), s);
        for (int y = scale.margin(); y <= scale.widgetHeight() - scale.margin(); ++y) {
            const int s = scale.secondAt(y);
            // On an unzoomed scale the last row is y(86400) itself, 293 at a height of 300. No
            // second starts there, so the span check below would not hold for it.
            if (y < scale.y(0) || y >= scale.y(TimelineScale::SecondsPerDay))
                continue;
            // The tolerance covers floating-point rounding. The upper bound stays strict because a
            // second's span ends where the next one begins.
            QVERIFY2(scale.y(s) <= y + 1e-6, qPrintable(QString::number(y)));
            QVERIFY2(scale.y(s + 1) > y, qPrintable(QString::number(y)));
        }
    }

    void clicksClamp_data()
    {
        QTest::addColumn<TimelineScale>("scale");
        QTest::addColumn<double>("y");
        QTest::addColumn<QTime>("expected");
        const TimelineScale whole = makeScale(300);
        QTest::newRow("top edge") << whole << 0.0 << QTime(0, 0, 0);
        QTest::newRow("in the top margin") << whole << 6.0 << QTime(0, 0, 0);
        QTest::newRow("scale's start") << whole << 7.0 << QTime(0, 0, 0);
        QTest::newRow("above the widget") << whole << -500.0 << QTime(0, 0, 0);
        // 293 is exactly 24:00, which QTime cannot hold, so the day's last second is expected.
        QTest::newRow("scale's end") << whole << 293.0 << QTime(23, 59, 59);
        QTest::newRow("in the bottom margin") << whole << 296.0 << QTime(23, 59, 59);
        QTest::newRow("below the widget") << whole << 5000.0 << QTime(23, 59, 59);
        // (150 - 7) / 286 is one half of the day.
        QTest::newRow("middle") << whole << 150.0 << QTime(12, 0, 0);
        // Scrolled to the end of the day: the bottom margin is past 24:00.
        const TimelineScale end = makeScale(300, -1000, 0);
        QTest::newRow("zoomed, bottom margin") << end << 299.0 << QTime(23, 59, 59);
        // The margin is not clamped here, since earlier hours lie scrolled above it: (0 - 7 +
        // 1000) * 86400 / 1286 = 66714.8 s, cut down to 18:31:54.
        QTest::newRow("zoomed, top margin") << end << 0.0 << QTime(18, 31, 54);
        // A height of 14 leaves a length of 0, and 3 leaves -11. Neither can be divided by
        // sensibly, so midnight is the agreed answer.
        QTest::newRow("no room") << makeScale(14) << 7.0 << QTime(0, 0, 0);
        QTest::newRow("negative room") << makeScale(3) << 1.0 << QTime(0, 0, 0);
        // NaN fails every ordered comparison, so range checks alone could let it through to the
        // conversion.
        QTest::newRow("not a number") << whole << std::nan("") << QTime(0, 0, 0);
    }

    void clicksClamp()
    {
        QFETCH(TimelineScale, scale);
        QFETCH(double, y);
        QFETCH(QTime, expected);
        const QTime t = scale.timeAt(y);
        QVERIFY(t.isValid());
        QCOMPARE(t, expected);
    }

    // The rows fitting in an hour are pixelsPerHour / (textHeight + 10), and the answer is the
    // largest of 0, 2, 4, 6, 12 and 60 allowed by them. 399 px gives 19.95 rows and 12 parts; from
    // 20 rows on it is 60, as labels then go on fewer ticks than there are minutes.
    void minuteParts_data()
    {
        QTest::addColumn<double>("pixelsPerHour");
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<int>("parts");
        // With a 10 px text a tick row needs 20 px.
        QTest::newRow("below 2 rows") << 39.9 << 10 << 0;
        QTest::newRow("2 rows") << 40.0 << 10 << 2;
        QTest::newRow("below 4") << 79.99 << 10 << 2;
        QTest::newRow("4 rows") << 80.0 << 10 << 4;
        QTest::newRow("6 rows") << 120.0 << 10 << 6;
        QTest::newRow("below 12") << 239.0 << 10 << 6;
        QTest::newRow("12 rows") << 240.0 << 10 << 12;
        QTest::newRow("below 20") << 399.0 << 10 << 12;
        QTest::newRow("20 rows") << 400.0 << 10 << 60;
        QTest::newRow("far zoomed") << 1e7 << 10 << 60;
        QTest::newRow("other text height") << 100.0 << 15 << 4;
        // The row height becomes -10 + 10 = 0, so the quotient is not usable and no minute ticks
        // are expected.
        QTest::newRow("degenerate text height") << 100.0 << -10 << 0;
    }

    void minuteParts()
    {
        QFETCH(double, pixelsPerHour);
        QFETCH(int, textHeight);
        QFETCH(int, parts);
        QCOMPARE(TimelineScale::minuteParts(pixelsPerHour, textHeight), parts);
    }

    void ticksOfTheWholeDay()
    {
        // About 12 px per hour: 25 hour ticks, no minute ticks.
        const QVector<TimelineScale::Tick> ticks = makeScale(300).ticks(11);
        // The count takes in both ends of the day, so the last label is 24:00.
        QCOMPARE(ticks.size(), 25);
        for (int i = 0; i < 25; ++i) {
            QVERIFY(ticks.at(i).hour);
            QCOMPARE(ticks.at(i).label, QStringLiteral("%1:00").arg(i, 2, 10, QLatin1Char('0')));
        }
        QCOMPARE(ticks.first().y, 7);
        QCOMPARE(ticks.last().y, 293);
    }

    void ticksOfAZoomedHour()
    {
        // An hour 20 x (11 + 10) px tall shows a tick each minute and a
        // label each 5 minutes; 07:00 at the scale's top.
        const double length = 24 * 20 * 21;
        TimelineScale scale = makeScale(700);
        // An hour is 420 px, so start is -2940 and stop is 10080 - 686 - 2940 = 6454. That puts
        // 07:00 on the top margin and makes the length 10080.
        scale.setOffsets(-7 * length / 24, length - 686 - 7 * length / 24);
        QCOMPARE(scale.length(), length);
        const QVector<TimelineScale::Tick> ticks = scale.ticks(11);
        QStringList labels;
        int minuteTicks = 0;
        int previous = -1;
        for (const TimelineScale::Tick& tick : ticks) {
            // The strict rise also rules out a minute tick drawn a second time on an hour.
            QVERIFY(tick.y > previous);
            previous = tick.y;
            if (!tick.hour)
                ++minuteTicks;
            if (!tick.label.isEmpty())
                labels.append(tick.label);
        }
        QCOMPARE(labels.mid(0, 4), (QStringList{"07:00", "07:05", "07:10", "07:15"}));
        QVERIFY(labels.contains(QStringLiteral("07:55")));
        QVERIFY(labels.contains(QStringLiteral("08:00")));
        QVERIFY(!labels.contains(QStringLiteral("07:01")));
        // 686 px at 7 px per minute: 98 minutes, of which the hour ticks are 07:00 and 08:00.
        QCOMPARE(minuteTicks + 2, 99);
    }

    void zoomKeepsTheTimeUnderThePoint_data()
    {
        QTest::addColumn<TimelineScale>("scale");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("steps");
        QTest::newRow("one notch in, whole day") << makeScale(700) << 300.0 << -1;
        QTest::newRow("fifty steps in, whole day") << makeScale(700) << 100.0 << -50;
        QTest::newRow("in, zoomed") << makeScale(700, -20000, 15000) << 650.0 << -3;
        QTest::newRow("out, zoomed") << makeScale(700, -20000, 15000) << 200.0 << 2;
        // At the very top the fixed point is 00:00, so start stays 0 and all 1200 new pixels go to
        // stop. The next row is the mirror case at 24:00.
        QTest::newRow("in at the top") << makeScale(700) << 7.0 << -10;
        QTest::newRow("in at the end") << makeScale(700) << 693.0 << -10;
    }

    void zoomKeepsTheTimeUnderThePoint()
    {
        QFETCH(TimelineScale, scale);
        QFETCH(double, y);
        QFETCH(int, steps);
        // The inverse of y(), kept as a fraction so the later comparison can be tight. For the
        // first row it is 293 * 86400 / 686, about 36902.6 s.
        const double second = (y - scale.margin() - scale.startOffset()) * 86400 / scale.length();
        const double length = scale.length();
        scale.zoomAt(y, steps);
        // A step is 120 px of length and negative steps zoom in: -1 takes 686 to 806.
        QCOMPARE(scale.length(), length - steps * 120.0);
        QVERIFY(scale.startOffset() <= 0);
        QVERIFY(scale.stopOffset() >= 0);
        QVERIFY(std::abs(scale.y(second) - y) < 1e-6);
    }

    void zoomOutStopsAtTheWholeDay()
    {
        TimelineScale scale = makeScale(700, -300, 200);
        // Ten steps would remove 1200 px, but only 500 are zoomed in.
        scale.zoomAt(400, 10);
        // QCOMPARE on doubles is relative, so against 0.0 it passes for an exact zero and not for
        // a tiny remainder.
        QCOMPARE(scale.startOffset(), 0.0);
        QCOMPARE(scale.stopOffset(), 0.0);
        scale.zoomAt(400, 1);
        QCOMPARE(scale.length(), 686.0);

        // Near the top the top end is held first: the scale keeps starting at 00:00.
        scale = makeScale(700, -50, 5000);
        // Five steps cut the length from 5736 to 5136. Keeping the time under 600 fixed would put
        // start at 593 - 643 * 5136 / 5736, about +17, leaving a gap above 00:00, so it is held at
        // 0.
        scale.zoomAt(600, 5);
        QCOMPARE(scale.startOffset(), 0.0);
        QVERIFY(scale.stopOffset() > 0);

        // Without room there is nothing to zoom.
        TimelineScale flat = makeScale(14);
        flat.zoomAt(7, -1);
        QCOMPARE(flat.startOffset(), 0.0);
        QCOMPARE(flat.stopOffset(), 0.0);
    }

    void scroll_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("newStart");
        QTest::addColumn<double>("newStop");
        // A positive step adds 120 px to both offsets, moving towards the start of the day. Where
        // less room is left, both move by that room: from -50 and 300 one step gives 0 and 350,
        // which keeps the length.
        QTest::newRow("room both ways, up") << -500.0 << 300.0 << 1 << -380.0 << 420.0;
        QTest::newRow("room both ways, down") << -500.0 << 300.0 << -1 << -620.0 << 180.0;
        QTest::newRow("top reached") << -50.0 << 300.0 << 1 << 0.0 << 350.0;
        QTest::newRow("top already shown") << 0.0 << 300.0 << 1 << 0.0 << 300.0;
        QTest::newRow("end reached") << -500.0 << 50.0 << -1 << -550.0 << 0.0;
        QTest::newRow("end already shown") << -500.0 << 0.0 << -2 << -500.0 << 0.0;
        QTest::newRow("whole day") << 0.0 << 0.0 << 3 << 0.0 << 0.0;
        QTest::newRow("several steps") << -1000.0 << 1000.0 << -5 << -1600.0 << 400.0;
    }

    void scroll()
    {
        QFETCH(double, start);
        QFETCH(double, stop);
        QFETCH(int, steps);
        QFETCH(double, newStart);
        QFETCH(double, newStop);
        TimelineScale scale = makeScale(700, start, stop);
        const double length = scale.length();
        scale.scrollBy(steps);
        QCOMPARE(scale.startOffset(), newStart);
        QCOMPARE(scale.stopOffset(), newStop);
        QCOMPARE(scale.length(), length);
    }

    void maxZoom_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("second");
        QTest::addColumn<double>("markerY");
        QTest::addColumn<double>("length");
        // The zoom limit is 28800 px, three seconds a pixel, and the marker goes 150 px below the
        // margin if the day's ends allow. Noon is 14400 px down, so start is -14250 and y is 157.
        // Second 300 is 100 px down; start would have to be +50, so it is held at 0 and y is 107.
        QTest::newRow("middle of the day") << 700 << 43200 << 157.0 << 28800.0;
        QTest::newRow("start of the day") << 700 << 0 << 7.0 << 28800.0;
        QTest::newRow("first minutes") << 700 << 300 << 107.0 << 28800.0;
        // The scale's end sits on the bottom margin: 23:59:59 lies 1/3 px above it.
        QTest::newRow("end of the day") << 700 << 86399 << 693.0 - 1 / 3.0 << 28800.0;
        // Here the whole day already takes 30000 px, more than the limit, so it is shown unzoomed
        // with noon at 7 + 15000.
        QTest::newRow("taller than the zoom") << 30014 << 43200 << 15007.0 << 30000.0;
    }

    void maxZoom()
    {
        QFETCH(int, height);
        QFETCH(int, second);
        QFETCH(double, markerY);
        QFETCH(double, length);
        // The arbitrary offsets show that the result does not depend on the zoom before the call.
        TimelineScale scale = makeScale(height, -123, 4567);
        scale.zoomToMaxAt(second);
        QCOMPARE(scale.length(), length);
        QVERIFY(std::abs(scale.y(second) - markerY) < 1e-6);
        QVERIFY(scale.startOffset() <= 0);
        QVERIFY(scale.stopOffset() >= 0);
    }
};

BRENVIK_TEST_MAIN(TestTimelineScale)
#include "tst_timelinescale.moc"
