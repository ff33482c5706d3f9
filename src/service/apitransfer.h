#pragma once

// One web API request on the wire: a form POST whose network work (Qt's
// manager, its reply, the reading and inflating of the body) runs on a
// thread of its own, while the caller waits in a nested event loop of its
// thread for the result. Qt's handling of a hostile reply (a flood of
// header lines costs it seconds) then takes no time of the caller's thread.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

namespace service {

// What one request brought back.
struct ApiTransfer
{
    QByteArray body;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    // The HTTP status, 0 when none arrived.
    int httpStatus = 0;
    bool tooLarge = false;
    bool headersTooLarge = false;
    bool broken = false;
    bool timedOut = false;
    // Cut off by a stop request of the calling thread.
    bool stopped = false;
    bool cutOff() const { return tooLarge || headersTooLarge || broken || timedOut || stopped; }
};

struct ApiTransferBounds
{
    int timeoutMs = 30000;        // the whole exchange
    qint64 replyBytes = 0;        // the body, counted after decompression
    int stopPollMs = 50;          // how often the caller's stop is looked at
};

// Posts `body` as a form to `url` and returns when the reply has been read,
// the time bound has passed, or the calling thread was asked to stop; the
// calling thread's events go on meanwhile.
ApiTransfer postForm(const QUrl& url, const QByteArray& body, const ApiTransferBounds& bounds);

} // namespace service
