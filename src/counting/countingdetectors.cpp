/*
 * Registers one creator function per detector type with the analytics registry, plus a factory
 * that builds a LocalCounting for a given camera id, so callers elsewhere can get these objects
 * without naming their classes. Nothing is built at registration; each lambda makes a new object
 * when it is called.
 */
#include "counting/countingdetectors.h"

#include "analytics/detectorregistry.h"
#include "counting/crossinglinedetector.h"
#include "counting/localcounting.h"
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
    setLocalCountingFactory(
        [](int cameraId) -> std::unique_ptr<LocalCountingDetectors> { return std::make_unique<LocalCounting>(cameraId); });
}

} // namespace counting
