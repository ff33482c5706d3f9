#pragma once

// Event records as the archive timeline reads them.

#include "events/eventmarks.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace timelineEvents {

inline constexpr int Unavailable = EventMarks::Unavailable;
inline constexpr int Motion = EventMarks::Motion;

// "Time" read as an unsigned 32-bit number of seconds; 0 when absent or
// out of that range.
qint64 timeSeconds(const QJsonObject& record);

// Start of a record on the timeline: "Time" as a reading of the server's
// wall clock.
QDateTime start(const QJsonObject& record, int serverTimeOffset);

// The start of the first record, in list order, that lies after `after`
// (records of every kind); none when `after` is null or no record is later.
std::optional<QDateTime> nextAfter(const QJsonArray& events, const QDateTime& after, int serverTimeOffset);
std::optional<QDateTime> nextAfter(const EventList& events, const QDateTime& after, int serverTimeOffset);

} // namespace timelineEvents
