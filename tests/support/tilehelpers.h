#pragma once

// What tile tests share: a host that answers nothing, and a pixel of the
// picture a tile shows.

#include "player/playerhost.h"

#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QLabel>
#include <QPixmap>

namespace brenvik::test {

class NoHost : public PlayerHost
{
public:
    QJsonArray currentCameras() const override { return {}; }
    void replaceCamera(FFmpegPlayer*, int, const QString&) override {}
    bool getCameraLightStream(int) const override { return false; }
    void setLightStream(int, bool) override {}
    void restoreProfile() override {}
    void updateCameraAnalytics(int cameraId, const QJsonArray& modules) override
    {
        updated.append(qMakePair(cameraId, modules));
    }
    QList<QPair<int, QJsonArray>> updated; // what the tile asked the host to record
};

// The pixel at fractions of the shown picture's width and height; 0 without one.
inline QRgb pixelAt(const QLabel* label, double fx, double fy)
{
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    if (image.isNull())
        return 0;
    return image.pixel(int(fx * image.width()), int(fy * image.height()));
}

} // namespace brenvik::test
