#include "archive/timelineevents.h"

#include "service/eventtime.h"

namespace timelineEvents {

qint64 timeSeconds(const QJsonObject& record)
{
    return eventTimeSeconds(record);
}

QDateTime start(const QJsonObject& record, int serverTimeOffset)
{
    return eventWallClock(record, serverTimeOffset);
}

std::optional<QDateTime> nextAfter(const QJsonArray& events, const QDateTime& after, int serverTimeOffset)
{
    if (after.isNull())
        return std::nullopt;
    for (const QJsonValue& value : events) {
        const QDateTime t = start(value.toObject(), serverTimeOffset);
        if (after.secsTo(t) > 0)
            return t;
    }
    return std::nullopt;
}

} // namespace timelineEvents
