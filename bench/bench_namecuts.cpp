// The cuts of an account's camera names shown together (the camera panel's
// names, made once for a list), 1 000 to 100 000 names of a long shared
// beginning, numbered, beside a plain sort of the same names in the same
// run ("over_sort" is the ratio); and the lines of one menu of 64 such
// names fitted into its width.

#include "benchsupport.h"

#include "service/namecuts.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

QStringList accountNames(int count)
{
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("Погрузочная площадка склада номер %1, %2 сторона, камера %3")
                     .arg(i / 1000)
                     .arg(i % 2 ? QStringLiteral("северная") : QStringLiteral("южная"))
                     .arg(i % 1000);
    }
    return names;
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_PanelNames(benchmark::State& state)
{
    const QStringList names = accountNames(int(state.range(0)));
    double cutMs = 0;
    double sortMs = 0;
    for (auto _ : state) {
        QStringList sorted = names;
        sorted.detach();
        const auto start = std::chrono::steady_clock::now();
        const namecuts::ShownNames shown(names);
        benchmark::DoNotOptimize(shown.cutOf(names.first()));
        const auto middle = std::chrono::steady_clock::now();
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.first());
        const auto end = std::chrono::steady_clock::now();
        cutMs += milliseconds(middle - start);
        sortMs += milliseconds(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["cut_ms"] = cutMs / n;
    state.counters["sort_ms"] = sortMs / n;
    state.counters["over_sort"] = sortMs > 0 ? cutMs / sortMs : 0.0;
}
BENCHMARK(BM_PanelNames)->ArgsProduct({benchSizes({1000, 10000, 100000})})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MenuLines(benchmark::State& state)
{
    const QStringList names = accountNames(64);
    const QFontMetrics metrics(QGuiApplication::font());
    for (auto _ : state) {
        const QStringList lines = namecuts::shownLines(names, metrics);
        benchmark::DoNotOptimize(lines.first());
    }
}
BENCHMARK(BM_MenuLines)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
