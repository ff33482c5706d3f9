#pragma once

// A hostile peer on 127.0.0.1, on a thread of its own (so that what it
// costs is not counted against the thread under test): each connection is
// sent a script, `head` at once and then `next()` whenever less than a few
// MiB wait in the socket (or, paced, one piece each interval), until
// `next()` gives an empty piece; the connection then stays open. The script starts with the connection, or
// with the first bytes the peer sends; what the peer sends is counted and
// dropped, or, with Start::OnConnectReadingNothing, never read at all.

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace brenvik::test {

struct Script
{
    QByteArray head;
    std::function<QByteArray()> next;
    int intervalMs = 0;   // above 0: one piece of `next` each interval, however fast the peer reads
};

class ScriptedServer : public QObject
{
public:
    enum class Start { OnConnect, OnRequest, OnConnectReadingNothing };

    // `script` is called on the server's thread with the connection's index (0 first).
    bool start(std::function<Script(int connection)> script, Start start = Start::OnRequest)
    {
        script_ = std::move(script);
        start_ = start;
        thread_.start();
        moveToThread(&thread_);
        bool ok = false;
        QMetaObject::invokeMethod(
            this,
            [this, &ok] {
                server_ = new QTcpServer(this);
                ok = server_->listen(QHostAddress::LocalHost);
                port_ = server_->serverPort();
                connect(server_, &QTcpServer::newConnection, this, &ScriptedServer::incoming);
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
                for (QObject* child : children())
                    delete child;
                moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    ~ScriptedServer() override { stop(); }

    quint16 port() const { return port_; }
    int connections() const { return connections_.load(); }
    qint64 received() const { return received_.load(); }

private:
    void incoming()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            auto state = std::make_shared<Script>(script_(connections_.fetch_add(1)));
            auto started = std::make_shared<bool>(false);
            auto fill = [socket, state] {
                while (state->next && state->intervalMs <= 0 && socket->bytesToWrite() < 4 * 1024 * 1024) {
                    const QByteArray piece = state->next();
                    if (piece.isEmpty()) {
                        state->next = nullptr;
                        break;
                    }
                    socket->write(piece);
                }
            };
            auto begin = [socket, state, started, fill] {
                if (*started)
                    return;
                *started = true;
                socket->write(state->head);
                fill();
                if (state->intervalMs > 0 && state->next) {
                    auto* pace = new QTimer(socket);
                    connect(pace, &QTimer::timeout, socket, [socket, state, pace] {
                        const QByteArray piece = state->next ? state->next() : QByteArray();
                        if (piece.isEmpty())
                            pace->stop();
                        else
                            socket->write(piece);
                    });
                    pace->start(state->intervalMs);
                }
            };
            if (start_ == Start::OnConnectReadingNothing) {
                // The peer's writes fill the system's buffers and stall.
                socket->setReadBufferSize(1);
            } else {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, begin] {
                    received_.fetch_add(socket->readAll().size());
                    begin();
                });
            }
            connect(socket, &QTcpSocket::bytesWritten, socket, fill);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (start_ != Start::OnRequest)
                begin();
        }
    }

    QThread thread_;
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<qint64> received_{0};
    Start start_ = Start::OnRequest;
    std::function<Script(int)> script_;
};

} // namespace brenvik::test
