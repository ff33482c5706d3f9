#include "events/eventsthread.h"

#include "service/apitransfer.h"
#include "service/servicesession.h"
#include "service/webapi.h"
#include "transport/threadnames.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTime>

#include <atomic>
#include <cmath>

namespace {

std::atomic<int> defaultWaitSliceMs{EventsThread::DefaultWaitSliceMs};
std::atomic<int> defaultWaitSlices{EventsThread::DefaultWaitSlices};

quint64 newestId(const QJsonArray& records)
{
    quint64 newest = 0;
    for (const QJsonValue& v : records)
        newest = std::max(newest, EventsThread::eventId(v.toObject()));
    return newest;
}

} // namespace

EventsThread::EventsThread(int cameraId, const QDate& date)
    : cameraId_(cameraId), date_(date), pollWait_(defaultWaitSliceMs.load(), defaultWaitSlices.load())
{
    setObjectName(QLatin1String(transport::threadname::EventsPoller));
    static const int registered = qRegisterMetaType<EventsThread*>("EventsThread*");
    Q_UNUSED(registered)
}

EventsThread::~EventsThread()
{
    stop();
    wait();
}

void EventsThread::setPollWait(int sliceMs, int slices)
{
    pollWait_.setWait(sliceMs, slices);
}

void EventsThread::setDefaultPollWait(int sliceMs, int slices)
{
    defaultWaitSliceMs.store(std::max(1, sliceMs));
    defaultWaitSlices.store(std::max(0, slices));
}

void EventsThread::stop()
{
    pollWait_.stop();
    // Gives up a web API call that is waiting for its reply.
    service::interruptApiCalls(this);
}

EventList EventsThread::eventList(quint64* revision, std::shared_ptr<const EventMarks>* marks) const
{
    QMutexLocker lock(&listMutex_);
    if (revision)
        *revision = revision_;
    if (marks)
        *marks = marks_;
    return events_;
}

QJsonArray EventsThread::events(quint64* revision, std::shared_ptr<const EventMarks>* marks) const
{
    return eventList(revision, marks).toArray();
}

std::shared_ptr<const EventMarks> EventsThread::marks(quint64* revision) const
{
    QMutexLocker lock(&listMutex_);
    if (revision)
        *revision = revision_;
    return marks_;
}

void EventsThread::publish(const EventList& list, std::shared_ptr<const EventMarks> marks)
{
    QMutexLocker lock(&listMutex_);
    events_ = list;
    marks_ = std::move(marks);
    revision_ = nextRevision();
}

quint64 EventsThread::nextRevision()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

QJsonArray EventsThread::motionOnSensorCameras() const
{
    QMutexLocker lock(&listMutex_);
    return motionOnSensorCameras_;
}

quint64 EventsThread::eventId(const QJsonObject& event)
{
    const QJsonValue value = event.value(QLatin1String("ID"));
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d < 1 || d >= 18446744073709551616.0 || std::floor(d) != d)
        return 0;
    return quint64(d);
}

void EventsThread::loadMotionOnSensorCameras()
{
    if (!isSensorMode())
        return;
    const QJsonArray reply = getMotionOnSensorCameras();
    {
        QMutexLocker lock(&listMutex_);
        motionOnSensorCameras_ = reply;
    }
    emit motionOnSensorCamerasLoaded(this);
}

void EventsThread::run()
{
    quint64 pollBound = 0;
    if (!pollWait_.isStopped())
        loadDay(&pollBound);
    if (!pollWait_.isStopped())
        loadMotionOnSensorCameras();
    while (!pollWait_.isStopped()) {
        poll(&pollBound);
        if (pollWait_.isStopped())
            break;
        loadMotionOnSensorCameras();
        if (!pollWait_.waitForNextPoll())
            break;
    }
}

