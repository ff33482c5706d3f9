// Paging a day of 10 000 events of all cameras from the in-process stand-in
// with EventsThread, while this thread keeps reading events() as the GUI
// does; beside the same 100 pages fetched with bare getCameraEvents calls.
// In memory, with a reader copying the list meanwhile: the same pages put in
// front record by record under the lock, against the poller's way (the same
// inserts on a copy, swapped in once per page) and a copy rebuilt by appending.
// A day of a million compact records put together from pages of 100: each page
// in front of the list (the chunk it joins copied every time), against pages
// that wait until they fill a chunk, as the poller does.

#include "benchsupport.h"

#include "service/servicesession.h"
#include "service/webapi.h"
#include "events/eventlist.h"
#include "events/eventsthread.h"
#include "transport/maxima.h"
#include "standin/demooperations.h"
#include "standin/standinserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Compares ways of putting a day's event list together from pages, and what each costs a reader
// working at the same time. The benchmarks write their times into the shared figures below, and
// main prints them as medians and ratios once all have run. The bare paging also leaves its pages
// behind as the input of the in-memory runs, so it has to go before them. The million-record runs
// make their own pages and have no reader. main starts the server, fills its day and logs in
// before any of this.
constexpr int DayEvents = 10000;
// Fixed once at start, so the scripted events and the requests name the same day even if midnight
// passes during the run.
const QDate today = QDate::currentDate();

// Reader calls in buckets of 1 us up to 100 ms (the last bucket holds the rest).
struct WaitHistogram
{
    std::vector<long> buckets = std::vector<long>(100001, 0);
    long count = 0;
    void add(double us)
    {
        // A call of 12.7 us goes into bucket 12, one of 250 000 us into the last, bucket 100 000.
        ++buckets[std::min<size_t>(buckets.size() - 1, size_t(us))];
        ++count;
    }
    double percentile(double p) const
    {
        // Gives the lower edge of the bucket, in whole microseconds. With 500 calls and p = 0.999
        // the target is 499, so the sum has to reach all 500 and the slowest call decides.
        const long target = long(p * double(count));
        long seen = 0;
        for (size_t i = 0; i < buckets.size(); ++i) {
            seen += buckets[i];
            if (seen > target)
                return double(i);
        }
        // Reached when the sum never passes the target, as with no calls at all; main therefore
        // checks the count before printing.
        return double(buckets.size() - 1);
    }
};

struct Figures
{
    std::vector<double> totalMs;      // per run
    std::vector<double> longestUs;    // per run: longest reader call
    std::vector<double> readerCalls;  // per run
    WaitHistogram waits;              // every reader call of every run
};

// The GUI reads the list at its own pace, not in a spin.
constexpr int ReaderPauseUs = 200;

Figures threadFigures;
Figures rawFigures;
Figures appendFigures;
Figures frontFigures;
Figures frontLocalFigures;
std::vector<QJsonArray> pages;       // the day's pages, newest first, for the in-memory runs

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double maximum(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void BM_eventsThreadPaging(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer total;
        total.start();
        EventsThread thread(0, today);
        thread.start();
        double longest = 0;
        int calls = 0;
        int size = 0;
        // The size of the list is the only sign of the end that is used, so the total includes up
        // to one reader pause after the last page came in.
        while (size < DayEvents) {
            QElapsedTimer call;
            call.start();
            const QJsonArray events = thread.events();
            const double us = double(call.nsecsElapsed()) / 1000.0;
            longest = std::max(longest, us);
            threadFigures.waits.add(us);
            ++calls;
            size = events.size();
            // The break leaves only this reading loop; the thread below is still stopped in order.
            if (total.elapsed() > 60000) {
                state.SkipWithError("paging did not finish");
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(ReaderPauseUs));
        }
        threadFigures.totalMs.push_back(double(total.nsecsElapsed()) / 1e6);
        threadFigures.longestUs.push_back(longest);
        threadFigures.readerCalls.push_back(calls);
        // The thread must have ended before its object goes out of scope, as destroying a running
        // QThread aborts the program.
        thread.stop();
        thread.wait();
    }
}

