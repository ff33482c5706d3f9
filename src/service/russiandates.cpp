/*
 * Looks up Russian month and weekday names in fixed lists, turning Qt's numbering from 1 into list
 * positions from 0.
 */
#include "service/russiandates.h"

#include <QStringList>

QString formatRussianDate(const QDate& date)
{
    static const QStringList months = {
        QStringLiteral("января"), QStringLiteral("февраля"), QStringLiteral("марта"),
        QStringLiteral("апреля"), QStringLiteral("мая"),     QStringLiteral("июня"),
        QStringLiteral("июля"),   QStringLiteral("августа"), QStringLiteral("сентября"),
        QStringLiteral("октября"), QStringLiteral("ноября"), QStringLiteral("декабря")};
    // Must come before the lookup: an invalid date has month 0, which would ask for position -1.
    if (!date.isValid())
        return QString();
    return QStringLiteral("%1 %2").arg(date.day()).arg(months.at(date.month() - 1));
}

QString russianWeekdayName(int dayOfWeek)
{
    static const QStringList days = {
        QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среда"),
        QStringLiteral("четверг"),     QStringLiteral("пятница"), QStringLiteral("суббота"),
        QStringLiteral("воскресенье")};
    // QDate::dayOfWeek() gives 0 for an invalid date, which ends here as an empty name.
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return QString();
    return days.at(dayOfWeek - 1);
}
