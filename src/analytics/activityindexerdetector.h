#pragma once

#include "analytics/detectordialog.h"
#include "analytics/videoanalyticsdetector.h"

#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <memory>

namespace analytics {

class HeatMapPalette;
class HeatMapper;

// Type 7: the service's per-cell activity shown as a heat map in a transparent
// panel over the whole video; draws nothing into the frame.
class ActivityIndexerDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr int CellSize = 16;
    static constexpr int BlobRadius = 30;
    static constexpr int BlobOpacity = 128;

    ActivityIndexerDetector();
    ~ActivityIndexerDetector() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void createInfoWidget(QWidget *parent) override;
    DetectorType type() override { return 7; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    QDialog *settingsDialog() const { return dialog.dialog(); }
    QLabel *heatmapLabel() const { return heatmapLabel_.data(); }
    bool hasPendingEvent() const { return !pendingEvent.isEmpty(); }
    // An event taken for painting whose picture is not on the label yet.
    bool renderOutstanding() const { return hasTaken || renderQueued || rendering; }

    // Paints the cells of an "ActivityIndexerEvent" object onto `image`
    // (ARGB32, premultiplied or not, the frame's size) for a stream of
    // streamWidth x streamHeight.
    static void renderActivity(const QJsonObject &activityEvent, int streamWidth, int streamHeight,
                               const HeatMapPalette *palette, QImage *image);
    // The palette the panel colours with: green, yellow, orange, red.
    static void setUpPalette(HeatMapPalette *palette);

signals:
    // A painted picture went onto the label.
    void heatmapShown();

private slots:
    void accumulationDepthValueChanged(int value);
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    DetectorDialog dialog;
    QPointer<QLineEdit> thresholdEdit;
    QPointer<QLabel> depthLabel;
    QPointer<QSlider> depthSlider;
    QPointer<QCheckBox> heatmapCheck;
    // Read only once set up: the painting worker shares it.
    std::shared_ptr<const HeatMapPalette> heatPalette;
    QJsonObject pendingEvent;
    QPointer<QLabel> heatmapLabel_;
    int streamWidth = 0;
    int streamHeight = 0;
    int frameCols = 0;
    int frameRows = 0;

    // What updateInfoWidget took for painting, on the GUI thread only. The
    // picture is painted on a worker, one at a time per detector, and handed
    // back by a queued call; a newer event taken meanwhile waits, older ones
    // that never started are dropped.
    struct RenderJob
    {
        QJsonObject activity;
        int streamWidth = 0, streamHeight = 0, cols = 0, rows = 0;
    };
    // The worker's way back: cleared by the destructor, under its mutex.
    struct HandOver;
    void startRender();
    void showRendered(QImage picture);

    RenderJob taken;
    bool hasTaken = false;
    bool renderQueued = false;
    bool rendering = false;
    std::shared_ptr<HandOver> handOver;
};

} // namespace analytics
