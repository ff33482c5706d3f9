/*
 * Sends JSON documents to the connected TCP clients from a thread of its own. listen() opens the
 * socket and moves it to that thread; run() accepts clients, runs the event loop and, once it
 * ends, closes what it served. send() fills a single document slot and queues
 * writePendingDocument(), which empties it. The mutex guards the slot, the listener and the
 * context object; the client list belongs to the server thread, and the counters are atomic so
 * that other threads can read them.
 */
#include "analytics/vaserver.h"

#include "analytics/relaysettings.h"
#include "platform/openfiles.h"
#include "transport/threadnames.h"

#include <QDebug>
#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <utility>

namespace {

// Per client: runs while a message is on its way to the client.
const char WriteTimerName[] = "relay-write-timer";

QTimer* writeTimerOf(QTcpSocket* client)
{
    // The timer is a named child of its socket, so it needs no table beside clients_ and is
    // deleted with the client.
    return client->findChild<QTimer*>(QLatin1String(WriteTimerName), Qt::FindDirectChildrenOnly);
}

} // namespace

VAServer::VAServer()
{
    setObjectName(QLatin1String(transport::threadname::RelayServer));
}

VAServer::~VAServer()
{
    stop();
    // stop() gives up after stopWaitMs_, so the thread may still be running here.
    if (isRunning()) {
        // run() never blocks, so it ends right after quit(); a QThread object
        // must not be destroyed while its thread runs.
        qDebug() << "VAServer: waiting for the server thread to end";
        wait();
    }
}

bool VAServer::listen(int port, const QHostAddress& address)
{
    QMutexLocker lock(&mutex_);
    if (tcpServer_ || isRunning()) {
        qDebug() << "VAServer::listen: already listening or running";
        return false;
    }
    if (port < 0 || port > 65535) {
        qDebug() << "VAServer::listen: bad port" << port;
        return false;
    }
    if (address.isNull()) {
        qDebug() << "VAServer::listen: no address to listen on";
        return false;
    }
    auto* server = new QTcpServer;
    if (!server->listen(address, static_cast<quint16>(port))) {
        qDebug() << "VAServer::listen: port" << port << "failed:" << server->errorString();
        delete server;
        return false;
    }
    // Read back from the socket, because port 0 leaves the choice to the system.
    serverPort_.storeRelease(server->serverPort());
    // Qt lets an object be moved only from the thread it belongs to, so this is done here and not
    // in run(). The server has no parent, which a move also requires.
    server->moveToThread(this);
    tcpServer_ = server;
    return true;
}

void VAServer::send(const QJsonDocument& document)
{
    QMutexLocker lock(&mutex_);
    // Null until run() has set it, so a document sent right after start() can be dropped as well.
    if (!threadContext_) {
        qDebug() << "VAServer::send: server thread not running, document dropped";
        return;
    }
    // The flag stays set until the document has been handed to the sockets, not just taken from
    // the slot, so at most one call is queued at a time.
    if (documentPending_) {
        qDebug() << "VAServer::send: previous document still being written, document dropped";
        return;
    }
    pendingDocument_ = document;
    documentPending_ = true;
    // The context object lives in the server thread, so the call runs there; if run() ends first,
    // the call is discarded together with the context.
    QMetaObject::invokeMethod(threadContext_, [this] { writePendingDocument(); }, Qt::QueuedConnection);
}

void VAServer::stop()
{
    if (!isRunning()) {
        // Listening without a thread, or already stopped (run() then took the server).
        QMutexLocker lock(&mutex_);
        delete tcpServer_;
        tcpServer_ = nullptr;
        serverPort_.storeRelease(0);
        return;
    }
    // Also ends a thread that has not reached its event loop yet.
    quit();
    if (!wait(static_cast<unsigned long>(qMax(0, stopWaitMs_))))
        qDebug() << "VAServer::stop: server thread still running after" << stopWaitMs_ << "ms";
}

void VAServer::run()
{
    // Made inside run(), so it belongs to the server thread, while the VAServer object itself
    // belongs to the thread that created it. Slots tied to this context run on the server thread.
    QObject context;
    QTcpServer* server = nullptr;
    {
        QMutexLocker lock(&mutex_);
        server = tcpServer_;
        threadContext_ = &context;
    }
    if (server) {
        connect(server, &QTcpServer::newConnection, &context, [this, server] { onNewConnection(server); });
        // No descriptor for a new connection: said, and the listener pauses
        // (a waiting connection would otherwise wake it without end).
        connect(server, &QTcpServer::acceptError, &context, [server, &context](QAbstractSocket::SocketError error) {
            qWarning() << "VAServer: a connection could not be accepted:" << error << server->errorString()
                       << "- accepting again in" << AcceptPauseMs << "ms";
            server->pauseAccepting();
            QTimer::singleShot(AcceptPauseMs, &context, [server] { server->resumeAccepting(); });
        });
        // Connections that came in before the thread started.
        if (server->hasPendingConnections())
            onNewConnection(server);
    }

    exec();

    {
        // send() posts under the same mutex, so after this block no new call can be aimed at the
        // context, which is destroyed when run() returns.
        QMutexLocker lock(&mutex_);
        threadContext_ = nullptr;
        documentPending_ = false;
        pendingDocument_ = QJsonDocument();
        tcpServer_ = nullptr;
    }
    // A copy, since dropClient() removes entries from clients_ during the loop.
    const QList<QTcpSocket*> clients = clients_;
    for (QTcpSocket* client : clients)
        dropClient(client, true);
    if (server) {
        server->disconnect();
        server->close();
        delete server;
        serverPort_.storeRelease(0);
    }
    qDebug() << "VAServer::run finish";
}

