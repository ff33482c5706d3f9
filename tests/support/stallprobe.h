#pragma once

// How long the calling thread's event loop was held up at worst: a 10 ms
// timer of that thread, and the longest gap between its ticks; and the most
// processor time the thread itself took within one gap, which is work done
// on it, whatever other threads and processes leave it of a core; and the
// longest gap less the time the thread waited in it for a core (its work
// and its own waits: a lock, a blocking call). CpuProbe:
// the processor time the calling thread and the whole process took since
// it was made.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

namespace brenvik::test {

class StallProbe
{
public:
    StallProbe()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            const qint64 gap = beat_.restart();
            longest_ = std::max(longest_, gap);
            const qint64 cpu = threadCpuUs();
            longestBusyUs_ = std::max(longestBusyUs_, cpu - beatCpuUs_);
            beatCpuUs_ = cpu;
            const qint64 queued = queuedUs();
            longestHeldUs_ = std::max(longestHeldUs_, gap * 1000 - (queued - beatQueuedUs_));
            beatQueuedUs_ = queued;
        });
        beat_.start();
        beatCpuUs_ = threadCpuUs();
        beatQueuedUs_ = queuedUs();
        timer_.start();
    }

    // The longest gap so far, the one still open included.
    qint64 longestMs() const { return std::max(longest_, beat_.elapsed()); }
    // The most processor time of the thread in one gap so far, the open one
    // included (call it on the probe's thread).
    qint64 longestBusyMs() const { return std::max(longestBusyUs_, threadCpuUs() - beatCpuUs_) / 1000; }

    // The longest gap so far less the thread's wait for a core in it, the
    // open one included (call it on the probe's thread): what a starved
    // core adds to a gap is not counted, what the thread did or waited for is.
    qint64 longestHeldMs() const
    {
        return std::max(longestHeldUs_, beat_.elapsed() * 1000 - (queuedUs() - beatQueuedUs_)) / 1000;
    }

private:
    // The calling thread's time on a run queue, waiting for a core.
    static qint64 queuedUs()
    {
        FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
        if (!f)
            return 0;
        unsigned long long onCpu = 0, waited = 0;
        const int read = std::fscanf(f, "%llu %llu", &onCpu, &waited);
        std::fclose(f);
        return read == 2 ? qint64(waited / 1000) : 0;
    }

    static qint64 threadCpuUs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    }

    QTimer timer_;
    QElapsedTimer beat_;
    qint64 longest_ = 0;
    qint64 beatCpuUs_ = 0;
    qint64 longestBusyUs_ = 0;
    qint64 beatQueuedUs_ = 0;
    qint64 longestHeldUs_ = 0;
};

class CpuProbe
{
public:
    CpuProbe() : thread_(threadMs()), process_(processMs()) {}

    // Of the thread that made the probe (call it there).
    qint64 threadCpuMs() const { return threadMs() - thread_; }
    qint64 processCpuMs() const { return processMs() - process_; }

private:
    static qint64 threadMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    static qint64 processMs()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
    }

    qint64 thread_;
    qint64 process_;
};

} // namespace brenvik::test
