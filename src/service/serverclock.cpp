#include "service/serverclock.h"

#include "service/apitransfer.h"
#include "service/servicesession.h"
#include "transport/threadnames.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

struct FirstReading
{
    QMutex mutex;
    // The session whose first reading was tried.
    QString triedFor;
};

FirstReading& firstReading()
{
    static FirstReading* f = new FirstReading;
    return *f;
}

} // namespace

ServerClock* ServerClock::instance()
{
    // Never destroyed: a late reading's thread may still tell it at exit.
    static ServerClock* clock = new ServerClock;
    return clock;
}

bool ServerClock::readFirst(int boundMs)
{
    {
        FirstReading& f = firstReading();
        const QString session = sessionId();
        QMutexLocker lock(&f.mutex);
        // Nothing to ask before a login.
        if (session.isEmpty() || f.triedFor == session)
            return hasServerClockReading();
        f.triedFor = session;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    QThread* thread = QThread::create([] { getCurrentTime(); });
    thread->setObjectName(QLatin1String(transport::threadname::ServerClock));
    // Not waited for past the bound: it deletes itself once it ends, and a
    // quitting program cuts its request short.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, thread, [thread] { service::interruptApiCalls(thread); });
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    QPointer<QThread> running(thread);
    thread->start();
    bound.start(std::max(0, boundMs));
    loop.exec();
    const bool read = hasServerClockReading();
    if (!read)
        qDebug() << "server clock: no reading within" << elapsed.elapsed() << "ms; this machine's time until one comes"
                 << (running && !running->isFinished() ? "(still asked)" : "");
    return read;
}
