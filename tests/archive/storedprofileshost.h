#pragma once

// The archive panel's host with the screen profiles of the real main store,
// as the main window keeps them; counts the restores it is asked for.

#include "archive/archivepanelhost.h"
#include "mainwindow/screenprofiles.h"

class StoredProfilesHost : public ArchivePanelHost
{
public:
    void restoreProfile() override { ++restoreCount; }
    int currentScreenProfileIndex() const override { return ::currentScreenProfileIndex(); }
    QStringList screenProfileNames() const override { return ::screenProfileNames(); }
    QJsonObject screenProfile(int index) const override { return ::screenProfile(index); }
    int addScreenProfile(const QString& name) override { return ::addScreenProfile(name); }
    void updateScreenProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                             const QJsonArray& cameras) override
    {
        ::updateScreenProfile(index, name, cameraScreens, cameras);
    }
    void removeScreenProfile(int index) override { ::removeScreenProfile(index); }
    void setCurrentScreenProfileIndex(int index) override { ::setCurrentScreenProfileIndex(index); }

    int restoreCount = 0;
};
