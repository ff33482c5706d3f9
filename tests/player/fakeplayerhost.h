#pragma once

#include "player/playerhost.h"

#include <QJsonArray>

// A main window that hands out its cameras and ignores the rest.
class FakeHost : public PlayerHost
{
public:
    QJsonArray cameras;
    QJsonArray currentCameras() const override { return cameras; }
    void replaceCamera(FFmpegPlayer*, int, const QString&) override {}
    bool getCameraLightStream(int) const override { return true; }
    void setLightStream(int, bool) override {}
    void restoreProfile() override {}
    void updateCameraAnalytics(int, const QJsonArray&) override {}
};
