#include "archive/timelinepainting.h"

#include "archive/timelineevents.h"

#include <QColor>
#include <QFontMetrics>
#include <QJsonObject>
#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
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
        if (isLinearAt(epochSeconds))
            return epochSeconds - start_;
        const QDateTime t = QDateTime::fromSecsSinceEpoch(epochSeconds);
        return qint64(day_.daysTo(t.date())) * TimelineScale::SecondsPerDay
               + t.time().msecsSinceStartOfDay() / 1000;
    }

    // True where the seconds are the moment less the day's start.
    bool isLinearAt(qint64 epochSeconds) const
    {
        return steady_ && epochSeconds >= steadyFrom_ && epochSeconds < steadyTo_;
    }
    qint64 start() const { return start_; }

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
std::shared_ptr<const EventMarks> marksOf(const QJsonArray& events, quint64 revision)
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
    return last.marks;
}

// The shown range, and where a mark lies in it.
class MarkLayout
{
public:
    MarkLayout(const TimelineView& view, const QDateTime& first, const QDateTime& last)
        : daySeconds_(view.day)
        , height_(view.scale.widgetHeight())
        , margin_(view.scale.margin())
        , startOffset_(view.scale.startOffset())
        , perSecond_(view.scale.length() / TimelineScale::SecondsPerDay)
        , firstSeconds_(first.toSecsSinceEpoch())
        , lastSeconds_(last.toSecsSinceEpoch())
        // The moment timelineEvents::start() makes of a record, less its "Time".
        , shift_(qint64(view.serverTimeOffset) - (view.currentTime.isNull() ? 0 : view.currentTime.offsetFromUtc()))
    {
    }

    int margin() const { return margin_; }
    int lastRow() const { return height_ - margin_; }

    // What the rows of the marks depend on besides the marks.
    bool operator==(const MarkLayout& other) const
    {
        return daySeconds_.start() == other.daySeconds_.start() && height_ == other.height_
               && margin_ == other.margin_ && startOffset_ == other.startOffset_ && perSecond_ == other.perSecond_
               && firstSeconds_ == other.firstSeconds_ && lastSeconds_ == other.lastSeconds_
               && shift_ == other.shift_;
    }

    // The marks that may show: from the first that may still last into the
    // range to the first that starts at or after its end.
    std::pair<int, int> shownRange(const EventMarks& index) const
    {
        const auto byTime = [](const EventMarks::Mark& m, qint64 time) { return m.time < time; };
        const auto from = std::lower_bound(index.marks.begin(), index.marks.end(),
                                           firstSeconds_ - shift_ - index.longest, byTime);
        const auto to = std::lower_bound(from, index.marks.end(), lastSeconds_ - shift_, byTime);
        return {int(from - index.marks.begin()), int(to - index.marks.begin())};
    }

    // The rectangle of a mark of the shown range; false when it leaves none.
    bool place(const EventMarks::Mark& m, int* top, int* rows) const
    {
        const qint64 t = m.time + shift_;
        const qint64 duration = m.duration;
        if (t - firstSeconds_ + duration <= 0)
            return false;
        double q = position(t);
        double h = duration * perSecond_;
        if (q < margin_) {
            h -= margin_ - q;
            q = margin_;
        }
        if (h < MinMarkHeight)
            h = MinMarkHeight;
        if (q + h > height_ - margin_)
            h = height_ - margin_ - q;
        const int markHeight = pixel(h);
        if (markHeight <= 0)
            return false;
        *top = pixel(q);
        *rows = markHeight;
        return true;
    }

    // The first row of a mark's rectangle, were it drawn.
    int topRow(const EventMarks::Mark& m) const
    {
        return pixel(std::max(position(m.time + shift_), double(margin_)));
    }

    // True when the day's seconds grow with the moment over the marks
    // [from, to), so that their rows follow their order.
    bool isLinear(const EventMarks& index, int from, int to) const
    {
        return from >= to
               || (daySeconds_.isLinearAt(index.marks[size_t(from)].time + shift_)
                   && daySeconds_.isLinearAt(index.marks[size_t(to) - 1].time + shift_));
    }

    // The least end ("Time" + "Duration") of a mark that lasts into the range.
    qint64 leastEndShown() const { return firstSeconds_ - shift_ + 1; }

