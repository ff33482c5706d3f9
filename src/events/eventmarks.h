#pragma once

// The records of an event list that the archive timeline marks (motion and
// unavailability) ordered by time, so that a paint reads only those of the
// shown range, with an index of how far they reach, so that a paint finds the
// last mark over a row of the timeline without reading those before it. Made
// with the list, on the thread that makes the list; shared read-only
// afterwards.

#include "events/eventlist.h"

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

    // The last mark before index `before` whose end (time + duration) is at
    // least `end`; -1 when there is none. Takes a number of steps of the
    // order of log2 of the marks.
    int lastReaching(int before, qint64 end) const;
    // The first mark of [from, to) that begins at or after `time` (`to` when
    // none does). A table of where each stretch of time begins leaves a few
    // steps over nearby marks, not a search of the whole list.
    int firstFrom(qint64 time, int from, int to) const;

    static std::shared_ptr<const EventMarks> of(const EventList& list);
    static std::shared_ptr<const EventMarks> of(const QJsonArray& list);
    // The marks of `base`'s list after the records `older` were put in front
    // of it (in the order given).
    static std::shared_ptr<const EventMarks> withOlder(const EventList& older, const EventMarks* base);
    static std::shared_ptr<const EventMarks> withOlder(const QJsonArray& older, const EventMarks* base);

private:
    void index();

    // The greatest end of each power-of-two range of marks, as a binary
    // tree in an array: node n holds nodes 2n and 2n + 1; the leaves, from
    // leaves_ on, are the marks.
    std::vector<qint64> reach_;
    int leaves_ = 0;
    // The first mark of each stretch of `stretch_` seconds from `start_`
    // (about MarksPerStretch marks each when they are spread evenly).
    static constexpr int MarksPerStretch = 32;
    std::vector<int> stretches_;
    qint64 start_ = 0;
    qint64 stretch_ = 1;
};
