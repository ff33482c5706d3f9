#pragma once

#include "analytics/videoanalyticsdetector.h"
#include "counting/queueoccupancyestimator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <vector>

class QLabel;

namespace counting {

// Queue detector (analytics type 2, "QueueDetection"): draws the queue zone
// of the module settings and shows the service's queue length, in red while
// it reports a queue. In local analytics mode its stream keeps one of its
// own that measures the zone's occupancy against a picture of the empty scene.
class QueueDetector : public analytics::VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr analytics::DetectorType Type = 2;
    // Seconds of people counts the average is taken over.
    static constexpr unsigned int AverageSeconds = 60;

    QueueDetector();
    ~QueueDetector() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void setExtraData(const QJsonObject &moduleSettings) override;
    void createInfoWidget(QWidget *parent) override;
    analytics::DetectorType type() override { return Type; }
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *event, int x, int y) override;
    void mouseMove(QMouseEvent *event, int x, int y) override;
    bool wheelAllowed(QWheelEvent *event, cv::Mat snapshot) override;

    void setDebug(bool on);
    bool isDebug() const { return debug; }
    double percentage() const { return percentage_; }
    double peopleCounter() const { return double(peopleCounter_); }
    double avgPeopleCounter() const { return avgPeopleCounter_; }
    std::vector<std::vector<double>> relativeSelectedArea() const { return relativeSelectedArea_; }
    // Local road: one measuring step on a BGR frame, which leaves it as RGB.
    void measureQueue(cv::Mat &frame, unsigned int &count, bool measure);

    bool isMeasureReady() const { return measureReady; }
    // The figures of one count against the zone and one person (0 for an area of 0).
    static double percentOf(unsigned int count, double zoneArea);
    static int peopleOf(unsigned int count, double personArea);

    QLabel *queueLabel() const { return textLabel; }
    const QJsonArray &zone() const { return zonePercent; }

private:
    void readZone();
    void openDebugWindows();
    void drawOpenZone(cv::Mat &mat) const;
    void drawClosedZone(cv::Mat &mat) const;
    void drawHeights(cv::Mat &mat) const;
    void addPeopleCount(unsigned int second, int people);

    QueueOccupancyEstimator estimator;
    bool measureReady = false;
    double zoneArea = 0;
    std::vector<cv::Point> zonePoints;
    std::vector<std::vector<double>> relativeSelectedArea_;
    bool zoneClosed = false;
    QString backgroundPath;
    double percentage_ = 0;
    cv::Point furthestA{0, 0};
    cv::Point furthestB{0, 0};
    cv::Point nearestA{0, 0};
    cv::Point nearestB{0, 0};
    double furthestHeight = 1;
    double nearestHeight = 1;
    double personArea = 0;
    int peopleCounter_ = 0;
    QMap<unsigned int, int> peoplePerSecond;
    qint64 peopleSum = 0;
    bool debug = false;
    double avgPeopleCounter_ = 0;
    QJsonObject currentEvent;
    QLabel *textLabel = nullptr;
    QJsonArray zonePercent;
};

// Reads a whole picture file and decodes it as 3-channel colour; empty when
// the file cannot be read in full or is no picture.
cv::Mat readPictureFile(const QString &path);

} // namespace counting
