#include "archive/timelineevents.h"

#include <QDebug>

namespace timelineEvents {

qint64 timeSeconds(const QJsonObject& record)
{
    const double value = record.value(QLatin1String("Time")).toDouble();
    if (!(value >= 0 && value < 4294967296.0))
        return 0;
    return qint64(value);
}

QDateTime start(const QJsonObject& record, int serverTimeOffset, int utcOffset)
{
    return QDateTime::fromSecsSinceEpoch(timeSeconds(record) + serverTimeOffset - utcOffset);
}

std::optional<QDateTime> nextAfter(const QJsonArray& events, const QDateTime& after, int serverTimeOffset)
{
    if (after.isNull())
        return std::nullopt;
    const int utcOffset = after.offsetFromUtc();
    for (const QJsonValue& value : events) {
        const QDateTime t = start(value.toObject(), serverTimeOffset, utcOffset);
        qDebug() << after << t;
        if (after.secsTo(t) > 0)
            return t;
    }
    return std::nullopt;
}

} // namespace timelineEvents
