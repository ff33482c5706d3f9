/*
 * Parses feed replies on a thread pool and hands their events to the receiver's thread. add()
 * queues a body and starts a worker if this reader has none; the worker parses the bodies in turn,
 * collects the events and queues one ready() call, and take() then empties the list and permits
 * the next call. Their common state sits in Shared under its mutex, held by shared_ptr so that a
 * worker or a queued call can outlive the reader.
 */
#include "player/analyticsfeedreader.h"

#include "service/boundedjson.h"
#include "transport/threadnames.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

namespace {

QThreadPool& pool()
{
    static QThreadPool* threads = [] {
        auto* p = new QThreadPool;   // lives until exit
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(5000);
        transport::listPool(QLatin1String(transport::threadname::FeedParsePool), p);
        return p;
    }();
    return *threads;
}

} // namespace

struct AnalyticsFeedReader::Shared
{
    QMutex mutex;
    QObject* receiver = nullptr;   // null once the reader goes
    std::function<void()> ready;
    QList<QByteArray> bodies;
    qint64 waitingBytes = 0;
    QList<QJsonObject> events;
    int refused = 0;
    int droppedEvents = 0;
    QString lastError;
    // Raised by clear(). A worker notes it along with the body and discards the result if it has
    // changed since.
    quint64 generation = 0;
    bool running = false;
    bool posted = false;
};

QList<QJsonObject> AnalyticsFeedReader::readBody(const QByteArray& body, QString* error)
{
    const int nul = body.indexOf('\0');
    // fromRawData() copies nothing: the text points into body, which has to outlive it.
    const QByteArray text = nul < 0 ? body : QByteArray::fromRawData(body.constData(), nul);
    service::JsonBounds bounds;
    bounds.maxDepth = MaxDepth;
    bounds.maxItems = MaxEventsPerReply;
    bounds.maxValues = MaxValuesPerReply;
    const service::BoundedJson read = service::readBoundedJson(text, bounds);
    QList<QJsonObject> events;
    if (!read.ok()) {
        if (error)
            *error = read.error;
        return events;
    }
    // An object counts only as the text's first byte; an array holds them.
    if (text.startsWith('{')) {
        events.append(read.document.object());
        return events;
    }
    const QJsonArray array = read.document.array();
    for (const QJsonValue& value : array) {
        // Other items are skipped without an error: [{"a":1}, 3] gives one event.
        if (value.isObject())
            events.append(value.toObject());
    }
    return events;
}

AnalyticsFeedReader::AnalyticsFeedReader(QObject* receiver, std::function<void()> ready)
    : shared_(std::make_shared<Shared>())
{
    shared_->receiver = receiver;
    shared_->ready = std::move(ready);
}

AnalyticsFeedReader::~AnalyticsFeedReader()
{
    // Under the mutex a worker has either queued its call already or finds no receiver and queues
    // none; a call already queued checks the receiver again.
    QMutexLocker lock(&shared_->mutex);
    shared_->receiver = nullptr;
    shared_->bodies.clear();
    shared_->events.clear();
}

void AnalyticsFeedReader::add(const QByteArray& body)
{
    std::shared_ptr<Shared> shared = shared_;
    QMutexLocker lock(&shared->mutex);
    shared->bodies.append(body);
    shared->waitingBytes += body.size();
    // The newest body stays even if it alone exceeds the limit. With 5 MiB waiting and 4 MiB
    // added, 9 MiB is over the 8 MiB limit, so the older body goes and refused rises by one.
    while (shared->waitingBytes > MaxWaitingBytes && shared->bodies.size() > 1) {
        shared->waitingBytes -= shared->bodies.takeFirst().size();
        ++shared->refused;
        shared->lastError = QStringLiteral("the reading is behind: a reply dropped");
    }
    if (shared->running)
        return;
    // The worker resets this under the same lock in which it found no more bodies, so a body added
    // meanwhile is either taken by that worker or starts a new one.
    shared->running = true;
    pool().start(QRunnable::create([shared] {
        QMutexLocker lock(&shared->mutex);
        while (!shared->bodies.isEmpty()) {
            const QByteArray body = shared->bodies.takeFirst();
            shared->waitingBytes -= body.size();
            const quint64 generation = shared->generation;
            // Parsing runs unlocked, so add(), take() and clear() need not wait for it.
            lock.unlock();
            QString error;
            const QList<QJsonObject> events = readBody(body, &error);
            lock.relock();
            if (generation != shared->generation || !shared->receiver)
                continue;
            if (!error.isEmpty()) {
                ++shared->refused;
                shared->lastError = error;
            }
            shared->events.append(events);
            // With 1030 events waiting the excess is 6: the six oldest go and droppedEvents grows
            // by 6.
            const int excess = shared->events.size() - MaxWaitingEvents;
            if (excess > 0) {
                shared->events.erase(shared->events.begin(), shared->events.begin() + excess);
                shared->droppedEvents += excess;
            }
            if (!shared->posted && (!shared->events.isEmpty() || shared->refused > 0)) {
                shared->posted = true;
                // Under the lock: the receiver is alive while this is queued.
                QMetaObject::invokeMethod(shared->receiver, [shared] {
                    std::function<void()> ready;
                    {
                        QMutexLocker inner(&shared->mutex);
                        if (!shared->receiver)
                            return;
                        ready = shared->ready;
                    }
                    // Called with the mutex released: it is not recursive, and take() locks it
                    // again.
                    ready();
                }, Qt::QueuedConnection);
            }
        }
        shared->running = false;
    }));
}

QList<QJsonObject> AnalyticsFeedReader::take(int* refused, QString* lastError, int* droppedEvents)
{
    QMutexLocker lock(&shared_->mutex);
    // Until this reset, further events join the list without another ready() call.
    shared_->posted = false;
    if (refused)
        *refused = shared_->refused;
    // The text is not reset here or in clear(), so it is news only when refused is above zero.
    if (lastError)
        *lastError = shared_->lastError;
    if (droppedEvents)
        *droppedEvents = shared_->droppedEvents;
    shared_->refused = 0;
    shared_->droppedEvents = 0;
    return std::exchange(shared_->events, QList<QJsonObject>());
}

void AnalyticsFeedReader::clear()
{
    QMutexLocker lock(&shared_->mutex);
    ++shared_->generation;
    shared_->bodies.clear();
    shared_->waitingBytes = 0;
    shared_->events.clear();
    shared_->refused = 0;
    shared_->droppedEvents = 0;
}

// Covers the pool's work only; a ready() call it queued may still be pending.
bool AnalyticsFeedReader::waitForIdle(int ms)
{
    return pool().waitForDone(ms);
}
