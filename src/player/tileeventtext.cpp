/*
 * Builds an event's one-line caption; an event without "Name" hands shownText() an empty string.
 */
#include "player/tileeventtext.h"

#include "service/eventtime.h"
#include "service/outsidetext.h"

#include <QVariant>

QString customEventText(const QJsonObject& event)
{
    return shownText(event.value(QLatin1String("Name")).toVariant().toString()) + QLatin1Char(' ')
           + eventWallClock(event).toString(QStringLiteral("HH:mm:ss dd.MM.yyyy"));
}
