/*
 * Talks to an intercom over one long-lived TCP connection: a request head once, then audio blocks
 * written after it as the request's body. Opening checks head and address before a socket exists,
 * then connects and sends the head; the send functions reuse that socket block after block. They
 * block the calling thread, watching a process-wide wait limit and an optional stop flag. Failures
 * come back as null or false, and a socket that was handed out stays the caller's to close.
 */
#include "intercomconnection.h"

#include "mulawencoder.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonValue>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace {

const QString Beward = QStringLiteral("Beward");
const QString HikVision = QStringLiteral("HikVision");
const QByteArray AudioTrailer = QByteArrayLiteral("--audio");

// Waits are cut into slices of this length when a stop flag is watched.
constexpr int StopSliceMs = 50;

// Read afresh when a wait begins, so a change does not move a deadline already running.
std::atomic<int> waitMs{30000};
std::atomic<int> idlePassMs{1000};

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// With 120 ms left this gives 50 when a stop flag is watched and 120 when there is none.
int sliceOf(const QDeadlineTimer& deadline, const std::atomic<bool>* stop)
{
    const qint64 remaining = std::max<qint64>(0, deadline.remainingTime());
    return int(stop ? std::min<qint64>(remaining, StopSliceMs) : remaining);
}

bool lineBreaking(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

bool waitConnected(QTcpSocket* socket, const std::atomic<bool>* stop)
{
    const QDeadlineTimer deadline(intercomTimings().waitMs);
    for (;;) {
        if (stopped(stop))
            return false;
        if (socket->waitForConnected(sliceOf(deadline, stop)))
            return true;
        const auto state = socket->state();
        if (state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState)
            return false;
        if (deadline.hasExpired())
            return false;
    }
}

// Until everything written has gone to the system.
bool waitWritten(QTcpSocket* socket, const std::atomic<bool>* stop)
{
    const QDeadlineTimer deadline(intercomTimings().waitMs);
    // The result of waitForBytesWritten() is not used: a slice running out is no failure, so the
    // loop judges by the bytes left, the state and the deadline. Nothing to write counts as
    // success while the socket is connected, even with the stop flag set.
    while (socket->bytesToWrite() > 0) {
        if (stopped(stop) || socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            return false;
        socket->waitForBytesWritten(sliceOf(deadline, stop));
    }
    return socket->state() == QAbstractSocket::ConnectedState;
}

// write() only queues the bytes in the socket; waitWritten() has to follow for them to leave. A
// short count or -1 gives false.
bool writeAll(QTcpSocket* socket, const QByteArray& bytes)
{
    return socket->write(bytes) == qint64(bytes.size());
}

} // namespace

IntercomSession IntercomSession::fromJson(const QJsonObject& record)
{
    IntercomSession s;
    s.id = record.value(QStringLiteral("ID")).toInt(0);
    s.login = record.value(QStringLiteral("Login")).toString();
    s.password = record.value(QStringLiteral("Password")).toString();
    s.ip = record.value(QStringLiteral("IP")).toString();
    // A missing or non-numeric port, even the string "80", stays 0; 80.5 and 70000 become -1.
    // Connecting refuses both 0 and -1.
    const QJsonValue port = record.value(QStringLiteral("Port"));
    if (port.isDouble()) {
        const double p = port.toDouble();
        // Out of range stays out of range rather than wrapping to a port.
        s.port = p == std::floor(p) && p >= 0 && p <= 65535 ? int(p) : -1;
    }
    s.intercomType = record.value(QStringLiteral("IntercomType")).toString();
    return s;
}

namespace {

struct FilePacing
{
    int blockBytes = 0;
    int pauseUs = 0;
};

// The pause is what one block lasts at 8000 bytes a second.
FilePacing filePacing(const QString& intercomType)
{
    // 320 / 8000 is 40 ms and 120 / 8000 is 15 ms, so block and pause have to change together.
    if (intercomType == Beward)
        return {320, 40000};
    if (intercomType == HikVision)
        return {120, 15000};
    // Both are 0 here, so a caller has to rule that out before stepping through a file by blocks.
    return {};
}

} // namespace

int intercomFileBlockBytes(const QString& intercomType)
{
    return filePacing(intercomType).blockBytes;
}

int intercomFilePauseMicroseconds(const QString& intercomType)
{
    return filePacing(intercomType).pauseUs;
}

IntercomTimings intercomTimings()
{
    // The two values are loaded separately, so a change made meanwhile can give one old and one
    // new.
    IntercomTimings t;
    t.waitMs = waitMs.load();
    t.idlePassMs = idlePassMs.load();
    return t;
}

void setIntercomTimings(const IntercomTimings& timings)
{
    waitMs.store(timings.waitMs);
    idlePassMs.store(timings.idlePassMs);
}

QByteArray buildIntercomRequestHead(const QString& intercomType, const QString& login, const QString& password)
{
    // A line break would add lines of its own to the head.
    if (lineBreaking(login) || lineBreaking(password))
        return QByteArray();
    if (intercomType == Beward) {
        // The device takes the account raw, "&" and blanks included.
        return "POST /cgi-bin/transmitaudio_cgi?user=" + login.toUtf8() + "&pwd=" + password.toUtf8()
            + " HTTP/1.1\r\nContent-Type: G.711U;boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";
    }
    if (intercomType == HikVision) {
        // Login and password are joined before encoding: a and b give "a:b", which is YTpi in
        // Base64.
        return "PUT /ISAPI/System/TwoWayAudio/channels/1/audioData HTTP/1.1\r\nAuthorization: Basic "
            + (login.toUtf8() + ':' + password.toUtf8()).toBase64()
            + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
    }
    return QByteArray();
}

QTcpSocket* openIntercomConnection(const QString& ip, int port, const QString& login, const QString& password,
                                   const QString& intercomType, const std::atomic<bool>* stop)
{
    const QByteArray head = buildIntercomRequestHead(intercomType, login, password);
    if (head.isEmpty()) {
        qDebug() << "intercom: no request head for this session";
        return nullptr;
    }
    if (ip.isEmpty() || port < 1 || port > 65535) {
        qDebug() << "intercom: no device address";
        return nullptr;
    }
    auto* socket = new QTcpSocket;
    socket->setReadBufferSize(IntercomReplyBufferBytes);
    socket->connectToHost(ip, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    qDebug() << "intercom socket" << socket->state();
    if (waitConnected(socket, stop)) {
        qDebug() << "intercom socket" << socket->state();
        // The system's own send buffer is kept to its smallest (about half a
        // second of mu-law), so that it does not hold minutes of speech for a
        // device that stops reading: a stalled device stalls the writes.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 2048);
        // Success hands the socket over; any other outcome falls through to the close below, so
        // none leaks.
        if (writeAll(socket, head) && waitWritten(socket, stop))
            return socket;
    }
    qDebug() << "intercom socket" << socket->state();
    closeIntercomConnection(socket);
    return nullptr;
}

QTcpSocket* openIntercomConnection(const IntercomSession& session, const std::atomic<bool>* stop)
{
    return openIntercomConnection(session.ip, session.port, session.login, session.password, session.intercomType,
                                  stop);
}

bool sendIntercomAudio(QTcpSocket* socket, const QByteArray& block, const QString& intercomType,
                       const std::atomic<bool>* stop)
{
    if (!socket)
        return false;
    dropIntercomReplies(socket);
    if (!writeAll(socket, block)) {
        qDebug() << "error write(DATA) ";
        return false;
    }
    if (!waitWritten(socket, stop)) {
        qDebug() << "error  DATA written(--audio) ";
        return false;
    }
    if (intercomType != Beward)
        return true;
    if (!writeAll(socket, AudioTrailer)) {
        qDebug() << "error write(--audio) ";
        return false;
    }
    // The trailer gets a wait of its own, so one call can take about twice the wait limit, 60
    // seconds by default. A failure here means that the audio has already gone without its
    // trailer.
    if (!waitWritten(socket, stop)) {
        qDebug() << "error --audio written";
        return false;
    }
    return true;
}

bool sendMicrophoneBlock(QTcpSocket* socket, const QByteArray& pcm, const QString& intercomType,
                         const std::atomic<bool>* stop)
{
    // Two PCM bytes become one, so 320 bytes captured go out as 160.
    const QByteArray block = encodeMuLawBuffer(pcm);
    qDebug() << "process audioInput data ";
    if (!socket)
        return false;
    const bool ok = sendIntercomAudio(socket, block, intercomType, stop);
    qDebug() << (ok ? "audio sent ok." : "audio sent error");
    return ok;
}

void dropIntercomReplies(QTcpSocket* socket)
{
    // Not read as they come: between blocks, a flood waits in TCP.
    if (socket && socket->bytesAvailable() > 0)
        socket->skip(socket->bytesAvailable());
}

void closeIntercomConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    // abort() drops unsent bytes, so closing does not wait for a stalled device. The delete is
    // immediate: the caller's pointer dangles afterwards and has to be cleared or forgotten.
    socket->abort();
    socket->close();
    delete socket;
}
