#include "counting/countingdetectors.h"

#include "analytics/detectorregistry.h"
#include "counting/crossinglinedetector.h"
#include "counting/queuedetector.h"
#include "counting/zoneactivitydetector.h"

namespace counting {

void installCountingDetectors()
{
    analytics::setDetectorCreator(CrossingLineDetector::Type,
                                  []() -> analytics::VideoAnalyticsDetector * { return new CrossingLineDetector; });
    analytics::setDetectorCreator(QueueDetector::Type,
                                  []() -> analytics::VideoAnalyticsDetector * { return new QueueDetector; });
    analytics::setDetectorCreator(ZoneActivityDetector::Type,
                                  []() -> analytics::VideoAnalyticsDetector * { return new ZoneActivityDetector; });
}

} // namespace counting
