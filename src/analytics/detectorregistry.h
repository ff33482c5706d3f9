#pragma once

#include "analytics/videoanalyticsdetector.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace analytics {

constexpr DetectorType FirstDetectorType = 1;
constexpr DetectorType LastDetectorType = 16;

// The settings key of `type`, or its display name; empty outside 1 to 16.
QString detectorSettingsKey(int type, bool displayName);
// The settings key without "DetectorSettings": the service's module name.
QString algorithmName(int type);
// A new detector for an algorithm name (exact match), or null. Caller owns it.
VideoAnalyticsDetector *createDetector(const QString &algorithm);
// Makes the detector of one type whose class lives in a library above this
// one (the counting detectors); installed at start-up, before any stream.
// Null restores the placeholder.
using DetectorClassCreator = VideoAnalyticsDetector *(*)();
void setDetectorCreator(DetectorType type, DetectorClassCreator creator);
// The algorithm names an analytics event belongs to, best first.
QStringList algorithmsInEvent(const QJsonObject &event);
// The types whose info panels take the first places on the video.
QList<int> defaultAlgorithmTypes();

// Gives each detector of a stream's map its info panel on `parent`: first the
// types of defaultAlgorithmTypes() in that order, then the rest by name.
void createInfoWidgets(const QMap<QString, VideoAnalyticsDetector *> &detectors, QWidget *parent);

// The detector of a counting type (visitor counter, queue, zone activity) in a
// program without the counting library, which installs the real ones with
// setDetectorCreator: reports its type, draws nothing.
class PlaceholderDetector : public VideoAnalyticsDetector
{
    Q_OBJECT

public:
    explicit PlaceholderDetector(DetectorType type) : type_(type) {}

    DetectorType type() override { return type_; }
    void mousePress(QMouseEvent *, int, int) override {}
    void mouseMove(QMouseEvent *, int, int) override {}
    bool wheelAllowed(QWheelEvent *, cv::Mat) override { return false; }

protected:
    // It draws nothing: it keeps nothing either.
    bool takesFromQueue() const override { return false; }

private:
    DetectorType type_;
};

} // namespace analytics
