#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <memory>

class QDialog;
#include <QLabel>

namespace analytics {

// The service's neural object scanner: configured zones, a captioned outline
// per classified object, and a panel counting the people and vehicles in view.
class Neuroscan : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr int CaptionHeight = 20;
    static constexpr int MinCaptionWidth = 100;
    static constexpr qint64 ExpiryMs = 2000;
    static constexpr int MaxCachedCaptions = 256;

    Neuroscan();
    ~Neuroscan() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void createInfoWidget(QWidget *parent) override;
    DetectorType type() override { return 15; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    // The Russian caption of a class; empty for a class it does not know.
    static QString captionOf(const QString &className);

    int people() const { return peopleCount; }
    int vehicles() const { return vehicleCount; }
    const QJsonObject &drawnEvent() const { return currentEvent; }
    QLabel *countLabel() const { return textLabel; }
    int cachedCaptions() const { return captionCache.size(); }
    void clearCaptionCache() { captionCache.clear(); }

public slots:
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    struct CaptionKey
    {
        QString caption;
        int fullWidth;
        int visibleWidth;
        bool counted;
        bool operator==(const CaptionKey &o) const
        {
            return fullWidth == o.fullWidth && visibleWidth == o.visibleWidth && counted == o.counted
                   && caption == o.caption;
        }
    };
    friend uint qHash(const CaptionKey &key, uint seed);

    void drawZones(const OverlayView &frame) const;
    void drawObject(const OverlayView &frame, const QJsonArray &rect, const QString &className, bool counted);
    void pasteCaption(const OverlayView &frame, double x1, double y1, double x2, const QString &className, bool counted);
    const QImage &caption(const CaptionKey &key);

    std::unique_ptr<QDialog> settingsDialog; // made by init, the only place it is needed
    QJsonObject currentEvent;
    qint32 peopleCount = 0;
    qint32 vehicleCount = 0;
    QPointer<QLabel> textLabel;
    QHash<CaptionKey, QImage> captionCache;
    // Of each caption, the width of its text (drawing thread only).
    QHash<QString, int> captionTextWidths;
};

} // namespace analytics
