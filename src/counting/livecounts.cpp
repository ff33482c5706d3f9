/*
 * Keeps the last in and out counts by camera id and algorithm name in one table for the whole
 * process, handing out copies under a mutex.
 */
#include "counting/livecounts.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>

namespace counting {

namespace {

struct Store
{
    QMutex mutex;
    QHash<QPair<int, QString>, LiveCounts> counts;
};

Store& store()
{
    static Store* kept = new Store; // lives until exit: detectors may outlive statics
    return *kept;
}

} // namespace

LiveCounts storedLiveCounts(int cameraId, const QString& algorithm)
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    // A missing key gives a default LiveCounts, whose members are both 0.
    return s.counts.value(qMakePair(cameraId, algorithm));
}

void storeLiveCounts(int cameraId, const QString& algorithm, const LiveCounts& counts)
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    s.counts.insert(qMakePair(cameraId, algorithm), counts);
}

void clearLiveCounts()
{
    Store& s = store();
    QMutexLocker lock(&s.mutex);
    s.counts.clear();
}

} // namespace counting