    // The "Time" whose mark would begin at a height, on a linear range.
    double timeAt(double y) const
    {
        return double(daySeconds_.start() - shift_) + (y - margin_ - startOffset_) / perSecond_;
    }

private:
    double position(qint64 t) const { return daySeconds_(t) * perSecond_ + margin_ + startOffset_; }

    const DaySeconds daySeconds_;
    const int height_;
    const int margin_;
    const double startOffset_;
    const double perSecond_;
    const qint64 firstSeconds_;
    const qint64 lastSeconds_;
    const qint64 shift_;
};

const QColor& markColor(int kind)
{
    return kind == timelineEvents::Unavailable ? UnavailableMark : MotionMark;
}

// What the marks leave on a row of the bar, inside its outline: nothing,
// a mark's fill, or its outline.
enum RowLook : uchar { Untouched, Fill, Outline };

// The last mark drawn over a row (marks are drawn in order of time): its
// kind, and whether the row is its first or last one.
struct RowMark
{
    int kind = 0;
    bool top = false;
    bool bottom = false;
};

// Each mark of the range placed in its turn, the later over the earlier: for
// ranges whose rows do not follow the marks' order (a change of the zone's
// offset). Reads every mark of the range.
std::vector<RowMark> eachMarkRows(const EventMarks& index, const MarkLayout& layout, int from, int to)
{
    std::vector<RowMark> rows(size_t(std::max(layout.lastRow() + 1, 0)));
    for (int i = from; i < to; ++i) {
        const EventMarks::Mark& m = index.marks[size_t(i)];
        int top = 0;
        int height = 0;
        if (!layout.place(m, &top, &height))
            continue;
        for (int row = std::max(top, 0); row <= top + height && row < int(rows.size()); ++row)
            rows[size_t(row)] = {m.kind, row == top, row == top + height};
    }
    return rows;
}

// The first index of [from, to) where a test that holds up to some index
// and fails from there on fails; `to` when it holds throughout.
template <typename Test>
int firstFailing(int from, int to, const Test& holds)
{
    while (from < to) {
        const int middle = from + (to - from) / 2;
        if (holds(middle))
            from = middle + 1;
        else
            to = middle;
    }
    return from;
}

// Per row of the bar, the last mark drawn over it. The marks are drawn in
// order of time, so the last one over a row is the latest of those begun at
// or above it that reaches down to it: one begun less than the least height
// above it does unless the bottom margin cuts it; one begun further up only
// by its length, which the index of ends finds without reading the others.
std::vector<RowMark> rowMarks(const EventMarks& index, const MarkLayout& layout, int from, int to)
{
    std::vector<RowMark> rows(size_t(std::max(layout.lastRow() + 1, 0)));
    const auto topRowOf = [&](int i) { return layout.topRow(index.marks[size_t(i)]); };
    const auto timeIndex = [&](int first, qint64 time) { return index.firstFrom(time, first, to); };
    const qint64 shownEnd = layout.leastEndShown();
    int below = from; // marks from here on begin below the row
    int advance = 0;  // how far `below` moved on the row before
    for (int row = layout.margin(); row <= layout.lastRow(); ++row) {
        // The marks the next row will read, asked of memory while this one
        // works: a busy day's rows lie far apart in the list.
        const size_t ahead = size_t(below) + size_t(2 * advance);
        if (advance > 0 && ahead < size_t(to))
            __builtin_prefetch(&index.marks[ahead]);
        const int before = below;
        // By time to within a second or two of the next row's start, then by
        // the rows the marks take.
        const double next = layout.timeAt(row + 1);
        const int surelyAbove = timeIndex(below, qint64(std::floor(next)) - 1);
        const int surelyBelow = timeIndex(surelyAbove, qint64(std::ceil(next)) + 1);
        below = firstFailing(surelyAbove, surelyBelow, [&](int i) { return topRowOf(i) <= row; });
        advance = below - before;

        int top = 0;
        int height = 0;
        const auto reaches = [&](int i) {
            return layout.place(index.marks[size_t(i)], &top, &height) && top + height >= row;
        };
        int last = -1;
        // On a busy day the mark just above reaches on: the index of ends is
        // not read for it.
        const bool nextReaches = below - 1 >= from
                                 && index.marks[size_t(below) - 1].time + index.marks[size_t(below) - 1].duration
                                        >= shownEnd;
        int i = nextReaches ? below - 1 : index.lastReaching(below, shownEnd);
        for (; i >= from && topRowOf(i) >= row - MinMarkHeight; i = index.lastReaching(i, shownEnd)) {
            if (reaches(i)) {
                last = i;
                break;
            }
        }
        if (last < 0 && i >= from) {
            // Begun further up: only a mark long enough can reach the row.
            const qint64 end = std::max(shownEnd, qint64(std::floor(layout.timeAt(row))) - 1);
            for (i = index.lastReaching(i + 1, end); i >= from; i = index.lastReaching(i, end)) {
                if (reaches(i)) {
                    last = i;
                    break;
                }
            }
        }
        if (last >= 0)
            rows[size_t(row)] = {index.marks[size_t(last)].kind, row == top, row == top + height};
    }
    return rows;
}

