#pragma once

// The network side of the online event client, on a thread of its own: one
// long-poll GET at a time through the HTTP transport, read under a read
// buffer bound (a peer faster than the parsing is held back by TCP), the
// head's bounds and a time-out of silence, its body cut and parsed here.
// The events go to the client by a queued call, at most one pending, in a
// list bounded as the client's is.

#include "events/onlineeventstream.h"
#include "transport/transferfailure.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

namespace transport {
class HttpTransfer;
}

class OnlineEventsReader : public QObject
{
    Q_OBJECT

public:
    // An error page or redirect longer than this is cut off.
    static constexpr qint64 MaxErrorPageBytes = 64 * 1024;
    // A long poll in which nothing arrives for this long has ended.
    static int silenceMs();
    // Every time bound of the requests made afterwards at most `ms` (0: the
    // readers' table's); tests shorten them.
    static void setTimeBoundForTesting(int ms);

    // How a request ended.
    struct Outcome
    {
        quint64 generation = 0;
        transport::Failure failure = transport::Failure::None;
        QString detail;               // the transport's words, in English; may quote the URL
        int status = 0;
        bool overflow = false;        // an object without its terminator past the bound
        bool errorPageTooLong = false;
        int requests = 0;             // the requests that reached the server
    };

    // What arrived since the last take.
    struct Delivery
    {
        quint64 generation = 0;
        bool receiving = false;       // a stream reply's body has begun
        bool pieces = false;          // at least one piece arrived
        QList<QJsonObject> events;    // events only, the newest MaxEvents
        int dropped = 0;              // events older than those, not kept
        int refused = 0;
        QString refusal;
    };

    // `delivered` runs on the reader's thread each time a delivery waits;
    // `ended` there too, after the request's last delivery.
    OnlineEventsReader(std::function<void()> delivered, std::function<void(Outcome)> ended);
    ~OnlineEventsReader() override;

    // A status that carries the event stream: 2xx with a body.
    static bool isStreamStatus(int status) { return status >= 200 && status <= 299 && status != 204; }

    // From any thread: what arrived since the last take; empty when it was
    // for another request than `generation`.
    Delivery take(quint64 generation);
    // From any thread: the request now wanted, before its fetch (or a drop)
    // is queued; a fetch queued earlier is then not sent, and a request
    // running for another is given up at once.
    void want(quint64 generation);

    // On the reader's thread: runs the request to its end, unless another
    // was wanted meanwhile.
    void fetch(QUrl url, QByteArray userAgent, quint64 generation);
    void drop();

private:
    void readStream(transport::HttpTransfer& http, Outcome* outcome);
    void deliver(const QList<QJsonObject>& events, int refused, bool receiving);

    std::function<void()> delivered_;
    std::function<void(Outcome)> ended_;
    quint64 generation_ = 0;
    OnlineEventStream stream_;

    std::atomic<quint64> wanted_{0};
    QMutex mutex_;
    Delivery pending_;
    OnlineEventRate rate_;
    bool posted_ = false;
    transport::HttpTransfer* running_ = nullptr;   // under mutex_, while a request runs
};
