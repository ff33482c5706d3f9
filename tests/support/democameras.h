#pragma once

// The stand-in's demo cameras as tile tests look them up: a record by id,
// its analytics, a module's settings, and what the feed says for a module.

#include "standin/feedevents.h"
#include "standin/standinserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace brenvik::test {

inline QJsonObject demoCamera(int cameraId)
{
    for (const QJsonValue& value : StandinServer::demoCameras()) {
        if (value.toObject().value(QLatin1String("CameraID")).toInt() == cameraId)
            return value.toObject();
    }
    return {};
}

inline QJsonObject demoAnalytics(int cameraId)
{
    return demoCamera(cameraId).value(QLatin1String("Analytics")).toObject();
}

inline QJsonObject demoModuleSettings(int cameraId, const QString& algorithm)
{
    for (const QJsonValue& value : demoAnalytics(cameraId).value(QLatin1String("Modules")).toArray()) {
        if (value.toObject().value(QLatin1String("algorithm")).toString() == algorithm)
            return value.toObject().value(QLatin1String("Settings")).toObject();
    }
    return {};
}

// The feed's event for the module at stream time `streamMs`, reply `sequence`.
inline QJsonObject demoFeedEvent(int cameraId, const QString& algorithm, qint64 streamMs, quint64 sequence = 0)
{
    FeedEventContext context;
    context.cameraId = cameraId;
    context.algorithm = algorithm;
    context.settings = demoModuleSettings(cameraId, algorithm);
    context.streamMs = streamMs;
    context.sequence = sequence;
    return feedEvent(context);
}

} // namespace brenvik::test