QString VAServer::refusal() const
{
    // Asked before the new client is added: with 15 in the list the next is taken, with 16 it is
    // refused. Likewise 256 free descriptors are enough and 255 are not.
    if (clients_.size() >= MaxClients)
        return QStringLiteral("%1 clients already").arg(MaxClients);
    const long long free = brenvik::platform::freeDescriptors();
    if (free < ReservedDescriptors)
        return QStringLiteral("%1 descriptors left, %2 kept for streams and threads").arg(free).arg(ReservedDescriptors);
    return QString();
}

void VAServer::onNewConnection(QTcpServer* server)
{
    // Takes all waiting connections, including those from before the thread started, for which no
    // signal will come any more.
    while (QTcpSocket* client = server->nextPendingConnection()) {
        const QString refused = refusal();
        if (!refused.isEmpty()) {
            // Closed at once: its descriptor is free again before the next.
            const int count = refusedCount_.fetchAndAddRelease(1) + 1;
            // The first of a flood and then one in a hundred are said.
            if (count == 1 || count % 100 == 0)
                qDebug().noquote() << QStringLiteral("VAServer: client %1 refused (%2); %3 refused in all")
                                          .arg(client->peerAddress().toString(), refused)
                                          .arg(count);
            client->abort();
            delete client;
            continue;
        }
        // Released by dropClient, not with the server.
        client->setParent(nullptr);
        clients_.append(client);
        clientCount_.storeRelease(clients_.size());
        connect(client, &QTcpSocket::disconnected, client, [this, client] { dropClient(client); });
        connect(client, &QTcpSocket::errorOccurred, client, [this, client] { dropClient(client); });
        // Clients send nothing; whatever comes is read and dropped, never
        // kept, and a client that keeps sending is dropped.
        auto sent = std::make_shared<qint64>(0);
        // The sum runs over the whole connection, not over one read: 65536 bytes are tolerated,
        // one more drops the client.
        connect(client, &QTcpSocket::readyRead, client, [this, client, sent] {
            *sent += client->readAll().size();
            if (*sent > MaxClientBytes) {
                qDebug() << "VAServer: client" << client->peerAddress().toString() << "sent" << *sent
                         << "bytes, dropped";
                dropClient(client);
            }
        });

        auto* timer = new QTimer(client);
        timer->setObjectName(QLatin1String(WriteTimerName));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, client, [this, client] {
            qDebug() << "VAServer: client" << client->peerAddress().toString()
                     << "too slow, dropped";
            dropClient(client);
        });
        // Stopped only when the buffer is empty, so the timeout limits the whole message and is
        // not renewed by each part that gets through.
        connect(client, &QTcpSocket::bytesWritten, timer, [client, timer] {
            if (client->bytesToWrite() == 0)
                timer->stop();
        });
        qDebug() << "VAServer: client connected" << client->peerAddress().toString();
    }
}

void VAServer::dropClient(QTcpSocket* client, bool now)
{
    // An error and a disconnect may both report the same end; only the first call finds the client
    // in the list, and a later one does nothing.
    if (!clients_.removeOne(client))
        return;
    clientCount_.storeRelease(clients_.size());
    // Cut before abort(), whose own signals would otherwise lead back into this method.
    client->disconnect();
    if (QTimer* timer = writeTimerOf(client))
        timer->stop();
    client->abort();
    if (now)
        delete client;
    else
        client->deleteLater(); // called from the socket's own signals
}

void VAServer::writePendingDocument()
{
    QJsonDocument document;
    {
        QMutexLocker lock(&mutex_);
        if (!documentPending_)
            return;
        // Swapped out under the lock, so that send() is not held up while the text is built and
        // written.
        std::swap(document, pendingDocument_);
    }

    QByteArray json = document.toJson(QJsonDocument::Indented);
    // The cut comes before n is taken, so the length prefix matches the bytes really sent.
    const int nul = json.indexOf('\0');
    if (nul >= 0)
        json.truncate(nul);
    const int n = json.size();
    qDebug() << "server.messagesize=" << n;

    if (n > analytics::RelayMaxMessageSize) {
        qDebug() << "VAServer: document of" << n << "bytes is too long, dropped";
    } else {
        // The length does not count its own 4 bytes: 300 bytes of JSON go out as 00 00 01 2C and
        // then the text, 304 bytes in all.
        QByteArray message(4, Qt::Uninitialized);
        qToBigEndian<qint32>(n, message.data());
        message.append(json);

        // A copy, so that a client dropped on the way does not disturb the loop. Such a client is
        // deleted later, from the event loop, and its pointer stays valid until then.
        const QList<QTcpSocket*> clients = clients_;
        for (QTcpSocket* client : clients) {
            if (client->state() != QAbstractSocket::ConnectedState)
                continue;
            if (client->bytesToWrite() > 0) {
                // Keeps at most one message queued per client.
                qDebug() << "VAServer: client" << client->peerAddress().toString()
                         << "still receiving the previous document, skipped";
                continue;
            }
            client->write(message);
            if (QTimer* timer = writeTimerOf(client))
                timer->start(qMax(1, writeTimeoutMs_));
        }
    }

    // Reached for a document that was too long as well; if the flag stayed set, send() would drop
    // all that follow.
    QMutexLocker lock(&mutex_);
    documentPending_ = false;
}
