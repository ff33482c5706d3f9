/*
 * Runs one HTTP request on a reader thread and passes its results to the job's thread through
 * DownloadTransferState. The reader writes the head, the body bytes and the end into that state
 * under its mutex, then calls tell(), which queues deliver() on the job's thread. deliver() turns
 * what it finds into signals, and the receiver takes the bytes with read(), which makes room for
 * the reader again. abort() sets a lasting flag and wakes the reader wherever it waits.
 */
#include "downloads/downloadtransfer.h"

#include "transport/readers.h"
#include "transport/requestheaders.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QWaitCondition>

#include <algorithm>
#include <functional>

// What the reader's thread and the job's thread share, under the mutex.
struct DownloadTransferState
{
    // The floor of 64 KiB keeps a zero or tiny bound from making the buffer count as full while
    // empty, which would leave the reader waiting for ever. A bound of 16384 becomes 65536.
    explicit DownloadTransferState(qint64 bound) : capacity(std::max<qint64>(bound, 64 * 1024)) {}

    mutable QMutex mutex;
    QWaitCondition room;
    const qint64 capacity;
    // Points to a local of run() and is set only while that object lives. It is changed and used
    // under the mutex, so abort() cannot reach a destroyed transfer.
    transport::HttpTransfer* running = nullptr;
    bool aborted = false;
    bool told = false;            // a deliver() is on its way to the job's thread

    bool headDone = false;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 contentLength = -1;
    QByteArray buffer;
    // Counts all bytes ever put in the buffer; read() does not lower it.
    qint64 received = 0;

    bool ended = false;
    transport::Failure failure = transport::Failure::None;
    QString detail;
    int requests = 0;
    qint64 bodyBytes = 0;
};

// The transfer itself, on the reader's thread.
class DownloadReader : public QObject
{
public:
    DownloadReader(std::shared_ptr<DownloadTransferState> state, std::function<void()> tell)
        : state_(std::move(state)), tell_(std::move(tell))
    {
    }

    void run(const QString& url, const transport::TransferLimits& limits)
    {
        DownloadTransferState& s = *state_;
        transport::Failure failure = transport::Failure::None;
        QString detail;
        int requests = 0;
        qint64 bodyBytes = 0;
        {
            transport::HttpTransfer http(limits);
            {
                // Registering the transfer and checking the flag under one lock leaves no gap: an
                // earlier abort() is seen here, a later one finds the pointer.
                QMutexLocker lock(&s.mutex);
                s.running = &http;
                if (s.aborted)
                    http.abort();
            }
            const QUrl target(url);
            transport::HttpRequest request;
            request.url = target.toEncoded();
            request.headers = transport::plainGetHeaders(target);
            request.decodedEncodings = "gzip, deflate";
            const bool head = http.start(request) && http.waitForHead();
            // A head may have come whole with a failure behind it (a body cut at once): it is told too.
            if (http.headDone()) {
                {
                    QMutexLocker lock(&s.mutex);
                    s.headDone = true;
                    s.status = http.status();
                    s.headers = http.headers();
                    s.contentLength = http.contentLength();
                }
                tell();
            }
            if (head)
                readBody(http);
            {
                QMutexLocker lock(&s.mutex);
                // Cleared before http is destroyed at the end of this block; its results are
                // copied out first for the same reason.
                s.running = nullptr;
            }
            failure = http.failure();
            detail = http.detail();
            requests = http.requestsSent();
            bodyBytes = http.bodyBytes();
        }
        // The connection is closed by now: the end is told after it.
        {
            QMutexLocker lock(&s.mutex);
            s.ended = true;
            // An abort is reported as such whatever the transport says, since readBody() may have
            // left without the transport noting any failure.
            s.failure = s.aborted ? transport::Failure::Aborted : failure;
            s.detail = detail;
            s.requests = requests;
            s.bodyBytes = bodyBytes;
        }
        tell();
    }

private:
    void readBody(transport::HttpTransfer& http)
    {
        DownloadTransferState& s = *state_;
        // At most 256 KiB per read, or the whole capacity if that is smaller.
        QByteArray chunk(int(std::min<qint64>(s.capacity, 256 * 1024)), Qt::Uninitialized);
        for (;;) {
            qint64 room = 0;
            {
                QMutexLocker lock(&s.mutex);
                // Full: the job takes some first, and the service waits in TCP.
                while (!s.aborted && s.buffer.size() >= s.capacity)
                    s.room.wait(&s.mutex);
                if (s.aborted)
                    return;
                // Only this thread adds bytes, so the room can only grow once the lock is
                // released. With 65536 of capacity and 60000 waiting, at most 5536 bytes are read
                // and the bound holds.
                room = s.capacity - s.buffer.size();
            }
            // Read without the lock, so the job can take bytes while this waits for the network.
            // Zero or less ends the body, and run() then asks http whether it failed.
            const qint64 n = http.read(chunk.data(), std::min<qint64>(room, chunk.size()));
            if (n <= 0)
                return;
            {
                QMutexLocker lock(&s.mutex);
                s.buffer.append(chunk.constData(), int(n));
                s.received += n;
            }
            tell();
        }
    }

