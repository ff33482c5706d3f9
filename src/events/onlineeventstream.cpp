/*
 * Turns the bytes of the reply into JSON objects, limits how many events go on, and keeps them.
 * The stream holds an unfinished object between calls, the rate is a bucket of tokens refilled by
 * time, and the list is a queue with a cached array. They share no state, but the list asks the
 * stream's isEvent() what to keep.
 */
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
    // The length is given because a plain string would end at the NUL.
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
        // searched_ is an index from the start of the buffer, so it serves the first object only
        // and is then reset. With 10 bytes left over it is 9: only the last old byte is looked at
        // again.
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
        // Past the "}" and the NUL, for a refused object too, so that the ones after it are still
        // read: {"a":1} at 0 closes at 6 and the search goes on at 8.
        start = close + 2;
    }
    buffer_.remove(0, start);
    // What waits starts with its "{"; its last byte may be the "}" of a
    // terminator whose NUL comes with the next piece.
    searched_ = buffer_.isEmpty() ? 0 : std::max(1, int(buffer_.size()) - 1);
    // Checked after the cutting: a larger piece passes if its objects are complete, and those are
    // returned even on overflow.
    if (buffer_.size() > MaxPendingBytes) {
        clear();
        if (overflow)
            *overflow = true;
    }
    return objects;
}

// A missing "Qt", or one that is not text, reads as empty, so such an object counts as an event.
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
    // The first call only notes the time, as the bucket starts full; a clock gone back adds
    // nothing. Both constants are ten times the same rate, so an empty bucket is full after 1000
    // ms.
    if (lastMs_ >= 0 && now > lastMs_)
        tokens_ = std::min<double>(BurstEvents, tokens_ + double(now - lastMs_) * double(EventsPerSecond) / 1000.0);
    lastMs_ = now;
}

int OnlineEventRate::allowed(int waiting)
{
    refill();
    // Rounded down: 2.9 tokens let 2 events pass. Nothing is spent until taken().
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
    // If 2 events wait and MaxEvents + 1 come, the excess is 3: both old ones go and the first new
    // one is skipped.
    const int excess = std::max(0, size() + added - MaxEvents);
    if (dropped)
        *dropped = excess;
    // Only the newest MaxEvents stay: the oldest of the list go first, then
    // the oldest of those that came.
    const int dropOld = std::min(excess, size());
    const int skipNew = excess - dropOld;
    events_.erase(events_.begin(), events_.begin() + dropOld);
    for (int i = skipNew; i < added; ++i)
        events_.push_back(*events.at(i));
    if (dropOld > 0 || skipNew < added)
        arrayMade_ = false;
    return added;
}

// A reference kept across append() or take() shows the old list until events() is called again.
const QJsonArray& OnlineEventList::events() const
{
    if (!arrayMade_) {
        QJsonArray array;
        for (const QJsonObject& event : events_)
            array.append(event);
        array_ = array;
        arrayMade_ = true;
    }
    return array_;
}

QJsonArray OnlineEventList::take(int cameraId)
{
    return take(QSet<int>{cameraId});
}

QJsonArray OnlineEventList::take(const QSet<int>& cameraIds)
{
    QJsonArray taken;
    std::deque<QJsonObject> kept;
    for (const QJsonObject& event : events_) {
        if (cameraIds.contains(cameraIdOf(event)))
            taken.append(event);
        else
            kept.push_back(event);
    }
    if (!taken.isEmpty()) {
        events_.swap(kept);
        arrayMade_ = false;
    }
    return taken;
}

void OnlineEventList::clear()
{
    events_.clear();
    array_ = QJsonArray();
    arrayMade_ = true;
}

int OnlineEventList::cameraIdOf(const QJsonObject& event)
{
    // A JSON number also gives 0, as toString() reads text only; take(0) therefore removes the
    // events without a usable id.
    return event.value(QLatin1String("CameraID")).toString().toInt();
}
