/*
 * Keeps one long poll going at a time and turns its end into the next request or a pause.
 * sendOnlineEventsRequest() numbers a request and posts it to the reader; the reader's queued
 * wake-ups lead through takeDelivery() to the list and the signals, and onReplyEnded() decides
 * what follows. generation_ ties these steps together: it is 0 while no request runs, and an end
 * reported for another number is ignored.
 */
#include "events/onlineeventsthread.h"

#include "service/networkerrors.h"
#include "service/secretmask.h"
#include "service/servicesession.h"
#include "service/version.h"
#include "transport/readers.h"
#include "transport/transfertexts.h"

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
    // The first pause is at least 1 ms and the bound never below it: (0, 0) gives 1 and 1, (500,
    // 100) gives 500 and 500.
    defaultMinPauseMs.store(std::max(1, minMs));
    defaultMaxPauseMs.store(std::max(std::max(1, minMs), maxMs));
}

namespace {

// The reader's calls come to `self` queued; those of a request dropped
// since are told by their generation and go unread.
OnlineEventsReader* makeReader(QPointer<OnlineEventsThread> self, std::function<void(OnlineEventsThread*)> delivered,
                               std::function<void(OnlineEventsThread*, const OnlineEventsReader::Outcome&)> ended)
{
    return new OnlineEventsReader(
        [self, delivered] {
            // Runs on the reader's thread, so it only queues. The call carries no events: it is a
            // wake-up, after which takeDelivery() fetches them with take().
            QMetaObject::invokeMethod(self, [self, delivered] {
                if (self)
                    delivered(self);
            }, Qt::QueuedConnection);
        },
        [self, ended](OnlineEventsReader::Outcome outcome) {
            QMetaObject::invokeMethod(self, [self, ended, outcome] {
                if (self)
                    ended(self, outcome);
            }, Qt::QueuedConnection);
        });
}

} // namespace

OnlineEventsThread::OnlineEventsThread()
    : reader_(QString::fromLatin1(transport::bounds(transport::Reader::OnlineEvents).thread),
              makeReader(this, [](OnlineEventsThread* t) { t->takeDelivery(); },
                         [](OnlineEventsThread* t, const OnlineEventsReader::Outcome& o) { t->onReplyEnded(o); })),
      minPauseMs_(defaultMinPauseMs.load()), maxPauseMs_(defaultMaxPauseMs.load())
{
    pause_.setSingleShot(true);
    // Never early: the pause is the service's protection.
    pause_.setTimerType(Qt::PreciseTimer);
    connect(&pause_, &QTimer::timeout, this, &OnlineEventsThread::sendOnlineEventsRequest);
    takeLater_.setSingleShot(true);
    connect(&takeLater_, &QTimer::timeout, this, &OnlineEventsThread::takeDelivery);
}

OnlineEventsThread::~OnlineEventsThread()
{
    // The running request ends at once; the reader goes with its thread.
    reader_.get()->want(0);
}

void OnlineEventsThread::dropReply()
{
    if (generation_ == 0)
        return;
    // Cleared before the rest, so that an end already queued for this request is ignored. What the
    // reader gathered but was not yet taken is lost; the pause and the failure count are left to
    // the caller.
    generation_ = 0;
    takeLater_.stop();
    reader_.get()->want(0);
    reader_.postIfRunning([](OnlineEventsReader* reader) { reader->drop(); });
    // The running request ends here, at once: nothing of it is read after.
    emit onlineEventsState(QStringLiteral("%1 Запрос завершен").arg(now()));
    idle_ = true;
    qDebug() << "OnlineEventsThread: request cancelled";
}

void OnlineEventsThread::sendOnlineEventsRequest()
{
    // Stopped first, so that a call made during a pause is not followed by a second request from
    // the timer.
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
    // addQueryItem() leaves characters such as "+" as they are, so the session id is encoded
    // first: "a+b" goes out as "a%2Bb".
    query.addQueryItem(QStringLiteral("auth"), QString::fromLatin1(QUrl::toPercentEncoding(sessionId())));
    url.setQuery(query);
    qDebug().noquote() << "OnlineEventsThread::sendOnlineEventsRequest" << loggedText(maskUrl(url));

    pollClock_.start();
    pollBroughtEvents_ = false;
    // Counted apart from generation_, which returns to 0 between requests, so that a new request
    // never gets the number of an earlier one.
    generation_ = ++lastGeneration_;
    reader_.get()->want(generation_);
    const QByteArray userAgent = QStringLiteral("Qt/%1").arg(service::VersionText).toUtf8();
    const quint64 generation = generation_;
    reader_.post([url, userAgent, generation](OnlineEventsReader* reader) { reader->fetch(url, userAgent, generation); });
    emit onlineEventsState(QStringLiteral("%1 Начало запроса").arg(now()));
}

