/*
 * Carries out HTTP requests over one libcurl easy handle driven through a multi handle, with the
 * caller's thread doing the work. start() sets the options and adds the handle; waitForHead(),
 * read() and readAll() then run drive(), in which libcurl calls onHeader(), feeding head_, and
 * onBody(), filling buffer_ directly or through decoder_. When the buffer is full onBody() pauses
 * the transfer, and the reading methods resume it once they have emptied it. finish() turns
 * libcurl's result into failure_, where the first reason stays until the next start(). abort()
 * works from another thread, with mutex_ guarding the open sockets.
 */
#include "transport/httptransfer.h"

#include "platform/trustfile.h"
#include "transport/bodydecoder.h"

#include <curl/curl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace transport {

namespace {

QMutex proxyMutex;
QByteArray proxyUrl;

QByteArray currentProxy()
{
    QMutexLocker lock(&proxyMutex);
    return proxyUrl;
}

CURL* easyOf(void* handle)
{
    return static_cast<CURL*>(handle);
}

CURLM* multiOf(void* handle)
{
    return static_cast<CURLM*>(handle);
}

bool isTls(int code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

} // namespace

const char* failureName(Failure failure)
{
    switch (failure) {
    case Failure::None: return "none";
    case Failure::BadUrl: return "bad address";
    case Failure::HostNotFound: return "host not found";
    case Failure::Refused: return "connection refused";
    case Failure::Tls: return "TLS failure";
    case Failure::Proxy: return "proxy failure";
    case Failure::ConnectTimeout: return "connect time-out";
    case Failure::HeadTimeout: return "head time-out";
    case Failure::IdleTimeout: return "idle time-out";
    case Failure::WholeTimeout: return "transfer time-out";
    case Failure::Closed: return "connection closed";
    case Failure::HeadTooLarge: return "head too large";
    case Failure::BadReply: return "bad reply";
    case Failure::BodyTooLarge: return "body too large";
    case Failure::BodyCut: return "body cut short";
    case Failure::BadBody: return "broken body";
    case Failure::Redirect: return "redirect refused";
    case Failure::Aborted: return "aborted";
    case Failure::Network: return "network failure";
    }
    return "?";
}

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setProxy(const QByteArray& url)
{
    QMutexLocker lock(&proxyMutex);
    proxyUrl = url;
}

TransferLimits TransferLimits::of(Reader reader)
{
    return of(bounds(reader));
}

TransferLimits TransferLimits::of(const ReaderBounds& row)
{
    TransferLimits limits;
    limits.connectMs = row.connectMs;
    limits.headMs = row.headMs;
    limits.idleMs = row.idleMs;
    limits.wholeMs = row.wholeMs;
    limits.bodyBytes = row.bodyBytes;
    limits.readBufferBytes = row.readBufferBytes;
    limits.redirects = row.redirects;
    return limits;
}

// Puts a ceiling of `ms` on the four time bounds, and turns a bound of 0, which means none, into
// `ms`. With 3000, a connectMs of 10000 or 0 becomes 3000 and one of 2000 stays. Byte bounds and
// redirects are left as they are.
TransferLimits TransferLimits::within(int ms) const
{
    if (ms <= 0)
        return *this;
    TransferLimits shrunk = *this;
    for (int* bound : {&shrunk.connectMs, &shrunk.headMs, &shrunk.idleMs, &shrunk.wholeMs})
        *bound = *bound > 0 ? std::min(*bound, ms) : ms;
    return shrunk;
}

HttpTransfer::HttpTransfer(const TransferLimits& limits) : limits_(limits)
{
    initialize();
    clock_.start();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
}

// closing_ is set first, so that an abort() arriving during the tear-down leaves the handles
// alone. The lock is let go before the cleanup, because onCloseSocket() takes it for each
// connection closed.
HttpTransfer::~HttpTransfer()
{
    {
        QMutexLocker lock(&mutex_);
        closing_ = true;
    }
    removeHandle();
    if (easy_)
        curl_easy_cleanup(easyOf(easy_));
    // Closes the connections it keeps, through onCloseSocket.
    if (multi_)
        curl_multi_cleanup(multiOf(multi_));
    if (headerList_)
        curl_slist_free_all(static_cast<curl_slist*>(headerList_));
}

// Sets the flag under the lock that onOpenSocket() holds while it tests it: a socket is either
// already in sockets_ and shut down here, or never opened. The wake-up ends a curl_multi_poll()
// under way. start() does not clear the flag and fails as Aborted while it is set.
void HttpTransfer::abort()
{
    QMutexLocker lock(&mutex_);
    aborted_.store(true);
    if (closing_)
        return;
    if (multi_)
        curl_multi_wakeup(multiOf(multi_));
    // Shut down, not closed: the descriptors still belong to libcurl, which closes them through
    // onCloseSocket().
    for (const int fd : qAsConst(sockets_))
        ::shutdown(fd, SHUT_RDWR);
}

int HttpTransfer::onOpenSocket(void* self, int purpose, void* address)
{
    Q_UNUSED(purpose)
    auto* transfer = static_cast<HttpTransfer*>(self);
    const auto* a = static_cast<const curl_sockaddr*>(address);
    QMutexLocker lock(&transfer->mutex_);
    if (transfer->aborted_.load())
        return CURL_SOCKET_BAD;
    const int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd >= 0)
        transfer->sockets_.insert(fd);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int HttpTransfer::onCloseSocket(void* self, int fd)
{
    auto* transfer = static_cast<HttpTransfer*>(self);
    {
        // Out of the set before it is closed: abort() never shuts down a
        // number that may already be another file's.
        QMutexLocker lock(&transfer->mutex_);
        transfer->sockets_.remove(fd);
    }
    return ::close(fd);
}

// Does nothing when the handle is not in the multi handle, so it may be called at any point.
// Taking out a transfer that has not ended also drops its connection, while a whole reply's
// connection can stay in libcurl's cache.
void HttpTransfer::removeHandle()
{
    if (!added_)
        return;
    curl_multi_remove_handle(multiOf(multi_), easyOf(easy_));
    added_ = false;
}

// Keeps the first reason, as a later one may be no more than its after-effect, and returns false
// so that callers can leave with it.
bool HttpTransfer::fail(Failure failure)
{
    if (failure_ == Failure::None)
        failure_ = failure;
    return false;
}

bool HttpTransfer::start(const HttpRequest& request)
{
    // What the last request left: its connection goes unless it ended whole.
    removeHandle();
    // Looked at again because bytes may have come since finish() kept the connection. It must run
    // before keptSocket_ is cleared, as that is the socket it tests.
    dropKeptIfDirty();
    keptSocket_ = -1;
    excess_ = false;
    // A copy for the whole transfer: libcurl reads the body in place, and onConnected() and
    // checkEncoding() use it later.
    request_ = request;
    ended_ = false;
    paused_ = false;
    counted_ = false;
    head_ = HeadCheck(limits_.bodyBytes);
    failure_ = Failure::None;
    detail_.clear();
    buffer_.clear();
    bufferPos_ = 0;
    bodyCount_ = 0;
    decodeChecked_ = false;
    decoder_.reset();
    errorText_[0] = '\0';
    if (aborted_.load())
        return fail(Failure::Aborted);
    if (!easy_ || !multi_)
        return fail(Failure::Network);
    const QByteArray lower = request.url.left(8).toLower();
    const bool https = lower.startsWith("https://");
    if (!https && !lower.startsWith("http://"))
        return fail(Failure::BadUrl);

    CURL* easy = easyOf(easy_);
    // Options anew; the connections and caches of the handle stay.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request_.url.constData());
    // The path as given, dot segments and all.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A give-up never waits for a name lookup's thread.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray trust = brenvik::platform::trustFile().toLocal8Bit();
    if (!trust.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.constData());
    const QByteArray proxy = currentProxy();
    // An empty proxy also keeps the environment's proxy variables out.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.constData());
    if (request_.tunnelThroughProxy && !proxy.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
        // The proxy's answer to CONNECT is not the reply's head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    if (limits_.redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(limits_.redirects));
        // Never from https down to http.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (limits_.connectMs > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(limits_.connectMs));
    // Compressed bodies are inflated here (BodyDecoder), not by libcurl,
    // which takes a compressed stream cut before its end as whole.
    if (limits_.bodyBytes > 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits_.bodyBytes));

    if (request_.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The size is given because libcurl would else take the body as a C string and stop at its
        // first zero byte. The body is not copied, so request_ must stay unchanged until the
        // handle is removed.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request_.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    if (headerList_)
        curl_slist_free_all(static_cast<curl_slist*>(headerList_));
    curl_slist* list = nullptr;
    bool accept = false;
    bool contentType = false;
    for (const auto& header : qAsConst(request_.headers)) {
        // "Name:" leaves libcurl's own out; "Name;" sends it empty.
        const QByteArray line = header.second.isNull() ? header.first + ':'
                                : header.second.isEmpty() ? header.first + ';'
                                                          : header.first + ": " + header.second;
        list = curl_slist_append(list, line.constData());
        accept = accept || header.first.compare("Accept", Qt::CaseInsensitive) == 0;
        contentType = contentType || header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!accept)
        list = curl_slist_append(list, "Accept:");
    if (request_.method == "POST" && !contentType)
        list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
    headerList_ = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpTransfer::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpTransfer::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (request_.connected) {
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpTransfer::onConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    }

    startedMs_ = clock_.elapsed();
    lastByteMs_ = startedMs_;
    if (curl_multi_add_handle(multiOf(multi_), easy) != CURLM_OK)
        return fail(Failure::Network);
    added_ = true;
    return true;
}

// Each piece that arrives pushes the idle deadline on. After an abort() the false makes the
// calling callback return 0, at which libcurl ends the transfer.
bool HttpTransfer::arrived()
{
    if (aborted_.load())
        return fail(Failure::Aborted);
    lastByteMs_ = clock_.elapsed();
    return true;
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<HttpTransfer*>(self);
    const size_t bytes = size * count;
    if (!transfer->arrived())
        return 0;
    // A redirect being followed: the next reply's head is checked anew.
    if (transfer->head_.done() && transfer->limits_.redirects > 0 && bytes >= 5 && memcmp(data, "HTTP/", 5) == 0)
        transfer->head_ = HeadCheck(transfer->limits_.bodyBytes);
    if (transfer->head_.line(data, qint64(bytes)) == HeadCheck::Step::Refused) {
        // Recorded before libcurl hears of it: finish() will see no more than a write error, and
        // keeps the reason already in failure_.
        transfer->fail(transfer->head_.refusal());
        return 0;
    }
    return bytes;
}

int HttpTransfer::onConnected(void* self, char*, char*, int, int)
{
    auto* transfer = static_cast<HttpTransfer*>(self);
    if (transfer->aborted_.load())
        return CURL_PREREQFUNC_ABORT;
    transfer->request_.connected();
    return CURL_PREREQFUNC_OK;
}

// A pause returns before taking any byte, because libcurl offers the same piece again later. With
// a decoder the returned count means the compressed bytes are stored, even if there was no room to
// inflate them all.
size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<HttpTransfer*>(self);
    const size_t bytes = size * count;
    if (!transfer->arrived())
        return 0;
    if (!transfer->decodeChecked_)
        transfer->checkEncoding();
    if (transfer->decoder_) {
        // Compressed bytes are taken only when those before have been made room for.
        if (transfer->decoder_->pending()) {
            transfer->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        transfer->decoder_->push(data, qint64(bytes));
        return transfer->inflate() ? bytes : 0;
    }
    // The test for unread bytes lets a piece larger than the whole bound into an empty buffer,
    // where a pause would never end. With a bound of 10000, 9000 unread and 2000 more must wait,
    // but 16000 go into an empty buffer.
    const qint64 unread = transfer->unread();
    // Full: libcurl keeps this piece and reads no more until the next read.
    if (unread > 0 && unread + qint64(bytes) > transfer->limits_.readBufferBytes) {
        transfer->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!transfer->counted(qint64(bytes)))
        return 0;
    transfer->compact();
    transfer->buffer_.append(data, int(bytes));
    return bytes;
}

// Runs at the first body piece, when the final head is whole. Only an encoding named in
// decodedEncodings gets a decoder: with "gzip, deflate" a reply marked X-GZIP is inflated, with
// "deflate" alone it is passed on compressed.
void HttpTransfer::checkEncoding()
{
    decodeChecked_ = true;
    QByteArray encoding = head_.header("Content-Encoding").toLower();
    if (encoding == "x-gzip")
        encoding = "gzip";
    if (encoding != "gzip" && encoding != "deflate")
        return;
    for (const QByteArray& asked : request_.decodedEncodings.split(',')) {
        if (asked.trimmed().toLower() == encoding) {
            decoder_ = std::make_unique<BodyDecoder>();
            return;
        }
    }
}

// Counts bytes as the reader gets them, so for a compressed body the bound is on the inflated
// size. A bound of 0 means none.
bool HttpTransfer::counted(qint64 bytes)
{
    bodyCount_ += bytes;
    if (limits_.bodyBytes > 0 && bodyCount_ > limits_.bodyBytes)
        return fail(Failure::BodyTooLarge);
    return true;
}

// Drops the bytes already read only once they are half of the buffer, which keeps the moving
// cheap: of 100 bytes, 40 read stay and 50 read go.
void HttpTransfer::compact()
{
    if (bufferPos_ > 0 && bufferPos_ >= buffer_.size() / 2) {
        buffer_.remove(0, int(bufferPos_));
        bufferPos_ = 0;
    }
}

// Makes at most what the read buffer still has room for; compressed bytes not yet used wait in
// decoder_ until the next call. No room is no failure.
bool HttpTransfer::inflate()
{
    const qint64 room = limits_.readBufferBytes - unread();
    if (room <= 0 || !decoder_->pending())
        return true;
    compact();
    const int before = buffer_.size();
    const BodyDecoder::Result result = decoder_->pull(&buffer_, room);
    if (!counted(buffer_.size() - before)) {
        buffer_.resize(before);
        return false;
    }
    return result == BodyDecoder::Ok || fail(Failure::BadBody);
}

bool HttpTransfer::bodyEnd()
{
    // A compressed stream that stopped before its end is cut short.
    if (decoder_ && decoder_->started() && !decoder_->finished())
        return fail(Failure::BadBody);
    return true;
}

void HttpTransfer::noteRequestSent()
{
    if (counted_ || !added_)
        return;
    long size = 0;
    curl_easy_getinfo(easyOf(easy_), CURLINFO_REQUEST_SIZE, &size);
    if (size <= 0)
        return;
    counted_ = true;
    ++requestsSent_;
}

bool HttpTransfer::isConnected() const
{
    curl_off_t connectTime = 0;
    curl_easy_getinfo(easyOf(easy_), CURLINFO_CONNECT_TIME_T, &connectTime);
    return connectTime > 0;
}

void HttpTransfer::finish(int code)
{
    noteRequestSent();
    ended_ = true;
    const CURLcode result = CURLcode(code);
    // A reply refused by the checks above keeps its own reason.
    if (result != CURLE_OK && failure_ == Failure::None) {
        detail_ = QString::fromUtf8(errorText_[0] ? errorText_ : curl_easy_strerror(result));
        const bool connected = isConnected();
        const bool proxied = !currentProxy().isEmpty();
        // Asked first: a socket shut down by abort() shows up as a receive, send or TLS error.
        if (aborted_.load())
            fail(Failure::Aborted);
        else if (isTls(result))
            fail(Failure::Tls);
        else
            switch (result) {
            case CURLE_UNSUPPORTED_PROTOCOL:
                // An HTTP/0.9 answer, or a redirect elsewhere.
                fail(head_.done() ? Failure::Redirect : connected ? Failure::BadReply : Failure::BadUrl);
                break;
            case CURLE_URL_MALFORMAT:
                fail(Failure::BadUrl);
                break;
            case CURLE_COULDNT_RESOLVE_PROXY:
                fail(Failure::Proxy);
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
                fail(Failure::HostNotFound);
                break;
            case CURLE_COULDNT_CONNECT:
                fail(proxied ? Failure::Proxy : Failure::Refused);
                break;
            case CURLE_OPERATION_TIMEDOUT:
                fail(!connected ? Failure::ConnectTimeout : head_.done() ? Failure::IdleTimeout : Failure::HeadTimeout);
                break;
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
                fail(Failure::Closed);
                break;
            case CURLE_RECV_ERROR:
                // Before the head is whole this is a dropped connection. After it, a chunked body
                // with the word chunk in libcurl's message had broken chunk framing; otherwise the
                // body was cut. The test rests on that message's wording.
                if (!head_.done())
                    fail(Failure::Closed);
                else if (head_.chunked() && detail_.contains(QLatin1String("chunk"), Qt::CaseInsensitive))
                    fail(Failure::BadBody);
                else
                    fail(Failure::BodyCut);
                break;
            case CURLE_PARTIAL_FILE:
                fail(Failure::BodyCut);
                break;
            case CURLE_BAD_CONTENT_ENCODING:
                fail(Failure::BadBody);
                break;
            case CURLE_OUT_OF_MEMORY:
                // libcurl's own bound on a line it cannot end.
                fail(head_.done() ? Failure::BodyTooLarge : Failure::HeadTooLarge);
                break;
            case CURLE_FILESIZE_EXCEEDED:
                fail(Failure::BodyTooLarge);
                break;
            case CURLE_TOO_MANY_REDIRECTS:
                fail(Failure::Redirect);
                break;
            case CURLE_WEIRD_SERVER_REPLY:
                fail(Failure::BadReply);
                break;
            case CURLE_PROXY:
                fail(Failure::Proxy);
                break;
            default:
                fail(Failure::Network);
                break;
            }
    } else if (result == CURLE_OK && !head_.done()) {
        fail(Failure::BadReply);
    }
    // A reply that ended whole keeps its connection for the next start().
    if (failure_ == Failure::None) {
        curl_socket_t fd = CURL_SOCKET_BAD;
        curl_easy_getinfo(easyOf(easy_), CURLINFO_ACTIVESOCKET, &fd);
        keptSocket_ = fd == CURL_SOCKET_BAD ? -1 : int(fd);
        if (keptSocket_ < 0) {
            // libcurl closes a connection the peer keeps, at a framed reply's
            // end, only for bytes it read past that end.
            const bool framed = head_.contentLength() >= 0 || head_.chunked();
            // HTTP/1.0 closes by default and "Connection: close" announces it, so there a closed
            // connection says nothing about excess. An HTTP/1.1 reply with Content-Length 5 and 7
            // bytes behind its head, read together, sets excess_.
            const bool closing = head_.header("Connection").toLower().contains("close");
            excess_ = framed && head_.version() >= 11 && !closing;
        }
        dropKeptIfDirty();
        removeHandle();
    }
}

void HttpTransfer::dropKeptIfDirty()
{
    if (keptSocket_ < 0)
        return;
    // Bytes past the last reply (or its end) wait there: they are no reply
    // of ours, and the connection goes; libcurl then makes a new one.
    QMutexLocker lock(&mutex_);
    // One byte is peeked at, without waiting. A quiet connection gives -1 and is kept; 0 means the
    // peer closed it, 1 that bytes wait, and both shut it down.
    char byte = 0;
    if (!sockets_.contains(keptSocket_)) {
        // libcurl has closed it already; the number may by now be another file's and must not be
        // touched.
        keptSocket_ = -1;
    } else if (const ssize_t got = ::recv(keptSocket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT); got >= 0) {
        excess_ = excess_ || got > 0;
        ::shutdown(keptSocket_, SHUT_RDWR);
        keptSocket_ = -1;
    }
}

void HttpTransfer::takeMessages()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multiOf(multi_), &left)) {
        // The result is passed by value: finish() may remove the handle, after which the message
        // is no longer valid.
        if (message->msg == CURLMSG_DONE && message->easy_handle == easyOf(easy_))
            finish(int(message->data.result));
    }
}

