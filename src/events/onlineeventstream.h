#pragma once

// Cuts the online event server's reply stream into JSON objects: each object
// runs from a "{" to the first "}" that is followed by a NUL byte. Bytes
// before the first "{" are dropped; an object waiting for its terminator is
// kept for the next piece, up to MaxPendingBytes. An object is built under
// a record's bounds (nesting, values); one past them, or one that does not
// parse, is refused, never taken as an empty object.

#include "transport/maxima.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>

class OnlineEventStream
{
public:
    static constexpr int MaxPendingBytes = 1024 * 1024;

    static constexpr int MaxDepth = 16;

    // Appends a piece and returns the objects it completed, in order; text
    // that does not parse or is past the bounds is refused, counted in
    // *refused with the last reason in lastRefusal(). Sets *overflow (and
    // empties the buffer) when more than MaxPendingBytes wait without a
    // terminator.
    QList<QJsonObject> append(const QByteArray& bytes, bool* overflow = nullptr, int* refused = nullptr);
    const QString& lastRefusal() const { return lastRefusal_; }

    int pendingBytes() const { return int(buffer_.size()); }
    void clear()
    {
        buffer_.clear();
        searched_ = 0;
    }

    // Objects that are events: a non-empty "Qt" text marks a service message.
    static bool isEvent(const QJsonObject& object);

private:
    QByteArray buffer_;
    QString lastRefusal_;
    // The object waiting at the start of buffer_ has no terminator before
    // this index: a trickled object is searched once, not once per piece.
    int searched_ = 0;
};

// What the reader of the stream may hand on to the list: events at up to
// ten times the busiest real rate, in bursts of up to ten seconds of it
// (the backlog of a service that was away); a faster stream's excess is
// dropped where it is read, and counted, so that a flood never costs the
// list's thread more than ten times real work. Not thread-safe.
class OnlineEventRate
{
public:
    static constexpr qint64 EventsPerSecond = 10 * transport::maxima::OnlineEventsPerSecond;
    static constexpr int BurstEvents = int(10 * transport::maxima::OnlineEventsPerSecond);

    // How many of `waiting` events may wait for the list now.
    int allowed(int waiting);
    // `count` events went on to the list.
    void taken(int count);

    // The clock of the rate in ms (null: the real one); tests stop it.
    using Clock = qint64 (*)();
    static void setClockForTesting(Clock clock);

private:
    void refill();

    double tokens_ = BurstEvents;
    qint64 lastMs_ = -1;
};

// The online events kept for their reader: events only (a keep-alive or
// other service message adds nothing), oldest first, at most MaxEvents (the
// oldest dropped first, and counted). Dropping and adding cost what they
// drop and add, not the list's length: a full list under a flood of events
// costs each hand-over its own events only.
class OnlineEventList
{
public:
    // A minute of the busiest stream of events: a burst after the service
    // was away, and what a tour has not yet shown, fit with room.
    static constexpr int MaxEvents = int(transport::maxima::OnlineEventsPerSecond * 60);

    // Returns how many of the objects were events; `dropped` (may be null)
    // gets how many events, old or new, no longer fit.
    int append(const QList<QJsonObject>& objects, int* dropped = nullptr);
    // As an array, made when it is asked for after a change.
    const QJsonArray& events() const;
    int size() const { return int(events_.size()); }
    bool isEmpty() const { return events_.empty(); }
    // Removes and returns the events of this camera, oldest first.
    QJsonArray take(int cameraId);
    // The same for several cameras at once, in one pass over the list.
    QJsonArray take(const QSet<int>& cameraIds);
    void clear();

    // The "CameraID" text of an online event as a number; 0 when it is none.
    static int cameraIdOf(const QJsonObject& event);

private:
    std::deque<QJsonObject> events_;
    mutable QJsonArray array_;
    mutable bool arrayMade_ = true;
};
