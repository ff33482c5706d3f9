#include "service/apitransfer.h"

#include "service/boundedinflater.h"
#include "service/replyheaders.h"
#include "transport/threadnames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace service {

namespace {

constexpr qint64 InflateChunkBytes = 64 * 1024;
constexpr qint64 ReadBufferBytes = 256 * 1024;
// The caller gives up this long after the request's own bound, which the
// request's thread keeps itself unless Qt holds it up.
constexpr int CallerGraceMs = 500;
// How long a caller that gave up off the GUI thread waits for the request's
// thread to finish its abort, so that nothing of it goes on past its return.
constexpr int GivenUpWaitMs = 1000;

std::atomic<int> inFlight{0};
std::function<void()> beforeSendHook;   // tests only; set while no request runs

// What the caller and the request's thread share.
struct SharedTransfer
{
    QMutex mutex;
    QWaitCondition ended;
    QThread* caller = nullptr;
    QObject* waiter = nullptr;          // the caller's loop while it waits
    QNetworkReply* reply = nullptr;     // on the request's thread, while it runs
    bool givenUp = false;               // never send; abort what was sent
    bool done = false;
    bool workerEnded = false;
    // The body has come and is being read: the caller's time bound waits for it.
    std::atomic<bool> reading{false};
    ApiTransfer result;

    // Under the mutex: the request's thread aborts at once, its caller's loop ends.
    void giveUp()
    {
        givenUp = true;
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        if (waiter)
            QMetaObject::invokeMethod(waiter, "quit", Qt::QueuedConnection);
    }
};

// The requests now waited for, so that a stop of their thread reaches them at once.
struct Waiting
{
    QMutex mutex;
    QList<std::shared_ptr<SharedTransfer>> transfers;
};

Waiting& waiting()
{
    static Waiting w;
    return w;
}

// Ends the request's threads: they are deleted by a thread of their own
// once they have finished, whatever became of the thread that started them.
QThread* reaper()
{
    static QThread* thread = [] {
        auto* t = new QThread;   // lives until exit
        t->setObjectName(QLatin1String(transport::threadname::WebApiReaper));
        t->start();
        // At the application's end the request threads whose deletion waits
        // in its queue are deleted: its end runs what is deferred.
        qAddPostRoutine([] {
            reaper()->quit();
            reaper()->wait();
        });
        return t;
    }();
    return thread;
}

// Runs on the request's thread: posts and reads the reply as it comes,
// under the reply's bound (inflated bytes counted) and the time bound. A
// request given up before it is posted is never posted; one given up
// later is aborted by a queued call as soon as this thread runs.
ApiTransfer runTransfer(const QUrl& url, const QByteArray& body, const ApiTransferBounds& bounds,
                        SharedTransfer& shared)
{
    ApiTransfer t;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(bounds.timeoutMs);
    // Asked for here, so that the network layer leaves a compressed body as
    // it is: it is inflated below, under the reply's bound, as it arrives.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate"));
    if (beforeSendHook)
        beforeSendHook();
    QNetworkReply* networkReply = nullptr;
    {
        QMutexLocker lock(&shared.mutex);
        if (shared.givenUp) {
            t.stopped = true;
            return t;
        }
        // Posted under the lock, so that a give-up either comes first or finds the reply.
        networkReply = manager.post(request, body);
        shared.reply = networkReply;
    }
    networkReply->setReadBufferSize(ReadBufferBytes);

    const qint64 limit = bounds.replyBytes;
    std::unique_ptr<BoundedInflater> inflater;
    QByteArray chunk;   // what goes to the inflater, one buffer for all of it
    const auto refuse = [&](bool* reason) {
        *reason = true;
        t.body = QByteArray();
        networkReply->abort();
    };
    QObject::connect(networkReply, &QNetworkReply::metaDataChanged, networkReply, [&] {
        const ReplyHeaders headers = readReplyHeaders(networkReply);
        if (!headers.withinBounds) {
            refuse(&t.headersTooLarge);
            return;
        }
        if (!headers.compression.isEmpty()) {
            inflater = std::make_unique<BoundedInflater>(limit);
            return;
        }
        // Room for the announced body at once; a body announced past the
        // bound is refused before it comes.
        bool known = false;
        const qint64 announced = networkReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > limit)
            refuse(&t.tooLarge);
        else if (known && announced > 0)
            t.body.reserve(int(announced));
    });
    const auto readSome = [&] {
        while (!t.cutOff() && networkReply->bytesAvailable() > 0) {
            const qint64 available = networkReply->bytesAvailable();
            if (inflater) {
                chunk.resize(int(std::min(available, InflateChunkBytes)));
                const qint64 got = networkReply->read(chunk.data(), chunk.size());
                if (got <= 0)
                    break;
                chunk.resize(int(got));
                const BoundedInflater::Result result = inflater->feed(chunk, &t.body);
                if (result == BoundedInflater::TooLarge)
                    refuse(&t.tooLarge);
                else if (result == BoundedInflater::Broken)
                    refuse(&t.broken);
                continue;
            }
            if (available > limit - t.body.size()) {
                refuse(&t.tooLarge);
                break;
            }
            // Straight into the body, which grows by doubling when no length was announced.
            const int had = t.body.size();
            t.body.resize(had + int(available));
            const qint64 got = networkReply->read(t.body.data() + had, available);
            t.body.resize(had + int(std::max<qint64>(0, got)));
            if (got <= 0)
                break;
        }
    };
    QObject::connect(networkReply, &QNetworkReply::readyRead, networkReply, readSome);

