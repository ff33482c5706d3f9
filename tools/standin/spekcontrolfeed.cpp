// What the demo's sinter-cake module reports: mostly normal cake; for a few
// seconds in every twenty the weak share swells past the normal one.

#include "standin/feedevents.h"

#include <QJsonArray>
#include <cmath>

QJsonObject spekControlFeedEvent(const FeedEventContext &context)
{
    const double pi = 3.14159265358979323846;
    const qint64 p = context.streamMs % 20000;
    const double swell = p >= 4000 && p < 10000 ? std::sin(double(p - 4000) / 6000 * pi) : 0.0;
    const double weak = std::round((0.14 + 0.47 * swell + 0.03 * std::sin(context.streamMs / 2300.0)) * 1000) / 1000;
    const double strong = std::round((0.15 + 0.04 * std::sin(context.streamMs / 3700.0)) * 1000) / 1000;
    const double normal = std::round((1 - weak - strong) * 1000) / 1000;
    return {{QStringLiteral("Algorithm"), context.algorithm},
            {QStringLiteral("Events"),
             QJsonArray{QJsonObject{{QStringLiteral("AverageSpekStatus"), QJsonArray{weak, normal, strong}}}}}};
}
