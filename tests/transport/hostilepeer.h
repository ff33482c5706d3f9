#pragma once

// An HTTP peer on 127.0.0.1, on a thread of its own (what it costs is not
// the thread's under test), that answers each request it reads with a
// scripted reply: a head at once, then pieces as fast as the client takes
// them (whenever less than 1 MiB waits in the socket) until the script
// gives an empty one; the connection then closes or stays open. It counts
// the requests and connections it saw and notes when each connection was
// closed, so that a test can tell that a give-up closed its connection.
// The hostile replies every HTTP reader is tested against are its columns.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <atomic>
#include <functional>
#include <memory>

namespace brenvik::test {

struct PeerRequest
{
    QByteArray head;      // as it came, its blank line included
    QByteArray body;      // by its Content-Length
    int connection = 0;   // the connection's index, 0 first
    QByteArray method() const { return head.left(head.indexOf(' ')); }
    QByteArray target() const
    {
        const int from = head.indexOf(' ') + 1;
        return head.mid(from, head.indexOf(' ', from) - from);
    }
    // The header lines after the request line, as sent.
    QList<QByteArray> headerLines() const
    {
        QList<QByteArray> lines = head.split('\n');
        QList<QByteArray> out;
        for (int i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                out.append(line);
        }
        return out;
    }
};

struct PeerReply
{
    QByteArray head;                        // written at once
    std::function<QByteArray()> next;       // then these pieces, until an empty one
    bool closeAtEnd = false;                // close once the pieces are written
    int intervalMs = 0;                     // above 0: one piece each interval (a trickle)
};

// The hostile replies, one per column of the readers' table.
enum class Hostile {
    HeadWithoutEnd,        // header lines of 1 KiB without end
    StatusLineWithoutEnd,  // a status line that never ends
    ManyHeaderLines,       // 200 000 header lines, then a whole reply
    InterimWithoutEnd,     // "100 Continue" heads without end
    NegativeLength,        // "Content-Length: -1", a body, the connection held
    LengthAndChunked,      // both Content-Length and chunked
    HugeChunk,             // a chunk size of 2^63, then bytes without end
    GzipBomb,              // a small gzip body that inflates past the bound
    LongerThanAnnounced,   // more body than announced, without end
    ChunkedCutByClose,     // a chunked body cut by a close
    StallAfterHead,        // a head announcing a body that never comes
};

inline QList<Hostile> allHostile()
{
    return {Hostile::HeadWithoutEnd, Hostile::StatusLineWithoutEnd, Hostile::ManyHeaderLines,
            Hostile::InterimWithoutEnd, Hostile::NegativeLength, Hostile::LengthAndChunked,
            Hostile::HugeChunk, Hostile::GzipBomb, Hostile::LongerThanAnnounced,
            Hostile::ChunkedCutByClose, Hostile::StallAfterHead};
}

inline const char* hostileName(Hostile h)
{
    switch (h) {
    case Hostile::HeadWithoutEnd: return "a head without end";
    case Hostile::StatusLineWithoutEnd: return "a status line without end";
    case Hostile::ManyHeaderLines: return "200 000 header lines";
    case Hostile::InterimWithoutEnd: return "1xx without end";
    case Hostile::NegativeLength: return "Content-Length: -1";
    case Hostile::LengthAndChunked: return "Content-Length and chunked";
    case Hostile::HugeChunk: return "a chunk size of 2^63";
    case Hostile::GzipBomb: return "gzip past the bound";
    case Hostile::LongerThanAnnounced: return "body longer than announced";
    case Hostile::ChunkedCutByClose: return "chunked cut by a close";
    case Hostile::StallAfterHead: return "a stall after the head";
    }
    return "?";
}

// `data` deflated: gzip (windowBits 15 + 16), zlib (15) or raw (-15).
inline QByteArray compressed(const QByteArray& data, int windowBits = 15 + 16)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// The gzip stream of `size` zero bytes.
inline QByteArray gzipOfZeros(qint64 size)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    for (qint64 done = 0; done < size; done += zeros.size()) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = uInt(zeros.size());
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// `body`: what a reply that starts as a real one carries (a reader's own
// framing); `inflated`: what the gzip body inflates to.
inline PeerReply hostileReply(Hostile h, const QByteArray& body = "{}", qint64 inflated = 64 * 1024 * 1024)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const auto endless = [](QByteArray piece) { return [piece] { return piece; }; };
    switch (h) {
    case Hostile::HeadWithoutEnd:
        return {ok, endless(("X-Pad: " + QByteArray(1016, 'x') + "\r\n").repeated(64))};
    case Hostile::StatusLineWithoutEnd:
        return {"HTTP/1.1 200 OK", endless(QByteArray(64 * 1024, 'x'))};
    case Hostile::ManyHeaderLines: {
        auto left = std::make_shared<int>(200000);
        auto tail = std::make_shared<QByteArray>("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return {ok, [left, tail]() -> QByteArray {
                    if (*left <= 0)
                        return std::exchange(*tail, QByteArray());
                    QByteArray lines;
                    for (int i = 0; i < 1000 && *left > 0; ++i, --*left)
                        lines += "X-Line-" + QByteArray::number(*left) + ": 0123456789012345678901234567890123456789\r\n";
                    return lines;
                }};
    }
    case Hostile::InterimWithoutEnd:
        return {QByteArray(), endless(QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(1000))};
    case Hostile::NegativeLength:
        return {ok + "Content-Length: -1\r\n\r\n" + body, nullptr};
    case Hostile::LengthAndChunked: {
        const QByteArray chunk = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
        return {ok + "Content-Length: " + QByteArray::number(body.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
                nullptr};
    }
    case Hostile::HugeChunk:
        return {ok + "Transfer-Encoding: chunked\r\n\r\n8000000000000000\r\n" + body, endless(QByteArray(64 * 1024, ' '))};
    case Hostile::GzipBomb: {
        static QMutex mutex;
        static QByteArray made;
        static qint64 madeFor = -1;
        QByteArray gz;
        {
            QMutexLocker lock(&mutex);
            if (madeFor != inflated) {
                made = gzipOfZeros(inflated);
                madeFor = inflated;
            }
            gz = made;
        }
        return {ok + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) + "\r\n\r\n" + gz,
                nullptr};
    }
    case Hostile::LongerThanAnnounced:
        // The first bytes past the body leave with it.
        return {ok + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body + QByteArray(64 * 1024, ' '),
                endless(QByteArray(64 * 1024, ' '))};
    case Hostile::ChunkedCutByClose:
        return {ok + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size() + 100, 16) + "\r\n" + body,
                nullptr, true};
    case Hostile::StallAfterHead:
        return {ok + "Content-Length: " + QByteArray::number(body.size() + 100) + "\r\n\r\n", nullptr};
    }
    return {};
}

