#pragma once

#include "analytics/detectordialog.h"
#include "analytics/statusicon.h"
#include "analytics/videoanalyticsdetector.h"

#include <QPointer>
#include <QCheckBox>

namespace analytics {

// Type 5: fire and (when switched on) smoke states as stacked status icons,
// with red fire and grey smoke outlines around the detections.
class FireDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    FireDetector();

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void setExtraData(const QJsonObject &moduleSettings) override;
    DetectorType type() override { return 5; }
    void addEvent(const QJsonObject &event) override;
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

protected:
    // Keeps what it draws in addEvent: nothing is queued.
    bool takesFromQueue() const override { return false; }

public:
    bool smokeDetectionOn() const { return smokeDetection; }
    QDialog *settingsDialog() const { return dialog.dialog(); }
    const StatusIcon &icon(bool smoke, const char *status) const;

    // "SmokeDetection" counts only as the integer 1.
    static bool smokeSwitchedOn(const QJsonObject &settings);

private slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();

private:
    DetectorDialog dialog;
    QPointer<QCheckBox> smokeCheck;
    QJsonObject fireEvent;
    QJsonObject smokeEvent;
    bool smokeDetection = false;
    StatusIcon fireNormal, fireWarning, fireFire;
    StatusIcon smokeNormal, smokeWarning, smokeSmoke;
};

} // namespace analytics
