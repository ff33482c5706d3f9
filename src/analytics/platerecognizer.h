#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QPoint>
#include <QPointer>

#include <QDialog>
#include <QLineEdit>

namespace analytics {

// Frames the plates the recognition module reads and lists their numbers,
// newest first, in a 150-px panel beside the picture. The frames stay until
// the next result replaces them, within twice the feed's pace (holdMs). Its
// wizard chooses the search area and the frame-rate limit.
class PlateRecognizer : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 150;
    static constexpr int ItemHeight = 40;
    // Events drawn but not yet listed when the GUI falls behind.
    static constexpr int MaxPendingEvents = 100;

    PlateRecognizer();
    ~PlateRecognizer() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void createInfoWidget(QWidget *parent) override;
    DetectorType type() override { return 10; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *event, int x, int y) override;
    void mouseMove(QMouseEvent *event, int x, int y) override;
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }
    virtual int maxFramesPerSecond() { return 0; }

    const QJsonObject &drawnEvent() const { return currentEvent; }
    QDialog *settingsDialog() const { return settingsDialog_; }

    // "%1 %2 %3 %4" of the characters 0, 1-3, 4-5 and 6 on.
    static QString plateText(const QString &number);
    // The numbers `events` add after `newest` (the panel's top number): empty
    // ones and a repeat of the number just before are skipped.
    static QStringList newNumbers(const QList<QJsonObject> &events, QString newest);

public slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();
    void settingsDialogSaveButtonClicked();
    void settingsDialogCancelButtonClicked();

private:
    void ensureSettingsDialog();
    void showArea(const QPoint &to);

    // Made when a wizard starts, so a live detector needs no GUI objects.
    QPointer<QDialog> settingsDialog_;
    QPointer<QLineEdit> freqEdit;
    int loadedFreq = 0;
    QPoint cornerA;
    QPoint cornerB;
    QJsonObject currentEvent;
    Shown shown_; // when currentEvent was first drawn
    QList<QJsonObject> pendingEvents;
};

class PlateRecognizerSlow : public PlateRecognizer
{
    Q_OBJECT

public:
    DetectorType type() override { return 11; }
    int maxFramesPerSecond() override { return 6; }
};

} // namespace analytics
