#pragma once

// What tells apart the camera names that tiles show together. Where names
// share a beginning, each keeps the end that differs from the others
// ("Шлаг…3", "Шлаг…11"); a name that differs from the others within its
// first letters keeps those and is cut at its end. A grid's tiles share one
// view of their names, computed again when a name among them changes, not
// as the tiles lay out or paint.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class QLayout;
class QWidget;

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

// The names of one grid's tiles as their title eliders see them: each tile's
// cut among the names of the others.
class TileNames : public QObject
{
    Q_OBJECT

public:
    // The tiles among the widgets of `grid` share one view of their names
    // (the view belongs to the layout; a widget put into it later belongs too).
    static TileNames* attach(QLayout* grid);
    // The view of the grid that holds `tile` (null: the tile is alone).
    static TileNames* of(const QWidget* tile);

    // The cut of `tile`'s name `name` among the grid's names.
    NameCut cutOf(const QWidget* tile, const QString& name);
    // `tile` now shows `name`: the view is made again once, and the tiles
    // whose cut it changes lay their bars out again.
    void nameChanged(const QWidget* tile, const QString& name);

    // How many times any grid's view has been computed.
    static int computations();

private:
    explicit TileNames(QLayout* grid);
    void compute();
    void refresh();

    QLayout* grid_;
    bool dirty_ = true;
    bool refreshPending_ = false;
    QHash<const QWidget*, QString> names_;
    QHash<QString, NameCut> cuts_;
};
