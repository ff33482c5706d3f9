#include "player/feedconnection.h"

#include "player/analyticsfeedreader.h"
#include "player/feedframing.h"
#include "player/videoanalyticsclient.h"

#include "service/apitrace.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QTcpSocket>

namespace {

const QByteArray ReplyStart("HTTP/1.1");

} // namespace

FeedConnection::FeedConnection(std::shared_ptr<FeedShared> shared, AnalyticsFeedReader* reader,
                               std::function<void()> textsReady)
    : shared_(std::move(shared)), reader_(reader), textsReady_(std::move(textsReady)), noResponseTimer_(this),
      retryTimer_(this)
{
    noResponseTimer_.setSingleShot(true);
    connect(&noResponseTimer_, &QTimer::timeout, this, &FeedConnection::onNoResponseTimer);
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &FeedConnection::reconnect);
}

FeedConnection::~FeedConnection()
{
    close();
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
    noResponseMs_ = noResponseMs;
    retryStepMs_ = retryStepMs;
    textsWanted_ = textsWanted;
    eventsWanted_ = eventsWanted;
    generation_ = generation;
    reconnect();
}

void FeedConnection::close()
{
    noResponseTimer_.stop();
    retryTimer_.stop();
    dropSocket();
    buffer_.clear();
}

void FeedConnection::dropSocket()
{
    if (!socket_)
        return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    // It may be inside one of its own signals: no more of them reach us, and it goes later.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->close();
    socket->deleteLater();
}

void FeedConnection::reconnect()
{
    noResponseTimer_.stop();
    retryTimer_.stop();
    dropSocket();
    buffer_.clear();
    if (!wanted())
        return;
    socket_ = new QTcpSocket(this);
    // A peer faster than the reading waits in TCP.
    socket_->setReadBufferSize(VideoAnalyticsClient::ReadBufferBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &FeedConnection::onReadyRead);
    connect(socket_, &QTcpSocket::connected, this, &FeedConnection::onConnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &FeedConnection::onError);
    connect(socket_, &QTcpSocket::bytesWritten, this, &FeedConnection::onBytesWritten);
    socket_->connectToHost(url_.host(QUrl::FullyDecoded), VideoAnalyticsClient::feedPort(url_), QIODevice::ReadWrite,
                           QAbstractSocket::AnyIPProtocol);
}

void FeedConnection::onConnected()
{
    shared_->connectionErrors.store(0);
    sendRequest();
}

void FeedConnection::sendRequest()
{
    if (!socket_)
        return;
    socket_->write(VideoAnalyticsClient::feedRequest(url_));
    noResponseTimer_.start(noResponseMs_);
}

void FeedConnection::onBytesWritten(qint64)
{
    // What came before the request went out answers nothing of ours.
    if (socket_ && buffer_.isEmpty())
        socket_->readAll();
}

void FeedConnection::onReadyRead()
{
    if (!socket_)
        return;
    // At most the read buffer's worth. The no-answer interval of the request
    // runs on: a reply that trickles without end reconnects as silence does.
    const QByteArray bytes = socket_->readAll();
    if (bytes.startsWith(ReplyStart))
        buffer_ = bytes;
    else
        buffer_.append(bytes);
    takeReplies();
}

bool FeedConnection::takeReplies()
{
    while (!buffer_.isEmpty()) {
        QByteArray body;
        const FeedCut cut = cutFeedReply(buffer_, &body);
        if (cut == FeedCut::Error) {
            reportError(-1);
            return false;
        }
        if (cut == FeedCut::Incomplete)
            return true;
        const QString text = textsWanted_ ? textBeforeNul(body) : QString();
        {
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
        }
        if (!socket_)
            return false;
        sendRequest();
    }
    return true;
}

void FeedConnection::onError(QAbstractSocket::SocketError error)
{
    reportError(int(error));
}

void FeedConnection::reportError(int code)
{
    noResponseTimer_.stop();
    // What the bad reply brought, and what follows it until the reconnect, is dropped.
    buffer_.clear();
    // One reconnect at a time: errors while one waits add none.
    if (retryTimer_.isActive() || !wanted())
        return;
    const int count = shared_->connectionErrors.fetch_add(1) + 1;
    apiLog(maskSecrets(QStringLiteral("VideoAnalyticsClient::onError: error=%1, connectionErrorCount=%2")
                           .arg(code)
                           .arg(count)));
    if (count > VideoAnalyticsClient::MaxRetries)
        return;
    retryTimer_.start(count * retryStepMs_);
}

void FeedConnection::onNoResponseTimer()
{
    noResponseTimer_.stop();
    apiLog(QStringLiteral("VideoAnalyticsClient::onNoResponseTimer"));
    qDebug() << "onNoResponseTimer";
    reconnect();
}