    QEventLoop loop;
    QObject::connect(networkReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, networkReply, [&] {
        t.timedOut = true;
        networkReply->abort();
    });
    if (!networkReply->isFinished()) {
        bound.start(std::max(1, bounds.timeoutMs));
        loop.exec();
        bound.stop();
    }
    readSome();

    t.networkError = networkReply->error();
    t.httpStatus = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    {
        QMutexLocker lock(&shared.mutex);
        shared.reply = nullptr;
        if (shared.givenUp && t.networkError == QNetworkReply::OperationCanceledError && !t.cutOff())
            t.stopped = true;
    }
    if (t.networkError == QNetworkReply::OperationCanceledError && !t.cutOff())
        t.timedOut = true;   // the transfer time-out of the network layer
    if (!t.cutOff() && t.networkError == QNetworkReply::NoError && inflater && !inflater->finished()) {
        t.broken = true;     // the compressed body ended before its end
        t.body = QByteArray();
    }
    if (t.cutOff())
        t.body = QByteArray();
    delete networkReply;
    // The manager's end may wait for its own network thread: here, not on the caller's.
    return t;
}

bool onGuiThread(const QThread* thread)
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == thread;
}

} // namespace

ApiTransfer postForm(const QUrl& url, const QByteArray& body, const ApiTransferBounds& bounds)
{
    QThread* caller = QThread::currentThread();
    ApiTransfer cut;
    if (caller->isInterruptionRequested()) {
        cut.stopped = true;
        return cut;
    }

    auto shared = std::make_shared<SharedTransfer>();
    shared->caller = caller;
    inFlight.fetch_add(1);
    QThread* worker = QThread::create([shared, url, body, bounds] {
        ApiTransfer t = runTransfer(url, body, bounds, *shared);
        if (bounds.read) {
            shared->reading.store(true);
            bounds.read(&t);
            t.body = QByteArray();
        }
        QMutexLocker lock(&shared->mutex);
        shared->result = std::move(t);
        shared->done = true;
        if (shared->waiter)
            QMetaObject::invokeMethod(shared->waiter, "quit", Qt::QueuedConnection);
    });
    worker->setObjectName(QLatin1String(transport::threadname::WebApiRequest));
    worker->moveToThread(reaper());
    // Counted out once the request's thread is wholly done with the network.
    QObject::connect(worker, &QThread::finished, worker, [shared] {
        QMutexLocker lock(&shared->mutex);
        shared->workerEnded = true;
        shared->ended.wakeAll();
        inFlight.fetch_sub(1);
    }, Qt::DirectConnection);
    // A deferred delete posted from the thread's own end, not a queued call
    // of deleteLater: the reaper's end runs deferred deletes, not calls.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater, Qt::DirectConnection);

    {
        QMutexLocker lock(&waiting().mutex);
        waiting().transfers.append(shared);
    }
    QEventLoop loop;
    bool wait = false;
    {
        QMutexLocker lock(&shared->mutex);
        shared->waiter = &loop;
        worker->start();
        // A stop of this thread may have come between the first look and the listing.
        if (caller->isInterruptionRequested())
            shared->giveUp();
        wait = !shared->done && !shared->givenUp;
    }
    if (wait) {
        QElapsedTimer elapsed;
        elapsed.start();
        // Stops made with interruptApiCalls() end the loop at once; this
        // catches a bare requestInterruption() and the caller's own bound.
        QTimer poll;
        poll.setInterval(std::min(bounds.stopPollMs, std::max(1, bounds.timeoutMs)));
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (caller->isInterruptionRequested())
                cut.stopped = true;
            else if (elapsed.elapsed() >= qint64(bounds.timeoutMs) + CallerGraceMs && !shared->reading.load())
                cut.timedOut = true;
            else
                return;
            loop.quit();
        });
        poll.start();
        loop.exec();
    }
    {
        QMutexLocker lock(&waiting().mutex);
        waiting().transfers.removeOne(shared);
    }

    QMutexLocker lock(&shared->mutex);
    shared->waiter = nullptr;
    if (shared->done && !shared->givenUp)
        return std::move(shared->result);
    // Given up: the request is not sent, or is aborted now.
    if (!shared->givenUp)
        shared->giveUp();
    if (!cut.cutOff())
        cut.stopped = true;   // a stop of the thread, or the loop was ended from outside
    // Off the GUI thread, the caller returns once the request's thread is
    // done with the network (within a bound), so nothing of it goes on after.
    if (!onGuiThread(caller)) {
        QDeadlineTimer deadline(GivenUpWaitMs);
        while (!shared->workerEnded && shared->ended.wait(&shared->mutex, deadline)) {
        }
    }
    return cut;
}

void interruptApiCalls(QThread* thread)
{
    if (!thread)
        return;
    thread->requestInterruption();
    QMutexLocker lock(&waiting().mutex);
    for (const auto& shared : qAsConst(waiting().transfers)) {
        QMutexLocker sharedLock(&shared->mutex);
        if (shared->caller == thread && !shared->done && !shared->givenUp)
            shared->giveUp();
    }
}

int apiTransfersInFlight()
{
    return inFlight.load();
}

void setBeforeApiSendHook(std::function<void()> hook)
{
    beforeSendHook = std::move(hook);
}

} // namespace service