    // Folds many notices into one queued deliver(). The state must be written before this call: a
    // deliver() still pending then finds the new data, and otherwise a new one is queued.
    void tell()
    {
        {
            QMutexLocker lock(&state_->mutex);
            if (state_->told)
                return;
            state_->told = true;
        }
        tell_();
    }

    std::shared_ptr<DownloadTransferState> state_;
    std::function<void()> tell_;
};

DownloadTransfer::DownloadTransfer(const QString& url, const transport::TransferLimits& limits, QObject* parent)
    : QObject(parent),
      state_(std::make_shared<DownloadTransferState>(limits.readBufferBytes)),
      reader_(QString::fromLatin1(transport::bounds(transport::Reader::Download).thread),
              // The reader's thread ends before this object goes (its destructor waits): `this` is alive here.
              new DownloadReader(state_, [this] { QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection); }))
{
    // state_ is declared before reader_, so it exists by the time the reader is built with it.
    reader_.post([url, limits](DownloadReader* reader) { reader->run(url, limits); });
}

DownloadTransfer::~DownloadTransfer()
{
    // Without this the reader could stay blocked on a full buffer, and the wait in reader_'s
    // destructor would not end.
    abort();
}

void DownloadTransfer::abort()
{
    // Held during the transport's abort() too, which keeps run() from clearing the pointer and
    // destroying the transfer meanwhile.
    QMutexLocker lock(&state_->mutex);
    state_->aborted = true;
    if (state_->running)
        state_->running->abort();
    state_->room.wakeAll();
}

void DownloadTransfer::deliver()
{
    bool head = false;
    bool bytes = false;
    bool end = false;
    qint64 received = 0;
    qint64 total = -1;
    {
        // Clearing told together with the snapshot means that anything written later queues
        // another call. The lock is released before the signals, because slots call read() or
        // status(), which take the same non-recursive mutex.
        QMutexLocker lock(&state_->mutex);
        state_->told = false;
        head = state_->headDone && !headTold_;
        bytes = !state_->buffer.isEmpty();
        end = state_->ended && !endTold_;
        received = state_->received;
        total = state_->contentLength;
    }
    // A receiver may release this object (deleteLater) but never deletes it here.
    if (head) {
        headTold_ = true;
        emit metaDataChanged();
    }
    if (bytes) {
        emit readyRead();
        emit downloadProgress(received, total);
    }
    // A short reply may be complete at the first call; the order is still head, bytes, end, all
    // from this one call.
    if (end) {
        endTold_ = true;
        emit finished();
    }
}

int DownloadTransfer::status() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->status;
}

QByteArray DownloadTransfer::header(const QByteArray& name) const
{
    QMutexLocker lock(&state_->mutex);
    // The first match wins, ignoring case. An absent header and one with an empty value both give
    // an empty array.
    for (const auto& h : qAsConst(state_->headers)) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

qint64 DownloadTransfer::contentLength() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->contentLength;
}

qint64 DownloadTransfer::bytesAvailable() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->buffer.size();
}

QByteArray DownloadTransfer::read(qint64 max)
{
    QMutexLocker lock(&state_->mutex);
    // A negative max takes nothing. With 1000 bytes waiting, max 400 takes 400 and leaves 600;
    // taking everything swaps the buffer out without copying.
    const int n = int(std::min<qint64>(std::max<qint64>(max, 0), state_->buffer.size()));
    QByteArray taken;
    if (n == state_->buffer.size()) {
        taken.swap(state_->buffer);
    } else {
        taken = state_->buffer.left(n);
        state_->buffer.remove(0, n);
    }
    if (n > 0)
        state_->room.wakeAll();
    return taken;
}

qint64 DownloadTransfer::skip(qint64 max)
{
    return read(max).size();
}

bool DownloadTransfer::isFinished() const
{
    // Needs no lock, as endTold_ is used on the job's thread only.
    return endTold_;
}

bool DownloadTransfer::isRunning() const
{
    QMutexLocker lock(&state_->mutex);
    // Turns false as soon as the reader is done, which can be before isFinished() turns true.
    return !state_->ended;
}

transport::Failure DownloadTransfer::failure() const
{
    QMutexLocker lock(&state_->mutex);
    // Also None while the transfer runs, so it says nothing about success before the end.
    return state_->failure;
}

QString DownloadTransfer::detail() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->detail;
}

int DownloadTransfer::requestsSent() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->requests;
}

qint64 DownloadTransfer::bodyBytes() const
{
    QMutexLocker lock(&state_->mutex);
    // Filled in at the end and 0 until then; downloadProgress() carries the running count.
    return state_->bodyBytes;
}
