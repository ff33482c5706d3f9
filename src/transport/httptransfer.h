#pragma once

// One HTTP exchange at a time over libcurl (one easy and one multi handle),
// driven on the calling thread, the reader's own: nothing runs between the
// calls, so a reader busy elsewhere reads nothing and TCP holds the peer
// back. The reader's bounds (readers.h) are kept as the bytes arrive: each
// head line, the head, its 1xx heads, Content-Length and chunked framing
// (HeadCheck), the body counted after decompression, and the connect, head,
// idle and whole-transfer times.
//
// A streaming reader (a blocking read callback, libavformat's AVIOContext):
//     transport::HttpTransfer http(transport::TransferLimits::of(Reader::X));
//     http.start(request);                 // http.failure() on false
//     if (!http.waitForHead()) ...         // status(), header() once true
//     for (;;) {
//         const qint64 n = http.read(buffer, size);
//         if (n > 0) ...                   // bytes as they come
//         else if (n == 0) break;          // the body's end, whole
//         else ...                         // http.failure()
//     }
// A whole body: http.readAll(&body) after start().
//
// A give-up: abort(), from any thread. The connection is shut down at once
// (the peer sees it closed even while the reading thread is busy elsewhere),
// the reading thread's call returns at once with Failure::Aborted, and every
// later call fails the same way. The object is destroyed on the reading
// thread (or when no thread uses it); that closes what is left.
//
// A later start() on the same object sends the next request, over the same
// connection when the peer kept it (the analytics feed's long polling).

#include "transport/headcheck.h"
#include "transport/readers.h"
#include "transport/transferfailure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace transport {

class BodyDecoder;

// libcurl's process-wide set-up, once; main calls it before any thread
// starts, and every transfer makes sure of it.
void initialize();

// The proxy of every transfer ("http://host:port"); empty: none (also none
// from the environment).
void setProxy(const QByteArray& url);

struct HttpRequest
{
    QByteArray method = "GET";                      // "GET" or "POST"
    QByteArray url;                                 // encoded; http or https
    // Exactly these header lines, in this order; libcurl adds none of its
    // own (no Accept, no Expect), and a null value leaves that header out
    // (Host). For a POST, libcurl adds Content-Length unless it is here.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;                                // the POST body
    // A body in one of these encodings ("gzip, deflate"; x-gzip is gzip) is
    // inflated, and its bound counts what it inflates to; empty: bodies are
    // taken as they come. Accept-Encoding is sent only from `headers`.
    QByteArray decodedEncodings;
    // On the reading thread, once the request's connection is made (or a
    // kept one taken) and before the request leaves.
    std::function<void()> connected;
    // Through the proxy by CONNECT, as a plain TCP connection goes, and not
    // handed to it as a request to forward.
    bool tunnelThroughProxy = false;
};

// What one reader's transfers keep; from its row, shrunk by tests' seams.
struct TransferLimits
{
    int connectMs = 0;           // 0: none of its own
    int headMs = 0;              // from start() to the final head; 0: none
    int idleMs = 0;              // no byte for this long; 0: none
    int wholeMs = 0;             // the whole transfer; 0: none
    qint64 bodyBytes = 0;        // after decompression; 0: none
    qint64 readBufferBytes = 256 * 1024;
    int redirects = 0;

    static TransferLimits of(Reader reader);
    static TransferLimits of(const ReaderBounds& row);
    // Every time bound at most `ms` (0 or less: unchanged).
    TransferLimits within(int ms) const;
};

class HttpTransfer
{
public:
    explicit HttpTransfer(const TransferLimits& limits);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    const TransferLimits& limits() const { return limits_; }
    void setLimits(const TransferLimits& limits) { limits_ = limits; }

    // Sends `request`; what the last request left is dropped (and its
    // connection closed unless it ended whole). False after an abort or for
    // an address that is not http or https.
    bool start(const HttpRequest& request);
    // Until the final head has come; false on a failure.
    bool waitForHead();
    bool headDone() const { return head_.done(); }
    int status() const { return head_.status(); }
    // The final head's HTTP version: 11 for "HTTP/1.1".
    int version() const { return head_.version(); }
    QByteArray header(const QByteArray& name) const { return head_.header(name); }
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return head_.headers(); }
    // -1 when none was announced.
    qint64 contentLength() const { return head_.contentLength(); }

    // Up to `max` bytes of the body (waiting for the head first): the count,
    // 0 at the body's end, -1 on a failure.
    qint64 read(char* data, qint64 max);
    // The rest of the body, appended to `body`; false on a failure.
    bool readAll(QByteArray* body);
    // The body came whole.
    bool finished() const;

    Failure failure() const { return failure_; }
    // libcurl's words for the failure, in English; they may quote the URL.
    QString detail() const { return detail_; }
    // Body bytes taken so far (after decompression).
    qint64 bodyBytes() const { return bodyCount_; }
    // Bytes came past the last whole reply on its connection: they answered
    // nothing, and the connection was closed for them.
    bool excessAfterBody() const { return excess_; }
    // The requests of this object that left for the peer.
    int requestsSent() const { return requestsSent_; }

    // From any thread: gives the transfer up (see the head of this file).
    void abort();
    bool isAborted() const { return aborted_.load(); }

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onOpenSocket(void* self, int purpose, void* address);
    static int onCloseSocket(void* self, int fd);
    static int onConnected(void* self, char*, char*, int, int);

    bool drive(bool (*enough)(const HttpTransfer*));
    // Bytes came in a callback; false when given up.
    bool arrived();
    void takeMessages();
    void finish(int code);
    bool fail(Failure failure);
    void removeHandle();
    void noteRequestSent();
    bool isConnected() const;
    void dropKeptIfDirty();
    qint64 unread() const { return buffer_.size() - bufferPos_; }
    qint64 takeUnread(char* data, qint64 max);
    void unpause();
    void checkEncoding();
    bool counted(qint64 bytes);
    void compact();
    bool inflate();
    bool bodyEnd();
    static bool bodyWaits(const HttpTransfer* t);

    TransferLimits limits_;
    void* easy_ = nullptr;
    void* multi_ = nullptr;
    void* headerList_ = nullptr;
    char errorText_[256] = {};
    HttpRequest request_;
    bool added_ = false;
    bool ended_ = false;
    bool paused_ = false;
    bool counted_ = false;
    HeadCheck head_{0};
    bool decodeChecked_ = false;
    std::unique_ptr<BodyDecoder> decoder_;
    Failure failure_ = Failure::None;
    QString detail_;
    QByteArray buffer_;
    qint64 bufferPos_ = 0;
    qint64 bodyCount_ = 0;
    int requestsSent_ = 0;
    int keptSocket_ = -1;     // the connection a whole reply left
    bool excess_ = false;
    QElapsedTimer clock_;
    qint64 startedMs_ = 0;
    qint64 lastByteMs_ = 0;

    // Shared with abort().
    QMutex mutex_;
    QSet<int> sockets_;
    bool closing_ = false;
    std::atomic<bool> aborted_{false};
};

} // namespace transport
