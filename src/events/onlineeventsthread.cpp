#include "events/onlineeventsthread.h"

#include "service/secretmask.h"
#include "service/servicesession.h"
#include "service/version.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> defaultMinPauseMs{OnlineEventsThread::DefaultMinPauseMs};
std::atomic<int> defaultMaxPauseMs{OnlineEventsThread::DefaultMaxPauseMs};

QString now()
{
    return serverNow().time().toString(QStringLiteral("HH:mm:ss"));
}

int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A status that carries the event stream: 2xx with a body.
bool isStreamStatus(int status)
{
    return status >= 200 && status <= 299 && status != 204;
}

} // namespace

void OnlineEventsThread::setDefaultPauses(int minMs, int maxMs)
{
    defaultMinPauseMs.store(std::max(1, minMs));
    defaultMaxPauseMs.store(std::max(std::max(1, minMs), maxMs));
}

OnlineEventsThread::OnlineEventsThread()
    : minPauseMs_(defaultMinPauseMs.load()), maxPauseMs_(defaultMaxPauseMs.load())
{
    pause_.setSingleShot(true);
    // Never early: the pause is the service's protection.
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, &OnlineEventsThread::sendOnlineEventsRequest);
}

OnlineEventsThread::~OnlineEventsThread()
{
    // The reply's signals must not reach a half-destroyed client.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        delete reply_.data();
    }
}

void OnlineEventsThread::dropReply()
{
    if (!reply_)
        return;
    QNetworkReply* reply = reply_.data();
    // Aborting a running reply ends it through onReplyFinished with the
    // cancellation error, which sends nothing.
    reply->abort();
    reply->close();
    reply_ = nullptr;
    // It may be the reply whose notification is running.
    reply->deleteLater();
}

void OnlineEventsThread::sendOnlineEventsRequest()
{
    pause_.stop();
    const QString server = onlineEventServer();
    if (server.isEmpty())
        return;
    QUrl url(server + QStringLiteral("/event/online"));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug().noquote() << "OnlineEventsThread: not an http or https server:" << loggedText(server);
        return;
    }
    dropReply();

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("auth"), QString::fromLatin1(QUrl::toPercentEncoding(sessionId())));
    url.setQuery(query);
    qDebug().noquote() << "OnlineEventsThread::sendOnlineEventsRequest" << loggedText(maskUrl(url));

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Qt/%1").arg(service::VersionText));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    pollClock_.start();
    pollBroughtEvents_ = false;
    reply_ = network_.get(request);
    connect(reply_.data(), &QNetworkReply::readyRead, this, &OnlineEventsThread::onReplyReadyRead);
    connect(reply_.data(), &QNetworkReply::finished, this, &OnlineEventsThread::onReplyFinished);
    emit onlineEventsState(QStringLiteral("%1 Начало запроса").arg(now()));
}

void OnlineEventsThread::stop()
{
    idle_ = true;
    pause_.stop();
    failures_ = 0;
    dropReply();
}

void OnlineEventsThread::pollAgainAfter(int ms)
{
    pause_.start(std::max(1, ms));
}

void OnlineEventsThread::failed(const QString& why)
{
    // 1, 2, 4, ... times the first pause, up to the bound.
    const int doublings = std::min(failures_, 20);
    ++failures_;
    const qint64 pause = std::min<qint64>(maxPauseMs_, qint64(minPauseMs_) << doublings);
    qDebug().noquote() << QStringLiteral("OnlineEventsThread: %1; next request in %2 ms").arg(why).arg(pause);
    pollAgainAfter(int(pause));
}

void OnlineEventsThread::onReplyReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != reply_)
        return;
    if (!isStreamStatus(httpStatus(reply))) {
        // An error page or redirect is no part of the event stream.
        reply->readAll();
        return;
    }
    idle_ = false;
    bool overflow = false;
    const QList<QJsonObject> objects = stream_.append(reply->readAll(), &overflow);
    if (events_.append(objects) > 0)
        pollBroughtEvents_ = true;
    emit onlineEventsState(
        QStringLiteral("%1 Ответ получен, событий: %2").arg(now()).arg(events_.events().size()));
    if (!events_.events().isEmpty())
        emit onlineEventsLoaded();
    if (overflow && reply == reply_) {
        // The reply is dropped without its finished notification.
        dropReply();
        idle_ = true;
        failed(QStringLiteral("no event terminator in %1 bytes").arg(OnlineEventStream::MaxPendingBytes));
    }
}

void OnlineEventsThread::onReplyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != reply_)
        return;
    emit onlineEventsState(QStringLiteral("%1 Запрос завершен").arg(now()));
    idle_ = true;
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError) {
        // Our own abort: stop or a restart.
        qDebug() << "OnlineEventsThread: request cancelled";
        return;
    }
    const int status = httpStatus(reply);
    if (error != QNetworkReply::NoError) {
        failed(QStringLiteral("%1:%2").arg(int(error)).arg(maskSecrets(reply->errorString())));
        return;
    }
    if (!isStreamStatus(status)) {
        failed(QStringLiteral("HTTP status %1").arg(status));
        return;
    }
    failures_ = 0;
    // A long poll that brought events is followed at once; one that ended
    // fast or empty (keep-alives only) waits, so the service is never flooded.
    if (pollBroughtEvents_ && pollClock_.elapsed() >= minPauseMs_) {
        sendOnlineEventsRequest();
        return;
    }
    pollAgainAfter(minPauseMs_);
}

void OnlineEventsThread::onDownloadProgress(qlonglong bytesRecieved, qlonglong bytesTotal)
{
    Q_UNUSED(bytesTotal)
    qDebug() << "OnlineEventsThread::onDownloadProgress" << bytesRecieved;
}
