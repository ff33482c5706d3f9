// What the demo's object scanner finds: people walking along the aisle, in
// and out of the module's zones, a car and a truck passing by.

#include "standin/feedevents.h"

#include <QJsonArray>
#include <QPolygonF>
#include <cmath>

namespace {

struct Track
{
    const char *className;
    qint64 periodMs; // there and back
    qint64 phaseMs;
    double fromX, toX; // the left edge, fractions of the width
    double y, w, h;
};

const Track tracks[] = {
    {"person", 16000, 0, 0.05, 0.30, 0.52, 0.05, 0.30},
    {"person", 20000, 7000, 0.10, 0.34, 0.60, 0.055, 0.32},
    // Leaves the aisle now and then: red and not counted outside it.
    {"person", 18000, 3000, 0.24, 0.50, 0.68, 0.045, 0.27},
    {"car", 12000, 0, 0.52, 0.80, 0.50, 0.17, 0.14},
    {"truck", 30000, 15000, 0.60, 0.77, 0.69, 0.21, 0.26},
};

// 0 → 1 → 0 over the period.
double backAndForth(qint64 ms, qint64 periodMs)
{
    const double p = double(ms % periodMs) / double(periodMs);
    return p < 0.5 ? p * 2 : 2 - p * 2;
}

double thousandths(double v)
{
    return std::round(v * 1000) / 1000;
}

// The ids of the configured zones (points in percent) holding the point.
QJsonArray zonesAt(const QJsonArray &zones, const QPointF &percent)
{
    QJsonArray ids;
    for (const QJsonValue &value : zones) {
        const QJsonObject zone = value.toObject();
        QPolygonF polygon;
        for (const QJsonValue &point : zone.value(QLatin1String("Coordinates")).toArray())
            polygon << QPointF(point.toArray().at(0).toDouble(), point.toArray().at(1).toDouble());
        if (zone.contains(QLatin1String("ID")) && polygon.containsPoint(percent, Qt::OddEvenFill))
            ids.append(zone.value(QLatin1String("ID")));
    }
    return ids;
}

} // namespace

QJsonObject neuroscanFeedEvent(const FeedEventContext &context)
{
    const QJsonValue zones = context.settings.value(QLatin1String("Zones"));
    QJsonArray objects;
    for (const Track &track : tracks) {
        const double x = track.fromX + (track.toX - track.fromX) * backAndForth(context.streamMs + track.phaseMs, track.periodMs);
        QJsonObject object{{QStringLiteral("Rect"), QJsonArray{thousandths(x), track.y, track.w, track.h}},
                           {QStringLiteral("ClassName"), QLatin1String(track.className)}};
        // Where the object stands: the middle of its bottom edge.
        if (zones.isArray())
            object.insert(QStringLiteral("ZoneIDs"),
                          zonesAt(zones.toArray(), QPointF((x + track.w / 2) * 100, (track.y + track.h) * 100)));
        objects.append(object);
    }
    return {{QStringLiteral("NeuroscanEvents"), objects}};
}
