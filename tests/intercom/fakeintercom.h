#pragma once

// Fake intercom devices on 127.0.0.1 for the sender tests: one that records
// every byte of every connection, one that accepts, takes the head and drops, one
// that accepts and never reads (small buffers), and a listener whose
// handshakes never complete (a silent device).

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

class QObject;
class QThread;

namespace intercomtest {

class FakeIntercom
{
public:
    enum Mode { Record, Drop, Stall };

    FakeIntercom() = default;
    ~FakeIntercom();
    FakeIntercom(const FakeIntercom&) = delete;
    FakeIntercom& operator=(const FakeIntercom&) = delete;

    // Listens on a free port, served by a thread of its own.
    bool start(Mode mode);
    void stop();
    quint16 port() const;

    int connectionCount() const;
    // Everything received on connection i (0 first), empty when none.
    QByteArray bytes(int connection) const;
    qint64 totalBytes() const;

    struct State;

private:
    QThread* thread_ = nullptr;
    QObject* server_ = nullptr;
    State* state_ = nullptr;
};

// A port nothing listens on.
quint16 closedPort();

// Accepts nothing and completes no handshake: its only backlog place is
// taken by a connection of its own.
class SilentDevice
{
public:
    SilentDevice();
    ~SilentDevice();
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;
    bool isValid() const { return port_ != 0; }
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};

// The first form of the account's secret found in `text` (the password,
// its Base64, the Basic credentials), empty when none is.
QString secretIn(const QString& text, const QString& login, const QString& password);

// Makes a connected client socket's send buffer small, so that a peer that
// does not read stalls it soon.
void shrinkSendBuffer(qintptr descriptor);

} // namespace intercomtest
