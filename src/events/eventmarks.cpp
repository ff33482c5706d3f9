#include "events/eventmarks.h"

#include "service/eventtime.h"

#include <QJsonObject>

#include <algorithm>

namespace {

bool earlier(const EventMarks::Mark& a, const EventMarks::Mark& b)
{
    return a.time < b.time;
}

void addMarks(const QJsonArray& list, EventMarks& into)
{
    into.marks.reserve(into.marks.size() + size_t(list.size()));
    const QLatin1String kindKey("EventSubjectID");
    const QLatin1String durationKey("Duration");
    for (const QJsonValue& value : list) {
        const QJsonObject record = value.toObject();
        const int kind = record.value(kindKey).toInt();
        if (kind != EventMarks::Motion && kind != EventMarks::Unavailable)
            continue;
        const int duration = record.value(durationKey).toInt();
        into.marks.push_back({eventTimeSeconds(record), duration, kind});
        into.longest = std::max(into.longest, qint64(duration));
    }
    std::stable_sort(into.marks.begin(), into.marks.end(), earlier);
}

} // namespace

std::shared_ptr<const EventMarks> EventMarks::of(const QJsonArray& list)
{
    auto made = std::make_shared<EventMarks>();
    addMarks(list, *made);
    return made;
}

std::shared_ptr<const EventMarks> EventMarks::withOlder(const QJsonArray& older, const EventMarks* base)
{
    if (!base)
        return of(older);
    EventMarks front;
    addMarks(older, front);
    auto made = std::make_shared<EventMarks>();
    made->marks.resize(front.marks.size() + base->marks.size());
    // Among equal times the records put in front come first, as in the list.
    std::merge(front.marks.begin(), front.marks.end(), base->marks.begin(), base->marks.end(), made->marks.begin(),
               earlier);
    made->longest = std::max(front.longest, base->longest);
    return made;
}
