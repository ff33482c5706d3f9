#include "events/onlineeventstream.h"

#include "service/boundedjson.h"

#include <QJsonDocument>

#include <algorithm>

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

int OnlineEventList::append(const QList<QJsonObject>& objects)
{
    QList<const QJsonObject*> events;
    for (const QJsonObject& object : objects) {
        if (OnlineEventStream::isEvent(object))
            events.append(&object);
    }
    const int added = int(events.size());
    if (events_.size() + added <= MaxEvents) {
        for (const QJsonObject* event : qAsConst(events))
            events_.append(*event);
        return added;
    }
    // Only the newest MaxEvents stay: one new list, not a removal per event.
    QJsonArray kept;
    const int fromOld = std::max(0, MaxEvents - added);
    for (int i = int(events_.size()) - fromOld; i < events_.size(); ++i)
        kept.append(events_.at(i));
    for (int i = std::max(0, added - MaxEvents); i < added; ++i)
        kept.append(*events.at(i));
    events_ = kept;
    return added;
}

QJsonArray OnlineEventList::take(int cameraId)
{
    return take(QSet<int>{cameraId});
}

QJsonArray OnlineEventList::take(const QSet<int>& cameraIds)
{
    QJsonArray taken;
    QJsonArray kept;
    for (const QJsonValue& v : qAsConst(events_)) {
        if (cameraIds.contains(cameraIdOf(v.toObject())))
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
