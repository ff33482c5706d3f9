#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QVector>
#include <memory>

class QDialog;
class QLabel;
class QWidget;

namespace analytics {

// Shelf stock: per zone the fill the service measured, red outlines of the
// zones at the alarm level, and a panel with one box per configured zone.
class ProductDetection : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    // Zone ids kept at most; items of further ids are ignored.
    static constexpr int MaxZones = 1000;
    static constexpr int PanelWidth = 300;

    struct Fill
    {
        int id = 0;
        int percentage = 0;
        int total = 0;
        int present = 0;
    };
    // The fill of one zone item of an event.
    static Fill computeFill(const QJsonObject &item);

    ProductDetection();
    ~ProductDetection() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void createInfoWidget(QWidget *parent) override;
    DetectorType type() override { return 14; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *event, int x, int y) override;
    void mouseMove(QMouseEvent *event, int x, int y) override;
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

    const QMap<int, QJsonObject> &zones() const { return zoneStates; }
    int alarmLevel() const { return alarmThreshold; }
    // The panel's box of a zone id, or null.
    QWidget *zoneBox(int id) const;

public slots:
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    static constexpr int PanelSpacing = 10;
    static constexpr int BoxSpacing = 10;

    QWidget *addZoneBox(QWidget *panel, int id, const QString &name);
    void cancelWizard();
    void drawZoneOnSnapshot(const QPoint *mouse);
    void drawProductOnSnapshot(const QPoint *mouse);

    std::unique_ptr<QDialog> settingsDialog; // made by init, deleted by endSetup
    QJsonObject currentEvent;
    // Zone items of every event taken since the last refresh, newest per id.
    QMap<int, QJsonObject> unshownItems;
    qint32 alarmThreshold = 0;
    QMap<int, QJsonObject> zoneStates;

    // Settings wizard.
    int editedZoneId = -1;
    QVector<QPoint> zonePolygon;
    bool polygonClosed = false;
    QPoint productCornerA{-1, -1};
    QPoint productCornerB{-1, -1};
    QString zoneName;
    QJsonObject editedSettings;
};

} // namespace analytics
