#pragma once

// What the archive panel needs of the main window, which implements it.

#include "events/eventshost.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class ArchivePanelHost : public EventsHost
{
public:
    ~ArchivePanelHost() override = default;

    // Reloads the cameras and every monitor's grid from the current profile.
    virtual void restoreProfile() = 0;

    // The screen profiles of the main store ({"Name", "CameraScreens",
    // "Cameras"}); -1 is no current profile.
    virtual int currentScreenProfileIndex() const = 0;
    virtual QStringList screenProfileNames() const = 0;
    // An empty object when out of range.
    virtual QJsonObject screenProfile(int index) const = 0;
    // Appends an empty profile and returns its position.
    virtual int addScreenProfile(const QString& name) = 0;
    virtual void updateScreenProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                                     const QJsonArray& cameras) = 0;
    virtual void removeScreenProfile(int index) = 0;
    virtual void setCurrentScreenProfileIndex(int index) = 0;

    // Runs the intercom dialog over `cameras` until it is closed.
    virtual void execIntercomDialog(const QJsonArray& cameras) { (void)cameras; }
};
