#pragma once

// The events poller of one camera (0: all cameras of the account) and one
// day: loads the day's events page by page, newest first, into a list kept
// oldest first, then asks every minute for newer ones; in sensor mode it also
// refreshes the list of sensor cameras that currently see motion. Other
// threads read its data only through the copies events() and
// motionOnSensorCameras() return.

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QMutex>
#include <QThread>

#include "events/eventlist.h"
#include "events/eventmarks.h"
#include "events/pollwait.h"
#include "transport/maxima.h"

#include <memory>

class EventsThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int PageSize = 100;
    // Bounds of loading one day, twice the busiest real day: a service
    // whose pages never end stops here.
    static constexpr int MaxDayEvents = int(2 * transport::maxima::DayEvents);
    static constexpr int MaxDayPages = MaxDayEvents / PageSize;
    // Bound of one poll cycle: twice what the busiest stream of events
    // brings in the minute between cycles.
    static constexpr int MaxPollEvents = int(2 * transport::maxima::OnlineEventsPerSecond * 60);
    static constexpr int MaxPollPages = MaxPollEvents / PageSize;
    // While a day loads, its pages are handed to readers at most this often
    // (and at the end): each hand-over makes the marks of the whole list.
    static constexpr int PublishIntervalMs = 250;
    static constexpr int DefaultWaitSliceMs = 2000;
    static constexpr int DefaultWaitSlices = 30;
    static constexpr int DefaultStopWaitMs = 5000;

    EventsThread(int cameraId, const QDate& date);
    // Waits for a running worker to end (it is told to stop first).
    ~EventsThread() override;

    int cameraId() const { return cameraId_; }
    QDate date() const { return date_; }

    // The wait between polls: `slices` waits of `sliceMs` each, the stop
    // flag checked between them. Set before start(); the defaults apply to
    // threads made afterwards (tests shorten them).
    void setPollWait(int sliceMs, int slices);
    static void setDefaultPollWait(int sliceMs, int slices);

    // Sets the stop flag and cuts a blocking web API call or the wait short;
    // returns at once.
    void stop();
    bool isStopping() const { return pollWait_.isStopped(); }

    // Copies taken under the list mutex. `revision` (may be null) gets the
    // list's revision: unique among all pollers, new with every change;
    // `marks` (may be null) the list's timeline marks, made with the list on
    // this thread's worker. The list itself costs a pointer; as JSON
    // (events()) it costs what its objects cost, seconds for a busy day.
    EventList eventList(quint64* revision = nullptr, std::shared_ptr<const EventMarks>* marks = nullptr) const;
    QJsonArray events(quint64* revision = nullptr, std::shared_ptr<const EventMarks>* marks = nullptr) const;
    // The marks alone (null while the list is empty).
    std::shared_ptr<const EventMarks> marks(quint64* revision = nullptr) const;
    QJsonArray motionOnSensorCameras() const;

    // In sensor mode: refreshes the motion-on-sensor list and emits
    // motionOnSensorCamerasLoaded; otherwise nothing. Blocks on the web API.
    void loadMotionOnSensorCameras();

    // The owner's stop sequence: stop, quit, wait up to `waitMs`; an ended
    // thread is deleted, one still running is cut off from every receiver
    // and deletes itself when it ends. The pointer is cleared either way.
    static void stopAndRelease(EventsThread*& thread, int waitMs = DefaultStopWaitMs);

    // The "ID" of a record as the unsigned 64-bit id, 0 when absent or not
    // a whole number in range.
    static quint64 eventId(const QJsonObject& event);

signals:
    // A poll cycle got records; `count` were appended (0 when it only
    // brought a fresh copy of the newest known event).
    void newEventsLoaded(int count);
    // The motion-on-sensor list was refreshed.
    void motionOnSensorCamerasLoaded(EventsThread* eventsThread);

protected:
    void run() override;

private:
    void loadDay(quint64* pollBound);
    void poll(quint64* pollBound);
    void publish(const EventList& list, std::shared_ptr<const EventMarks> marks);

    const int cameraId_;
    const QDate date_;
    PollWait pollWait_;

    static quint64 nextRevision();

    mutable QMutex listMutex_;
    EventList events_;
    quint64 revision_ = 0;
    std::shared_ptr<const EventMarks> marks_; // of events_; null while it is empty
    QJsonArray motionOnSensorCameras_;
};

Q_DECLARE_METATYPE(EventsThread*)
