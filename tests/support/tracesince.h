#pragma once

// The lines the API trace gained since a mark, which the trace's bound of
// 500 lines does not confuse: a busy reader may fill it.

#include "service/apitrace.h"

#include <QString>
#include <QStringList>

namespace brenvik::test {

class TraceSince
{
public:
    TraceSince() : mark_(QStringLiteral("test mark %1").arg(++marks_)) { apiLog(mark_); }

    // The lines after the mark; empty when the mark itself has left the trace.
    QStringList lines(bool* markSeen = nullptr) const
    {
        const QStringList all = apiTraceLines();
        int at = all.size();
        while (at > 0 && !all.at(at - 1).endsWith(mark_))
            --at;
        if (markSeen)
            *markSeen = at > 0;
        return at > 0 ? all.mid(at) : QStringList();
    }
    // Of those, the ones holding `text`; -1 when the mark has left the trace.
    int count(const QString& text) const
    {
        bool seen = false;
        const QStringList after = lines(&seen);
        if (!seen)
            return -1;
        int n = 0;
        for (const QString& line : after)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // The first of them holding `text`; empty when none.
    QString first(const QString& text) const
    {
        for (const QString& line : lines()) {
            if (line.contains(text))
                return line;
        }
        return QString();
    }

private:
    static inline int marks_ = 0;
    QString mark_;
};

} // namespace brenvik::test
