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

namespace {
QString now()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}
} // namespace

OnlineEventsThread::OnlineEventsThread() = default;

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
    const QString server = onlineEventServer();
    if (server.isEmpty())
        return;
    QUrl url(server + QStringLiteral("/event/online"));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qDebug().noquote() << "OnlineEventsThread: not an http or https server:" << maskSecrets(server);
        return;
    }
    dropReply();

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("auth"), QString::fromLatin1(QUrl::toPercentEncoding(sessionId())));
    url.setQuery(query);
    qDebug().noquote() << "OnlineEventsThread::sendOnlineEventsRequest" << maskUrl(url);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Qt/%1").arg(service::VersionText));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    reply_ = network_.get(request);
    connect(reply_.data(), &QNetworkReply::readyRead, this, &OnlineEventsThread::onReplyReadyRead);
    connect(reply_.data(), &QNetworkReply::finished, this, &OnlineEventsThread::onReplyFinished);
    emit onlineEventsState(QStringLiteral("%1 Начало запроса").arg(now()));
}

void OnlineEventsThread::stop()
{
    idle_ = true;
    dropReply();
}

void OnlineEventsThread::onReplyReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != reply_)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        // An error page is no part of the event stream.
        reply->readAll();
        return;
    }
    idle_ = false;
    bool overflow = false;
    const QList<QJsonObject> objects = stream_.append(reply->readAll(), &overflow);
    for (const QJsonObject& object : objects) {
        if (OnlineEventStream::isEvent(object))
            events_.append(object);
    }
    emit onlineEventsState(QStringLiteral("%1 Ответ получен, событий: %2").arg(now()).arg(events_.size()));
    if (!events_.isEmpty())
        emit onlineEventsLoaded();
    if (overflow) {
        qDebug() << "OnlineEventsThread: no event terminator in" << OnlineEventStream::MaxPendingBytes
                 << "bytes, the request is made again";
        sendOnlineEventsRequest();
    }
}

void OnlineEventsThread::onReplyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != reply_)
        return;
    emit onlineEventsState(QStringLiteral("%1 Запрос завершен").arg(now()));
    idle_ = true;
    if (reply->error() == QNetworkReply::NoError) {
        sendOnlineEventsRequest();
        return;
    }
    qDebug().noquote() << QStringLiteral("OnlineEventsThread: %1:%2")
                              .arg(int(reply->error()))
                              .arg(maskSecrets(reply->errorString()));
}

void OnlineEventsThread::onDownloadProgress(qlonglong bytesRecieved, qlonglong bytesTotal)
{
    Q_UNUSED(bytesTotal)
    qDebug() << "OnlineEventsThread::onDownloadProgress" << bytesRecieved;
}
