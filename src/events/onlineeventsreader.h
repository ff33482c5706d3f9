#pragma once

// The network side of the online event client, on a thread of its own: one
// long-poll GET at a time, read under a read buffer bound (a peer faster
// than the parsing is held back by TCP), a header bound and a time-out of
// silence, its body cut and parsed here. The events go to the client by a
// queued call, at most one pending, in a list bounded as the client's is.

#include "events/onlineeventstream.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

class QNetworkAccessManager;

class OnlineEventsReader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadBufferBytes = 256 * 1024;
    // An error page or redirect longer than this is cut off.
    static constexpr qint64 MaxErrorPageBytes = 64 * 1024;
    // A long poll in which nothing arrives for this long has ended.
    static constexpr int SilenceMs = 120000;

    // How a request ended.
    struct Outcome
    {
        quint64 generation = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText;
        int status = 0;
        bool overflow = false;        // an object without its terminator past the bound
        bool headersTooLarge = false;
        bool errorPageTooLong = false;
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

    // `delivered` runs on the client's thread each time a delivery waits;
    // `ended` there too, after the request's last delivery.
    OnlineEventsReader(std::function<void()> delivered, std::function<void(Outcome)> ended);
    ~OnlineEventsReader() override;

    // A status that carries the event stream: 2xx with a body.
    static bool isStreamStatus(int status) { return status >= 200 && status <= 299 && status != 204; }

    // From any thread: what arrived since the last take; empty when it was
    // for another request than `generation`.
    Delivery take(quint64 generation);
    // From any thread: the request now wanted, before its fetch (or a drop)
    // is queued; a fetch queued earlier is then not sent.
    void want(quint64 generation) { wanted_.store(generation); }

    // On the reader's thread: drops the running request and sends this
    // one, unless another was wanted meanwhile.
    void fetch(QUrl url, QByteArray userAgent, quint64 generation);
    void drop();

private:
    void onReadyRead();
    void onFinished();
    void deliver(const QList<QJsonObject>& events, int refused, bool receiving);
    void end(Outcome outcome);

    std::function<void()> delivered_;
    std::function<void(Outcome)> ended_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    quint64 generation_ = 0;
    OnlineEventStream stream_;
    bool headersChecked_ = false;
    bool headersTooLarge_ = false;
    bool overflow_ = false;
    qint64 errorPageBytes_ = 0;
    bool errorPageTooLong_ = false;

    std::atomic<quint64> wanted_{0};
    QMutex mutex_;
    Delivery pending_;
    OnlineEventRate rate_;
    bool posted_ = false;
};
