/*
 * Declares the loud-sound detector and the meter that pictures the sound level while its threshold
 * is being chosen. The detector owns its dialog by value and reaches the meter and the slider
 * through guarded pointers, so both may be null. Events drive the drawing on the video, while
 * blocks of raw sound arrive separately through onAudioFrame.
 */
#pragma once

#include "analytics/detectordialog.h"
#include "analytics/statusicon.h"
#include "analytics/videoanalyticsdetector.h"

#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <array>

namespace analytics {

// The level meter of the loud-sound wizard: the last block's peak against the
// permitted level, both as lines around the middle.
class AudioDetectorSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MaxSamples = 100;

    explicit AudioDetectorSettingsWidget(QWidget *parent = nullptr);

    void setLevels(const qint16 *samples, int count);
    qint16 peak() const { return peak_; }
    int sampleCount() const { return sampleCount_; }

public slots:
    void setThreshold(int percent);
    int getThreshold() const { return threshold; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint16 peak_ = 0;
    int sampleCount_ = 0;
    int threshold = 0;
    // Fixed room for MaxSamples 16-bit samples, 200 bytes in all. It starts zeroed, so a paint
    // before the first block reads silence.
    std::array<qint16, MaxSamples> buffer{};
};

// Type 6: the camera's sound state (normal, loud) as a status icon.
class AudioDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    AudioDetector();

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void onAudioFrame(void *samples, int byteCount) override;
    bool usesVideo() override { return false; }
    // Types count from 1 in the registry: its sixth row gives the settings key, which shortens to
    // the algorithm name LoudSoundDetection.
    DetectorType type() override { return 6; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

protected:
    // Draws from the last event: nothing is queued.
    bool takesFromQueue() const override { return false; }

public:
    // Null once the dialog has been discarded; the detector keeps ownership, so callers must not
    // delete it.
    QDialog *settingsDialog() const { return dialog.dialog(); }
    AudioDetectorSettingsWidget *levelWidget() const { return levels.data(); }
    const StatusIcon &normal() const { return normalIcon; }
    const StatusIcon &loud() const { return loudIcon; }

private slots:
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    DetectorDialog dialog;
    // QPointer turns null when the widget is deleted, for instance together with its dialog: test
    // it before use.
    QPointer<AudioDetectorSettingsWidget> levels;
    QPointer<QSlider> thresholdSlider;
    StatusIcon normalIcon;
    StatusIcon loudIcon;
};

} // namespace analytics
