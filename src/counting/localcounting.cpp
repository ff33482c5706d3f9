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
    applied_ = item;
}

} // namespace counting
