#include "player/feedconnection.h"

#include "player/analyticsfeedreader.h"
#include "player/videoanalyticsclient.h"

#include "service/apitrace.h"
#include "service/secretmask.h"
#include "transport/httptransfer.h"
#include "transport/readers.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QDebug>

namespace {

// UTF-8 text of `bytes` up to their first NUL.
QString textBeforeNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// The socket error a failure stands for in the trace; -1 for a reply that is none.
int errorCode(transport::Failure failure)
{
    switch (failure) {
    case transport::Failure::Refused:
        return QAbstractSocket::ConnectionRefusedError;
    case transport::Failure::Closed:
    case transport::Failure::BodyCut:
        return QAbstractSocket::RemoteHostClosedError;
    case transport::Failure::HostNotFound:
        return QAbstractSocket::HostNotFoundError;
    case transport::Failure::ConnectTimeout:
        return QAbstractSocket::SocketTimeoutError;
    case transport::Failure::Tls:
        return QAbstractSocket::SslHandshakeFailedError;
    case transport::Failure::Proxy:
        return QAbstractSocket::ProxyConnectionRefusedError;
    default:
        return -1;
    }
}

bool isSilence(transport::Failure failure)
{
    return failure == transport::Failure::HeadTimeout || failure == transport::Failure::IdleTimeout
           || failure == transport::Failure::WholeTimeout;
}

} // namespace

void FeedShared::interrupt()
{
    if (running)
        running->abort();
    wake.wakeAll();
}

FeedConnection::FeedConnection(std::shared_ptr<FeedShared> shared, AnalyticsFeedReader* reader,
                               std::function<void()> textsReady)
    : shared_(std::move(shared)), reader_(reader), textsReady_(std::move(textsReady))
{
}

bool FeedConnection::wanted()
{
    QMutexLocker lock(&shared_->mutex);
    return generation_ != 0 && shared_->wanted == generation_;
}

void FeedConnection::open(const QUrl& url, int noResponseMs, int retryStepMs, bool textsWanted, bool eventsWanted,
                          quint64 generation)
{
    url_ = url;
    retryStepMs_ = retryStepMs;
    textsWanted_ = textsWanted;
    eventsWanted_ = eventsWanted;
    generation_ = generation;
    QUrl target;
    target.setScheme(QStringLiteral("http"));
    target.setHost(url.host(QUrl::FullyDecoded));
    target.setPort(VideoAnalyticsClient::feedPort(url));
    target.setPath(VideoAnalyticsClient::feedPath(url));
    request_ = target.toEncoded();

    // Each reply is whole within the no-answer interval of its request.
    transport::TransferLimits limits = transport::TransferLimits::of(transport::Reader::AnalyticsFeed);
    if (noResponseMs > 0)
        limits.headMs = limits.idleMs = limits.wholeMs = noResponseMs;
    while (wanted()) {
        // One connection, kept for the next request while the feed answers.
        transport::HttpTransfer http(limits);
        {
            QMutexLocker lock(&shared_->mutex);
            if (shared_->wanted != generation_)
                return;
            shared_->running = &http;
        }
        Next next = Next::Ask;
        while (next == Next::Ask)
            next = poll(http);
        {
            QMutexLocker lock(&shared_->mutex);
            shared_->running = nullptr;
        }
        if (next == Next::Stop)
            return;
    }
}

FeedConnection::Next FeedConnection::poll(transport::HttpTransfer& http)
{
    transport::HttpRequest request;
    request.url = request_;
    // The feed's request as it has always been: no other header line.
    request.headers = {{"Host", QByteArray()}, {"Connection", "keep-alive"}};
    // Through a proxy as the feed's own connection, never as a request for it to forward.
    request.tunnelThroughProxy = true;
    // Every established connection starts the count anew.
    request.connected = [this] { shared_->connectionErrors.store(0); };
    const bool headCame = http.start(request) && http.waitForHead();
    if (!headCame) {
        if (http.isAborted() || !wanted())
            return Next::Stop;
        return isSilence(http.failure()) ? noResponse() : reportError(errorCode(http.failure()));
    }
    // Only "HTTP/1.1 200" framed by its length is a reply of the feed.
    if (http.version() != 11 || http.status() != 200)
        return reportError(-1);
    QByteArray body;
    const bool whole = http.readAll(&body);
    if (http.isAborted() || !wanted())
        return Next::Stop;
    if (!whole)
        return isSilence(http.failure()) ? noResponse() : reportError(errorCode(http.failure()));
    if (http.contentLength() < 0)
        return reportError(-1);
    if (!deliver(body))
        return Next::Stop;
    // Bytes past the reply answered nothing of ours: the connection went for them.
    if (http.excessAfterBody())
        return reportError(-1);
    return Next::Ask;
}

bool FeedConnection::deliver(const QByteArray& body)
{
    const QString text = textsWanted_ ? textBeforeNul(body) : QString();
    // Under the lock: a stop of the client, which clears the reader after it, sees all or nothing of it.
    QMutexLocker lock(&shared_->mutex);
    if (shared_->wanted != generation_)
        return false;
    if (eventsWanted_)
        reader_->add(body);
    if (textsWanted_) {
        shared_->texts.append(text);
        shared_->textBytes += text.size() * qint64(sizeof(QChar));
        while (shared_->textBytes > MaxWaitingTextBytes && shared_->texts.size() > 1)
            shared_->textBytes -= shared_->texts.takeFirst().size() * qint64(sizeof(QChar));
        if (!shared_->posted) {
            shared_->posted = true;
            // The client, which stops under the lock, is alive while this is queued.
            textsReady_();
        }
    }
    return true;
}

FeedConnection::Next FeedConnection::reportError(int code)
{
    if (!wanted())
        return Next::Stop;
    const int count = shared_->connectionErrors.fetch_add(1) + 1;
    apiLog(maskSecrets(QStringLiteral("VideoAnalyticsClient::onError: error=%1, connectionErrorCount=%2")
                           .arg(code)
                           .arg(count)));
    if (count > VideoAnalyticsClient::MaxRetries)
        return Next::Stop;
    // The pause grows with the errors in a row; a stop ends it at once.
    QMutexLocker lock(&shared_->mutex);
    QDeadlineTimer pause(qint64(count) * retryStepMs_);
    while (shared_->wanted == generation_ && shared_->wake.wait(&shared_->mutex, pause)) {
    }
    return shared_->wanted == generation_ ? Next::Reconnect : Next::Stop;
}

FeedConnection::Next FeedConnection::noResponse()
{
    apiLog(QStringLiteral("VideoAnalyticsClient::onNoResponseTimer"));
    qDebug() << "onNoResponseTimer";
    return Next::Reconnect;
}
