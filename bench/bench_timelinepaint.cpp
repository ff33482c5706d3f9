// One paint of a 50x700 archive timeline holding a day of N events (up to
// the busiest real day, 1 000 000), from the whole day to far past the widest
// zoom of its actions, against the same paint without events, painted in
// turn with it in the same run: within 2x. Each row first checks what it
// measures: the marks' colour on the rows (on every row where the day has
// more events than the view has rows), or it fails.
//
// BM_TimelineNewList paints after each new event list (a new revision, as the
// events poller hands one out, with the marks it made on its worker); beside
// it, the same view painted again without a new list, and a list handed over
// without its marks, which the paint then has to make.

#include "benchsupport.h"

#include "archive/timelinepainting.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int Width = 50;
constexpr int Height = 700;
constexpr int ServerOffset = 10800;
const QDate Day(2024, 3, 1);

// Record i of N spread over the day, oldest first: motion of 5 to 60 s and,
// one in fifty, a camera that became unavailable.
QJsonObject dayRecord(int i, int count)
{
    const qint64 dayStart = QDateTime(Day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - ServerOffset;
    const qint64 time = dayStart + qint64(i) * 86400 / count;
    return QJsonObject{{"ID", double(1000000 + i)},
                       {"Time", double(time)},
                       {"CameraID", 7},
                       {"EventSubjectID", i % 50 == 0 ? 121 : 126},
                       {"Duration", 5 + (i * 7) % 56},
                       {"Name", QStringLiteral("Движение")},
                       {"Message2", QStringLiteral("Движение в кадре")},
                       {"Visualize", 0}};
}

QJsonArray dayOfEvents(int count)
{
    QJsonArray events;
    for (int i = 0; i < count; ++i)
        events.append(dayRecord(i, count));
    return events;
}

// The same day as the events poller keeps it, made a page at a time (the
// JSON of a million records would take the better part of a gigabyte).
EventList dayList(int count)
{
    EventList list;
    for (int from = 0; from < count; from += 10000) {
        QJsonArray page;
        for (int i = from; i < std::min(count, from + 10000); ++i)
            page.append(dayRecord(i, count));
        list.append(EventList::fromRecords(page));
    }
    return list;
}

constexpr QRgb MotionColour = qRgb(0x18, 0x92, 0xe0);
constexpr QRgb UnavailableColour = qRgb(0xff, 0x00, 0x00);

// The share of the bar's rows between the margins that show a mark's colour.
double markedShare(const QImage& image, const TimelineScale& scale)
{
    int marked = 0;
    int rows = 0;
    for (int y = scale.margin() + 1; y < scale.widgetHeight() - scale.margin() - 1; ++y) {
        const QRgb pixel = image.pixel(8, y) | 0xff000000;
        marked += pixel == MotionColour || pixel == UnavailableColour ? 1 : 0;
        ++rows;
    }
    return rows > 0 ? double(marked) / rows : 0;
}

// Every record later by `shift` seconds.
QJsonArray shifted(QJsonArray events, int shift)
{
    for (int i = 0; i < events.size(); ++i) {
        QJsonObject record = events.at(i).toObject();
        record.insert(QStringLiteral("Time"), record.value(QStringLiteral("Time")).toDouble() + shift);
        events.replace(i, record);
    }
    return events;
}

TimelineView makeView(int count, bool zoomed)
{
    TimelineView view;
    view.scale = TimelineScale(Height);
    if (zoomed)
        view.scale.zoomToMaxAt(12 * 3600);
    view.width = Width;
    view.playbackTime = QTime(12, 0);
    view.day = Day;
    view.currentTime = QDateTime(Day, QTime(23, 0));
    view.archiveDepth = 7 * 86400;
    view.drawMarks = true;
    view.events = dayOfEvents(count);
    // As the events poller hands it out: one revision of the list.
    view.eventsRevision = 1000 + quint64(count);
    view.serverTimeOffset = ServerOffset;
    return view;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A view of the day `zoom` times the visible height long, about noon, with
// the marks the events poller hands over (the paint reads nothing else).
TimelineView zoomedView(int count, int zoom)
{
    TimelineView view = makeView(0, false);
    const double visible = view.scale.visibleHeight();
    const double length = visible * zoom;
    const double start = -(12 * 3600 - 86400.0 / zoom / 2) * length / 86400;
    view.scale.setOffsets(start, start + length - visible);
    view.marks = EventMarks::of(dayList(count));
    view.eventsRevision = 1000 + quint64(count);
    return view;
}

// Arguments: events, zoom. Time column: the paint with the events; beside
// it the paint of the same view without them, each iteration one of each.
void BM_TimelinePaint(benchmark::State& state)
{
    const TimelineView view = zoomedView(int(state.range(0)), int(state.range(1)));
    TimelineView bare = view;
    bare.events = QJsonArray();
    bare.marks = EventMarks::of(bare.events);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&image](const TimelineView& shown) {
        const auto start = std::chrono::steady_clock::now();
        QPainter painter(&image);
        paintTimeline(painter, shown);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        return millisecondsSince(start);
    };
    double withEvents = 0;
    double without = 0;
    // What it measures: marks on the rows, and on every row it shows where
    // the day has more events than the view has rows.
    paint(view);
    const double share = markedShare(image, view.scale);
    const bool full = double(state.range(0)) >= double(view.scale.visibleHeight()) * double(state.range(1));
    if (share < (full ? 0.95 : 0.01)) {
        state.SkipWithError(QStringLiteral("marks on %1% of the rows").arg(share * 100, 0, 'f', 1)
                                .toStdString()
                                .c_str());
        return;
    }
    for (auto _ : state) {
        const double ms = paint(view);
        withEvents += ms;
        without += paint(bare);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["marked_rows"] = share;
    state.SetLabel(QStringLiteral("x%1 zoom").arg(state.range(1)).toStdString());
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["no_events_ms"] = without / runs;
    state.counters["vs_no_events"] = without > 0 ? withEvents / without : 0;
    state.counters["vs_no_events_goal"] = 2;
}

// Arguments: events, zoomed, and 1 when the list comes with its marks (as the
// events poller hands it over, the marks made on its worker; measured apart
// as worker_marks_ms), 0 when the paint has to make them. Time column: the
// first paint after each new list; beside it, the same view painted again.
void BM_TimelineNewList(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool withMarks = state.range(2) != 0;
    TimelineView view = makeView(withMarks ? 0 : count, state.range(1) != 0);
    // Each iteration a new list: its marks made anew as the poller makes
    // them on its worker, or two JSON lists in turn, each a new revision.
    QJsonArray arrays[2];
    EventList list;
    if (withMarks) {
        list = dayList(count);
    } else {
        arrays[0] = view.events;
        arrays[1] = shifted(view.events, 7);
    }
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    quint64 revision = view.eventsRevision;
    double firstMs = 0;
    double workerMs = 0;
    for (auto _ : state) {
        view.eventsRevision = ++revision;
        if (withMarks) {
            const auto made = std::chrono::steady_clock::now();
            view.marks = EventMarks::of(list);
            workerMs += millisecondsSince(made);
        } else {
            view.events = arrays[revision % 2];
        }
        const auto start = std::chrono::steady_clock::now();
        QPainter painter(&image);
        paintTimeline(painter, view);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        const double ms = millisecondsSince(start);
        firstMs += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    const double runs = double(state.iterations());
    // The last list again, as many times: the paint alone.
    const auto again = std::chrono::steady_clock::now();
    for (qint64 i = 0; i < state.iterations(); ++i) {
        QPainter painter(&image);
        paintTimeline(painter, view);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    const double repaintMs = runs > 0 ? millisecondsSince(again) / runs : 0;
    const double first = runs > 0 ? firstMs / runs : 0;
    constexpr double FrameMs = 16;
    state.SetLabel(QStringLiteral("%1, new list %2")
                       .arg(state.range(1) ? "zoomed" : "whole day", withMarks ? "with its marks" : "without marks")
                       .toStdString());
    state.counters["repaint_ms"] = repaintMs;
    state.counters["vs_repaint"] = repaintMs > 0 ? first / repaintMs : 0;
    if (withMarks)
        state.counters["worker_marks_ms"] = runs > 0 ? workerMs / runs : 0;
    state.counters["vs_frame"] = first / FrameMs;
}

BENCHMARK(BM_TimelinePaint)
    ->ArgNames({"events", "zoom"})
    ->ArgsProduct({benchSizes({1000, 10000, 100000, 1000000}), {1, 4, 16, 42, 1000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineNewList)
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 1})
    ->Args({100000, 0, 1})
    ->Args({1000000, 0, 1})
    ->Args({10000, 1, 1})
    ->Args({100000, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
