/*
 * Reads a stream of events over HTTP and collects them in one pending delivery, which the client
 * empties with take(). Each request carries a generation number: want() names the current one and
 * aborts a running transfer of another, and fetch() goes ahead only for the generation last
 * wanted. The delivered callback is not repeated until take() has answered it, so a flood of
 * events grows a bounded list and not a queue of notices.
 */
#include "events/onlineeventsreader.h"

#include "transport/httptransfer.h"
#include "transport/readers.h"
#include "transport/requestheaders.h"

#include <atomic>

namespace {

// One value for all readers of the process, read when a transfer is set up: a change affects the
// next fetch, not a running one.
std::atomic<int> timeBoundMs{0};

transport::TransferLimits limits()
{
    return transport::TransferLimits::of(transport::Reader::OnlineEvents).within(timeBoundMs.load());
}

} // namespace

int OnlineEventsReader::silenceMs()
{
    return limits().idleMs;
}

void OnlineEventsReader::setTimeBoundForTesting(int ms)
{
    timeBoundMs.store(std::max(0, ms));
}

OnlineEventsReader::OnlineEventsReader(std::function<void()> delivered, std::function<void(Outcome)> ended)
    : delivered_(std::move(delivered)), ended_(std::move(ended))
{
}

OnlineEventsReader::~OnlineEventsReader()
{
    drop();
}

OnlineEventsReader::Delivery OnlineEventsReader::take(quint64 generation)
{
    QMutexLocker lock(&mutex_);
    posted_ = false;
    Delivery taken = std::move(pending_);
    pending_ = Delivery();
    // deliver() compares this number with the running request's, so losing it here would make
    // every later piece of the same stream be discarded.
    pending_.generation = taken.generation;
    if (taken.generation != generation)
        return Delivery();
    rate_.taken(int(taken.events.size()));
    return taken;
}

void OnlineEventsReader::want(quint64 generation)
{
    QMutexLocker lock(&mutex_);
    // Stored under the same mutex that fetch() holds for its check: either fetch() sees the new
    // number and returns, or running_ is already set and the transfer is aborted below.
    wanted_.store(generation);
    if (running_ && generation != generation_)
        running_->abort();
}

void OnlineEventsReader::fetch(QUrl url, QByteArray userAgent, quint64 generation)
{
    transport::HttpTransfer http(limits());
    {
        QMutexLocker lock(&mutex_);
        // A stop or a later request came after this one was asked for.
        if (generation != wanted_.load())
            return;
        // posted_ keeps its value: a notice still unanswered will also cover what this request
        // delivers.
        pending_ = Delivery();
        pending_.generation = generation;
        generation_ = generation;
        running_ = &http;
    }
    stream_.clear();

    transport::HttpRequest request;
    request.url = url.toEncoded();
    request.headers = {{"Host", transport::hostHeader(url)},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"User-Agent", userAgent},
                       // A plain body: nothing is inflated past the bounds below.
                       {"Accept-Encoding", "identity"},
                       {"Connection", "Keep-Alive"},
                       {"Accept-Language", transport::acceptLanguage()}};
    Outcome outcome;
    outcome.generation = generation;
    if (http.start(request) && http.waitForHead())
        readStream(http, &outcome);
    // In these two cases the reader itself broke off the transfer, so the outcome carries their
    // flags instead of a transport failure.
    outcome.failure = outcome.overflow || outcome.errorPageTooLong ? transport::Failure::None : http.failure();
    outcome.detail = http.detail();
    outcome.status = http.status();
    outcome.requests = http.requestsSent();
    {
        QMutexLocker lock(&mutex_);
        // The transfer is a local object; the pointer is cleared under the lock before it dies, so
        // want() cannot abort a destroyed one.
        running_ = nullptr;
    }
    stream_.clear();
    // A request given up for another ends without a word: the client has moved on.
    if (wanted_.load() == generation)
        ended_(outcome);
}

void OnlineEventsReader::readStream(transport::HttpTransfer& http, Outcome* outcome)
{
    QByteArray bytes(int(http.limits().readBufferBytes), Qt::Uninitialized);
    if (!isStreamStatus(http.status())) {
        // An error page or redirect is no part of the event stream; one without end is cut off.
        qint64 page = 0;
        for (qint64 n = 0; (n = http.read(bytes.data(), bytes.size())) > 0;) {
            page += n;
            if (page > MaxErrorPageBytes) {
                outcome->errorPageTooLong = true;
                return;
            }
        }
        return;
    }
    for (;;) {
        const qint64 n = http.read(bytes.data(), bytes.size());
        if (n <= 0)
            return;
        bool overflow = false;
        int refused = 0;
        // The byte array only borrows the buffer, which the next read overwrites, so the parser
        // must not hold on to it uncopied.
        const QList<QJsonObject> objects =
            stream_.append(QByteArray::fromRawData(bytes.constData(), int(n)), &overflow, &refused);
        QList<QJsonObject> events;
        for (const QJsonObject& object : objects) {
            if (OnlineEventStream::isEvent(object))
                events.append(object);
        }
        // Called even when no events were found, so the client learns that data is arriving, and
        // before the overflow check, so events parsed ahead of an overflow still get through.
        deliver(events, refused, true);
        if (overflow) {
            outcome->overflow = true;
            return;
        }
    }
}

void OnlineEventsReader::drop()
{
    QMutexLocker lock(&mutex_);
    // What waits is for no request now.
    pending_ = Delivery();
    generation_ = 0;
}

void OnlineEventsReader::deliver(const QList<QJsonObject>& events, int refused, bool receiving)
{
    bool post = false;
    {
        QMutexLocker lock(&mutex_);
        // An aborted stream may still yield a piece after want() has moved on; it is discarded
        // here.
        if (pending_.generation != generation_ || wanted_.load() != generation_)
            return;
        pending_.receiving = pending_.receiving || receiving;
        pending_.pieces = true;
        pending_.events.append(events);
        // The newest that the list's bound and the stream's rate let wait.
        const int excess = pending_.events.size() - rate_.allowed(std::min(int(pending_.events.size()),
                                                                            OnlineEventList::MaxEvents));
        // New events are appended at the end, so the oldest go first: with 120 waiting and 100
        // allowed, the first 20 are erased and added to dropped.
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
    // Called after the lock is released, so the callback may itself call take() without
    // deadlocking.
    if (post)
        delivered_();
}
