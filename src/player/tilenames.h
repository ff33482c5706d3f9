#pragma once

// The view a grid's tiles share of their names, to cut each so that it
// tells its camera from the others (namecuts.h): computed again when a name
// among them changes, not as the tiles lay out or paint.

#include "service/namecuts.h"

#include <QHash>
#include <QObject>
#include <QString>

class QLayout;
class QWidget;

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
