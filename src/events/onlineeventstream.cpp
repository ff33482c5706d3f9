#include "events/onlineeventstream.h"

#include "service/boundedjson.h"

#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <chrono>

QList<QJsonObject> OnlineEventStream::append(const QByteArray& bytes, bool* overflow, int* refused)
{
    if (overflow)
        *overflow = false;
    if (refused)
        *refused = 0;
    service::JsonBounds bounds = service::recordJsonBounds();
    bounds.maxDepth = MaxDepth;
    buffer_.append(bytes);
    QList<QJsonObject> objects;
    static const QByteArray terminator("}\0", 2);
    int start = 0;
    for (;;) {
        const int open = buffer_.indexOf('{', start);
        if (open < 0) {
            // Nothing here can begin an object.
            start = buffer_.size();
            break;
        }
        start = open;
        const int close = buffer_.indexOf(terminator, std::max(open + 1, searched_));
        searched_ = 0;
        if (close < 0)
            break;
        // Read in place: the object is parsed, not copied first.
        const service::BoundedJson read =
            service::readBoundedJson(QByteArray::fromRawData(buffer_.constData() + open, close + 1 - open), bounds);
        if (read.ok() && read.document.isObject()) {
            objects.append(read.document.object());
        } else {
            lastRefusal_ = read.ok() ? QStringLiteral("not an object") : read.error;
            if (refused)
                ++*refused;
        }
        start = close + 2;
    }
    buffer_.remove(0, start);
    // What waits starts with its "{"; its last byte may be the "}" of a
    // terminator whose NUL comes with the next piece.
    searched_ = buffer_.isEmpty() ? 0 : std::max(1, int(buffer_.size()) - 1);
    if (buffer_.size() > MaxPendingBytes) {
        clear();
        if (overflow)
            *overflow = true;
    }
    return objects;
}

bool OnlineEventStream::isEvent(const QJsonObject& object)
{
    return object.value(QStringLiteral("Qt")).toString().isEmpty();
}

namespace {

std::atomic<OnlineEventRate::Clock> rateClock{nullptr};

} // namespace

void OnlineEventRate::setClockForTesting(Clock clock)
{
    rateClock.store(clock);
}

void OnlineEventRate::refill()
{
    const Clock clock = rateClock.load();
    const qint64 now = clock ? clock()
                             : std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    if (lastMs_ >= 0 && now > lastMs_)
        tokens_ = std::min<double>(BurstEvents, tokens_ + double(now - lastMs_) * double(EventsPerSecond) / 1000.0);
    lastMs_ = now;
}

int OnlineEventRate::allowed(int waiting)
{
    refill();
    return std::min(waiting, int(tokens_));
}

void OnlineEventRate::taken(int count)
{
    refill();
    tokens_ = std::max(0.0, tokens_ - count);
}

int OnlineEventList::append(const QList<QJsonObject>& objects, int* dropped)
{
    QList<const QJsonObject*> events;
    for (const QJsonObject& object : objects) {
        if (OnlineEventStream::isEvent(object))
            events.append(&object);
    }
    const int added = int(events.size());
    const int excess = std::max(0, int(events_.size()) + added - MaxEvents);
    if (dropped)
        *dropped = excess;
    // Only the newest MaxEvents stay: the oldest of the list go first, then
    // the oldest of those that came.
    const int dropOld = std::min(excess, int(events_.size()));
    const int skipNew = excess - dropOld;
    if (dropOld > 0 && dropOld <= FewDrops) {
        // A few from the front: each a move of the list's index.
        for (int i = 0; i < dropOld; ++i)
            events_.removeFirst();
    } else if (dropOld > 0) {
        QJsonArray kept;
        for (int i = dropOld; i < events_.size(); ++i)
            kept.append(events_.at(i));
        events_ = kept;
    }
    for (int i = skipNew; i < added; ++i)
        events_.append(*events.at(i));
    return added;
}

QJsonArray OnlineEventList::take(int cameraId)
{
    QJsonArray taken;
    QJsonArray kept;
    for (const QJsonValue& v : qAsConst(events_)) {
        if (cameraIdOf(v.toObject()) == cameraId)
            taken.append(v);
        else
            kept.append(v);
    }
    if (!taken.isEmpty())
        events_ = kept;
    return taken;
}

int OnlineEventList::cameraIdOf(const QJsonObject& event)
{
    return event.value(QLatin1String("CameraID")).toString().toInt();
}