void HttpTransfer::unpause()
{
    if (!paused_ || !added_)
        return;
    // Cleared before the call below, in which onBody() may pause again; clearing it afterwards
    // would wipe out that new pause and the transfer would not be resumed.
    paused_ = false;
    // May hand over what it kept at once, through onBody.
    curl_easy_pause(easyOf(easy_), CURLPAUSE_CONT);
}

// Works libcurl until enough() holds and returns true, or returns false on a failure or an end
// without it. An abort or failure is looked at before enough(), so false can come back even though
// the awaited bytes are there.
bool HttpTransfer::drive(bool (*enough)(const HttpTransfer*))
{
    // Idle time counts from here if the last byte came earlier, so the time a caller spends
    // between reads is not held against the server. Last byte at 1000, read at 9000 and idleMs
    // 5000 put the deadline at 14000, not 6000.
    const qint64 waitFrom = clock_.elapsed();
    for (;;) {
        if (aborted_.load()) {
            removeHandle();
            return fail(Failure::Aborted);
        }
        if (failure_ != Failure::None) {
            removeHandle();
            return false;
        }
        if (enough(this))
            return true;
        if (ended_ || !added_)
            return enough(this);
        int running = 0;
        curl_multi_perform(multiOf(multi_), &running);
        noteRequestSent();
        takeMessages();
        if (failure_ != Failure::None || aborted_.load() || enough(this) || ended_)
            continue;

        // The nearest of the transfer's own deadlines.
        const qint64 now = clock_.elapsed();
        // The deadline closest to now wins, and on a tie the one considered first. Started at 0
        // with headMs 8000, wholeMs 30000 and idleMs 5000, last byte at 2000: at 2500 the idle
        // deadline is nearest, 4500 ms off.
        qint64 wait = std::numeric_limits<qint64>::max();
        Failure due = Failure::None;
        const auto consider = [&](qint64 at, Failure kind) {
            if (at - now < wait) {
                wait = at - now;
                due = kind;
            }
        };
        if (limits_.headMs > 0 && !head_.done())
            consider(startedMs_ + limits_.headMs, Failure::HeadTimeout);
        if (limits_.idleMs > 0)
            consider(std::max(lastByteMs_, waitFrom) + limits_.idleMs, Failure::IdleTimeout);
        if (limits_.wholeMs > 0)
            consider(startedMs_ + limits_.wholeMs, Failure::WholeTimeout);
        if (due != Failure::None && wait <= 0) {
            const bool connected = isConnected();
            removeHandle();
            return fail(connected ? due : Failure::ConnectTimeout);
        }
        // Without a deadline `wait` is still the largest qint64; the clamp makes it a poll of 1000
        // ms and keeps it within int. Arriving data or abort() ends the poll sooner.
        const int pollMs = int(std::clamp<qint64>(wait, 1, 1000));
        curl_multi_poll(multiOf(multi_), nullptr, 0, pollMs, nullptr);
    }
}

