#pragma once

// How long the calling thread's event loop was held up at worst: a 10 ms
// timer of that thread, and the longest gap between its ticks; and the most
// processor time the thread itself took within one gap, which is work done
// on it, whatever other threads and processes leave it of a core; and the
// longest gap less the time the thread waited in it for a core (its work
// and its own waits: a lock, a blocking call). CpuProbe:
// the processor time the calling thread and the whole process took since
// it was made. CoreWaits: how long named threads of the process waited
// for a core.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QTimer>
#include <QVector>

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
    static qint64 queuedUs() { return std::max<qint64>(0, queuedUsOf("/proc/thread-self/schedstat")); }

public:
    // A thread's time on a run queue from its schedstat file; -1 when unread.
    static qint64 queuedUsOf(const char* schedstat)
    {
        FILE* f = std::fopen(schedstat, "r");
        if (!f)
            return -1;
        unsigned long long onCpu = 0, waited = 0;
        const int read = std::fscanf(f, "%llu %llu", &onCpu, &waited);
        std::fclose(f);
        return read == 2 ? qint64(waited / 1000) : -1;
    }

private:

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

// How long the threads of this process of the given names were held off a
// core: sample() reads their waits on a run queue, heldOffMs() adds up, for
// each step between two samples within a span, the wait of the thread that
// waited most in it. What a starved core took from them, at the least (the
// waits of two threads at once are not added).
class CoreWaits
{
public:
    explicit CoreWaits(QStringList names) : names_(std::move(names)) { sample(); }

    void sample()
    {
        Sample now;
        now.atMs = sinceReferenceMs();
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            if (!comm.open(QIODevice::ReadOnly) || !names_.contains(QString::fromUtf8(comm.readAll()).trimmed()))
                continue;
            const QByteArray path = tasks.filePath(tid + QStringLiteral("/schedstat")).toLocal8Bit();
            const qint64 waited = StallProbe::queuedUsOf(path.constData());
            if (waited >= 0)
                now.waitedUs.insert(tid.toInt(), waited);
        }
        QMutexLocker lock(&mutex_);
        samples_.append(now);
    }

    // Over [fromMs, toMs] of QElapsedTimer::msecsSinceReference().
    qint64 heldOffMs(qint64 fromMs, qint64 toMs) const
    {
        QMutexLocker lock(&mutex_);
        double held = 0;
        for (int i = 1; i < samples_.size(); ++i) {
            const Sample& a = samples_.at(i - 1);
            const Sample& b = samples_.at(i);
            const qint64 overlap = std::min(toMs, b.atMs) - std::max(fromMs, a.atMs);
            if (overlap <= 0 || b.atMs <= a.atMs)
                continue;
            qint64 most = 0;
            for (auto it = b.waitedUs.cbegin(); it != b.waitedUs.cend(); ++it) {
                if (a.waitedUs.contains(it.key()))
                    most = std::max(most, it.value() - a.waitedUs.value(it.key()));
            }
            held += most / 1000.0 * double(overlap) / double(b.atMs - a.atMs);
        }
        return qint64(held);
    }

private:
    struct Sample
    {
        qint64 atMs = 0;
        QHash<int, qint64> waitedUs; // by thread id
    };
    static qint64 sinceReferenceMs()
    {
        QElapsedTimer now;
        now.start();
        return now.msecsSinceReference();
    }

    const QStringList names_;
    mutable QMutex mutex_;
    QVector<Sample> samples_;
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