// A row shows the last mark over it: its fill, or its outline on its first
// and last rows where the row beyond that edge shows no mark. Marks that
// meet or overlap so read as one band, the colour telling each kind: on a
// busy day, where a later mark begins on nearly every row, the bar shows
// the marks' colours, not a stack of outlines in the bar's own colour.
RowLook lookOf(const std::vector<RowMark>& rows, size_t row)
{
    const RowMark& mark = rows[row];
    if (mark.kind == 0)
        return Untouched;
    const auto marked = [&](size_t other) { return other < rows.size() && rows[other].kind != 0; };
    if ((mark.top && !(row > 0 && marked(row - 1))) || (mark.bottom && !marked(row + 1)))
        return Outline;
    return Fill;
}

// True when rows of fill in whole pixels land on whole device pixels.
bool paintsWholePixels(const QPainter& painter)
{
    const QTransform& transform = painter.transform();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 0;
    return ratio >= 1 && ratio == std::floor(ratio) && !painter.testRenderHint(QPainter::Antialiasing)
           && transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx())
           && transform.dy() == std::floor(transform.dy());
}

// The rows of the marks for a layout: made again only when the marks or
// the layout changed (a repaint of the same view reads no mark).
const std::vector<RowMark>& rowsOf(const std::shared_ptr<const EventMarks>& marks, const MarkLayout& layout)
{
    struct Last
    {
        std::shared_ptr<const EventMarks> marks;
        std::optional<MarkLayout> layout;
        std::vector<RowMark> rows;
    };
    thread_local Last last;
    if (last.marks == marks && last.layout && *last.layout == layout)
        return last.rows;
    last.marks = marks;
    last.layout.emplace(layout);
    const EventMarks& index = *marks;
    const auto [from, to] = layout.shownRange(index);
    if (from >= to)
        last.rows.clear();
    else
        last.rows = layout.isLinear(index, from, to) ? rowMarks(index, layout, from, to)
                                                     : eachMarkRows(index, layout, from, to);
    return last.rows;
}

void paintEventMarks(QPainter& painter, const TimelineView& view, const QDateTime& first, const QDateTime& last)
{
    const std::shared_ptr<const EventMarks> marks = view.marks ? view.marks : marksOf(view.events, view.eventsRevision);
    if (!marks || marks->marks.empty())
        return;
    const std::vector<RowMark>& rows = rowsOf(marks, MarkLayout(view, first, last));
    if (rows.empty())
        return;
    if (!paintsWholePixels(painter))
        painter.setRenderHint(QPainter::Antialiasing, false);
    // The bar's outline columns are already the outline's colour: the
    // marks change the columns inside it, a run of like rows at a time.
    for (size_t row = 0; row < rows.size();) {
        const RowLook look = lookOf(rows, row);
        const int kind = rows[row].kind;
        size_t end = row + 1;
        while (end < rows.size() && lookOf(rows, end) == look && (look != Fill || rows[end].kind == kind))
            ++end;
        if (look != Untouched)
            painter.fillRect(BarX + 1, int(row), BarWidth - 1, int(end - row),
                             look == Outline ? Foreground : markColor(kind));
        row = end;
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
