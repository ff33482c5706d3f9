#pragma once

#include "analytics/detectordialog.h"
#include "analytics/videoanalyticsdetector.h"

#include <QList>
#include <QPointer>
#include <QLineEdit>

namespace analytics {

// Type 9: objects the service reports as left in the scene, outlined in red
// until it reports them gone.
class AbandonedObjectsDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr int MaxObjects = 1000;

    AbandonedObjectsDetector();

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    DetectorType type() override { return 9; }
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
    QDialog *settingsDialog() const { return dialog.dialog(); }
    const QList<QJsonObject> &objects() const { return abandonedObjects; }

private slots:
    void onSettingsDialogAccepted();
    void onSettingsDialogRejected();

private:
    DetectorDialog dialog;
    QPointer<QLineEdit> timeoutEdit;
    QPointer<QLineEdit> minSizeEdit;
    QPointer<QLineEdit> maxSizeEdit;
    QList<QJsonObject> abandonedObjects;
};

} // namespace analytics
