#include "support/caseisolation.h"

#include "service/apitransfer.h"
#include "standin/standinserver.h"
#include "transport/threadnames.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <memory>

namespace brenvik::test {

namespace {

// The names the program's threads run under, cut to the 15 bytes the kernel
// keeps; FFmpeg's own threads take their starter's. Those that live until
// the program's end are started once by whichever case needs them first.
const QSet<QString>& workerNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> out;
        for (const QString& name : transport::threadname::all())
            out.insert(name);
        for (const QString& name : transport::threadname::lifelong())
            out.remove(name);
        return out;
    }();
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
    poolJobsBefore_.clear();
    for (const transport::PoolJobs& pool : transport::poolJobs())
        poolJobsBefore_.insert(pool.name, pool.active);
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

QStringList CaseIsolation::leftNow(const QList<Peer>& peers) const
{
    QStringList left;
    if (const int requests = service::apiTransfersInFlight())
        left.append(QStringLiteral("%1 web API request(s) in flight").arg(requests));
    for (const Peer& p : peers) {
        if (const int open = p.open())
            left.append(QStringLiteral("%1 exchange(s) under way at %2").arg(open).arg(p.name));
    }
    QStringList started;
    for (const QString& t : programThreads()) {
        if (!before_.contains(t))
            started.append(t);
    }
    if (!started.isEmpty())
        left.append(QStringLiteral("threads still running: ") + started.join(QStringLiteral(", ")));
    for (const transport::PoolJobs& pool : transport::poolJobs()) {
        // A pool's jobs of an earlier case are that case's.
        const int jobs = pool.active - poolJobsBefore_.value(pool.name, 0);
        if (jobs > 0)
            left.append(QStringLiteral("%1 job(s) running in the %2").arg(jobs).arg(pool.name));
    }
    return left;
}

bool CaseIsolation::end(QString* why, const QList<Peer>& peers, int boundMs)
{
    QElapsedTimer since;
    since.start();
    const QDeadlineTimer strict(LeftBehindMs);
    const QDeadlineTimer whole(std::max(boundMs, LeftBehindMs));
    QStringList left;
    QStringList behind;   // peers whose thread did not catch up
    for (const Peer& p : peers) {
        if (p.home && !caughtUp(p.home, strict))
            behind.append(p.name);
    }
    const auto clean = [&] {
        left = leftNow(peers);
        return left.isEmpty();
    };
    if (behind.isEmpty() && waitFor(clean, strict))
        return true;
    for (const QString& name : qAsConst(behind))
        left.append(QStringLiteral("%1 did not handle what reached it").arg(name));
    const QString found = left.join(QStringLiteral("; "));
    if (onLeftBehind_)
        onLeftBehind_();
    // Waited out, so that the next case does not inherit it.
    for (const Peer& p : peers) {
        if (p.home)
            caughtUp(p.home, whole);
    }
    const bool endedLater = waitFor(clean, whole);
    if (why) {
        *why = QStringLiteral("the case left behind it, %1 ms after its end: %2; ").arg(LeftBehindMs).arg(found)
               + (endedLater ? QStringLiteral("all of it ended %1 ms after").arg(since.elapsed())
                             : QStringLiteral("still there %1 ms after: %2")
                                   .arg(since.elapsed())
                                   .arg(left.join(QStringLiteral("; "))));
    }
    return false;
}

} // namespace brenvik::test