void BM_bareApiPaging(benchmark::State& state)
{
    const QDateTime upper(today, QTime(23, 59, 59));
    const QDateTime lower(today, QTime(0, 0));
    for (auto _ : state) {
        QElapsedTimer total;
        total.start();
        // Cleared in each iteration, so that one day and not several is left for the in-memory
        // runs.
        pages.clear();
        quint64 upperId = 0;
        int size = 0;
        for (;;) {
            const QJsonArray page = getCameraEvents(0, upper, upperId, lower, 0, EventsThread::PageSize, true);
            if (page.isEmpty())
                break;
            pages.push_back(page);
            size += page.size();
            // Pages come newest first, so the last record has the lowest id. After a page ending
            // at id 901 the next request goes from 900 down, and no record is fetched twice.
            const quint64 lastId = EventsThread::eventId(page.last().toObject());
            // Going on from id 1 would ask with 0, the value that the first request uses for no
            // limit, and the paging would start over; from 0 the unsigned subtraction would wrap.
            if (lastId <= 1)
                break;
            upperId = lastId - 1;
        }
        rawFigures.totalMs.push_back(double(total.nsecsElapsed()) / 1e6);
        if (size != DayEvents)
            state.SkipWithError("the day is incomplete");
    }
}

// Builds the oldest-first list from `pages` with `addPage` on a writer
// thread while this thread copies the list under the mutex, as events() does.
template <typename AddPage>
void runInMemory(benchmark::State& state, Figures& figures, AddPage addPage)
{
    for (auto _ : state) {
        // Mutex, list and flag are new in each iteration, so every run starts from an empty list.
        QMutex mutex;
        QJsonArray list;
        std::atomic<bool> done{false};
        QElapsedTimer total;
        total.start();
        std::thread writer([&] {
            for (const QJsonArray& page : pages)
                addPage(mutex, list, page);
            done.store(true);
        });
        double longest = 0;
        int calls = 0;
        while (!done.load()) {
            QElapsedTimer call;
            call.start();
            QJsonArray copy;
            {
                QMutexLocker lock(&mutex);
                // QJsonArray is implicitly shared, so this only takes a reference and the lock is
                // held briefly. The copy lives until the end of the loop body, through the pause,
                // so a writer changing the list in place meanwhile has to duplicate its data
                // first.
                copy = list;
            }
            const double us = double(call.nsecsElapsed()) / 1000.0;
            longest = std::max(longest, us);
            figures.waits.add(us);
            ++calls;
            benchmark::DoNotOptimize(copy);
            std::this_thread::sleep_for(std::chrono::microseconds(ReaderPauseUs));
        }
        // After the join the writer is gone, and the list can be read below without the mutex.
        writer.join();
        figures.totalMs.push_back(double(total.nsecsElapsed()) / 1e6);
        figures.longestUs.push_back(longest);
        figures.readerCalls.push_back(calls);
        if (list.size() != DayEvents)
            state.SkipWithError("wrong size");
    }
}

void BM_rebuiltByAppending(benchmark::State& state)
{
    runInMemory(state, appendFigures, [](QMutex& mutex, QJsonArray& list, const QJsonArray& page) {
        QJsonArray current;
        {
            QMutexLocker lock(&mutex);
            // There is a single writer, so the list cannot change between this copy and the swap
            // at the end.
            current = list;
        }
        QJsonArray merged;
        // The page is newest first and the list oldest first, so the page is walked backwards:
        // page 9, 8, 7 before list 10, 11 becomes 7, 8, 9, 10, 11.
        for (int i = page.size() - 1; i >= 0; --i)
            merged.append(page.at(i));
        for (const QJsonValue& v : std::as_const(current))
            merged.append(v);
        QMutexLocker lock(&mutex);
        // The swap keeps the lock short. The old list is now in `merged`, which was declared
        // before the lock and is therefore destroyed after the mutex is released.
        list.swap(merged);
    });
}

