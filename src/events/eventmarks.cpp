/*
 * Picks the motion and unavailability records out of an event list, sorts them by time and builds
 * two lookup structures over them: a table of time stretches that narrows the search for the first
 * mark from a given time, and a tree of greatest ends that finds the last mark reaching a given
 * time. The marks are filled first and index() runs last, because both queries read what it
 * derives. Callers get a pointer to const, so marks and index stay in step.
 */
#include "events/eventmarks.h"

#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

bool earlier(const EventMarks::Mark& a, const EventMarks::Mark& b)
{
    return a.time < b.time;
}

bool earlierThan(const EventMarks::Mark& m, qint64 time)
{
    return m.time < time;
}

void addMarks(const EventList& list, EventMarks& into)
{
    into.marks.reserve(into.marks.size() + size_t(list.size()));
    list.forEach(0, list.size(), [&into](const EventList::Record& record) {
        const int kind = record.toInt(EventList::Record::Subject);
        if (kind != EventMarks::Motion && kind != EventMarks::Unavailable)
            return;
        const int duration = record.toInt(EventList::Record::Duration);
        into.marks.push_back({record.timeSeconds(), duration, kind});
        into.longest = std::max(into.longest, qint64(duration));
    });
    // The list is by id, nearly by time already.
    if (!std::is_sorted(into.marks.begin(), into.marks.end(), earlier))
        std::stable_sort(into.marks.begin(), into.marks.end(), earlier);
}

} // namespace

std::shared_ptr<const EventMarks> EventMarks::of(const QJsonArray& list)
{
    return of(EventList::fromRecords(list));
}

std::shared_ptr<const EventMarks> EventMarks::withOlder(const QJsonArray& older, const EventMarks* base)
{
    return withOlder(EventList::fromRecords(older), base);
}

std::shared_ptr<const EventMarks> EventMarks::of(const EventList& list)
{
    auto made = std::make_shared<EventMarks>();
    addMarks(list, *made);
    made->index();
    return made;
}

std::shared_ptr<const EventMarks> EventMarks::withOlder(const EventList& older, const EventMarks* base)
{
    if (!base)
        return of(older);
    EventMarks front;
    addMarks(older, front);
    auto made = std::make_shared<EventMarks>();
    // std::merge writes into elements that must already exist, hence resize() and not reserve().
    // Both inputs are sorted, so adding older records costs one linear pass instead of a new sort.
    made->marks.resize(front.marks.size() + base->marks.size());
    // Among equal times the records put in front come first, as in the list.
    std::merge(front.marks.begin(), front.marks.end(), base->marks.begin(), base->marks.end(), made->marks.begin(),
               earlier);
    made->longest = std::max(front.longest, base->longest);
    made->index();
    return made;
}

void EventMarks::index()
{
    stretches_.clear();
    if (!marks.empty()) {
        start_ = marks.front().time;
        const qint64 span = marks.back().time - start_ + 1;
        const qint64 count = std::max<qint64>(1, qint64(marks.size()) / MarksPerStretch);
        // Rounded up so that `count` stretches cover the span: 100 marks over 1000 seconds give
        // count 3 and stretches of 334 seconds, beginning at 0, 334, 668 and 1002 from start_. The
        // last entry lies past every mark and holds marks.size(), the upper bound for searching
        // the stretch before it.
        stretch_ = std::max<qint64>(1, (span + count - 1) / count);
        // Up to the first stretch that begins after the last mark.
        size_t m = 0;
        for (qint64 begin = start_;; begin += stretch_) {
            while (m < marks.size() && marks[m].time < begin)
                ++m;
            stretches_.push_back(int(m));
            if (begin > marks.back().time)
                break;
        }
    }
    constexpr qint64 None = std::numeric_limits<qint64>::min();
    leaves_ = 1;
    while (size_t(leaves_) < marks.size())
        leaves_ *= 2;
    // Leaves without a mark keep the lowest value, so they do not raise the maximum of a parent
    // node. Five marks get 8 leaves: nodes 8 to 12 are marks, 13 to 15 stay None.
    reach_.assign(size_t(leaves_) * 2, None);
    for (size_t i = 0; i < marks.size(); ++i)
        reach_[size_t(leaves_) + i] = marks[i].time + marks[i].duration;
    for (int node = leaves_ - 1; node >= 1; --node)
        reach_[size_t(node)] = std::max(reach_[size_t(2 * node)], reach_[size_t(2 * node + 1)]);
}

int EventMarks::firstFrom(qint64 time, int from, int to) const
{
    to = std::min(to, int(marks.size()));
    if (from >= to)
        return to;
    // Over the whole list first: stretch k holds the marks begun in
    // [start_ + k * stretch_, start_ + (k + 1) * stretch_).
    int first = 0;
    if (!stretches_.empty() && time > start_) {
        // The -1 puts a time on a border into the stretch before it; if no mark there is late
        // enough, the search ends on the first mark of the next stretch, which is the answer.
        const size_t k = size_t((time - start_ - 1) / stretch_);
        if (k + 1 >= stretches_.size()) {
            first = int(marks.size());
        } else {
            first = int(std::lower_bound(marks.begin() + stretches_[k], marks.begin() + stretches_[k + 1], time,
                                         earlierThan)
                        - marks.begin());
        }
    }
    return std::clamp(first, from, to);
}

int EventMarks::lastReaching(int before, qint64 end) const
{
    before = std::min(before, int(marks.size()));
    if (before <= 0 || reach_.empty())
        return -1;
    // With 8 leaves and `before` 5 the walk starts at node 12. If that falls short it climbs to 6
    // and 3, then steps to 2, which covers marks 0 to 3.
    size_t node = size_t(leaves_) + size_t(before) - 1;
    while (reach_[node] < end) {
        // To the range just left of this node's: up while it is a left child.
        while (node > 1 && node % 2 == 0)
            node /= 2;
        if (node <= 1)
            return -1;
        --node;
    }
    // Down to the rightmost mark of this node's that reaches far enough.
    while (node < size_t(leaves_)) {
        // The right child is tried first because the last mark is wanted; if it falls short, the
        // left one must hold the parent's maximum.
        node = 2 * node + 1;
        if (reach_[node] < end)
            --node;
    }
    return int(node - size_t(leaves_));
}
