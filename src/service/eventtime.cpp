/*
 * Reads "Time" in one place, so the clock and date forms agree on which values count as 0.
 */
#include "service/eventtime.h"

#include "service/servicesession.h"

qint64 eventTimeSeconds(const QJsonObject& record)
{
    const double value = record.value(QLatin1String("Time")).toDouble();
    // Negated so that NaN is refused too; 1.9 passes and is cut to 1.
    if (!(value >= 0 && value < 4294967296.0))
        return 0;
    return qint64(value);
}

QDateTime eventWallClock(const QJsonObject& record)
{
    return serverWallClock(eventTimeSeconds(record));
}

QDateTime eventWallClock(const QJsonObject& record, int serverOffset)
{
    return serverWallClock(eventTimeSeconds(record), serverOffset);
}

QDate eventWallDate(const QJsonObject& record)
{
    return serverWallDate(eventTimeSeconds(record));
}