bool HttpTransfer::waitForHead()
{
    return drive([](const HttpTransfer* t) { return t->head_.done(); });
}

qint64 HttpTransfer::takeUnread(char* data, qint64 max)
{
    const qint64 n = std::min(max, unread());
    memcpy(data, buffer_.constData() + bufferPos_, size_t(n));
    bufferPos_ += n;
    if (bufferPos_ == buffer_.size()) {
        buffer_.clear();
        bufferPos_ = 0;
    }
    return n;
}

// Returns the bytes copied, 0 at the end of a whole body (or for a `max` of 0 or less) and -1 on
// failure. It waits for the network only when buffer_ and decoder_ have nothing to give.
qint64 HttpTransfer::read(char* data, qint64 max)
{
    if (max <= 0)
        return 0;
    if (!head_.done() && !waitForHead())
        return -1;
    for (;;) {
        if (unread() > 0)
            return takeUnread(data, max);
        if (failure_ != Failure::None)
            return -1;
        if (decoder_ && decoder_->pending()) {
            if (!inflate())
                return -1;
            continue;
        }
        if (ended_)
            return bodyEnd() ? 0 : -1;
        // By now buffer_ is empty and no compressed bytes are pending, so onBody() can take the
        // piece libcurl kept.
        unpause();
        if (!drive(&HttpTransfer::bodyWaits))
            return -1;
    }
}

