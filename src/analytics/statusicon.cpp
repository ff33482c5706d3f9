/*
 * Loads a status icon once and pastes it by the status text of a detector's state. Placing and
 * pasting go through VideoAnalyticsDetector, so that the icons of several detectors stack by one
 * rule, each starting from the chain the one before returned.
 */
#include "analytics/statusicon.h"

#include "analytics/videoanalyticsdetector.h"

#include <QDebug>

namespace analytics {

StatusIcon::StatusIcon(const QString &path)
    : image_(QImage(path).convertToFormat(QImage::Format_RGB888))
{
    if (image_.isNull()) {
        qWarning() << "status icon missing:" << path;
        return;
    }
    // No pixels are copied: the matrix points into the buffer of image_, which must stay as it is
    // while mat_ is used. The row length is passed because QImage pads rows to 4 bytes: 33 pixels
    // take 99 bytes, but the row takes 100.
    mat_ = cv::Mat(image_.height(), image_.width(), CV_8UC3, const_cast<uchar *>(image_.constBits()),
                   static_cast<size_t>(image_.bytesPerLine()));
}

int StatusIcon::paste(const OverlayView &frame, int chain) const
{
    return VideoAnalyticsDetector::pasteIcon(frame, mat_, chain);
}

int drawStatusIcon(const OverlayView &frame, int chain, const QJsonObject &state, const StatusIcon &normal,
                   std::initializer_list<StatusIconEntry> icons)
{
    const QJsonValue status = state.value(QLatin1String("StatusText"));
    if (status.isUndefined())
        return chain;
    const QString text = status.toString();
    for (const StatusIconEntry &entry : icons) {
        if (text == QLatin1String(entry.status)) {
            entry.icon->paste(frame, chain);
            break;
        }
    }
    // The space of the normal icon, as pasted on this frame.
    const cv::Rect place = VideoAnalyticsDetector::iconPlace(frame.cols, frame.rows, normal.mat().size(), chain);
    // The bottom is that of the normal icon whichever one was pasted, so the icons below do not
    // jump when the state changes.
    return place.y + place.height;
}

} // namespace analytics
