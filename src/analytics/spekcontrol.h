#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QJsonArray>
#include <QPointer>

#include <QLabel>

namespace analytics {

// Sinter-cake state: the weak, normal and strong shares the service reports,
// in a panel that turns red while the normal share is not the largest and is
// hidden for good during archive playback.
class SpekControl : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    SpekControl();
    ~SpekControl() override;

    void addEvent(const QJsonObject &event) override;
    void createInfoWidget(QWidget *parent) override;
    DetectorType type() override { return 16; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    const QJsonArray &shares() const { return spekShares; }
    QLabel *label() const { return statusLabel; }

private:
    static constexpr int Margin = 10;

    QJsonArray spekShares;
    QPointer<QLabel> statusLabel;
    bool hiddenForGood = false;
};

} // namespace analytics
