#pragma once

#include "player/streamanalytics.h"

#include <QJsonObject>

#include <memory>

namespace counting {

class CrossingLineDetector;
class QueueDetector;
class ZoneActivityDetector;

// A stream's own visitor counter, queue detector and zone activity detector
// in local analytics mode, started for the stream's camera; their figures
// make the tile's relay item. Made on the GUI thread (the zone detector's
// dialog is made only by its wizard).
class LocalCounting : public LocalCountingDetectors
{
public:
    explicit LocalCounting(int cameraId);
    ~LocalCounting() override;

    // "In", "Out", "CrossingLine.DetectionLines" and the "Queue.…" figures.
    QJsonObject relayItem() const override;
    // Kept as the last item received for this camera.
    void applyRelayItem(const QJsonObject& item) override;
    CarriedState carriedState() const override;
    void carryOver(const CarriedState& state, bool withDebug) override;
    // Each detector's cap in turn.
    QSize clampToImageSize(const QSize& size) const override;

    CrossingLineDetector& crossingLine() const { return *crossing_; }
    QueueDetector& queue() const { return *queue_; }
    ZoneActivityDetector& zoneActivity() const { return *zones_; }
    const QJsonObject& lastRelayItem() const { return applied_; }

private:
    std::unique_ptr<CrossingLineDetector> crossing_;
    std::unique_ptr<QueueDetector> queue_;
    std::unique_ptr<ZoneActivityDetector> zones_;
    QJsonObject applied_;
};

} // namespace counting