class HostilePeer : public QObject
{
public:
    using Answer = std::function<PeerReply(const PeerRequest&)>;

    bool start(Answer answer)
    {
        answer_ = std::move(answer);
        clock_.start();
        thread_.setObjectName(QStringLiteral("hostile peer"));
        thread_.start();
        moveToThread(&thread_);
        bool ok = false;
        QMetaObject::invokeMethod(
            this,
            [this, &ok] {
                server_ = new QTcpServer(this);
                ok = server_->listen(QHostAddress::LocalHost);
                port_ = server_->serverPort();
                connect(server_, &QTcpServer::newConnection, this, [this] { incoming(); });
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }
    void stop()
    {
        if (!thread_.isRunning())
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete server_;
                server_ = nullptr;
                const QList<QObject*> sockets = children();
                for (QObject* child : sockets)
                    delete child;
                moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    ~HostilePeer() override { stop(); }

    quint16 port() const { return port_; }
    QByteArray url(const QByteArray& path = "/") const
    {
        return "http://127.0.0.1:" + QByteArray::number(port_) + path;
    }
    // Runs on the peer's thread as each request arrives (before its reply).
    void setOnRequest(std::function<void(const PeerRequest&)> hook)
    {
        QMutexLocker lock(&mutex_);
        onRequest_ = std::move(hook);
    }

    int requests() const { return requests_.load(); }
    int connections() const { return connections_.load(); }
    int openConnections() const { return open_.load(); }
    QList<PeerRequest> seen() const
    {
        QMutexLocker lock(&mutex_);
        return seen_;
    }
    // A monotonic clock in ms shared with the test (now()), and when the
    // last connection was closed on it (-1 while none was).
    qint64 now() const { return clock_.elapsed(); }
    qint64 lastCloseMs() const { return lastClose_.load(); }
    // Forgets what was counted (between cases).
    void reset()
    {
        QMutexLocker lock(&mutex_);
        seen_.clear();
        requests_.store(0);
        connections_.store(0);
        lastClose_.store(-1);
    }

private:
    struct Connection
    {
        QByteArray pending;
        PeerReply reply;
        bool replying = false;
        bool closed = false;
        int index = 0;
    };

    void incoming()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            ++open_;
            auto state = std::make_shared<Connection>();
            state->index = connections_.fetch_add(1);
            const auto closed = [this, state, socket] {
                if (state->closed)
                    return;
                state->closed = true;
                --open_;
                lastClose_.store(clock_.elapsed());
                socket->deleteLater();
            };
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { readRequests(socket, state); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, state] { fill(socket, state); });
            connect(socket, &QTcpSocket::disconnected, this, closed);
            connect(socket, &QTcpSocket::errorOccurred, this, [socket, closed](QAbstractSocket::SocketError) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    closed();
            });
        }
    }

    void readRequests(QTcpSocket* socket, const std::shared_ptr<Connection>& state)
    {
        state->pending += socket->readAll();
        for (;;) {
            const int end = state->pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            PeerRequest request;
            request.head = state->pending.left(end + 4);
            request.connection = state->index;
            qint64 length = 0;
            for (const QByteArray& line : request.headerLines()) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (state->pending.size() < end + 4 + length)
                return;
            request.body = state->pending.mid(end + 4, int(length));
            state->pending.remove(0, end + 4 + int(length));
            std::function<void(const PeerRequest&)> hook;
            {
                QMutexLocker lock(&mutex_);
                seen_.append(request);
                hook = onRequest_;
            }
            requests_.fetch_add(1);
            if (hook)
                hook(request);
            // A reply still being written: the next one waits for it.
            if (state->replying)
                continue;
            state->reply = answer_(request);
            state->replying = true;
            socket->write(state->reply.head);
            if (state->reply.intervalMs > 0 && state->reply.next)
                trickle(socket, state);
            else
                fill(socket, state);
        }
    }

    void trickle(QTcpSocket* socket, const std::shared_ptr<Connection>& state)
    {
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, state, timer] {
            const QByteArray piece = state->reply.next ? state->reply.next() : QByteArray();
            if (piece.isEmpty() || state->closed) {
                timer->stop();
                return;
            }
            socket->write(piece);
        });
        timer->start(state->reply.intervalMs);
    }

    void fill(QTcpSocket* socket, const std::shared_ptr<Connection>& state)
    {
        if (!state->replying || state->closed || state->reply.intervalMs > 0)
            return;
        while (state->reply.next && socket->bytesToWrite() < 1024 * 1024) {
            const QByteArray piece = state->reply.next();
            if (piece.isEmpty()) {
                state->reply.next = nullptr;
                break;
            }
            socket->write(piece);
        }
        if (state->reply.next)
            return;
        if (state->reply.closeAtEnd) {
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
            return;
        }
        // Whole: the connection takes the next request.
        state->replying = false;
    }

    QThread thread_;
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
    Answer answer_;
    QElapsedTimer clock_;
    mutable QMutex mutex_;
    std::function<void(const PeerRequest&)> onRequest_;
    QList<PeerRequest> seen_;
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> open_{0};
    std::atomic<qint64> lastClose_{-1};
};

} // namespace brenvik::test
