#include "events/onlineeventsreader.h"

#include "service/replyheaders.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

OnlineEventsReader::OnlineEventsReader(std::function<void()> delivered, std::function<void(Outcome)> ended)
    : delivered_(std::move(delivered)), ended_(std::move(ended))
{
}

OnlineEventsReader::~OnlineEventsReader()
{
    drop();
    delete network_;
}

OnlineEventsReader::Delivery OnlineEventsReader::take(quint64 generation)
{
    QMutexLocker lock(&mutex_);
    posted_ = false;
    Delivery taken = std::move(pending_);
    pending_ = Delivery();
    pending_.generation = taken.generation;
    if (taken.generation != generation)
        return Delivery();
    rate_.taken(int(taken.events.size()));
    return taken;
}

void OnlineEventsReader::fetch(QUrl url, QByteArray userAgent, quint64 generation)
{
    // A stop or a later request came after this one was asked for.
    if (generation != wanted_.load())
        return;
    drop();
    {
        QMutexLocker lock(&mutex_);
        pending_ = Delivery();
        pending_.generation = generation;
    }
    generation_ = generation;
    stream_.clear();
    headersChecked_ = false;
    headersTooLarge_ = false;
    overflow_ = false;
    errorPageBytes_ = 0;
    errorPageTooLong_ = false;
    if (!network_)
        network_ = new QNetworkAccessManager;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A plain body: nothing is inflated past the bounds below.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    request.setTransferTimeout(SilenceMs);
    reply_ = network_->get(request);
    reply_->setReadBufferSize(ReadBufferBytes);
    connect(reply_.data(), &QNetworkReply::metaDataChanged, this, [this] {
        if (!reply_ || headersChecked_ || sender() != reply_)
            return;
        headersChecked_ = true;
        if (!service::readReplyHeaders(reply_).withinBounds) {
            headersTooLarge_ = true;
            reply_->abort();
        }
    });
    connect(reply_.data(), &QNetworkReply::readyRead, this, &OnlineEventsReader::onReadyRead);
    connect(reply_.data(), &QNetworkReply::finished, this, &OnlineEventsReader::onFinished);
}

void OnlineEventsReader::drop()
{
    {
        QMutexLocker lock(&mutex_);
        // What waits is for no request now.
        pending_ = Delivery();
    }
    generation_ = 0;
    if (!reply_)
        return;
    QNetworkReply* reply = reply_.data();
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void OnlineEventsReader::onReadyRead()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || sender() != reply || headersTooLarge_)
        return;
    if (!isStreamStatus(httpStatus(reply))) {
        // An error page or redirect is no part of the event stream; one without end is cut off.
        errorPageBytes_ += reply->skip(reply->bytesAvailable());
        if (errorPageBytes_ > MaxErrorPageBytes && !errorPageTooLong_) {
            errorPageTooLong_ = true;
            reply->abort();
        }
        return;
    }
    // At most the read buffer's worth: the rest waits in the socket.
    const QByteArray bytes = reply->readAll();
    bool overflow = false;
    int refused = 0;
    const QList<QJsonObject> objects = stream_.append(bytes, &overflow, &refused);
    QList<QJsonObject> events;
    for (const QJsonObject& object : objects) {
        if (OnlineEventStream::isEvent(object))
            events.append(object);
    }
    deliver(events, refused, true);
    if (overflow && reply == reply_) {
        overflow_ = true;
        reply->abort();
    }
}

void OnlineEventsReader::deliver(const QList<QJsonObject>& events, int refused, bool receiving)
{
    bool post = false;
    {
        QMutexLocker lock(&mutex_);
        if (pending_.generation != generation_)
            return;
        pending_.receiving = pending_.receiving || receiving;
        pending_.pieces = true;
        pending_.events.append(events);
        // The newest that the list's bound and the stream's rate let wait.
        const int excess = pending_.events.size() - rate_.allowed(std::min(int(pending_.events.size()),
                                                                            OnlineEventList::MaxEvents));
        if (excess > 0) {
            pending_.events.erase(pending_.events.begin(), pending_.events.begin() + excess);
            pending_.dropped += excess;
        }
        pending_.refused += refused;
        if (refused > 0)
            pending_.refusal = stream_.lastRefusal();
        post = !posted_;
        posted_ = true;
    }
    if (post)
        delivered_();
}

void OnlineEventsReader::onFinished()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || sender() != reply)
        return;
    Outcome outcome;
    outcome.generation = generation_;
    outcome.error = reply->error();
    outcome.errorText = reply->errorString();
    outcome.status = httpStatus(reply);
    outcome.overflow = overflow_;
    outcome.headersTooLarge = headersTooLarge_;
    outcome.errorPageTooLong = errorPageTooLong_;
    reply_ = nullptr;
    reply->deleteLater();
    stream_.clear();
    ended_(outcome);
}
