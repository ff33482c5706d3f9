// The timeline's picture, painted into images from plain event records.
// Runs in a zone east of UTC (see CMakeLists.txt), so that a mark placed by
// the machine's own offset instead of the server's shows up in the wrong row.

#include "archive/timelinepainting.h"
#include "support/imageruns.h"
#include "support/testenvironment.h"

#include <QJsonObject>
#include <QPainter>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

namespace {

const QRgb Sentinel = qRgb(1, 2, 3);
const QRgb Background = qRgb(0x26, 0x33, 0x3f);
const QRgb Foreground = qRgb(0xf0, 0xf0, 0xf0);
const QRgb Band = qRgb(0x3b, 0xdb, 0x3b);
const QRgb Motion = qRgb(0x18, 0x92, 0xe0);
const QRgb Unavailable = qRgb(0xff, 0x00, 0x00);
const QRgb Marker = qRgb(0xd1, 0x00, 0x00);

constexpr int ServerOffset = 10800;
const QDate Day(2024, 3, 1);
constexpr int BarColumn = 8;     // inside the 5 px scale bar
constexpr int MarkerColumn = 2;  // left of the scale bar, inside the marker

// A record whose start is `wall` on the server's clock.
QJsonObject record(int kind, const QDateTime& wall, int duration)
{
    const qint64 utc = QDateTime(wall.date(), wall.time(), Qt::UTC).toSecsSinceEpoch() - ServerOffset;
    return QJsonObject{{"ID", double(utc)}, {"Time", double(utc)}, {"EventSubjectID", kind},
                       {"Duration", duration}, {"CameraID", 7}};
}

// The base view's whole day: 686 rows below a 7 px margin.
constexpr double DayPerSecond = 686.0 / 86400;
int rowOf(const QTime& t)
{
    return int(7 + t.msecsSinceStartOfDay() / 1000 * DayPerSecond);
}

TimelineView baseView(int height = 700)
{
    TimelineView view;
    view.scale = TimelineScale(height);
    view.width = 50;
    view.day = Day;
    view.currentTime = QDateTime(Day, QTime(23, 0));
    view.drawMarks = true;
    view.serverTimeOffset = ServerOffset;
    return view;
}

QImage render(const TimelineView& view)
{
    QImage image(view.width, view.scale.widgetHeight(), QImage::Format_RGB32);
    image.fill(Sentinel);
    QPainter painter(&image);
    paintTimeline(painter, view);
    painter.end();
    return image;
}

using brenvik::test::runs;

QString describe(const QVector<QPair<int, int>>& list)
{
    QStringList parts;
    for (const auto& run : list)
        parts.append(QStringLiteral("%1-%2").arg(run.first).arg(run.second));
    return parts.join(QLatin1Char(' '));
}

// A day of records of every kind, oldest first as the poller keeps them:
// bursts within one second and of many to a row, gaps of up to an hour,
// marks begun the evening before and lasting into the day, marks over many
// rows and marks running past the day's end.
QJsonArray dayOfEveryKind(const QDate& day, int most)
{
    std::mt19937 random(81);
    const int kinds[] = {126, 126, 126, 121, 121, 534, 999};
    const int durations[] = {0, 1, 2, 4, 5, 17, 60, 61, 300, 3600, 7200, 40000, -30};
    QDateTime wall(day.addDays(-1), QTime(21, 0));
    const QDateTime end(day.addDays(1), QTime(1, 0));
    QJsonArray list;
    while (list.size() < most && wall < end) {
        list.append(record(kinds[random() % 7], wall, durations[random() % 13]));
        if (random() % 100 == 0)
            wall = wall.addSecs(random() % 3600);
        else if (random() % 10 != 0)
            wall = wall.addSecs(random() % 13);
    }
    return list;
}

// The marks drawn record by record: every record of the two kinds in order
// of time, each over the rows of its rectangle, placed by local date and
// time conversions; a row then shows the last record over it, its outline
// on the record's first and last rows unless the row beyond shows a mark
// too (marks that meet read as one band).
void drawEachRecord(QPainter& painter, const TimelineView& view)
{
    const TimelineScale& scale = view.scale;
    const qint64 first = QDateTime(view.day, scale.timeAt(0)).toSecsSinceEpoch();
    const qint64 last = QDateTime(view.day, scale.timeAt(scale.widgetHeight())).toSecsSinceEpoch();
    const int utcOffset = view.currentTime.isNull() ? 0 : view.currentTime.offsetFromUtc();
    const double perSecond = scale.length() / 86400;
    const int margin = scale.margin();
    const int bottom = scale.widgetHeight() - margin;
    std::vector<QJsonObject> records;
    for (const QJsonValue& value : view.events) {
        const int kind = value.toObject().value("EventSubjectID").toInt();
        if (kind == 121 || kind == 126)
            records.push_back(value.toObject());
    }
    std::stable_sort(records.begin(), records.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("Time").toDouble() < b.value("Time").toDouble();
    });
    struct Row
    {
        int kind = 0;
        bool top = false;
        bool bottom = false;
    };
    std::vector<Row> rows(size_t(bottom + 1));
    for (const QJsonObject& r : records) {
        const qint64 t = qint64(r.value("Time").toDouble()) + view.serverTimeOffset - utcOffset;
        const int duration = r.value("Duration").toInt();
        if (t - first + duration <= 0 || last - t <= 0)
            continue;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
        const qint64 daySeconds = view.day.daysTo(local.date()) * 86400 + local.time().msecsSinceStartOfDay() / 1000;
        double q = daySeconds * perSecond + margin + scale.startOffset();
        double h = duration * perSecond;
        if (q < margin) {
            h -= margin - q;
            q = margin;
        }
        h = std::max(h, 5.0);
        if (q + h > bottom)
            h = bottom - q;
        if (int(h) <= 0)
            continue;
        const int top = int(q);
        const int end = top + int(h);
        for (int y = top; y <= end && y <= bottom; ++y)
            rows[size_t(y)] = {r.value("EventSubjectID").toInt(), y == top, y == end};
    }
    for (size_t y = 0; y < rows.size(); ++y) {
        const Row& row = rows[y];
        if (row.kind == 0)
            continue;
        const bool markedAbove = y > 0 && rows[y - 1].kind != 0;
        const bool markedBelow = y + 1 < rows.size() && rows[y + 1].kind != 0;
        const bool outline = (row.top && !markedAbove) || (row.bottom && !markedBelow);
        painter.fillRect(7, int(y), 4, 1, QColor(outline ? Foreground : row.kind == 121 ? Unavailable : Motion));
    }
}

