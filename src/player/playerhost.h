#pragma once

// What a camera tile asks of the window that holds it. The main window
// implements it; a tile may also live without one (null).

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>
#include <QString>

class FFmpegPlayer;

class PlayerHost
{
public:
    virtual ~PlayerHost() = default;

    // A copy of the complete camera list (camera records).
    virtual QJsonArray currentCameras() const = 0;
    // The camera's first record in that list, or an empty object. The window
    // looks it up in an index; this walks the list.
    virtual QJsonObject listedCamera(int cameraId) const
    {
        const QJsonArray cameras = currentCameras();
        for (const QJsonValue& value : cameras) {
            const QJsonObject record = value.toObject();
            if (listedId(record) == cameraId)
                return record;
        }
        return {};
    }
    // A record's "CameraID" as listedCamera reads it: a number or its text.
    static int listedId(const QJsonObject& record)
    {
        return record.value(QLatin1String("CameraID")).toVariant().toInt();
    }
    // Opens `cameraId` in `player`'s place; the window decides how the grid changes.
    virtual void replaceCamera(FFmpegPlayer* player, int cameraId, const QString& name) = 0;
    // Whether the camera offers a light stream.
    virtual bool getCameraLightStream(int cameraId) const = 0;
    // Stores the light-stream choice for the camera in the current grid.
    virtual void setLightStream(int cameraId, bool on) = 0;
    // Reloads the cameras and every monitor's grid.
    virtual void restoreProfile() = 0;
    // Puts the camera's new analytics modules into the camera records.
    virtual void updateCameraAnalytics(int cameraId, const QJsonArray& modules) = 0;
};
