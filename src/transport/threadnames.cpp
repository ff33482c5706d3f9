#include "transport/threadnames.h"

#include <QMutex>
#include <QPair>
#include <QThreadPool>

#include <initializer_list>

namespace transport::threadname {

namespace {

// As the kernel keeps a thread's name.
QStringList kept(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* name : list)
        out.append(QString::fromUtf8(QByteArray(name).left(15)));
    return out;
}

} // namespace

QStringList all()
{
    static const QStringList names = kept({
        WebApiRequest, OnlineEvents, SoftwareStream, GpuStream,     AnalyticsFeed, Download,
        Update,        RelayServer,  RelayClient,    IntercomSender, FileAudio,     MicrophoneAudio,
        EventsPoller,  LastEvents,   VideoDecoding,  AudioDecoding,  Watermark,     ApiCaller,
        ServerClock,   WebApiReaper,  CameraEntries,
    });
    return names;
}

QStringList lifelong()
{
    static const QStringList names = kept({WebApiReaper});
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
    for (int i = pools().list.size() - 1; i >= 0; --i) {
        if (pools().list.at(i).second == pool)
            pools().list.removeAt(i);
    }
}

QList<PoolJobs> poolJobs()
{
    QList<PoolJobs> out{{QStringLiteral("global pool"), QThreadPool::globalInstance()->activeThreadCount()}};
    QMutexLocker lock(&pools().mutex);
    for (const auto& entry : qAsConst(pools().list))
        out.append({entry.first, entry.second->activeThreadCount()});
    return out;
}

} // namespace transport
