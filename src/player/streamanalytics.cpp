/*
 * Keeps two process-wide factories behind one mutex, so that one thread can install them while
 * another fetches them.
 */
#include "player/streamanalytics.h"

#include <QMutex>

namespace {

QMutex factoryMutex;
StreamAnalyticsFactory analyticsFactory;
LocalCountingFactory countingFactory;

} // namespace

void setStreamAnalyticsFactory(StreamAnalyticsFactory factory)
{
    QMutexLocker lock(&factoryMutex);
    analyticsFactory = std::move(factory);
}

StreamAnalyticsFactory streamAnalyticsFactory()
{
    // Returns a copy, so the caller runs the factory without holding the lock.
    QMutexLocker lock(&factoryMutex);
    return analyticsFactory;
}

void setLocalCountingFactory(LocalCountingFactory factory)
{
    QMutexLocker lock(&factoryMutex);
    countingFactory = std::move(factory);
}

LocalCountingFactory localCountingFactory()
{
    QMutexLocker lock(&factoryMutex);
    return countingFactory;
}
