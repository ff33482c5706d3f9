// What the stand-in's zone activity detector finds: the module's zones take
// turns, each quiet for one part in three of the cycle and active otherwise.
#include "standin/feedevents.h"

#include <QJsonArray>
#include <QtMath>

namespace {

constexpr int TurnTicks = 10; // feed replies per turn

} // namespace

QJsonObject zoneActivityFeedEvent(const FeedEventContext& context)
{
    const QJsonArray zones = context.settings.value(QLatin1String("Zones")).toArray();
    const quint64 turn = context.sequence / TurnTicks;
    QJsonArray activities;
    for (int i = 0; i < zones.size(); ++i) {
        const QJsonObject zone = zones.at(i).toObject();
        const int id = zone.contains(QLatin1String("ID")) ? zone.value(QLatin1String("ID")).toInt() : i + 1;
        const bool active = (turn + quint64(i)) % 3 != 0;
        const double wave = qSin(double(context.sequence + quint64(i) * 7) / 3);
        const double percentage = active ? qRound((35 + 30 * wave) * 10) / 10.0 : 0.0;
        activities.append(QJsonObject{{"id", id},
                                      {"activityPercentage", percentage},
                                      {"Coordinates", zone.value(QLatin1String("Coordinates"))}});
    }
    return QJsonObject{{"ZoneActivityEvents", activities}};
}
