#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QPoint>
#include <QPointer>

#include <QDialog>

namespace analytics {

// Frames the faces of the face detection module; they stay until the next
// result replaces them, and go once twice the feed's pace (at least MinHoldMs)
// has passed since they were first drawn (holdMs). Its wizard marks the
// minimum face size on a snapshot.
class FaceDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    FaceDetector();
    ~FaceDetector() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    DetectorType type() override { return 8; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &) override {}
    void mousePress(QMouseEvent *event, int x, int y) override;
    void mouseMove(QMouseEvent *event, int x, int y) override;
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    const QJsonObject &drawnEvent() const { return currentEvent; }
    QDialog *settingsDialog() const { return settingsDialog_; }

public slots:
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    void showMarks(const QPoint *to);

    // Made when a wizard starts, so a live detector needs no GUI objects.
    QPointer<QDialog> settingsDialog_;
    QPoint cornerA;
    QPoint cornerB;
    QJsonObject currentEvent;
    Shown shown_; // when currentEvent was first drawn
};

} // namespace analytics
