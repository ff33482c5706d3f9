#pragma once

#include <QImage>
#include <QJsonObject>
#include <QString>
#include "player/overlayview.h"

#include <opencv2/core.hpp>

namespace analytics {

// A status icon of the resource tree, converted once to 24-bit RGB, with a
// matrix over its pixels (rows padded to bytesPerLine()).
class StatusIcon
{
public:
    explicit StatusIcon(const QString &path);
    StatusIcon(const StatusIcon &) = delete;
    StatusIcon &operator=(const StatusIcon &) = delete;

    const cv::Mat &mat() const { return mat_; }
    const QImage &image() const { return image_; }
    int height() const { return mat_.rows; }
    // Pasted at x = 50, y = chain + 50, inside the frame only; returns that y
    // plus the icon's height.
    int paste(const OverlayView &frame, int chain) const;

private:
    QImage image_;
    cv::Mat mat_;
};

// One state of a status-icon detector: the status text and its icon.
struct StatusIconEntry
{
    const char *status;
    const StatusIcon *icon;
};

// The icon of `state`'s "StatusText" at chain + 50 (exact match; another text
// pastes nothing but keeps the space of `normal`). Without a status text it
// draws nothing and returns the chain.
int drawStatusIcon(const OverlayView &frame, int chain, const QJsonObject &state, const StatusIcon &normal,
                   std::initializer_list<StatusIconEntry> icons);

} // namespace analytics
