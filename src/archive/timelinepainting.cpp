#include "archive/timelinepainting.h"

#include "archive/timelineevents.h"

#include <QColor>
#include <QFontMetrics>
#include <QJsonObject>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QColor Background(0x26, 0x33, 0x3f);
const QColor Foreground(0xf0, 0xf0, 0xf0);
const QColor ArchiveBand(0x3b, 0xdb, 0x3b);
const QColor UnavailableMark(0xff, 0x00, 0x00);
const QColor MotionMark(0x18, 0x92, 0xe0);
const QColor Marker(0xd1, 0x00, 0x00);

constexpr int BarX = 6;
constexpr int BarWidth = 5;
constexpr int MinMarkHeight = 5;

int pixel(double value)
{
    return TimelineScale::toPixel(value);
}

QPen solidPen(const QColor& color)
{
    return QPen(QBrush(color), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

void paintTicks(QPainter& painter, const TimelineScale& scale, int textHeight)
{
    const QVector<TimelineScale::Tick> ticks = scale.ticks(textHeight);
    for (const TimelineScale::Tick& tick : ticks) {
        painter.drawLine(11, tick.y, tick.hour ? 19 : 15, tick.y);
        if (!tick.label.isEmpty())
            painter.drawText(QPoint(23, textHeight / 2 + tick.y - 2), tick.label);
    }
}

void paintArchiveBand(QPainter& painter, const TimelineView& view, const QDateTime& first, const QDateTime& last)
{
    if (!view.currentTime.isValid() || view.archiveDepth <= 0)
        return;
    const qint64 range = first.secsTo(last);
    if (range <= 0)
        return;
    const int h = view.scale.visibleHeight();
    const int margin = view.scale.margin();
    const QDateTime oldest = view.currentTime.addSecs(-view.archiveDepth);
    const qint64 n = h * std::max<qint64>(0, first.secsTo(oldest)) / range;
    const qint64 p = h * std::max<qint64>(0, view.currentTime.secsTo(last)) / range;
    const qint64 top = n < 1 ? margin : margin + n;
    const qint64 bottom = margin + h - p;
    painter.setBrush(ArchiveBand);
    if (bottom > top)
        painter.drawRect(BarX, int(top), BarWidth, int(bottom - top));
    painter.setBrush(Foreground);
}

// Seconds from the shown day's start to a moment. Local conversions are
// slow, so they are made per record only around a change of the zone's
// offset; elsewhere the day's own offset holds.
class DaySeconds
{
public:
    explicit DaySeconds(const QDate& day)
        : day_(day)
    {
        const QDateTime start(day, QTime(0, 0));
        const QDateTime before = start.addDays(-1);
        const QDateTime after = start.addDays(2);
        const int offset = start.offsetFromUtc();
        start_ = start.toSecsSinceEpoch();
        steadyFrom_ = before.toSecsSinceEpoch();
        steadyTo_ = after.toSecsSinceEpoch();
        steady_ = before.offsetFromUtc() == offset && start.addDays(1).offsetFromUtc() == offset
                  && after.offsetFromUtc() == offset;
    }

    qint64 operator()(qint64 epochSeconds) const
    {
        if (steady_ && epochSeconds >= steadyFrom_ && epochSeconds < steadyTo_)
            return epochSeconds - start_;
        const QDateTime t = QDateTime::fromSecsSinceEpoch(epochSeconds);
        return qint64(day_.daysTo(t.date())) * TimelineScale::SecondsPerDay
               + t.time().msecsSinceStartOfDay() / 1000;
    }

private:
    QDate day_;
    qint64 start_ = 0;
    qint64 steadyFrom_ = 0;
    qint64 steadyTo_ = 0;
    bool steady_ = false;
};

// A list handed over without its marks: they are made at the paint, and
// kept for the list last painted, which serves again for the same revision
// of the poller's list (a list without one is compared record by record).
const EventMarks& marksOf(const QJsonArray& events, quint64 revision)
{
    struct Last
    {
        QJsonArray events;
        quint64 revision = 0;
        std::shared_ptr<const EventMarks> marks;
    };
    thread_local Last last;
    const bool same = last.marks
                      && (revision != 0 ? revision == last.revision : last.revision == 0 && last.events == events);
    if (!same) {
        last.events = events;
        last.revision = revision;
        last.marks = EventMarks::of(events);
    }
    return *last.marks;
}

void paintEventMarks(QPainter& painter, const TimelineView& view, const QDateTime& first, const QDateTime& last)
{
    const TimelineScale& scale = view.scale;
    const int height = scale.widgetHeight();
    const int margin = scale.margin();
    const double perSecond = scale.length() / TimelineScale::SecondsPerDay;
    const int utcOffset = view.currentTime.isNull() ? 0 : view.currentTime.offsetFromUtc();
    const qint64 firstSeconds = first.toSecsSinceEpoch();
    const qint64 lastSeconds = last.toSecsSinceEpoch();
    const DaySeconds daySeconds(view.day);
    int brushKind = 0;
    QRect previous;
    const EventMarks& index = view.marks ? *view.marks : marksOf(view.events, view.eventsRevision);
    const qint64 shift = qint64(view.serverTimeOffset) - utcOffset;
    // The first record that may still last into the shown range.
    const qint64 earliest = firstSeconds - shift - index.longest;
    auto it = std::lower_bound(index.marks.begin(), index.marks.end(), earliest,
                               [](const EventMarks::Mark& m, qint64 time) { return m.time < time; });
    for (; it != index.marks.end(); ++it) {
        const int kind = it->kind;
        // The moment timelineEvents::start() makes of the record.
        const qint64 t = it->time + shift;
        if (lastSeconds - t <= 0)
            break;
        const qint64 duration = it->duration;
        if (t - firstSeconds + duration <= 0)
            continue;
        // Seconds from the shown day's start, so that an event begun the day
        // before starts above the scale.
        double q = daySeconds(t) * perSecond + margin + scale.startOffset();
        double h = duration * perSecond;
        if (q < margin) {
            h -= margin - q;
            q = margin;
        }
        if (h < MinMarkHeight)
            h = MinMarkHeight;
        if (q + h > height - margin)
            h = height - margin - q;
        const int markHeight = pixel(h);
        if (markHeight <= 0)
            continue;
        const QRect mark(BarX, pixel(q), BarWidth, markHeight);
        // The same mark over itself changes no pixel: many do at a whole-day view.
        if (kind == brushKind && mark == previous)
            continue;
        if (kind != brushKind) {
            painter.setBrush(kind == timelineEvents::Unavailable ? UnavailableMark : MotionMark);
            brushKind = kind;
        }
        painter.drawRect(mark);
        previous = mark;
    }
}

} // namespace

void paintTimeline(QPainter& painter, const TimelineView& view)
{
    const TimelineScale& scale = view.scale;
    if (!scale.isUsable())
        return;
    const int height = scale.widgetHeight();
    const int margin = scale.margin();

    painter.fillRect(0, 0, view.width, height, Background);
    painter.setPen(solidPen(Foreground));
    painter.setBrush(Foreground);
    QFont font = view.font;
    font.setPointSize(7);
    painter.setFont(font);
    const int textHeight = QFontMetrics(font, painter.device()).height();

    painter.drawRect(BarX, margin, BarWidth, scale.visibleHeight());
    paintTicks(painter, scale, textHeight);

    const QDateTime first(view.day, scale.timeAt(0));
    const QDateTime last(view.day, scale.timeAt(height));
    paintArchiveBand(painter, view, first, last);
    if (view.drawMarks && view.day.isValid())
        paintEventMarks(painter, view, first, last);

    if (view.playbackTime.isValid()) {
        const double yp = scale.y(view.playbackTime.msecsSinceStartOfDay() / 1000);
        painter.setPen(solidPen(Marker));
        painter.setBrush(Marker);
        painter.drawRect(0, pixel(yp - 2), 17, 4);
    }
}
