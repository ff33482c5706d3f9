#include "player/tileeventtext.h"

#include "service/eventtime.h"

#include <QVariant>

QString customEventText(const QJsonObject& event)
{
    return event.value(QLatin1String("Name")).toVariant().toString() + QLatin1Char(' ')
           + eventWallClock(event).toString(QStringLiteral("HH:mm:ss dd.MM.yyyy"));
}
