/*
 * Gives the worker thread names as the kernel keeps them and counts the jobs running in each
 * registered thread pool. The pool list is shared by the whole process and holds bare pointers, so
 * a pool must be unlisted before it is destroyed; one mutex guards the list.
 */
#include "transport/threadnames.h"

#include <QMutex>
#include <QThreadPool>

namespace transport::threadname {

QStringList all()
{
    static const QStringList names = [] {
        const char* const list[] = {
            WebApiRequest, OnlineEvents, SoftwareStream, GpuStream,     AnalyticsFeed, Download,
            Update,        RelayServer,  RelayClient,    IntercomSender, FileAudio,     MicrophoneAudio,
            EventsPoller,  LastEvents,   VideoDecoding,  AudioDecoding,  Watermark,     ApiCaller,
            ServerClock,   CameraEntries,
        };
        QStringList out;
        // Cut while still bytes, since the kernel's bound counts bytes, not characters.
        for (const char* name : list)
            out.append(QString::fromUtf8(QByteArray(name).left(15)));
        return out;
    }();
    return names;
}

} // namespace transport::threadname

namespace transport {

namespace {

struct Pools
{
    QMutex mutex;
    QList<QPair<QString, QThreadPool*>> list;
};

Pools& pools()
{
    static Pools p;
    return p;
}

} // namespace

void listPool(const QString& name, QThreadPool* pool)
{
    QMutexLocker lock(&pools().mutex);
    pools().list.append({name, pool});
}

void unlistPool(QThreadPool* pool)
{
    QMutexLocker lock(&pools().mutex);
    // Backwards, so that a removal does not shift the entries still to be visited.
    for (int i = pools().list.size() - 1; i >= 0; --i) {
        if (pools().list.at(i).second == pool)
            pools().list.removeAt(i);
    }
}

QList<PoolJobs> poolJobs()
{
    QList<PoolJobs> out{{QStringLiteral("global pool"), QThreadPool::globalInstance()->activeThreadCount()}};
    // Held through the counting: unlistPool() has to wait, so a listed pool stays alive until it
    // is counted.
    QMutexLocker lock(&pools().mutex);
    for (const auto& entry : qAsConst(pools().list))
        out.append({entry.first, entry.second->activeThreadCount()});
    return out;
}

} // namespace transport
