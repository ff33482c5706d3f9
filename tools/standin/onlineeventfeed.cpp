/*
 * Answers requests for one path on a raw socket that StandinServer hands over. install() registers
 * a handler holding a shared pointer to the feed. For each request, answer() takes the next
 * scripted step or the standing one, then either writes a whole reply and disconnects or passes
 * the socket to stream(). Callers on other threads push bytes and change settings under mutex_,
 * while sockets and timers stay on the server's thread. Pushed bytes gather in pending_ until the
 * timer of an open stream takes them.
 */
#include "onlineeventfeed.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Streams poll pending_ at this interval, so a push needs no signal to the server's thread.
constexpr int TickMs = 10;

// The size line is hexadecimal and counts the payload alone: the 19 bytes of keepAlive() go out
// after "13\r\n". Empty input would give the chunk that ends the body, so stream() checks for it
// first.
QByteArray chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

QByteArray reason(int status)
{
    switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QString OnlineEventFeed::path()
{
    return QStringLiteral("/event/online");
}

QByteArray OnlineEventFeed::keepAlive()
{
    return QByteArray(R"({"Qt":"keepalive"})") + '\0';
}

std::shared_ptr<OnlineEventFeed> OnlineEventFeed::install(StandinServer& server)
{
    // The private constructor rules out std::make_shared. A shared_ptr must own the feed before
    // stream() calls shared_from_this().
    std::shared_ptr<OnlineEventFeed> feed(new OnlineEventFeed);
    server.setSocketHandler(path(), [feed](const StandinServer::Request&, QTcpSocket* socket) { feed->answer(socket); });
    return feed;
}

void OnlineEventFeed::setAnswer(Answer answer, int status)
{
    QMutexLocker lock(&mutex_);
    standing_ = Step{answer, status};
}

void OnlineEventFeed::script(const QList<Step>& steps)
{
    QMutexLocker lock(&mutex_);
    steps_ = steps;
}

void OnlineEventFeed::push(const QJsonObject& event)
{
    pushRaw(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\0');
}

void OnlineEventFeed::pushRaw(const QByteArray& bytes)
{
    QMutexLocker lock(&mutex_);
    pending_ += bytes;
}

void OnlineEventFeed::setKeepAliveMs(int ms)
{
    QMutexLocker lock(&mutex_);
    keepAliveMs_ = ms;
}

void OnlineEventFeed::setStreamMs(int ms)
{
    QMutexLocker lock(&mutex_);
    streamMs_ = ms;
}

int OnlineEventFeed::openStreams() const
{
    QMutexLocker lock(&mutex_);
    return openStreams_;
}

QByteArray OnlineEventFeed::takePending()
{
    QMutexLocker lock(&mutex_);
    QByteArray bytes;
    // The swap empties the buffer under the lock, so each byte goes to one stream only: with two
    // open, the first to tick takes everything.
    bytes.swap(pending_);
    return bytes;
}

// On the server's thread; one request per connection.
void OnlineEventFeed::answer(QTcpSocket* socket)
{
    Step step;
    {
        QMutexLocker lock(&mutex_);
        step = steps_.isEmpty() ? standing_ : steps_.takeFirst();
    }
    switch (step.answer) {
    case Answer::Stream:
        stream(socket);
        return;
    case Answer::Drop:
        socket->abort();
        return;
    case Answer::Empty:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
        break;
    case Answer::NoContent:
        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        break;
    case Answer::Status: {
        // Location names this same path, so a client that follows a scripted 302 comes back here
        // and gets the next step.
        const QByteArray body = "<html>" + reason(step.status) + "</html>";
        socket->write("HTTP/1.1 " + QByteArray::number(step.status) + ' ' + reason(step.status)
                      + "\r\nContent-Type: text/html\r\nLocation: " + path().toLatin1()
                      + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                      + body);
        break;
    }
    }
    socket->disconnectFromHost();
}

void OnlineEventFeed::stream(QTcpSocket* socket)
{
    int keepAliveMs = 0;
    int streamMs = 0;
    {
        QMutexLocker lock(&mutex_);
        // Copied once: a later change of these periods applies to streams opened afterwards, not
        // to this one.
        keepAliveMs = keepAliveMs_;
        streamMs = streamMs_;
        ++openStreams_;
    }
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
                  "Connection: close\r\n\r\n");
    auto* timer = new QTimer(socket);
    auto* clock = new QElapsedTimer;
    clock->start();
    auto lastKeepAlive = std::make_shared<qint64>(0);
    // Its streams keep the feed alive.
    const std::shared_ptr<OnlineEventFeed> self = shared_from_this();
    // The count falls when the socket is destroyed, whichever side ended the stream.
    QObject::connect(socket, &QObject::destroyed, [self, clock] {
        delete clock;
        QMutexLocker lock(&self->mutex_);
        --self->openStreams_;
    });
    QObject::connect(timer, &QTimer::timeout, socket, [self, socket, timer, clock, lastKeepAlive, keepAliveMs, streamMs] {
        // Returning before takePending() leaves the pushed bytes for the next stream.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray bytes = self->takePending();
        if (!bytes.isEmpty())
            socket->write(chunk(bytes));
        const qint64 now = clock->elapsed();
        if (keepAliveMs > 0 && now - *lastKeepAlive >= keepAliveMs) {
            *lastKeepAlive = now;
            socket->write(chunk(keepAlive()));
        }
        if (streamMs > 0 && now >= streamMs) {
            // Stopped first, so that no chunk can follow the closing one.
            timer->stop();
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        }
    });
    timer->start(TickMs);
}
