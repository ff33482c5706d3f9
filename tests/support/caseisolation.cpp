#include "support/caseisolation.h"

#include "service/apitransfer.h"
#include "standin/standinserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <memory>

namespace brenvik::test {

namespace {

// The names the program's threads run under (class or object names, cut to
// the 15 bytes the kernel keeps); FFmpeg's own threads take their starter's.
const QSet<QString>& workerNames()
{
    static const QSet<QString> names{
        QStringLiteral("EventsThread"),    QStringLiteral("LastEventsThrea"), QStringLiteral("FFmpegThread"),
        QStringLiteral("H265Thread"),      QStringLiteral("FFmpegVideoThre"), QStringLiteral("FFmpegAudioThre"),
        QStringLiteral("OverlayThread"),   QStringLiteral("PlayAudioThread"), QStringLiteral("StreamMicrophon"),
        QStringLiteral("VAServer"),        QStringLiteral("web API request"), QStringLiteral("download"),
        QStringLiteral("APICaller"),       QStringLiteral("ServerClock"),     QStringLiteral("intercom sender"),
    };
    return names;
}

bool waitFor(const std::function<bool()>& done, const QDeadlineTimer& deadline)
{
    return QTest::qWaitFor(done, int(std::max<qint64>(0, deadline.remainingTime())));
}

// True once the peer's thread has handled what had reached it when this
// was called: two turns of its loop, so that sockets readable in the first
// are read in it.
bool caughtUp(QObject* home, const QDeadlineTimer& deadline)
{
    for (int turn = 0; turn < 2; ++turn) {
        const auto reached = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(home, [reached] { reached->store(true); }, Qt::QueuedConnection);
        if (!waitFor([&] { return reached->load(); }, deadline))
            return false;
    }
    return true;
}

} // namespace

QStringList programThreads()
{
    QStringList running;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;   // ended meanwhile
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (workerNames().contains(name))
            running.append(QStringLiteral("%1 (%2)").arg(name, id));
    }
    return running;
}

void CaseIsolation::begin()
{
    const QStringList running = programThreads();
    before_ = QSet<QString>(running.begin(), running.end());
}

CaseIsolation::Peer CaseIsolation::peer(StandinServer* server)
{
    return {QStringLiteral("the stand-in"), server, [server] { return server ? server->activeExchanges() : 0; }};
}

bool CaseIsolation::end(QString* why, const QList<StandinServer*>& servers, int boundMs)
{
    QList<Peer> peers;
    for (StandinServer* server : servers) {
        if (server)
            peers.append(peer(server));
    }
    return end(why, peers, boundMs);
}

bool CaseIsolation::end(QString* why, const QList<Peer>& peers, int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    QStringList left;
    if (!waitFor([] { return service::apiTransfersInFlight() == 0; }, deadline))
        left.append(QStringLiteral("%1 web API request(s) in flight").arg(service::apiTransfersInFlight()));
    for (const Peer& p : peers) {
        if ((p.home && !caughtUp(p.home, deadline)) || !waitFor([&p] { return p.open() == 0; }, deadline))
            left.append(QStringLiteral("%1 exchange(s) under way at %2").arg(p.open()).arg(p.name));
    }
    QStringList started;
    const auto newThreads = [&] {
        started.clear();
        for (const QString& t : programThreads()) {
            if (!before_.contains(t))
                started.append(t);
        }
        return started.isEmpty();
    };
    if (!waitFor(newThreads, deadline))
        left.append(QStringLiteral("threads still running: ") + started.join(QStringLiteral(", ")));
    if (left.isEmpty())
        return true;
    if (why)
        *why = QStringLiteral("the case left behind it: ") + left.join(QStringLiteral("; "));
    return false;
}

} // namespace brenvik::test
