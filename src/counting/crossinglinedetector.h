#pragma once

#include "analytics/videoanalyticsdetector.h"
#include "counting/crossingtracker.h"
#include "counting/trackdrawing.h"

#include <QJsonObject>

#include <array>
#include <vector>

class QLabel;

namespace counting {

// Visitor counter (analytics type 1, "CrossingLine"): adds up the service's
// "In" and "Out" counts, draws the two counting lines, the crossing boxes
// and the paths over the video, and shows the totals in its panel. On the
// live road the totals of a camera go on from where its last counter stood
// (livecounts.h); a result the queue's bound pushes out is counted all the
// same, and results lost before they reached it are said in the panel. In
// local analytics mode its stream keeps one of its own that counts with a
// CrossingTracker and stores the counters per camera.
class CrossingLineDetector : public analytics::VideoAnalyticsDetector
{
    Q_OBJECT

public:
    static constexpr analytics::DetectorType Type = 1;
    // Boxes stay on screen until the frame time is this far past their
    // event, and at least until the hold of the feed's pace has passed.
    static constexpr double BoxLifetime = 300;
    static constexpr int LostRowHeight = 30;

    CrossingLineDetector();
    ~CrossingLineDetector() override;

    void init(int cameraId, QLabel *videoLabel, const QString &settingsJson) override;
    void endSetup() override;
    void setExtraData(const QJsonObject &moduleSettings) override;
    void setStreamCamera(int cameraId) override;
    void resultsLost(int events, int replies) override;
    void createInfoWidget(QWidget *parent) override;
    analytics::DetectorType type() override { return Type; }
    void addEvent(const QJsonObject &event) override;
    int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime) override;
    void updateInfoWidget() override;
    QJsonObject getSettings() override;
    void setSettingsAfterLoad(const QJsonObject &settings) override;
    void mousePress(QMouseEvent *event, int x, int y) override;
    void mouseMove(QMouseEvent *event, int x, int y) override;
    bool wheelAllowed(QWheelEvent *event, cv::Mat snapshot) override;

    void getCounters(qint64 &in, qint64 &out) const;
    void setCounters(const qint64 &in, const qint64 &out);
    // Line 1 then line 2: a.x, a.y, b.x, b.y as fractions of the frame.
    std::vector<std::vector<double>> getDetectionLines() const;
    // Local road: one tracker step on a BGR frame, which leaves it as RGB
    // with the counters, tracks and lines drawn on it.
    void countCrossings(cv::Mat &frame);

    // Settings keys of the local road's counters.
    static QString inCounterKey(int cameraId);
    static QString outCounterKey(int cameraId);
    // A count the service sends or a stored counter text, as a whole number:
    // truncated, limited to 64 bits; anything but a finite number reads 0.
    static qint64 countFromValue(const QJsonValue &value);
    static qint64 countFromText(const QString &text);

    const QJsonObject &shownEvent() const { return currentEvent; }
    const std::array<int, 8> &lineEnds() const { return linePercent; }
    QLabel *inCounterLabel() const { return inLabel; }
    QLabel *outCounterLabel() const { return outLabel; }
    QLabel *reportLabel() const { return browserLabel; }
    // Null until results were lost.
    QLabel *lostLabel() const { return lostLabel_; }
    static QString lostText(qint64 events, qint64 replies);

protected:
    void eventDropped(const QJsonObject &event) override;

private:
    void readLinePercent();
    // The line of lost results, added to the panel the first time there are some.
    void showLoss();
    // Adds the event's "In" and "Out"; false when it has neither.
    bool addCounts(const QJsonObject &event);
    void storeCounts() const;
    // The shown event's boxes and paths in pixels of the last frame.
    void shownTracks(std::vector<TrackRecord> &records, TrajectoryMap &paths) const;
    void drawWizard(bool withLine2, bool withTicks, cv::Mat &mat) const;
    void askSecondLine();
    void runSizeStep();

    cv::Point sizeCornerA{0, 0};
    cv::Point sizeCornerB{0, 0};
    DetectionLine line1;
    DetectionLine line2;
    CrossingTracker tracker;
    std::vector<TrackRecord> trackEvents;
    TrajectoryMap trajectories;
    qint64 inCounter = 0;
    qint64 outCounter = 0;
    bool localReady = false;
    std::array<double, 8> lineFractions{};
    std::array<double, 2> minSizeFraction{};
    QJsonObject currentEvent;
    int frameWidth = 0;
    int frameHeight = 0;
    QLabel *inLabel = nullptr;
    QLabel *outLabel = nullptr;
    QLabel *browserLabel = nullptr;
    std::array<int, 8> linePercent{};
    bool liveStore_ = false; // the counts go on in the live store
    Shown shown_; // when currentEvent was first drawn
    qint64 lostEvents_ = 0;
    qint64 lostReplies_ = 0;
    QLabel *lostLabel_ = nullptr;
};

// The direction tick of a live line: 10 pixels from its middle, on the left
// of the direction a to b as seen on the screen. First the middle, then the tip.
std::pair<cv::Point, cv::Point> lineTick(cv::Point a, cv::Point b);

} // namespace counting