void BM_frontInsertOutsideTheLock(benchmark::State& state)
{
    runInMemory(state, frontLocalFigures, [](QMutex& mutex, QJsonArray& list, const QJsonArray& page) {
        QJsonArray updated;
        {
            QMutexLocker lock(&mutex);
            updated = list;
        }
        // Each record goes in front of the one before, so 9, 8, 7 ends up as 7, 8, 9 without
        // walking backwards. The first insert separates this copy from the shared data, and that
        // cost falls outside the lock.
        for (const QJsonValue& v : page)
            updated.insert(0, v);
        QMutexLocker lock(&mutex);
        list.swap(updated);
    });
}

void BM_frontInsertRecordByRecord(benchmark::State& state)
{
    runInMemory(state, frontFigures, [](QMutex& mutex, QJsonArray& list, const QJsonArray& page) {
        // Held for the whole page, so a reader arriving now waits until all its inserts are done,
        // including any duplication of data that an earlier reader still shares.
        QMutexLocker lock(&mutex);
        for (const QJsonValue& v : page)
            list.insert(0, v);
    });
}

// A page of the busiest day, newest first; the records' ids set per page.
QJsonArray millionPage()
{
    QJsonArray page;
    for (int i = 0; i < EventsThread::PageSize; ++i)
        page.append(QJsonObject{{QStringLiteral("ID"), 0}, {QStringLiteral("Time"), 1700000000},
                                {QStringLiteral("CameraID"), 1}, {QStringLiteral("EventSubjectID"), 1},
                                {QStringLiteral("Duration"), 5}, {QStringLiteral("Name"), QStringLiteral("Движение")}});
    return page;
}

std::vector<double> millionPerPageMs;
std::vector<double> millionPerChunkMs;

// The list made page by page from the newest (ids from `day` down); checks
// its size and order.
void millionDay(benchmark::State& state, bool perChunk, std::vector<double>& figures)
{
    const int day = int(transport::maxima::DayEvents);
    const QJsonArray base = millionPage();
    std::vector<QJsonArray> dayPages;
    // The pages are prepared before the timed loop, which then measures only the building of the
    // list. The day has to be a whole number of pages, or the size check at the end fails.
    for (int p = 0; p < day / EventsThread::PageSize; ++p) {
        QJsonArray page = base;
        for (int i = 0; i < page.size(); ++i) {
            QJsonObject o = page.at(i).toObject();
            // With a million records and pages of 100, page 0 has ids 1000000 down to 999901, page
            // 1 starts at 999900 and the last page ends at 1.
            o.insert(QStringLiteral("ID"), day - p * EventsThread::PageSize - i);
            page.replace(i, o);
        }
        dayPages.push_back(page);
    }
    for (auto _ : state) {
        QElapsedTimer total;
        total.start();
        EventList list;
        std::vector<QJsonArray> pending;
        int pendingRecords = 0;
        for (const QJsonArray& page : dayPages) {
            if (!perChunk) {
                list.prepend(EventList::fromRecordsReversed(page));
                continue;
            }
            pending.push_back(page);
            pendingRecords += int(page.size());
            // If a chunk held 1 000 records, ten pages of 100 would go in together. Pages wait
            // here in the order they came, newest first, which is the order the reversing call
            // expects.
            if (pendingRecords >= EventList::ChunkRecords) {
                list.prepend(EventList::fromPagesReversed(pending));
                pending.clear();
                pendingRecords = 0;
            }
        }
        // Adds the pages that did not fill a chunk. In the page by page mode nothing is pending
        // and the list stays as it is.
        list.prepend(EventList::fromPagesReversed(pending));
        figures.push_back(double(total.nsecsElapsed()) / 1e6);
        // Oldest first means id 1 at the front and the highest id at the back; together with the
        // size this notices lost or turned pages.
        if (list.size() != day || list.record(0).id() != 1 || list.record(day - 1).id() != quint64(day))
            state.SkipWithError("the day is incomplete or out of order");
    }
}

void BM_millionDayPagePerPage(benchmark::State& state)
{
    millionDay(state, false, millionPerPageMs);
}

