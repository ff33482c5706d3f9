#include "archive/timelineevents.h"

#include "service/eventtime.h"
#include "service/servicesession.h"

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
    return nextAfter(EventList::fromRecords(events), after, serverTimeOffset);
}

std::optional<QDateTime> nextAfter(const EventList& events, const QDateTime& after, int serverTimeOffset)
{
    if (after.isNull())
        return std::nullopt;
    // Compared as readings of the local wall clock, the record's "Time" plus
    // the offset against `after`'s: no date is made per record of a busy day.
    const QDateTime local = after.toLocalTime();
    const qint64 afterReadingMs = QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
    std::optional<qint64> found;
    events.forEach(0, events.size(), [&](const EventList::Record& r) {
        // A whole second or more later, as QDateTime::secsTo() counts.
        if (!found && (r.timeSeconds() + serverTimeOffset) * 1000 - afterReadingMs >= 1000)
            found = r.timeSeconds();
    });
    if (!found)
        return std::nullopt;
    return serverWallClock(*found, serverTimeOffset);
}

} // namespace timelineEvents
