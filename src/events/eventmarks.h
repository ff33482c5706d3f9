#pragma once

// The records of an event list that the archive timeline marks (motion and
// unavailability) ordered by time, so that a paint reads only those of the
// shown range. Made with the list, on the thread that makes the list; shared
// read-only afterwards.

#include <QJsonArray>
#include <QtGlobal>

#include <memory>
#include <vector>

struct EventMarks
{
    static constexpr int Unavailable = 121;
    static constexpr int Motion = 126;

    struct Mark
    {
        qint64 time;  // "Time", seconds
        int duration; // "Duration"
        int kind;     // Unavailable or Motion
    };

    std::vector<Mark> marks; // by time, list order among equal times
    qint64 longest = 0;      // the longest duration

    static std::shared_ptr<const EventMarks> of(const QJsonArray& list);
    // The marks of `base`'s list after the records `older` were put in front
    // of it (in the order given).
    static std::shared_ptr<const EventMarks> withOlder(const QJsonArray& older, const EventMarks* base);
};
