#pragma once

// Russian texts of dates as the archive panel and the tiles show them.

#include <QDate>
#include <QString>

// "14 декабря": the day of the month without a leading zero and the month's
// name in the genitive; empty for an invalid date.
QString formatRussianDate(const QDate& date);

// "понедельник" for 1 to "воскресенье" for 7; empty outside 1 to 7.
QString russianWeekdayName(int dayOfWeek);
