#pragma once

// The start of an event record as the operator sees it, in every view:
// "Time" (seconds since the epoch, UTC) as a reading of the server's wall
// clock.

#include <QDateTime>
#include <QJsonObject>

// "Time" read as an unsigned 32-bit number of seconds; 0 when absent or out
// of that range.
qint64 eventTimeSeconds(const QJsonObject& record);

// eventTimeSeconds on the server's wall clock (the epoch when absent).
QDateTime eventWallClock(const QJsonObject& record);
QDateTime eventWallClock(const QJsonObject& record, int serverOffset);
// Its date alone, cheaply.
QDate eventWallDate(const QJsonObject& record);
