#pragma once

// Server side of the analytics relay: a thread that writes each document it is
// handed, as one message (4-byte big-endian length + UTF-8 JSON), to every
// connected client. The listening socket and the client sockets belong to the
// server thread; the GUI thread only hands documents over and never waits on a
// client.

#include <QAtomicInt>
#include <QHostAddress>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QThread>

class QTcpServer;
class QTcpSocket;

class VAServer : public QThread
{
    Q_OBJECT

public:
    // Clients send nothing: one that sends more than this is dropped.
    static constexpr qint64 MaxClientBytes = 64 * 1024;
    // A relay feeds a few other instances: more clients are refused at
    // once, and so is any while fewer than ReservedDescriptors are free
    // (they are the streams' and threads').
    static constexpr int MaxClients = 16;
    static constexpr int ReservedDescriptors = 256;
    // After an accept that found no descriptor, the listener waits this long.
    static constexpr int AcceptPauseMs = 1000;

    VAServer();
    ~VAServer() override;

    // Listens on `address` (by default every local address, IPv4 and IPv6);
    // port 0 takes a free port. Call before start(). A failure is logged and
    // returned.
    bool listen(int port, const QHostAddress& address = QHostAddress::Any);
    // The port listened on, or 0.
    quint16 serverPort() const { return quint16(serverPort_.loadAcquire()); }
    int clientCount() const { return clientCount_.loadAcquire(); }
    // Connections refused since the start: past MaxClients or the reserve.
    int refusedCount() const { return refusedCount_.loadAcquire(); }

    // GUI thread. Returns at once: the document goes to the server thread, or
    // is dropped when that thread has not yet taken the previous one (each
    // document is a whole snapshot) or is not running.
    void send(const QJsonDocument& document);
    // Ends the thread (quit and a bounded wait) and closes every connection.
    void stop();

    // Seams: how long one message may take to reach a client before that
    // client is dropped (30000 ms), and how long stop() waits (5000 ms).
    // Set before start().
    void setWriteTimeout(int ms) { writeTimeoutMs_ = ms; }
    void setStopWait(int ms) { stopWaitMs_ = ms; }

protected:
    void run() override;

private:
    // Server thread only.
    void onNewConnection(QTcpServer* server);
    // Why a new client is refused now; empty when it is taken.
    QString refusal() const;
    void writePendingDocument();
    // now: delete at once (not inside one of its signals), else later.
    void dropClient(QTcpSocket* client, bool now = false);

    QMutex mutex_;                      // guards the fields below up to clients_
    QTcpServer* tcpServer_ = nullptr;   // made by listen(), then moved to the thread
    QObject* threadContext_ = nullptr;  // lives in run(); null while not running
    QJsonDocument pendingDocument_;
    bool documentPending_ = false;

    QList<QTcpSocket*> clients_;        // server thread only
    QAtomicInt clientCount_ = 0;
    QAtomicInt refusedCount_ = 0;
    QAtomicInt serverPort_ = 0;
    int writeTimeoutMs_ = 30000;
    int stopWaitMs_ = 5000;
};
