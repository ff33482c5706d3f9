#pragma once

// Client side of the analytics relay: connects to another instance's relay
// server and cuts its byte stream (4-byte big-endian length + UTF-8 JSON)
// back into documents. A QObject of the GUI thread; the connection, the
// cutting and the building of the documents run on a thread of its own
// (RelayReader), whose documents arrive here by a queued call.

#include "analytics/relayreader.h"
#include "transport/objectthread.h"

#include <QJsonDocument>
#include <QObject>
#include <QString>

#include <memory>

class VAClient : public QObject
{
    Q_OBJECT

public:
    VAClient();
    ~VAClient() override;

    // "host:port" (exactly one colon, port 1..65535): connects and keeps
    // reconnecting after errors. Returns false and starts nothing otherwise.
    bool start(const QString& address);
    // Drops the connection and cancels a scheduled reconnect; nothing read
    // afterwards is emitted.
    void stop();

    QString host() const { return host_; }
    int port() const { return port_; }
    bool isConnected() const;
    bool isReconnectScheduled() const;

    // Seams: delay between an error and the next connection attempt (1000
    // ms); how long a message may take from its first bytes to its end
    // before the connection is dropped (60000 ms).
    void setReconnectDelay(int ms) { shared_->reconnectDelayMs.store(ms); }
    void setMessageTimeout(int ms) { shared_->messageTimeoutMs.store(ms); }

public slots:
    void reconnect();

signals:
    // One per received message; a payload that is not JSON gives a null document.
    void vaDataReceived(QJsonDocument& document);

private:
    void takeDocuments();

    std::shared_ptr<RelayShared> shared_;
    ObjectThread<RelayReader> reader_;
    QString host_;
    int port_ = 0;
    // Bumped by every start and stop, so that a slot of vaDataReceived that
    // stops or restarts the client ends the emission of what was read before.
    quint64 generation_ = 0;
};
