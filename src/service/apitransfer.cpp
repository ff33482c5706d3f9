#include "service/apitransfer.h"

#include "transport/httptransfer.h"
#include "transport/readers.h"
#include "transport/requestheaders.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace service {

namespace {

// The caller gives up this long after the request's own bound, which the
// request's thread keeps itself.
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
    QObject* waiter = nullptr;                  // the caller's loop while it waits
    transport::HttpTransfer* http = nullptr;    // on the request's thread, while it runs
    bool givenUp = false;                       // never send; abort what was sent
    bool done = false;
    bool workerEnded = false;
    // The body has come and is being read: the caller's time bound waits for it.
    std::atomic<bool> reading{false};
    ApiTransfer result;

    // Under the mutex: the request's transfer ends at once, its caller's loop ends.
    void giveUp()
    {
        givenUp = true;
        if (http)
            http->abort();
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
        t->setObjectName(QStringLiteral("web API reaper"));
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

// The request's head, as the web API has always sent it.
transport::HttpRequest formPost(const QUrl& url, const QByteArray& body)
{
    // User info is never sent: the service takes none.
    const QUrl target = url.adjusted(QUrl::RemoveUserInfo);
    transport::HttpRequest request;
    request.method = "POST";
    request.url = target.toEncoded();
    request.headers = {{"Host", transport::hostHeader(target)},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept-Encoding", "gzip, deflate"},
                       {"Content-Length", QByteArray::number(body.size())},
                       {"Connection", "Keep-Alive"},
                       {"Accept-Language", transport::acceptLanguage()},
                       {"User-Agent", "Mozilla/5.0"}};
    request.body = body;
    request.decodedEncodings = "gzip, deflate";
    return request;
}

// Runs on the request's thread: posts and reads the reply as it comes,
// under the reply's bound (inflated bytes counted) and the time bound. A
// request given up before it is posted is never posted; one given up
// later ends at once.
ApiTransfer runTransfer(const QUrl& url, const QByteArray& body, const ApiTransferBounds& bounds,
                        SharedTransfer& shared)
{
    ApiTransfer t;
    transport::TransferLimits limits = transport::TransferLimits::of(transport::Reader::WebApi).within(bounds.timeoutMs);
    limits.wholeMs = std::max(1, bounds.timeoutMs);
    limits.bodyBytes = bounds.replyBytes;
    transport::HttpTransfer http(limits);
    if (beforeSendHook)
        beforeSendHook();
    {
        QMutexLocker lock(&shared.mutex);
        if (shared.givenUp) {
            t.stopped = true;
            return t;
        }
        // Listed under the lock, so that a give-up either comes first or finds it.
        shared.http = &http;
    }
    if (http.start(formPost(url, body)))
        http.readAll(&t.body);
    {
        QMutexLocker lock(&shared.mutex);
        shared.http = nullptr;
    }
    t.httpStatus = http.status();
    t.failure = http.failure();
    t.failureDetail = http.detail();
    switch (t.failure) {
    case transport::Failure::BodyTooLarge:
        t.tooLarge = true;
        break;
    case transport::Failure::HeadTooLarge:
        t.headersTooLarge = true;
        break;
    case transport::Failure::BadBody:
        t.broken = true;
        break;
    case transport::Failure::ConnectTimeout:
    case transport::Failure::HeadTimeout:
    case transport::Failure::IdleTimeout:
    case transport::Failure::WholeTimeout:
        t.timedOut = true;
        break;
    case transport::Failure::Aborted:
        t.stopped = true;
        break;
    default:
        break;
    }
    if (t.cutOff())
        t.body = QByteArray();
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
    worker->setObjectName(QString::fromLatin1(transport::bounds(transport::Reader::WebApi).thread));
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
