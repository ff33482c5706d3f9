#pragma once

// The analytics detectors of one stream: one per module of the camera's
// "Analytics", keyed by algorithm name, as the stream thread uses them.

#include "analytics/detectorregistry.h"
#include "analytics/videoanalyticsdetector.h"
#include "player/streamanalytics.h"

#include <QMap>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

namespace analytics {

// Makes the detector of an algorithm, or null (default: createDetector).
using DetectorCreator = std::function<VideoAnalyticsDetector *(const QString &algorithm)>;

class DetectorMap : public StreamAnalytics
{
public:
    // Entries of "Modules" without "algorithm" or "Settings", and algorithms
    // without a detector, get none; a later entry of an algorithm replaces
    // (and deletes) the earlier one. Panels go on `panelParent` (may be null).
    // Each detector learns the stream's camera before its panel is made.
    DetectorMap(const QJsonObject &analytics, QWidget *panelParent, DetectorCreator create = {}, int cameraId = 0);
    ~DetectorMap() override;
    DetectorMap(const DetectorMap &) = delete;
    DetectorMap &operator=(const DetectorMap &) = delete;

    int detectorCount() const override { return detectors_.size(); }
    void dispatch(const QJsonObject &event) override;
    void draw(const OverlayView &view, int streamWidth, int streamHeight, double frameTime, const PanelShown &shown) override;
    QRect warningsArea() const override { return warnings_; }
    bool refresh(VideoAnalyticsDetector *detector) override;
    void resultsLost(int events, int replies) override;

    const QMap<QString, VideoAnalyticsDetector *> &detectors() const { return detectors_; }

private:
    QMap<QString, VideoAnalyticsDetector *> detectors_;
    // The status icons of the frame being drawn, and where the last one's are.
    std::vector<VideoAnalyticsDetector::PastedIcon> icons_;
    QRect warnings_;
};

// The factory the main window installs with setStreamAnalyticsFactory.
StreamAnalyticsFactory detectorMapFactory(DetectorCreator create = {});

} // namespace analytics