void BM_millionDayChunkPerChunk(benchmark::State& state)
{
    millionDay(state, true, millionPerChunkMs);
}

BENCHMARK(BM_millionDayPagePerPage)->Iterations(benchIterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_millionDayChunkPerChunk)->Iterations(benchIterations(3))->Unit(benchmark::kMillisecond)->UseRealTime();
// Registered ahead of the in-memory runs, which need its pages. If a filter leaves it out, they
// build an empty list and report a wrong size.
BENCHMARK(BM_bareApiPaging)->Iterations(benchIterations(5))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_eventsThreadPaging)->Iterations(benchIterations(5))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rebuiltByAppending)->Iterations(benchIterations(5))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_frontInsertOutsideTheLock)->Iterations(benchIterations(5))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_frontInsertRecordByRecord)->Iterations(benchIterations(5))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);

    StandinServerThread server;
    if (!server.start()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    auto demo = DemoOperations::install(*server.server());
    // One day of events spread over the ids of the demo cameras; the number made is the one that
    // the loops and size checks above wait for.
    demo->setScriptedEvents(demo->makeEventDay(today, DayEvents, [] {
        QList<int> ids;
        for (const QJsonValue& c : StandinServer::demoCameras())
            ids.append(c.toObject().value(QStringLiteral("CameraID")).toInt());
        return ids;
    }(), 50000001));
    // The host has to be known before the login, and the login done before any benchmark asks for
    // events.
    initApiHost(server.server()->hostPort());
    QString error;
    if (!loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error)) {
        std::fprintf(stderr, "login: %s\n", qPrintable(error));
        return 1;
    }
    // Only the paging and a first poll within a run.
    EventsThread::setDefaultPollWait(1000, 60);

    if (!runBenchmarks(argc, argv))
        return 1;

    std::printf("\nA day of %d events in pages of %d; a reader every %d us\n", DayEvents, EventsThread::PageSize,
                ReaderPauseUs);
    std::printf("%-48s %12s %8s %14s %14s %10s\n", "", "median (ms)", "ratio", "reader max (us)",
                "p99.9 (us)", "calls/run");
    const auto line = [](const char* name, const Figures& f, double baseline) {
        // A benchmark left out by a filter has no times and gets no row.
        if (f.totalMs.empty())
            return;
        const double total = median(f.totalMs);
        // A baseline of 0 means that its benchmark did not run; the ratio is then printed as 1.00.
        std::printf("%-48s %12.1f %8.2f", name, total, baseline > 0 ? total / baseline : 1.0);
        // The bare paging has no reader, so its row ends after the ratio.
        if (f.waits.count > 0)
            std::printf(" %14.1f %14.1f %10.0f", maximum(f.longestUs), f.waits.percentile(0.999),
                        median(f.readerCalls));
        std::printf("\n");
    };
    const double raw = median(rawFigures.totalMs);
    line("bare getCameraEvents paging (baseline)", rawFigures, raw);
    line("EventsThread paging, events() read meanwhile", threadFigures, raw);
    const double underLock = median(frontFigures.totalMs);
    line("in memory: front inserts under the lock (baseline)", frontFigures, underLock);
    line("in memory: front inserts on a copy, swapped in", frontLocalFigures, underLock);
    line("in memory: a copy rebuilt by appending, swapped in", appendFigures, underLock);
    if (!millionPerPageMs.empty() && !millionPerChunkMs.empty()) {
        const double perPage = median(millionPerPageMs);
        std::printf("\nA day of %d compact records from pages of %d\n", int(transport::maxima::DayEvents),
                    EventsThread::PageSize);
        std::printf("%-48s %12.1f %8.2f\n", "each page in front of the list (baseline)", perPage, 1.0);
        std::printf("%-48s %12.1f %8.2f\n", "pages in front a chunk at a time", median(millionPerChunkMs),
                    perPage > 0 ? median(millionPerChunkMs) / perPage : 1.0);
    }
    // Lets go of the operations while the server they were installed on still runs.
    demo.reset();
    server.stop();
    return 0;
}
