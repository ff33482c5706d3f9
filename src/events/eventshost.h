#pragma once

// What the events list needs of the main window, which implements it.

#include <QJsonArray>

class EventsHost
{
public:
    virtual ~EventsHost() = default;

    // The cameras shown: the filtered camera array when it holds a camera,
    // else the whole one (records with "CameraID" and "Name").
    virtual QJsonArray currentCameras() const = 0;
    // Activates and raises the main window.
    virtual void activateMainWindow() = 0;
};
