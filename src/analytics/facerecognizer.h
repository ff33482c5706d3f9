#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QImage>
#include <QPointer>

#include <QDialog>

namespace analytics {

// Frames the faces the recognition module only tracks and lists the faces it
// recognised, newest first, in a 250-px panel beside the picture. The frames
// stay until the next result replaces them, within twice the feed's pace.
class FaceRecognizer : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 250;
    static constexpr int ItemHeight = 110;
    static constexpr int ImageSide = 90;
    // Taken events waiting for the panel when the GUI falls behind.
    static constexpr int MaxPendingEvents = 100;

    FaceRecognizer();
    ~FaceRecognizer() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void createInfoWidget(QWidget *parent) override;
    bool spareFlag() override { return false; }
    DetectorType type() override { return 12; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &) override {}
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }
    virtual int maxFramesPerSecond() { return 0; }

    int pendingEventCount() const { return pendingEvents.size(); }
    // Builds the items of the faces updateInfoWidget took, their pictures
    // decoded; queued by it, so that it runs after the analytics mutex is released.
    void showTakenFaces();

    // The recognised faces of `events`, oldest first: the items whose
    // "TrackOnly" is present and 0.
    static QList<QJsonObject> recognisedFaces(const QList<QJsonObject> &events);
    // A Base64 JPEG decoded at ImageSide x ImageSide; null when the text,
    // the picture or its declared size (over 4096 either way) is bad.
    static QImage decodeFaceImage(const QString &base64);

public slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();
    void settingsDialogSaveButtonClicked();
    void settingsDialogCancelButtonClicked();

private:
    QWidget *buildFaceItem(const QJsonObject &face, QWidget *panel);

    QList<QJsonObject> pendingEvents;
    QJsonObject shownEvent_; // the last taken event, framed while held
    Shown shown_; // when shownEvent_ was first drawn
    QList<QJsonObject> takenFaces; // GUI thread only
    bool showQueued = false;
    QPointer<QDialog> settingsDialog_; // never made: the module has no wizard
};

class FaceRecognizerWithDemographics : public FaceRecognizer
{
    Q_OBJECT

public:
    DetectorType type() override { return 13; }
};

} // namespace analytics
