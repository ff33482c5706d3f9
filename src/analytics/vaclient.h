#pragma once

// Client side of the analytics relay: connects to another instance's relay
// server and cuts its byte stream (4-byte big-endian length + UTF-8 JSON)
// back into documents. Lives on the GUI thread.

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

class VAClient : public QObject
{
    Q_OBJECT

public:
    VAClient();
    ~VAClient() override;

    // "host:port" (exactly one colon, port 1..65535): connects and keeps
    // reconnecting after errors. Returns false and starts nothing otherwise.
    bool start(const QString& address);
    // Drops the connection and cancels a scheduled reconnect.
    void stop();

    QString host() const { return host_; }
    int port() const { return port_; }
    bool isConnected() const;
    bool isReconnectScheduled() const { return reconnectTimer_.isActive(); }

    // Seam: delay between an error and the next connection attempt (1000 ms).
    void setReconnectDelay(int ms) { reconnectTimer_.setInterval(ms); }

public slots:
    void reconnect();
    void onReadyRead();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);

signals:
    // One per received message; a payload that is not JSON gives a null document.
    void vaDataReceived(QJsonDocument& document);

private:
    void dropSocket();
    void scheduleReconnect();

    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;
    QString host_;
    int port_ = 0;
    QTimer reconnectTimer_;
    // Bumped whenever the socket is dropped, so that a slot of vaDataReceived
    // that stops or restarts the client ends the cutting of the old stream.
    quint64 generation_ = 0;
};