void EventsThread::loadDay(quint64* pollBound)
{
    const QDateTime upperDate(date_, QTime(23, 59, 59));
    const QDateTime lowerDate(date_, QTime(0, 0, 0));
    quint64 upperId = 0;
    quint64 previousLastId = 0;
    bool firstPage = true;
    int pages = 0;
    // The list as loaded, the records put in front since it was last handed
    // over, and the marks handed over with it. Pages wait, newest first, until
    // they fill a chunk or are handed over: the list takes whole chunks in
    // front, not a page at a time (each would copy the chunk it joins).
    EventList list;
    EventList unpublished;
    std::vector<QJsonArray> pending;
    int pendingRecords = 0;
    std::shared_ptr<const EventMarks> marks;
    QElapsedTimer sincePublished;
    const auto takePending = [&] {
        if (pending.empty())
            return;
        const EventList older = EventList::fromPagesReversed(pending);
        pending.clear();
        pendingRecords = 0;
        list.prepend(older);
        unpublished.prepend(older);
    };
    const auto handOver = [&] {
        takePending();
        if (unpublished.isEmpty())
            return;
        marks = EventMarks::withOlder(unpublished, marks.get());
        unpublished = EventList();
        publish(list, marks);
        sincePublished.start();
    };
    while (!pollWait_.isStopped()) {
        const int loaded = list.size() + pendingRecords;
        if (pages >= MaxDayPages || loaded >= MaxDayEvents) {
            qDebug() << "events paging: the day's bound of" << MaxDayEvents << "events reached after" << pages
                     << "pages; older events of the day are not loaded";
            break;
        }
        ++pages;
        const QJsonArray page = getCameraEvents(cameraId_, upperDate, upperId, lowerDate, 0, PageSize, true);
        if (page.isEmpty())
            break;
        const quint64 lastId = eventId(page.last().toObject());
        // A page that does not reach below the previous one repeats it.
        if (!firstPage && lastId != 0 && lastId >= previousLastId) {
            qDebug() << "events paging: the page repeats, stopped at" << previousLastId;
            break;
        }
        if (*pollBound == 0) {
            const quint64 newest = newestId(page);
            if (newest != 0)
                *pollBound = newest + (cameraId_ <= 0 ? 1 : 0);
        }

        // The page goes in front of the older list (its newest within the
        // day's bound); readers get the list at once, then at most every
        // PublishIntervalMs.
        const int room = MaxDayEvents - loaded;
        QJsonArray kept = page;
        while (kept.size() > room)
            kept.removeLast();
        pending.push_back(kept);
        pendingRecords += int(kept.size());
        if (pendingRecords >= EventList::ChunkRecords)
            takePending();
        if (!sincePublished.isValid() || sincePublished.elapsed() >= PublishIntervalMs)
            handOver();

        // Without an id there is no bound below it.
        if (lastId == 0) {
            qDebug() << "events paging: a record without ID, stopped";
            break;
        }
        previousLastId = lastId;
        upperId = lastId - 1;
        firstPage = false;
    }
    handOver();
}

void EventsThread::poll(quint64* pollBound)
{
    const QDateTime upperDate(date_.addDays(365), QTime(23, 59, 59));
    const QDateTime lowerDate(date_, QTime(0, 0, 0));
    // Every record above the bound: pages of 100, newest first, until one
    // is short or reaches the bound (more than 100 may have come in a cycle).
    QJsonArray reply;
    quint64 upperId = 0;
    for (int pages = 0; !pollWait_.isStopped(); ++pages) {
        if (pages >= MaxPollPages) {
            qDebug() << "events poll: the bound of" << MaxPollEvents
                     << "events in a cycle reached; older new events are skipped";
            break;
        }
        const QJsonArray page = getCameraEvents(cameraId_, upperDate, upperId, lowerDate, *pollBound, PageSize, true);
        const quint64 oldest = page.isEmpty() ? 0 : eventId(page.last().toObject());
        // A later page that does not reach below the one before repeats it.
        if (upperId != 0 && oldest > upperId) {
            qDebug() << "events poll: the page repeats, stopped at" << upperId + 1;
            break;
        }
        for (const QJsonValue& v : page)
            reply.append(v);
        if (page.size() < PageSize || oldest == 0 || oldest <= *pollBound)
            break;
        upperId = oldest - 1;
    }
    if (reply.isEmpty())
        return;
    qDebug() << "loadedEvents.count=" << reply.size();
    const quint64 newest = newestId(reply);

    EventList updated = eventList();
    // The newest known event again: a fresh copy of it (its duration may have grown).
    const quint64 lastId = eventId(reply.last().toObject());
    if (!updated.isEmpty() && lastId != 0 && lastId == updated.record(updated.size() - 1).id()) {
        updated.replaceLast(reply.last().toObject());
        reply.removeLast();
    }
    updated.append(EventList::fromRecordsReversed(reply));
    // The day's bound holds here too: the oldest go first.
    if (updated.size() > MaxDayEvents) {
        qDebug() << "events poll: the list's bound of" << MaxDayEvents << "events reached;"
                 << updated.size() - MaxDayEvents << "oldest events dropped";
        updated.keepLast(MaxDayEvents);
    }
    publish(updated, EventMarks::of(updated));
    emit newEventsLoaded(reply.size());

    // The bound only moves forward: a reply without ids never brings the day back.
    const quint64 bound = newest == 0 ? 0 : newest + (cameraId_ <= 0 ? 1 : 0);
    if (bound > *pollBound)
        *pollBound = bound;
}

void EventsThread::stopAndRelease(EventsThread*& thread, int waitMs)
{
    EventsThread* t = thread;
    thread = nullptr;
    if (!t)
        return;
    t->stop();
    t->quit();
    if (t->wait(std::max(0, waitMs))) {
        delete t;
        return;
    }
    qDebug() << "events thread still running; released";
    t->disconnect();
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    if (t->isFinished())
        t->deleteLater();
}
