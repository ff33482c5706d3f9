#pragma once

// The demo's intercom device on the stand-in's own port: takes the request
// heads a Beward or a HikVision intercom gets, checks their account and
// keeps the audio that follows (Beward's "--audio" trailers taken out).
// Nothing of the account is logged.

#include "standinserver.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class IntercomDevice : public std::enable_shared_from_this<IntercomDevice>
{
public:
    // Whether a device account may send audio now.
    using AccountCheck = std::function<bool(const QString& login, const QString& password)>;

    static QString bewardPath();
    static QString hikVisionPath();

    // Sets the socket handlers of both paths on the server.
    static std::shared_ptr<IntercomDevice> install(StandinServer& server, AccountCheck check);

    struct Stream
    {
        QString intercomType;  // "Beward" or "HikVision"
        QByteArray audio;      // mu-law bytes as they came, without trailers
        bool open = true;
        qint64 received = 0;   // behind the head, all of it
    };
    // Accepted connections, oldest first.
    QList<Stream> streams() const;
    // Heads refused for their account or form.
    int refusedCount() const;
    void clear();

    // Audio kept per connection at most; the rest is counted, not kept.
    static constexpr int MaxKeptBytes = 16 * 1024 * 1024;

private:
    explicit IntercomDevice(AccountCheck check) : check_(std::move(check)) {}

    void take(const QString& type, const StandinServer::Request& request, QTcpSocket* socket);
    static void refuse(QTcpSocket* socket);

    AccountCheck check_;
    mutable QMutex mutex_;
    struct Kept
    {
        QString type;
        QByteArray raw;
        bool open = true;
        qint64 received = 0;   // behind the head, all of it
    };
    // Shared with the connection that fills it, which may outlive clear().
    QList<std::shared_ptr<Kept>> kept_;
    int refused_ = 0;
};