// The next failure waits the first pause again; the collected events and the last error stay.
// idle_ is set before dropReply(), so a listener to its signal already sees an idle client.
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

// `why` goes to the log, `reason` to lastError(). With the default pauses, failures in a row wait
// 1000, 2000, 4000, 8000, 16000 and then 30000 ms. The doublings stop at 20, which keeps the
// 64-bit shift from overflowing, and the bound makes the result fit an int.
void OnlineEventsThread::failed(const QString& why, const QString& reason)
{
    lastError_ = reason;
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
        // A take 20 ms ago leaves 30 ms to wait; further wake-ups in that time find the timer
        // running and add nothing.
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
    OnlineEventsReader::Delivery delivery = reader_.get()->take(generation_);
    if (delivery.refused > 0)
        qDebug().noquote() << QStringLiteral("OnlineEventsThread: %1 objects refused: %2")
                                  .arg(delivery.refused)
                                  .arg(delivery.refusal);
    if (!delivery.pieces)
        return;
    if (delivery.receiving)
        idle_ = false;
    int dropped = 0;
    // append() counts events even when they no longer fit, and those the reader dropped had
    // arrived too. Keep-alives alone leave the flag false, which makes the next poll wait.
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
    // Depends on the list, not on this delivery: a keep-alive is announced too while older events
    // wait.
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
    // Cleared only after takeNow(), which needs the number. The last wake-up was queued ahead of
    // this call, so its data was either taken already or left takeLater_ running.
    generation_ = 0;
    emit onlineEventsState(QStringLiteral("%1 Запрос завершен").arg(now()));
    idle_ = true;
    requestsSent_ += outcome.requests;
    const int status = outcome.status;
    if (outcome.overflow) {
        failed(QStringLiteral("no event terminator in %1 bytes").arg(OnlineEventStream::MaxPendingBytes),
               transport::failureText(transport::Failure::BodyTooLarge));
        return;
    }
    if (outcome.errorPageTooLong) {
        failed(QStringLiteral("HTTP status %1, its page past %2 bytes")
                   .arg(status)
                   .arg(OnlineEventsReader::MaxErrorPageBytes),
               service::transferErrorMessage(transport::Failure::None, status));
        return;
    }
    if (outcome.failure != transport::Failure::None) {
        // The detail may quote the URL, which carries the session id, so it is masked for the log.
        failed(QStringLiteral("%1: %2").arg(QLatin1String(transport::failureName(outcome.failure)),
                                            maskSecrets(outcome.detail)),
               transport::failureText(outcome.failure));
        return;
    }
    if (!OnlineEventsReader::isStreamStatus(status)) {
        // A 404 gets the text for its status; a 204 or 302, not an error by its number, gets one
        // saying that no stream came.
        failed(QStringLiteral("HTTP status %1").arg(status),
               status >= 400 ? service::transferErrorMessage(transport::Failure::None, status)
                             : QStringLiteral("Сервер событий не прислал поток событий (код ответа %1)").arg(status));
        return;
    }
    lastError_.clear();
    failures_ = 0;
    // A long poll that brought events is followed at once; one that ended
    // fast or empty (keep-alives only) waits, so the service is never flooded.
    if (pollBroughtEvents_ && pollClock_.elapsed() >= minPauseMs_) {
        sendOnlineEventsRequest();
        return;
    }
    // With a first pause of 1000 ms, a poll of 25 s with events is followed at once; 25 s of
    // keep-alives, or 200 ms with events, come here.
    pollAgainAfter(minPauseMs_);
}

void OnlineEventsThread::onDownloadProgress(qlonglong bytesRecieved, qlonglong bytesTotal)
{
    Q_UNUSED(bytesTotal)
    qDebug() << "OnlineEventsThread::onDownloadProgress" << bytesRecieved;
}
