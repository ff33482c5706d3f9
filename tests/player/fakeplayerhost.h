#pragma once

#include "player/playerhost.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// A main window that hands out its cameras and records what tiles ask of it.
class FakeHost : public PlayerHost
{
public:
    struct Replace
    {
        FFmpegPlayer* tile;
        int cameraId;
        QString name;
    };

    QJsonArray cameras;
    QList<Replace> replaced;
    QList<QPair<int, bool>> lightStreams;
    int restores = 0;
    // Runs inside replaceCamera and restoreProfile (a grid rebuild, say).
    std::function<void()> onCall;

    QJsonArray currentCameras() const override { return cameras; }
    void replaceCamera(FFmpegPlayer* tile, int cameraId, const QString& name) override
    {
        replaced.append({tile, cameraId, name});
        if (onCall)
            onCall();
    }
    // A camera offers a light stream unless its record says "LightStream" 0.
    bool getCameraLightStream(int cameraId) const override
    {
        for (const QJsonValue& value : cameras) {
            const QJsonObject record = value.toObject();
            if (record.value(QStringLiteral("CameraID")).toVariant().toInt() == cameraId)
                return record.value(QStringLiteral("LightStream")).toVariant().toInt() != 0
                       || !record.contains(QStringLiteral("LightStream"));
        }
        return true;
    }
    void setLightStream(int cameraId, bool on) override { lightStreams.append({cameraId, on}); }
    void restoreProfile() override
    {
        ++restores;
        if (onCall)
            onCall();
    }
    int analyticsUpdates = 0;
    void updateCameraAnalytics(int, const QJsonArray&) override { ++analyticsUpdates; }
};
