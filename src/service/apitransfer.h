#pragma once

// One web API request on the wire: a form POST whose network work (the
// transfer, the reading and inflating of the body under its bounds) runs on
// a thread of its own, while the caller waits in a nested event loop of its
// thread for the result. A hostile reply then takes no time of the
// caller's thread, and a give-up closes the request's connection at once.

#include "transport/transferfailure.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QUrl>

#include <functional>

class QThread;

namespace service {

// What one request brought back.
struct ApiTransfer
{
    QByteArray body;
    transport::Failure failure = transport::Failure::None;
    // The transfer's own words for it, in English; they may quote the URL.
    QString failureDetail;
    // The HTTP status, 0 when none arrived.
    int httpStatus = 0;
    bool tooLarge = false;
    bool headersTooLarge = false;
    bool broken = false;
    bool timedOut = false;
    // Cut off by a stop request of the calling thread.
    bool stopped = false;
    bool cutOff() const { return tooLarge || headersTooLarge || broken || timedOut || stopped; }
    // A failure of the transfer or an HTTP error status: the body is read
    // only for an error object.
    bool transportError() const { return failure != transport::Failure::None || httpStatus >= 400; }

    // What the bounds' `read` made of the body, on the request's thread.
    QJsonDocument document;
    QString readError;
    bool parsed = false;
    QString shownHead;          // the head of the body as the log shows it
    int shownLength = 0;        // the whole body's length in characters
};

struct ApiTransferBounds
{
    int timeoutMs = 30000;        // the whole exchange
    qint64 replyBytes = 0;        // the body, counted after decompression
    int stopPollMs = 50;          // how often the caller's stop is looked at
    // Reads the body (what came, also after a cut-off) on the request's
    // thread into the transfer's reading fields, so that building the reply
    // costs the caller's thread nothing; the body is dropped after it. The
    // caller waits for it past the time bound: it is bounded by the body.
    std::function<void(ApiTransfer*)> read;
};

// Posts `body` as a form to `url` and returns when the reply has been read,
// the time bound has passed, or the calling thread was asked to stop; the
// calling thread's events go on meanwhile. A request given up is never
// sent if it was not yet, and aborted at once if it was; off the GUI
// thread the caller then waits (briefly) for the abort to be done.
ApiTransfer postForm(const QUrl& url, const QByteArray& body, const ApiTransferBounds& bounds);

// Asks `thread` to stop (QThread::requestInterruption) and gives up the web
// API requests it waits for now, at once rather than at its next look.
void interruptApiCalls(QThread* thread);

// Requests whose thread has not yet ended, given up ones included.
int apiTransfersInFlight();

// Runs on each request's thread just before it would be sent; for tests,
// set while no request runs (null removes).
void setBeforeApiSendHook(std::function<void()> hook);

} // namespace service
