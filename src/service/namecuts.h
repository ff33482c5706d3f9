#pragma once

// How names shown together are cut so that each tells its camera from the
// others. Where names share a beginning, each keeps the end that differs
// from the others ("Шлаг…3", "Шлаг…11"); a name that differs from the others
// within its first letters keeps those and is cut at its end.

#include <QString>
#include <QStringList>
#include <QVector>

// How a name may be cut where it does not fit whole.
struct NameCut
{
    // UTF-16 units of the beginning kept at the least (the whole name:
    // it is not cut at all where it may be helped).
    int leastHead = 0;
    // Where the end kept whole starts (-1: none, the name is cut at its end).
    int tailStart = -1;

    bool operator==(const NameCut& o) const { return leastHead == o.leastHead && tailStart == o.tailStart; }
    bool operator!=(const NameCut& o) const { return !(*this == o); }
};

namespace tilenames {

// The letters (and digits) a cut name shows at the least, its end included.
constexpr int LeastLetters = 6;
// The letters of the beginning before a kept end, at the least.
constexpr int LeastHeadLetters = 3;

// The letters and digits of `text`.
int letters(const QString& text);

// The cut of each of `names` where they are shown together, in their order
// (empty and repeated names allowed; a repeated name cannot be told apart).
QVector<NameCut> cutsOf(const QStringList& names);
// The cut of a name shown on its own.
NameCut aloneCut(const QString& name);

// `name` as it shows with `head` units of its beginning kept before "…" and
// the cut's end (the whole name where nothing would be left out).
QString cutText(const QString& name, const NameCut& cut, int head);

} // namespace tilenames