// Looks at the state without driving the transfer, so after the last byte it may stay false until
// a read() has returned 0.
bool HttpTransfer::finished() const
{
    return ended_ && failure_ == Failure::None && unread() == 0 && !(decoder_ && decoder_->pending())
           && !(decoder_ && decoder_->started() && !decoder_->finished());
}

bool HttpTransfer::bodyWaits(const HttpTransfer* t)
{
    return t->unread() > 0 || t->ended_ || (t->decoder_ && t->decoder_->pending());
}

bool HttpTransfer::readAll(QByteArray* body)
{
    if (!waitForHead())
        return false;
    const qint64 announced = head_.contentLength();
    // Room is set aside only under a body bound, because HeadCheck has then refused a larger
    // announcement; without one a header alone could claim a huge block. For a compressed body the
    // figure is merely a first guess.
    if (announced > 0 && limits_.bodyBytes > 0 && announced < std::numeric_limits<int>::max())
        body->reserve(body->size() + int(announced));
    for (;;) {
        if (unread() > 0) {
            body->append(buffer_.constData() + bufferPos_, int(unread()));
            buffer_.clear();
            bufferPos_ = 0;
        }
        if (failure_ != Failure::None)
            return false;
        if (decoder_ && decoder_->pending()) {
            if (!inflate())
                return false;
            continue;
        }
        if (ended_)
            return bodyEnd();
        unpause();
        if (!drive(&HttpTransfer::bodyWaits))
            return false;
    }
}

} // namespace transport
