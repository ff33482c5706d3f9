/*
 * Fetches the last events of a fixed list of cameras on its own thread and hands the results out
 * as copies taken under one mutex. Only the load that opens the run can emit the signal; later
 * polls refresh the stored data without one. Stopping ends the wait between polls and interrupts
 * the API call in progress.
 */
#include "events/lasteventsthread.h"

#include "service/apitransfer.h"
#include "service/webapi.h"
#include "service/secretmask.h"
#include "events/eventsthread.h"
#include "transport/threadnames.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <cmath>

namespace {

// "FinishTime" as seconds since the epoch (unsigned 32-bit); 0 when not a number in range.
qint64 finishSeconds(const QJsonObject& record)
{
    const double d = record.value(QLatin1String("FinishTime")).toDouble(0);
    // The range is checked before the cast, since converting a double that qint64 cannot hold is
    // undefined. 1700000000.9 gives 1700000000; -1 and 4294967296 give 0.
    return std::isfinite(d) && d >= 0 && d <= 4294967295.0 ? qint64(d) : 0;
}

} // namespace

LastEventsThread::LastEventsThread(const QList<int>& cameraIds)
    : cameraIds_(cameraIds), pollWait_(EventsThread::DefaultWaitSliceMs, EventsThread::DefaultWaitSlices)
{
    setObjectName(QLatin1String(transport::threadname::LastEvents));
}

LastEventsThread::~LastEventsThread()
{
    // A QThread must not be destroyed while running, so the loop is told to end before it is
    // joined.
    stop();
    wait();
}

void LastEventsThread::setPollWait(int sliceMs, int slices)
{
    pollWait_.setWait(sliceMs, slices);
}

void LastEventsThread::stop()
{
    pollWait_.stop();
    service::interruptApiCalls(this);
}

QJsonArray LastEventsThread::lastEvents() const
{
    QMutexLocker lock(&mutex_);
    return lastEvents_;
}

QMap<QDateTime, int> LastEventsThread::lastEventTimes() const
{
    QMutexLocker lock(&mutex_);
    return lastEventTimes_;
}

void LastEventsThread::run()
{
    if (!pollWait_.isStopped() && load())
        emit lastEventsLoaded();
    while (!pollWait_.isStopped()) {
        load();
        if (!pollWait_.waitForNextPoll())
            break;
    }
}

bool LastEventsThread::load()
{
    const QJsonArray reply = getLastEventsOfCameras(cameraIds_);
    // An empty reply leaves the previous results in place.
    if (reply.isEmpty())
        return false;
    qDebug() << "loaded Last Events count=" << reply.size();
    qDebug().noquote() << loggedText(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));

    QMap<int, QDateTime> byCamera;
    for (const QJsonValue& v : reply) {
        const QJsonObject record = v.toObject();
        const int cameraId = record.value(QLatin1String("CameraID")).toInt();
        const QDateTime finish = QDateTime::fromSecsSinceEpoch(finishSeconds(record));
        qDebug() << "cameraID: " << cameraId << " Date: " << finish.date() << " Time: " << finish.time();
        // A later record of the same camera replaces the earlier one, so each camera adds at most
        // one time per reply.
        byCamera.insert(cameraId, finish);
    }
    // Locked only now, so readers are not held up by the request or the parsing.
    QMutexLocker lock(&mutex_);
    lastEvents_ = reply;
    for (auto it = byCamera.cbegin(); it != byCamera.cend(); ++it)
        lastEventTimes_.insert(it.value(), it.key());
    return true;
}
