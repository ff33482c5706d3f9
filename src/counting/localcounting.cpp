/*
 * Owns the three detectors of one camera, starts them on construction and stops them before they
 * are destroyed. Their figures are read on demand for the relay item, while carriedState() and
 * carryOver() take the counters and the debug switch from one object to another.
 */
#include "counting/localcounting.h"

#include "counting/crossinglinedetector.h"
#include "counting/queuedetector.h"
#include "counting/zoneactivitydetector.h"

#include <QJsonArray>

namespace counting {

namespace {

QJsonArray numbers(const std::vector<double>& values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

} // namespace

LocalCounting::LocalCounting(int cameraId)
    : crossing_(std::make_unique<CrossingLineDetector>())
    , queue_(std::make_unique<QueueDetector>())
    , zones_(std::make_unique<ZoneActivityDetector>())
{
    crossing_->start(cameraId);
    queue_->start(cameraId);
    zones_->start(cameraId);
}

LocalCounting::~LocalCounting()
{
    crossing_->stop();
    queue_->stop();
    zones_->stop();
}

QJsonObject LocalCounting::relayItem() const
{
    qint64 in = 0;
    qint64 out = 0;
    crossing_->getCounters(in, out);
    QJsonArray lines;
    // Each line becomes an array of its own numbers, so the value is an array of arrays; the area
    // below has the same shape.
    for (const auto& line : crossing_->getDetectionLines())
        lines.append(numbers(line));
    QJsonArray area;
    for (const auto& point : queue_->relativeSelectedArea())
        area.append(numbers(point));
    return {{"In", in},
            {"Out", out},
            {"CrossingLine.DetectionLines", lines},
            {"Queue.Percentage", queue_->percentage()},
            {"Queue.AvgPeopleCounter", queue_->avgPeopleCounter()},
            {"Queue.PeopleCounter", queue_->peopleCounter()},
            {"Queue.RelativeSelectedArea", area}};
}

void LocalCounting::applyRelayItem(const QJsonObject& item)
{
    // The item is stored for lastRelayItem() and changes nothing in the detectors.
    applied_ = item;
}

LocalCountingDetectors::CarriedState LocalCounting::carriedState() const
{
    CarriedState state;
    crossing_->getCounters(state.in, state.out);
    state.queueDebug = queue_->isDebug();
    return state;
}

void LocalCounting::carryOver(const CarriedState& state, bool withDebug)
{
    // The counters are overwritten, not added to, and whatever `withDebug` says.
    crossing_->setCounters(state.in, state.out);
    // Only a change is written: the switch is one stored camera id for all tiles.
    if (withDebug && queue_->isDebug() != state.queueDebug)
        queue_->setDebug(state.queueDebug);
}

QSize LocalCounting::clampToImageSize(const QSize& size) const
{
    std::pair<int, int> capped{size.width(), size.height()};
    // The size one detector returns is the input of the next, so a cap set by the first still
    // holds when the second looks at it.
    for (const analytics::VideoAnalyticsDetector* detector :
         {static_cast<const analytics::VideoAnalyticsDetector*>(crossing_.get()),
          static_cast<const analytics::VideoAnalyticsDetector*>(queue_.get()),
          static_cast<const analytics::VideoAnalyticsDetector*>(zones_.get())})
        capped = detector->clampToImageSize(capped.first, capped.second);
    return {capped.first, capped.second};
}

} // namespace counting
