#pragma once

// The client of the online event server: a long-poll GET of
// "<server>/event/online?auth=<session>" whose reply is a stream of
// NUL-terminated JSON objects. The objects that are events are collected in
// a bounded list its owner reads and takes from. A reply that brought
// events and lasted a while is followed by the next request at once; one
// that ended fast or empty, after a pause; a failed one (an error, 204, a
// redirect, an endless object), after a pause that grows with each failure
// up to a bound, until the service answers again. A QObject of the GUI
// thread; the reading and parsing of the stream run on a thread of its own
// (OnlineEventsReader), whose events arrive here by a queued call.

#include "events/onlineeventsreader.h"
#include "events/onlineeventstream.h"
#include "transport/objectthread.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class OnlineEventsThread : public QObject
{
    Q_OBJECT

public:
    // The pause after a poll that ended fast or empty, and the first one
    // after a failure; the bound of the growing pause.
    static constexpr int DefaultMinPauseMs = 1000;
    static constexpr int DefaultMaxPauseMs = 30000;
    // What the reader brings is taken at most this often: a flood costs
    // this thread one bounded take per interval.
    static constexpr int TakeIntervalMs = 50;
    // The pauses of clients made afterwards (tests shorten them).
    static void setDefaultPauses(int minMs, int maxMs);

    OnlineEventsThread();
    ~OnlineEventsThread() override;

    // Starts or restarts the long poll; nothing when no server is configured
    // or its address is not http or https.
    void sendOnlineEventsRequest();
    // Idle; a pending request or pause is dropped, and no request follows.
    void stop();

    // The collected events, oldest first, at most OnlineEventList::MaxEvents.
    const QJsonArray& events() const { return events_.events(); }
    // Removes and returns the events of one camera.
    QJsonArray takeEvents(int cameraId) { return events_.take(cameraId); }
    QJsonArray takeEvents(const QSet<int>& cameraIds) { return events_.take(cameraIds); }
    // False while a reply is delivering data.
    bool isIdle() const { return idle_; }
    // The pause before the next request, while one is waiting; else 0.
    int pendingPauseMs() const { return pause_.isActive() ? pause_.interval() : 0; }
    // Why the last request failed, in the operator's words; empty after one
    // that did not.
    const QString& lastError() const { return lastError_; }
    // The requests that reached the server.
    int requestsSent() const { return requestsSent_; }

    // Events dropped since the client was made: more came than the list holds.
    qint64 droppedEvents() const { return dropped_; }

signals:
    void onlineEventsLoaded();
    void onlineEventsState(QString text);
    // `count` events were dropped, the oldest first, because the list was full.
    void eventsDropped(int count);

public slots:
    void onDownloadProgress(qlonglong bytesRecieved, qlonglong bytesTotal);

private:
    void dropReply();
    void pollAgainAfter(int ms);
    void failed(const QString& why, const QString& reason);
    void takeDelivery();
    void takeNow();
    void onReplyEnded(const OnlineEventsReader::Outcome& outcome);

    OnlineEventList events_;
    bool idle_ = true;
    ObjectThread<OnlineEventsReader> reader_;
    // The request now running (0: none); what the reader brings of another is dropped.
    quint64 generation_ = 0;
    quint64 lastGeneration_ = 0;
    QTimer pause_;
    QTimer takeLater_;
    QElapsedTimer lastTake_;
    QElapsedTimer pollClock_;
    bool pollBroughtEvents_ = false;
    int failures_ = 0;
    qint64 dropped_ = 0;
    QString lastError_;
    int requestsSent_ = 0;
    int minPauseMs_;
    int maxPauseMs_;
};
