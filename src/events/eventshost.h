#pragma once

// What the events list needs of the main window, which implements it.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class EventsHost
{
public:
    virtual ~EventsHost() = default;

    // The cameras shown: the filtered camera array when it holds a camera,
    // else the whole one (records with "CameraID" and "Name").
    virtual QJsonArray currentCameras() const = 0;
    // The "Name" of the camera's first record in the complete list ("" when
    // the record has none); a null string when the camera is not listed. The
    // main window answers through its list's index; this goes through the list.
    virtual QString cameraName(int cameraId) const
    {
        for (const QJsonValue& v : currentCameras()) {
            const QJsonObject camera = v.toObject();
            if (camera.value(QLatin1String("CameraID")).toInt() == cameraId)
                return camera.value(QLatin1String("Name")).toString(QLatin1String(""));
        }
        return QString();
    }
    // Activates and raises the main window.
    virtual void activateMainWindow() = 0;
};
