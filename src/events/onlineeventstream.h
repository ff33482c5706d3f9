#pragma once

// Cuts the online event server's reply stream into JSON objects: each object
// runs from a "{" to the first "}" that is followed by a NUL byte. Bytes
// before the first "{" are dropped; an object waiting for its terminator is
// kept for the next piece, up to MaxPendingBytes. An object is built under
// a record's bounds (nesting, values); one past them, or one that does not
// parse, is refused, never taken as an empty object.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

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

// The online events kept for their reader: events only (a keep-alive or
// other service message adds nothing), oldest first, at most MaxEvents (the
// oldest dropped first).
class OnlineEventList
{
public:
    static constexpr int MaxEvents = 1000;

    // Returns how many of the objects were events.
    int append(const QList<QJsonObject>& objects);
    const QJsonArray& events() const { return events_; }
    // Removes and returns the events of this camera, oldest first.
    QJsonArray take(int cameraId);
    // The same for several cameras at once, in one pass over the list.
    QJsonArray take(const QSet<int>& cameraIds);
    void clear() { events_ = QJsonArray(); }

    // The "CameraID" text of an online event as a number; 0 when it is none.
    static int cameraIdOf(const QJsonObject& event);

private:
    QJsonArray events_;
};
