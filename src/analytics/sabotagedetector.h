/*
 * Declares a detector that shows one icon from the newest event and gives neutral answers to the
 * rest of the interface: no mouse or wheel handling, no settings of its own, no queue. The dialog
 * and the icons are members, so the pointers and references handed out by the accessors must not
 * outlive the detector.
 */
#pragma once

#include "analytics/detectordialog.h"
#include "analytics/statusicon.h"
#include "analytics/videoanalyticsdetector.h"

namespace analytics {

// Type 4: the camera's tampering state (normal, warning, sabotage) as a status icon.
class SabotageDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    SabotageDetector();

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    bool spareFlag() override { return false; }
    DetectorType type() override { return 4; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    // finishSettingsWizard() adds the size of the shown picture to this empty object, so an
    // accepted dialog can still report some settings.
    QJsonObject getSettings() override { return {}; }
    void setSettingsAfterLoad(const QJsonObject &) override {}
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

protected:
    // Draws from the last event: nothing is queued.
    bool takesFromQueue() const override { return false; }

public:
    QDialog *settingsDialog() const { return dialog.dialog(); }
    const StatusIcon &normal() const { return normalIcon; }
    const StatusIcon &warning() const { return warningIcon; }
    const StatusIcon &sabotage() const { return sabotageIcon; }

private slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();

private:
    DetectorDialog dialog;
    StatusIcon normalIcon;
    StatusIcon warningIcon;
    StatusIcon sabotageIcon;
};

} // namespace analytics
