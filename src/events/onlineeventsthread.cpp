#include "events/onlineeventsthread.h"

#include "service/replyheaders.h"
#include "service/secretmask.h"
#include "service/servicesession.h"
#include "service/version.h"

#include <QDebug>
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
    takeLater_.setSingleShot(true);
    connect(&takeLater_, &QTimer::timeout, this, &OnlineEventsThread::takeDelivery);

    // The reader's calls come here queued; those of a request dropped since
    // are told by their generation and go unread.
    QPointer<OnlineEventsThread> self(this);
    reader_ = new OnlineEventsReader(
        [self] {
            QMetaObject::invokeMethod(self, [self] {
                if (self)
                    self->takeDelivery();
            }, Qt::QueuedConnection);
        },
        [self](OnlineEventsReader::Outcome outcome) {
            QMetaObject::invokeMethod(self, [self, outcome] {
                if (self)
                    self->onReplyEnded(outcome);
            }, Qt::QueuedConnection);
        });
    readerThread_.setObjectName(QStringLiteral("online events"));
    reader_->moveToThread(&readerThread_);
    readerThread_.start();
}

OnlineEventsThread::~OnlineEventsThread()
{
    // The reader drops its request and goes with its thread's end, which
    // runs a deferred delete even when its loop ended before it began.
    reader_->want(0);
    reader_->deleteLater();
    readerThread_.quit();
    readerThread_.wait();
}

void OnlineEventsThread::dropReply()
{
    if (generation_ == 0)
        return;
    generation_ = 0;
    takeLater_.stop();
    reader_->want(0);
    QMetaObject::invokeMethod(reader_, &OnlineEventsReader::drop, Qt::QueuedConnection);
    // The running request ends here, at once: nothing of it is read after.
    emit onlineEventsState(QStringLiteral("%1 Запрос завершен").arg(now()));
    idle_ = true;
    qDebug() << "OnlineEventsThread: request cancelled";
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

    pollClock_.start();
    pollBroughtEvents_ = false;
    generation_ = ++lastGeneration_;
    reader_->want(generation_);
    OnlineEventsReader* reader = reader_;
    const QByteArray userAgent = QStringLiteral("Qt/%1").arg(service::VersionText).toUtf8();
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(reader_, [reader, url, userAgent, generation] { reader->fetch(url, userAgent, generation); },
                              Qt::QueuedConnection);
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

void OnlineEventsThread::takeDelivery()
{
    if (generation_ == 0)
        return;
    // Until the take, the reader gathers what comes (bounded) and posts nothing more.
    if (lastTake_.isValid() && lastTake_.elapsed() < TakeIntervalMs) {
        if (!takeLater_.isActive())
            takeLater_.start(int(TakeIntervalMs - lastTake_.elapsed()));
        return;
    }
    takeNow();
}

void OnlineEventsThread::takeNow()
{
    takeLater_.stop();
    lastTake_.start();
    OnlineEventsReader::Delivery delivery = reader_->take(generation_);
    if (delivery.refused > 0)
        qDebug().noquote() << QStringLiteral("OnlineEventsThread: %1 objects refused: %2")
                                  .arg(delivery.refused)
                                  .arg(delivery.refusal);
    if (!delivery.pieces)
        return;
    if (delivery.receiving)
        idle_ = false;
    int dropped = 0;
    if (events_.append(delivery.events, &dropped) > 0 || delivery.dropped > 0)
        pollBroughtEvents_ = true;
    dropped += delivery.dropped;
    if (dropped > 0) {
        dropped_ += dropped;
        qDebug().noquote() << QStringLiteral("OnlineEventsThread: %1 events dropped, the list holds %2 (%3 dropped in all)")
                                  .arg(dropped)
                                  .arg(OnlineEventList::MaxEvents)
                                  .arg(dropped_);
        emit eventsDropped(dropped);
    }
    emit onlineEventsState(
        QStringLiteral("%1 Ответ получен, событий: %2").arg(now()).arg(events_.size()));
    if (!events_.isEmpty())
        emit onlineEventsLoaded();
}

void OnlineEventsThread::onReplyEnded(const OnlineEventsReader::Outcome& outcome)
{
    if (generation_ == 0 || outcome.generation != generation_)
        return;
    // What the request brought last is taken before its end.
    if (takeLater_.isActive())
        takeNow();
    generation_ = 0;
    emit onlineEventsState(QStringLiteral("%1 Запрос завершен").arg(now()));
    idle_ = true;
    if (outcome.overflow) {
        failed(QStringLiteral("no event terminator in %1 bytes").arg(OnlineEventStream::MaxPendingBytes));
        return;
    }
    if (outcome.headersTooLarge) {
        failed(QStringLiteral("reply headers past %1 lines or %2 bytes")
                   .arg(service::MaxReplyHeaderLines)
                   .arg(service::MaxReplyHeaderBytes));
        return;
    }
    if (outcome.errorPageTooLong) {
        failed(QStringLiteral("HTTP status %1, its page past %2 bytes")
                   .arg(outcome.status)
                   .arg(OnlineEventsReader::MaxErrorPageBytes));
        return;
    }
    const QNetworkReply::NetworkError error = outcome.error;
    const int status = outcome.status;
    if (error == QNetworkReply::OperationCanceledError) {
        failed(QStringLiteral("no data for %1 ms").arg(OnlineEventsReader::SilenceMs));
        return;
    }
    if (error != QNetworkReply::NoError) {
        failed(QStringLiteral("%1:%2").arg(int(error)).arg(maskSecrets(outcome.errorText)));
        return;
    }
    if (!OnlineEventsReader::isStreamStatus(status)) {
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
