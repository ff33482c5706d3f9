#include "archive/timelineevents.h"

#include "service/servicesession.h"

namespace timelineEvents {

qint64 timeSeconds(const QJsonObject& record)
{
    const double value = record.value(QLatin1String("Time")).toDouble();
    if (!(value >= 0 && value < 4294967296.0))
        return 0;
    return qint64(value);
}

QDateTime start(const QJsonObject& record, int serverTimeOffset)
{
    return serverWallClock(timeSeconds(record), serverTimeOffset);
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
