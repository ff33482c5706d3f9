#pragma once

// The relay client's network side, on a thread of its own: the connection,
// a read buffer bound (a peer faster than the cutting is held back by TCP),
// the cutting of messages and the building of their documents under the
// relay's bounds, and a time bound on a message begun and not yet whole. Documents wait for the client in a bounded list (the
// oldest dropped first), handed over by a queued call, at most one pending.

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QTcpSocket;

// What the client and its reader share.
struct RelayShared
{
    QMutex mutex;
    // The client's request now wanted; the reader's work for another is dropped.
    quint64 wanted = 0;
    bool connected = false;
    bool reconnectScheduled = false;
    QList<QJsonDocument> documents;
    bool posted = false;
    std::atomic<int> reconnectDelayMs{1000};
    // A message begun and not whole after this long ends the connection.
    std::atomic<int> messageTimeoutMs{60000};
};

class RelayReader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;
    static constexpr int MaxWaitingDocuments = 16;

    // `delivered` runs on the reader's thread, under the shared mutex, each
    // time documents begin to wait.
    RelayReader(std::shared_ptr<RelayShared> shared, std::function<void()> delivered);
    ~RelayReader() override;

    // On the reader's thread: connects for the client's request `generation`
    // and keeps reconnecting after errors while it is wanted.
    void open(const QString& host, int port, quint64 generation);
    void reconnect(quint64 generation);
    void close();

private:
    void connectNow();
    void onReadyRead();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onMessageTimeout();
    void dropSocket();
    void scheduleReconnect();
    void setConnected(bool connected);
    bool wanted();

    std::shared_ptr<RelayShared> shared_;
    std::function<void()> delivered_;
    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;
    QString host_;
    int port_ = 0;
    quint64 generation_ = 0;
    QTimer reconnectTimer_;
    QTimer messageTimer_;     // runs while a message is begun and not whole
};