QImage render(const TimelineView& view, double ratio)
{
    QImage image(int(view.width * ratio), int(view.scale.widgetHeight() * ratio), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Sentinel);
    QPainter painter(&image);
    paintTimeline(painter, view);
    return image;
}

void setZone(const QByteArray& zone)
{
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

} // namespace

class TestTimelinePainting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The zone the file's header speaks of.
        zone_ = qgetenv("TZ");
        QCOMPARE(QDateTime(Day, QTime(12, 0)).offsetFromUtc(), 5 * 3600);
    }

    void cleanup()
    {
        setZone(zone_);
        QCOMPARE(QDateTime(Day, QTime(12, 0)).offsetFromUtc(), 5 * 3600);
    }

    void scaleTicksAndLabels()
    {
        TimelineView view = baseView(300);
        view.drawMarks = false;
        view.currentTime = QDateTime();
        const QImage image = render(view);
        QCOMPARE(image.pixel(45, 2), Background);
        // The bar runs from the top margin to the bottom one.
        QCOMPARE(runs(image, BarColumn, Foreground), (QVector<QPair<int, int>>{{7, 293}}));

        QFont font = view.font;
        font.setPointSize(7);
        const int textHeight = QFontMetrics(font, &image).height();
        const QVector<TimelineScale::Tick> ticks = view.scale.ticks(textHeight);
        QCOMPARE(ticks.size(), 25);
        // Hour ticks reach x 19; the label's text starts at x 23.
        for (int y = 0; y < image.height(); ++y) {
            const bool tick = std::any_of(ticks.begin(), ticks.end(), [y](const auto& t) { return t.y == y; });
            QCOMPARE(image.pixel(18, y) == Foreground, tick);
        }
        int labelPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 23; x < 50; ++x)
                labelPixels += image.pixel(x, y) != Background;
        QVERIFY(labelPixels > 25 * 10);
    }

    void eventMarks()
    {
        TimelineView view = baseView();
        view.events = QJsonArray{
            record(126, QDateTime(Day, QTime(10, 0)), 2),
            record(121, QDateTime(Day, QTime(15, 0)), 300),
            record(534, QDateTime(Day, QTime(12, 0)), 600),
            record(126, QDateTime(Day, QTime(6, 0)), 7200),
            record(126, QDateTime(Day.addDays(1), QTime(1, 0)), 600),
            record(999, QDateTime(Day, QTime(20, 0)), 600),
        };
        const QImage image = render(view);

        // The rectangle's outline is the bar's own colour: a mark of height h
        // drawn at row q shows its colour on rows q + 1 .. q + h - 1.
        const int ten = rowOf(QTime(10, 0));
        const int three = rowOf(QTime(15, 0));
        const int six = rowOf(QTime(6, 0));
        const int eight = int(7 + 8 * 3600 * DayPerSecond);
        // 2 s and 300 s are under a pixel: both get 5 px.
        QCOMPARE(describe(runs(image, BarColumn, Motion)),
                 QStringLiteral("%1-%2 %3-%4").arg(six + 1).arg(eight - 1).arg(ten + 1).arg(ten + 4));
        QCOMPARE(describe(runs(image, BarColumn, Unavailable)),
                 QStringLiteral("%1-%2").arg(three + 1).arg(three + 4));
        QCOMPARE(image.pixel(BarColumn, rowOf(QTime(12, 0)) + 2), Foreground);
        QCOMPARE(image.pixel(BarColumn, rowOf(QTime(20, 0)) + 2), Foreground);
    }

    // Marks that meet or overlap read as one band, the colour telling each
    // kind. A busy day (an event every few seconds, of both kinds) shows the
    // marks' colours on every row, not a stack of outlines in the bar's own
    // colour, which all rows would be if each drew its own.
    void overlappingMarksReadAsOne()
    {
        TimelineView view = baseView();
        view.events = QJsonArray{
            record(126, QDateTime(Day, QTime(4, 0)), 600),
            record(126, QDateTime(Day, QTime(4, 5)), 600),
            record(121, QDateTime(Day, QTime(4, 12)), 600),
        };
        QImage image = render(view);
        const int first = rowOf(QTime(4, 0));
        const int red = rowOf(QTime(4, 12));
        QCOMPARE(describe(runs(image, BarColumn, Motion)), QStringLiteral("%1-%2").arg(first + 1).arg(red - 1));
        // Ten minutes are under 5 px: the mark gets 5, its outline where the bar is bare below.
        QCOMPARE(describe(runs(image, BarColumn, Unavailable)), QStringLiteral("%1-%2").arg(red).arg(red + 4));
        QCOMPARE(image.pixel(BarColumn, red + 5), Foreground);

        QJsonArray busy;
        for (int s = 0, k = 0; s < 86400; s += 7, ++k)
            busy.append(k % 10 == 7 ? record(121, QDateTime(Day, QTime(0, 0).addSecs(s)), 300)
                                    : record(126, QDateTime(Day, QTime(0, 0).addSecs(s)), 5));
        view.events = busy;
        image = render(view);
        int unavailable = 0;
        for (int y = 8; y <= 691; ++y) {
            const QRgb c = image.pixel(BarColumn, y);
            QVERIFY2(c == Motion || c == Unavailable, qPrintable(QString::number(y)));
            unavailable += c == Unavailable;
        }
        QVERIFY(unavailable > 0);
    }

    void marksAtTheEdgesOfTheDay()
    {
        TimelineView view = baseView();
        view.events = QJsonArray{
            // Begun the evening before, lasting into the shown day: held at the top margin.
            record(126, QDateTime(Day.addDays(-1), QTime(23, 0)), 7200),
            // Begun near the end of the day: cut at the bottom margin, to 2 px.
            record(121, QDateTime(Day, QTime(23, 55)), 600),
            // Begun nearer still: nothing is left of it.
            record(121, QDateTime(Day, QTime(23, 59, 50)), 600),
            // Wholly the day before.
            record(126, QDateTime(Day.addDays(-1), QTime(22, 0)), 600),
        };
        const QImage image = render(view);
        const int one = int(7 + 3600 * 686.0 / 86400);
        QCOMPARE(describe(runs(image, BarColumn, Motion)), QStringLiteral("8-%1").arg(one - 1));
        QCOMPARE(describe(runs(image, BarColumn, Unavailable)), QStringLiteral("691-691"));
    }

    void marksNeedTheServerOffsetAndTheCurrentTime()
    {
        TimelineView view = baseView();
        view.events = QJsonArray{record(126, QDateTime(Day, QTime(10, 0)), 1200)};
        const int ten = int(7 + 36000 * 686.0 / 86400);
        QCOMPARE(runs(image(view), BarColumn, Motion).value(0).first, ten + 1);

        // No current time yet: the local zone's offset is not taken off.
        view.currentTime = QDateTime();
        const int fifteen = int(7 + 15 * 3600 * 686.0 / 86400);
        QCOMPARE(runs(image(view), BarColumn, Motion).value(0).first, fifteen + 1);

        // No events poller: no marks.
        view = baseView();
        view.events = QJsonArray{record(126, QDateTime(Day, QTime(10, 0)), 1200)};
        view.drawMarks = false;
        QVERIFY(runs(image(view), BarColumn, Motion).isEmpty());
    }

    void marksFollowTheZoom()
    {
        TimelineView view = baseView();
        view.scale.setOffsets(-10000, 20000);   // 30686 px for the day
        view.events = QJsonArray{record(126, QDateTime(Day, QTime(8, 0)), 60)};
        const double y = view.scale.y(8 * 3600);
        const double h = 60 * view.scale.length() / 86400;
        QVERIFY(h > 20);
        QCOMPARE(describe(runs(image(view), BarColumn, Motion)),
                 QStringLiteral("%1-%2").arg(int(y) + 1).arg(int(y) + int(h) - 1));
    }

    // Zoomed in, only the shown range is read, whatever the list's order: a
    // long record begun hours before still covers the view, records just
    // outside it leave no mark, and the kinds keep their colours.
    void zoomedMarksFromAnUnorderedList()
    {
        TimelineView view = baseView();
        view.scale.setOffsets(-10000, 20000);
        const double perSecond = view.scale.length() / 86400;
        const int top = int(-view.scale.startOffset() / perSecond); // seconds at the view's top
        const QDateTime shownTop(Day, QTime(0, 0).addSecs(top));
        view.events = QJsonArray{
            record(126, shownTop.addSecs(300), 30),
            record(126, shownTop.addSecs(-20000), 20100), // ends 100 s into the view
            record(121, shownTop.addSecs(200), 20),
            record(126, shownTop.addSecs(-100), 50),      // over before the view
            record(126, shownTop.addSecs(5000), 60),      // below it
        };
        const QImage painted = image(view);
        const QVector<QPair<int, int>> motion = runs(painted, BarColumn, Motion);
        const QVector<QPair<int, int>> unavailable = runs(painted, BarColumn, Unavailable);
        QCOMPARE(motion.size(), 2);
        QCOMPARE(unavailable.size(), 1);
        QVERIFY2(motion[0].first <= 8 && motion[0].second >= int(100 * perSecond) - 2, qPrintable(describe(motion)));
        QVERIFY(qAbs(unavailable[0].first - int(7 + 200 * perSecond)) <= 2);
        QVERIFY(qAbs(motion[1].first - int(7 + 300 * perSecond)) <= 2);

        // The same records in another order paint the same.
        QJsonArray reversed;
        for (int i = view.events.size() - 1; i >= 0; --i)
            reversed.append(view.events.at(i));
        view.events = reversed;
        QCOMPARE(image(view), painted);
    }

    // The marks the poller made with its list are what the paint reads:
    // the same picture as from the list alone, and the list beside them is
    // not read again.
    void marksMadeWithTheList()
    {
        TimelineView view = baseView();
        view.events = QJsonArray{
            record(126, QDateTime(Day, QTime(2, 0)), 1800),
            record(121, QDateTime(Day, QTime(9, 30)), 300),
            record(126, QDateTime(Day.addDays(-1), QTime(23, 0)), 7200),
            record(534, QDateTime(Day, QTime(12, 0)), 600),
        };
        view.eventsRevision = 41;
        const QImage fromList = image(view);
        view.marks = EventMarks::of(view.events);
        QCOMPARE(image(view), fromList);

        TimelineView other = baseView();
        other.events = QJsonArray{record(121, QDateTime(Day, QTime(4, 0)), 3600)};
        const QImage otherPicture = image(other);
        QVERIFY(otherPicture != fromList);
        view.marks = EventMarks::of(other.events);
        QCOMPARE(image(view), otherPicture);
    }

    void playbackMarker_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("stop");
        QTest::newRow("evening") << QTime(18, 30) << 0.0 << 0.0;
        QTest::newRow("midnight") << QTime(0, 0) << 0.0 << 5000.0;
        QTest::newRow("zoomed") << QTime(3, 17, 41) << -4300.0 << 30000.0;
    }

    void playbackMarker()
    {
        QFETCH(QTime, time);
        QFETCH(double, start);
        QFETCH(double, stop);
        TimelineView view = baseView();
        view.scale.setOffsets(start, stop);
        view.playbackTime = time;
        const QImage picture = image(view);
        const double y = view.scale.y(time.msecsSinceStartOfDay() / 1000);
        const auto marker = runs(picture, MarkerColumn, Marker);
        QCOMPARE(marker.size(), 1);
        QCOMPARE(marker.first().second - marker.first().first, 4);
        QVERIFY2(std::abs((marker.first().first + marker.first().second) / 2.0 - y) <= 1,
                 qPrintable(describe(marker)));
        // It lies over the bar and reaches x 17.
        QCOMPARE(picture.pixel(BarColumn, marker.first().first + 2), Marker);
        QCOMPARE(picture.pixel(17, marker.first().first + 2), Marker);
        QVERIFY(picture.pixel(18, marker.first().first + 2) != Marker);
    }

    void archiveBand_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QTime>("from");   // invalid: no band
        QTest::addColumn<QTime>("to");
        QTest::newRow("six hours of today") << Day << QDateTime(Day, QTime(18, 0)) << 6 * 3600
                                            << QTime(12, 0) << QTime(18, 0);
        QTest::newRow("from the day's start") << Day << QDateTime(Day, QTime(9, 0)) << 10 * 3600
                                              << QTime(0, 0) << QTime(9, 0);
        QTest::newRow("yesterday, all kept") << Day.addDays(-1) << QDateTime(Day, QTime(3, 0)) << 2 * 86400
                                             << QTime(0, 0) << QTime(23, 59, 59);
        QTest::newRow("yesterday, all gone") << Day.addDays(-1) << QDateTime(Day, QTime(10, 0)) << 6 * 3600
                                             << QTime() << QTime();
        QTest::newRow("no depth") << Day << QDateTime(Day, QTime(18, 0)) << 0 << QTime() << QTime();
        QTest::newRow("no current time") << Day << QDateTime() << 3600 << QTime() << QTime();
    }

    void archiveBand()
    {
        QFETCH(QDate, day);
        QFETCH(QDateTime, now);
        QFETCH(int, depth);
        QFETCH(QTime, from);
        QFETCH(QTime, to);
        TimelineView view = baseView();
        view.drawMarks = false;
        view.day = day;
        view.currentTime = now;
        view.archiveDepth = depth;
        const auto band = runs(image(view), BarColumn, Band);
        if (!from.isValid()) {
            QVERIFY2(band.isEmpty(), qPrintable(describe(band)));
            return;
        }
        QCOMPARE(band.size(), 1);
        const double top = view.scale.y(from.msecsSinceStartOfDay() / 1000);
        const double bottom = view.scale.y(to.msecsSinceStartOfDay() / 1000);
        QVERIFY2(std::abs(band.first().first - top) <= 2, qPrintable(describe(band)));
        QVERIFY2(std::abs(band.first().second - bottom) <= 2, qPrintable(describe(band)));
    }

    void tooSmallPaintsNothing_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("no scale") << 14;
        QTest::newRow("less than the margins") << 9;
        QTest::newRow("one pixel") << 1;
    }

    void tooSmallPaintsNothing()
    {
        QFETCH(int, height);
        TimelineView view = baseView(height);
        view.playbackTime = QTime(12, 0);
        view.archiveDepth = 3600;
        view.scale.setOffsets(-100, 100);
        view.events = QJsonArray{record(126, QDateTime(Day, QTime(10, 0)), 2)};
        const QImage picture = image(view);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                QCOMPARE(picture.pixel(x, y), Sentinel);
    }

    void badRecordsDrawNoHarm()
    {
        TimelineView view = baseView();
        view.events = QJsonArray{
            QJsonObject{{"EventSubjectID", 126}},
            QJsonObject{{"EventSubjectID", 126}, {"Time", -5.0}, {"Duration", -100}},
            QJsonObject{{"EventSubjectID", 126}, {"Time", 1e300}, {"Duration", 1e300}},
            QJsonObject{{"EventSubjectID", "126"}, {"Time", "x"}},
            QJsonValue(42),
            record(126, QDateTime(Day, QTime(10, 0)), 2147483647),
        };
        const auto marks = runs(image(view), BarColumn, Motion);
        // Only the last one lies on the day: from 10:00 to the bottom margin.
        QCOMPARE(describe(marks), QStringLiteral("%1-691").arg(int(7 + 36000 * 686.0 / 86400) + 1));
    }

    // The marks paint the same pixels as each record drawn as its own
    // rectangle in order of time, at every zoom, for a day of every kind, on
    // days of a steady zone and on those the clock is put back or forward.
    void sameAsEachRecordDrawn_data()
    {
        QTest::addColumn<QByteArray>("zone"); // null: the file's own
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("zoom");     // the day's length over the visible height
        QTest::addColumn<double>("top");      // second of the day at the scale's top margin
        QTest::addColumn<double>("ratio");    // device pixels per pixel
        const QByteArray own;
        QTest::newRow("whole day") << own << Day << 700 << 1.0 << 0.0 << 1.0;
        QTest::newRow("whole day, short") << own << Day << 300 << 1.0 << 0.0 << 1.0;
        QTest::newRow("whole day, tiny") << own << Day << 40 << 1.0 << 0.0 << 1.0;
        QTest::newRow("x2.5 from 05:00") << own << Day << 700 << 2.5 << 18000.0 << 1.0;
        QTest::newRow("x8 from 11:30:17") << own << Day << 700 << 8.0 << 41417.0 << 1.0;
        QTest::newRow("x42 at midnight") << own << Day << 700 << 42.0 << 0.0 << 1.0;
        QTest::newRow("x42 from 11:58") << own << Day << 700 << 42.0 << 43080.0 << 1.0;
        QTest::newRow("x42 to the day's end") << own << Day << 700 << 42.0 << 86400.0 - 86400.0 / 42 << 1.0;
        QTest::newRow("x300 from 12:00:30.4") << own << Day << 700 << 300.0 << 43230.4 << 1.0;
        QTest::newRow("x5000 from 07:07:07") << own << Day << 700 << 5000.0 << 25627.0 << 1.0;
        QTest::newRow("x8, two device pixels") << own << Day << 700 << 8.0 << 41417.0 << 2.0;
        QTest::newRow("steady day where clocks change") << QByteArray("Europe/Berlin") << QDate(2024, 3, 1) << 700
                                                       << 1.0 << 0.0 << 1.0;
        QTest::newRow("clocks put back") << QByteArray("Europe/Berlin") << QDate(2024, 10, 27) << 700 << 1.0 << 0.0
                                         << 1.0;
        QTest::newRow("clocks put back, x8 from 02:30") << QByteArray("Europe/Berlin") << QDate(2024, 10, 27) << 700
                                                        << 8.0 << 9000.0 << 1.0;
        QTest::newRow("clocks put forward") << QByteArray("Europe/Berlin") << QDate(2024, 3, 31) << 700 << 1.0
                                            << 0.0 << 1.0;
        QTest::newRow("day after clocks put forward") << QByteArray("Europe/Berlin") << QDate(2024, 4, 1) << 700
                                                      << 8.0 << 0.0 << 1.0;
    }

    void sameAsEachRecordDrawn()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(int, height);
        QFETCH(double, zoom);
        QFETCH(double, top);
        QFETCH(double, ratio);
        if (!zone.isNull()) {
            setZone(zone);
            QVERIFY(QDateTime(day, QTime(12, 0)).offsetFromUtc() != 5 * 3600);
        }
        TimelineView view = baseView(height);
        view.day = day;
        view.currentTime = QDateTime(day, QTime(23, 0));
        view.archiveDepth = 86400 / 3;
        const double length = view.scale.visibleHeight() * zoom;
        const double start = -top * length / 86400;
        view.scale.setOffsets(start, start + length - view.scale.visibleHeight());
        view.events = dayOfEveryKind(day, 20000);

        TimelineView bare = view;
        bare.drawMarks = false;
        QImage expected = render(bare, ratio);
        {
            QPainter painter(&expected);
            painter.setPen(QPen(QBrush(QColor(Foreground)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            drawEachRecord(painter, view);
        }
        const QImage painted = render(view, ratio);
        QVERIFY(painted != render(bare, ratio));
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                if (painted.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("first difference at (%1, %2)").arg(x).arg(y)));
            }
        }
        // The same from the marks the poller makes with the list.
        view.marks = EventMarks::of(view.events);
        QVERIFY(render(view, ratio) == painted);
    }

private:
    static QImage image(const TimelineView& view) { return render(view); }

    QByteArray zone_;
};

BRENVIK_TEST_MAIN(TestTimelinePainting)
#include "tst_timelinepainting.moc"
