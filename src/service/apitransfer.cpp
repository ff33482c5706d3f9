#include "service/apitransfer.h"

#include "service/boundedinflater.h"
#include "service/replyheaders.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace service {

namespace {

constexpr qint64 InflateChunkBytes = 64 * 1024;
constexpr qint64 ReadBufferBytes = 256 * 1024;
// The caller gives up this long after the request's own bound, which the
// request's thread keeps itself unless Qt holds it up.
constexpr int CallerGraceMs = 500;

// What the caller and the request's thread share.
struct SharedTransfer
{
    QMutex mutex;
    QObject* waiter = nullptr;   // the caller's loop while it waits
    bool done = false;
    ApiTransfer result;
    std::atomic<bool> cancel{false};
};

// Ends the request's threads: they are deleted by a thread of their own
// once they have finished, whatever became of the thread that started them.
QThread* reaper()
{
    static QThread* thread = [] {
        auto* t = new QThread;   // lives until exit
        t->setObjectName(QStringLiteral("web API reaper"));
        t->start();
        return t;
    }();
    return thread;
}

// Runs on the request's thread: posts and reads the reply as it comes,
// under the reply's bound (inflated bytes counted) and the time bound; a set
// `cancel` aborts it.
ApiTransfer runTransfer(const QUrl& url, const QByteArray& body, const ApiTransferBounds& bounds,
                        const std::atomic<bool>& cancel)
{
    ApiTransfer t;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(bounds.timeoutMs);
    // Asked for here, so that the network layer leaves a compressed body as
    // it is: it is inflated below, under the reply's bound, as it arrives.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip, deflate"));
    QNetworkReply* networkReply = manager.post(request, body);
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

    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QObject::connect(networkReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer stopTimer;
    stopTimer.setInterval(std::min(bounds.stopPollMs, std::max(1, bounds.timeoutMs)));
    QObject::connect(&stopTimer, &QTimer::timeout, networkReply, [&] {
        if (cancel.load()) {
            t.stopped = true;
            networkReply->abort();
        } else if (elapsed.elapsed() >= bounds.timeoutMs) {
            t.timedOut = true;
            networkReply->abort();
        }
    });
    if (cancel.load()) {
        t.stopped = true;
        networkReply->abort();
    }
    if (!networkReply->isFinished()) {
        stopTimer.start();
        loop.exec();
        stopTimer.stop();
    }
    readSome();

    t.networkError = networkReply->error();
    t.httpStatus = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
    QThread* worker = QThread::create([shared, url, body, bounds] {
        ApiTransfer t = runTransfer(url, body, bounds, shared->cancel);
        QMutexLocker lock(&shared->mutex);
        shared->result = std::move(t);
        shared->done = true;
        if (shared->waiter)
            QMetaObject::invokeMethod(shared->waiter, "quit", Qt::QueuedConnection);
    });
    worker->setObjectName(QStringLiteral("web API request"));
    worker->moveToThread(reaper());
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    QEventLoop loop;
    bool waiting = false;
    {
        QMutexLocker lock(&shared->mutex);
        shared->waiter = &loop;
        worker->start();
        waiting = !shared->done;
    }
    if (waiting) {
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer poll;
        poll.setInterval(std::min(bounds.stopPollMs, std::max(1, bounds.timeoutMs)));
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (caller->isInterruptionRequested())
                cut.stopped = true;
            else if (elapsed.elapsed() >= qint64(bounds.timeoutMs) + CallerGraceMs)
                cut.timedOut = true;
            else
                return;
            loop.quit();
        });
        poll.start();
        loop.exec();
    }

    QMutexLocker lock(&shared->mutex);
    shared->waiter = nullptr;
    if (shared->done)
        return std::move(shared->result);
    // Given up: the request's thread aborts its transfer and ends on its own.
    shared->cancel.store(true);
    if (!cut.cutOff())
        cut.stopped = true;   // the loop was ended from outside
    return cut;
}

} // namespace service
