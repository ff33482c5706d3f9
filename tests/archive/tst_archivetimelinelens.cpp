// The timeline's magnifier as a real widget offscreen.

#include "archive/archivetimelinelens.h"
#include "support/testenvironment.h"

#include <QPainter>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

const QRgb Background = qRgb(0x26, 0x33, 0x3f);
const QRgb Foreground = qRgb(0xf0, 0xf0, 0xf0);
const QRgb Marker = qRgb(0xd1, 0x00, 0x00);

// Paints with Qt's default flags, window background included, over black, which is none of the
// colours looked for.
QImage grab(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

void sendWheel(QWidget& widget, int delta)
{
    const QPointF pos(25, 100);
    QWheelEvent event(pos, widget.mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

} // namespace

// The lens shows six minutes at one pixel per second, so a row is directly a number of seconds
// after baseTime(). The cases set a time at a height and check the arithmetic from there, partly
// across midnight, where QTime wraps round.
class TestArchiveTimelineLens : public QObject
{
    Q_OBJECT

private slots:
    void withoutTimePaintsOnlyItsFrame()
    {
        ArchiveTimelineLens lens(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        QCOMPARE(lens.size(), QSize(50, 360));
        QVERIFY(lens.hasMouseTracking());
        const QImage image = grab(lens);
        // The lens's own background is missing too, so without a time its painting stops before
        // the fill.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QVERIFY(image.pixel(x, y) != Background && image.pixel(x, y) != Foreground);
    }

    // Rows are cut down to steps of 5 s, not rounded: row 7 gives 12:00:05, and the last row, 359,
    // gives 12:05:55 where rounding would give 12:06:00.
    void clickSelectsSnappedTime()
    {
        ArchiveTimelineLens lens(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        lens.setTime(QTime(12, 0, 0), 0);
        lens.setMouseInside(true);
        QSignalSpy selected(&lens, &ArchiveTimelineLens::timeSelected);
        QTest::mouseClick(&lens, Qt::LeftButton, Qt::NoModifier, QPoint(25, 7));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toTime(), QTime(12, 0, 5));
        QCOMPARE(lens.selectedTime(), QTime(12, 0, 5));
        // A pick also clears the mouse-inside state set above.
        QVERIFY(!lens.isMouseInside());
        // Any button selects.
        QTest::mouseClick(&lens, Qt::RightButton, Qt::NoModifier, QPoint(25, 359));
        QCOMPARE(selected.last().first().toTime(), QTime(12, 5, 55));
    }

    void setTimePlacesItAtTheHeight()
    {
        ArchiveTimelineLens lens(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        // Row 123 counts as 120, so the base is 00:00:20 less 120 s, that is 23:58:20. timeAt()
        // cuts the same row in the same way and gets the time back.
        lens.setTime(QTime(0, 0, 20), 123);   // 120 px: two minutes above, across midnight
        QCOMPARE(lens.baseTime(), QTime(23, 58, 20));
        QCOMPARE(lens.timeAt(123), QTime(0, 0, 20));
        lens.setTime(QTime(), 0);
        QVERIFY(!lens.baseTime().isValid());
        QVERIFY(!lens.selectedTime().isValid());
    }

    void wheelMovesByHalfMinutes_data()
    {
        QTest::addColumn<QTime>("base");
        QTest::addColumn<int>("delta");
        QTest::addColumn<QTime>("expected");
        // One notch away from the user goes back 30 s, and 00:00:10 wraps to 23:59:40.
        QTest::newRow("away across midnight") << QTime(0, 0, 10) << 120 << QTime(23, 59, 40);
        QTest::newRow("towards") << QTime(12, 0, 0) << -240 << QTime(12, 1, 0);
        // Half a notch is less than a step and moves nothing.
        QTest::newRow("part of a notch") << QTime(12, 0, 0) << 60 << QTime(12, 0, 0);
    }

    void wheelMovesByHalfMinutes()
    {
        QFETCH(QTime, base);
        QFETCH(int, delta);
        QFETCH(QTime, expected);
        ArchiveTimelineLens lens(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        lens.setTime(base, 0);
        sendWheel(lens, delta);
        QCOMPARE(lens.baseTime(), expected);
    }

    void ticksLabelsAndMarker()
    {
        ArchiveTimelineLens lens(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        lens.setTime(QTime(10, 0, 10), 10);     // base 10:00:00 at the top
        QCOMPARE(lens.baseTime(), QTime(10, 0, 0));
        const QImage image = grab(lens);
        QCOMPARE(image.pixel(20, 100), Background);
        // One pixel per second: a short tick every 5 s, a long one every 30 s.
        for (int y = 1; y < 359; ++y) {
            if (std::abs(y - 10) <= 2)
                continue;   // under the marker
            QCOMPARE(image.pixel(47, y) == Foreground, y % 5 == 0);
            QCOMPARE(image.pixel(42, y) == Foreground, y % 30 == 0);
        }
        // Labels left of the ticks at 30 s steps; none beside 10:00:15.
        const auto inkNear = [&](int row) {
            int ink = 0;
            for (int y = row - 4; y <= row + 2; ++y)
                for (int x = 1; x < 36; ++x)
                    ink += image.pixel(x, y) != Background;
            return ink;
        };
        QVERIFY(inkNear(30) > 10);
        QVERIFY(inkNear(300) > 10);
        QCOMPARE(inkNear(15), 0);
        // The selected time in red at the right edge.
        QCOMPARE(image.pixel(45, 10), Marker);
        // The marker is confined to the right edge and does not run across the labels.
        QVERIFY(image.pixel(30, 10) != Marker);
    }
};

BRENVIK_TEST_MAIN(TestArchiveTimelineLens)
#include "tst_archivetimelinelens.moc"
