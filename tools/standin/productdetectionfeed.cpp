// What the demo's shelf module measures: per configured zone the area its
// products cover. One zone is stocked up often, one is sold down to a fifth
// and refilled, one is sold out for a while (the alarm), then refilled.

#include "standin/feedevents.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace {

// The area of a polygon of points in percent (percent²).
double areaOf(const QJsonArray &points)
{
    double twice = 0;
    for (int i = 0; i < points.size(); ++i) {
        const QJsonArray a = points.at(i).toArray();
        const QJsonArray b = points.at((i + 1) % points.size()).toArray();
        twice += a.at(0).toDouble() * b.at(1).toDouble() - b.at(0).toDouble() * a.at(1).toDouble();
    }
    return std::abs(twice) / 2;
}

// How many of `total` products the zone of this place in the list holds.
int productsPresent(int place, int total, qint64 ms)
{
    switch (place % 3) {
    case 0: // taken one by one, restocked every 12 s
        return total - int(ms / 3000 % 4);
    case 1: { // sold down to a fifth and back, a product every 2 s
        const int steps = total - total / 5;
        const int step = int(ms / 2000 % (2 * steps));
        return total - (step < steps ? step : 2 * steps - step);
    }
    default: { // sold out (the alarm) for 12 s, then refilled and sold in 18 s
        const qint64 p = ms % 30000;
        return p < 12000 ? 0 : total - int((p - 12000) * total / 18000);
    }
    }
}

} // namespace

QJsonObject productDetectionFeedEvent(const FeedEventContext &context)
{
    QJsonArray items;
    const QJsonArray zones = context.settings.value(QLatin1String("Zones")).toArray();
    for (int i = 0; i < zones.size(); ++i) {
        const QJsonObject zone = zones.at(i).toObject();
        if (!zone.contains(QLatin1String("ID")))
            continue;
        const QJsonArray outline = zone.value(QLatin1String("Coordinates")).toArray();
        const QJsonArray size = zone.value(QLatin1String("ProductSize")).toArray();
        double fullArea = areaOf(outline);
        double productArea = size.at(0).toDouble() * size.at(1).toDouble();
        if (!(fullArea > 0) || !(productArea > 0)) {
            fullArea = 1000;
            productArea = 100;
        }
        const int total = std::max(1, int(std::lround(fullArea / productArea)));
        const int present = std::clamp(productsPresent(i, total, context.streamMs), 0, total);
        items.append(QJsonObject{{QStringLiteral("ID"), zone.value(QLatin1String("ID"))},
                                 {QStringLiteral("Area"), present * productArea},
                                 {QStringLiteral("FullArea"), fullArea},
                                 {QStringLiteral("ProductArea"), productArea},
                                 {QStringLiteral("Coordinates"), outline}});
    }
    return {{QStringLiteral("ProductDetectionEvents"), items}};
}
