#pragma once

#include "analytics/videoanalyticsdetector.h"
#include "counting/zonemotionestimator.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>

#include <array>
#include <vector>

class QLabel;
class QLineEdit;

namespace counting {

// Zone activity detector (analytics type 3, "ZoneActivity"): outlines the
// configured zones, highlights those the service reports active, and shows
// one box per zone with its activity. Its stream keeps one of its own in
// local analytics mode that measures the zones with a ZoneMotionEstimator.
class ZoneActivityDetector : public analytics::VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr analytics::DetectorType Type = 3;
    // Highlights last this many whole seconds after the last event arrived.
    static constexpr qint64 HighlightSeconds = 2;
    // A kept event ages out this far (frame-time units) behind the frame.
    static constexpr double EventLifetime = 2000;

    ZoneActivityDetector();
    ~ZoneActivityDetector() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void createInfoWidget(QWidget *parent) override;
    analytics::DetectorType type() override { return Type; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *event, int x, int y) override;
    void mouseMove(QMouseEvent *event, int x, int y) override;
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    // Local road: one measuring step on a BGR frame, which leaves it as RGB.
    void measureZoneActivity(cv::Mat &frame);
    void setDebug(bool on);
    static cv::Scalar zoneColor(int index);
    // A percentage as the panel shows it: limited to 0..100, halves away from zero.
    static int roundedActivity(const QJsonValue &percentage);

    const QJsonObject &shownEvent() const { return keptEvent; }
    const std::vector<double> &measuredActivities() const { return activities; }
    // Made on the first init, on the GUI thread.
    QDialog *thresholdDialogWidget() const { return thresholdDialog; }

private slots:
    void onAlarmThresholdDialogAccepted();
    void onAlarmThresholdDialogRejected();
    void onAlarmThresholdDialogSaveButtonClicked();
    void onAlarmThresholdDialogCancelButtonClicked();

private:
    void makeThresholdDialog();
    void drawCurrentZone(cv::Mat &mat) const;
    static std::vector<cv::Point> polygonOf(const QJsonValue &coordinates, int columns, int rows);

    ZoneMotionEstimator estimator;
    bool estimatorReady = false;
    std::vector<double> activities;
    std::vector<std::vector<cv::Point>> editorZones;
    std::vector<cv::Point> currentZone;
    std::vector<std::vector<std::pair<double, double>>> relativeZones;
    bool thresholdStage = false;
    QPointer<QDialog> thresholdDialog;
    QLineEdit *sensitivityEdit = nullptr;
    QLineEdit *timeoutEdit = nullptr;
    // What the edits show, also before the dialog exists.
    QString sensitivityText = QStringLiteral("95");
    QString timeoutText = QStringLiteral("30");
    bool debug = false;
    QJsonObject keptEvent;
    QList<QJsonArray> zoneOutlines;
};

} // namespace counting
