#include "player/videoanalyticsclient.h"

#include "player/feedframing.h"

#include "service/apitrace.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QMetaMethod>
#include <QMutex>
#include <QPointer>
#include <QTcpSocket>

namespace {

QMutex intervalsMutex;
VideoAnalyticsClient::Intervals currentIntervals;

const QByteArray ReplyStart("HTTP/1.1");

} // namespace

void VideoAnalyticsClient::setIntervals(Intervals intervals)
{
    QMutexLocker lock(&intervalsMutex);
    currentIntervals = intervals;
}

VideoAnalyticsClient::VideoAnalyticsClient() : reader_(this, [this] { takeEvents(); })
{
    {
        QMutexLocker lock(&intervalsMutex);
        intervals_ = currentIntervals;
    }
    noResponseTimer_.setSingleShot(true);
    connect(&noResponseTimer_, &QTimer::timeout, this, &VideoAnalyticsClient::onNoResponseTimer);
}

VideoAnalyticsClient::~VideoAnalyticsClient()
{
    stop();
}

QByteArray VideoAnalyticsClient::feedRequest(const QUrl& streamUrl)
{
    QString path = streamUrl.path(QUrl::FullyDecoded);
    path.replace(QStringLiteral("rtsp"), QStringLiteral("va"));
    return QStringLiteral("GET %1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n").arg(path).toUtf8();
}

quint16 VideoAnalyticsClient::feedPort(const QUrl& streamUrl)
{
    const QString scheme = streamUrl.scheme().toLower();
    int fallback = 80;
    if (scheme == QLatin1String("https"))
        fallback = 443;
    else if (scheme == QLatin1String("rtsp"))
        fallback = 554;
    else if (scheme == QLatin1String("rtmp"))
        fallback = 1935;
    return quint16(streamUrl.port(fallback));
}

void VideoAnalyticsClient::start(const QString& streamUrl)
{
    const QString masked = maskSecrets(streamUrl);
    apiLog(QStringLiteral("VideoAnalyticsClient::start: translationURL=%1").arg(masked));
    qDebug().noquote() << "VideoAnalyticsClient::start: translationURL=" << loggedText(masked);
    url_ = QUrl(streamUrl, QUrl::TolerantMode);
    connectionErrorCount_ = 0;
    reconnect();
}

void VideoAnalyticsClient::stop()
{
    apiLog(QStringLiteral("VideoAnalyticsClient::stop"));
    noResponseTimer_.stop();
    dropSocket();
    reader_.clear();
}

void VideoAnalyticsClient::dropSocket()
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

void VideoAnalyticsClient::reconnect()
{
    noResponseTimer_.stop();
    dropSocket();
    buffer_.clear();
    socket_ = new QTcpSocket;
    // A peer faster than the reading waits in TCP.
    socket_->setReadBufferSize(ReadBufferBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &VideoAnalyticsClient::onReadyRead);
    connect(socket_, &QTcpSocket::connected, this, &VideoAnalyticsClient::onConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &VideoAnalyticsClient::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &VideoAnalyticsClient::onError);
    connect(socket_, &QTcpSocket::bytesWritten, this, &VideoAnalyticsClient::onBytesWritten);
    socket_->connectToHost(url_.host(QUrl::FullyDecoded), feedPort(url_), QIODevice::ReadWrite,
                           QAbstractSocket::AnyIPProtocol);
}

void VideoAnalyticsClient::onConnected()
{
    connectionErrorCount_ = 0;
    sendRequest();
}

void VideoAnalyticsClient::sendRequest()
{
    if (!socket_)
        return;
    socket_->write(feedRequest(url_));
    noResponseTimer_.start(intervals_.noResponseMs);
}

void VideoAnalyticsClient::onBytesWritten(qint64)
{
    // What came before the request went out answers nothing of ours.
    if (socket_ && buffer_.isEmpty())
        socket_->readAll();
}

void VideoAnalyticsClient::onReadyRead()
{
    if (!socket_)
        return;
    // The no-answer interval of the request runs on: a reply that trickles
    // without end reconnects as silence does.
    const QByteArray bytes = socket_->readAll();
    if (bytes.startsWith(ReplyStart))
        buffer_ = bytes;
    else
        buffer_.append(bytes);
    takeReplies();
}

bool VideoAnalyticsClient::takeReplies()
{
    QPointer<VideoAnalyticsClient> alive(this);
    const bool textsWanted = isSignalConnected(QMetaMethod::fromSignal(&VideoAnalyticsClient::dataReceived));
    const bool eventsWanted = isSignalConnected(QMetaMethod::fromSignal(&VideoAnalyticsClient::eventsReceived));
    while (!buffer_.isEmpty()) {
        QByteArray body;
        const FeedCut cut = cutFeedReply(buffer_, &body);
        if (cut == FeedCut::Error) {
            reportError(-1);
            return false;
        }
        if (cut == FeedCut::Incomplete)
            return true;
        if (eventsWanted)
            reader_.add(body);
        if (textsWanted)
            emit dataReceived(textBeforeNul(body));
        if (!alive || !socket_)
            return false;
        sendRequest();
    }
    return true;
}

void VideoAnalyticsClient::takeEvents()
{
    int refused = 0;
    QString why;
    const QList<QJsonObject> events = reader_.take(&refused, &why);
    if (refused > 0)
        qDebug().noquote() << QStringLiteral("VideoAnalyticsClient: %1 replies refused: %2").arg(refused).arg(why);
    if (!events.isEmpty() && socket_)
        emit eventsReceived(events);
}

void VideoAnalyticsClient::onDisconnected() {}

void VideoAnalyticsClient::onError(QAbstractSocket::SocketError error)
{
    reportError(int(error));
}

void VideoAnalyticsClient::reportError(int code)
{
    noResponseTimer_.stop();
    // What the bad reply brought, and what follows it until the reconnect, is dropped.
    buffer_.clear();
    // One reconnect at a time: errors while one waits add none.
    if (reconnectPending_)
        return;
    ++connectionErrorCount_;
    apiLog(maskSecrets(QStringLiteral("VideoAnalyticsClient::onError: error=%1, connectionErrorCount=%2")
                           .arg(code)
                           .arg(connectionErrorCount_)));
    if (connectionErrorCount_ > MaxRetries)
        return;
    reconnectPending_ = true;
    // The client is the timer's context: deleting it cancels the retry.
    QTimer::singleShot(connectionErrorCount_ * intervals_.retryStepMs, this, [this] {
        reconnectPending_ = false;
        reconnect();
    });
}

void VideoAnalyticsClient::onNoResponseTimer()
{
    noResponseTimer_.stop();
    apiLog(QStringLiteral("VideoAnalyticsClient::onNoResponseTimer"));
    qDebug() << "onNoResponseTimer";
    reconnect();
}
