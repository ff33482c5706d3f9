#pragma once

// How names shown together are cut so that each tells its camera (its site,
// its profile) from the others, wherever such names stand on one line: the
// tiles' titles and tool tips, menus, lists and combo boxes. Where names
// share a beginning, each keeps the end that differs from the others
// ("Шлаг…3", "Шлаг…11", "000…0002"); a name that differs from the others
// within its first letters keeps those and is cut at its end.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QFontMetrics;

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

namespace namecuts {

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

// How wide a text is, in the units of the room it is fitted into.
using Measure = std::function<int(const QString& text)>;

// The most of `name` that fits `room`: the whole name; else as much of its
// beginning as fits before "…" and the end its cut keeps; else (no end kept,
// or not even a letter fits beside it) its beginning and "…". A letter and
// "…" at the least: empty where not even that fits. A name in a bidi
// isolate keeps its isolate around what is kept.
QString fitted(const QString& name, const NameCut& cut, int room, const Measure& measure);
// In pixels of `metrics`.
QString fitted(const QString& name, const NameCut& cut, int room, const QFontMetrics& metrics);

// `name` in `maxChars` UTF-16 units at the most: whole, else its beginning,
// "…" and the end its cut keeps (where that end takes half of them at the
// most), else its beginning and "…".
QString within(const QString& name, const NameCut& cut, int maxChars);

// Names from outside as the lines of one menu, list or box that shows them
// together: each as outside text on one line (shownName()), cut within
// `maxWidth` pixels of `metrics` (ShownLineLetters average letters where
// below 0) so that it reads apart from the others; equal names read alike.
QStringList shownLines(const QStringList& names, const QFontMetrics& metrics, int maxWidth = -1);
// The same for the entries of menus and the texts of buttons: "&" is no shortcut mark.
QStringList shownButtonLines(const QStringList& names, const QFontMetrics& metrics, int maxWidth = -1);

// The cuts of the names of a list of any length, shown together (a camera
// panel, the chooser, the find dialog): made once, on any thread, then read.
class ShownNames
{
public:
    ShownNames() = default;
    explicit ShownNames(const QStringList& names);

    // The cut of `shown` (a name as shownName() gives it) among the names;
    // the cut of a name alone for one that is not among them.
    NameCut cutOf(const QString& shown) const;
    // A name of the list (as the service gives it) as its line, as shownLines() and shownButtonLines() cut it.
    QString line(const QString& name, const QFontMetrics& metrics, int maxWidth = -1) const;
    QString buttonLine(const QString& name, const QFontMetrics& metrics, int maxWidth = -1) const;

private:
    QHash<QString, NameCut> cuts_;
};

} // namespace namecuts
