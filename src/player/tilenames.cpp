/*
 * Keeps one shared set of name cuts per grid layout, as a child object of that layout. cutOf()
 * answers from it and computes first when it is out of date; nameChanged() marks it so and queues
 * one refresh(), which tells every title elider in the grid its cut. Both hashes are rebuilt
 * together in compute().
 */
#include "player/tilenames.h"

#include "player/titleelider.h"

#include <QLayout>
#include <QMetaObject>
#include <QWidget>

namespace {

int computationCount = 0;

} // namespace

TileNames::TileNames(QLayout* grid)
    : QObject(grid)
    , grid_(grid)
{
}

TileNames* TileNames::attach(QLayout* grid)
{
    if (!grid)
        return nullptr;
    if (auto* names = grid->findChild<TileNames*>(QString(), Qt::FindDirectChildrenOnly))
        return names;
    return new TileNames(grid);
}

TileNames* TileNames::of(const QWidget* tile)
{
    QWidget* holder = tile ? tile->parentWidget() : nullptr;
    QLayout* grid = holder ? holder->layout() : nullptr;
    auto* names = grid ? grid->findChild<TileNames*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    // The parent's layout may not hold this tile itself, so membership is checked too.
    return names && grid->indexOf(const_cast<QWidget*>(tile)) >= 0 ? names : nullptr;
}

int TileNames::computations()
{
    return computationCount;
}

void TileNames::compute()
{
    names_.clear();
    QStringList names;
    for (int i = 0; i < grid_->count(); ++i) {
        QWidget* widget = grid_->itemAt(i)->widget();
        const TitleElider* elider = widget ? TitleElider::ofTile(widget) : nullptr;
        if (!elider)
            continue;
        const QString name = elider->fullName();
        names_.insert(widget, name);
        names << name;
    }
    const QVector<NameCut> cuts = namecuts::cutsOf(names);
    cuts_.clear();
    // Keyed by name, so tiles with equal names share one entry.
    for (int i = 0; i < names.size(); ++i)
        cuts_.insert(names.at(i), cuts.at(i));
    dirty_ = false;
    ++computationCount;
}

NameCut TileNames::cutOf(const QWidget* tile, const QString& name)
{
    if (name.isEmpty())
        return NameCut{};
    const auto known = names_.constFind(tile);
    // A tile put into the grid since the last computation is not in names_ yet, which also calls
    // for a new one.
    if (dirty_ || known == names_.constEnd() || known.value() != name)
        compute();
    return cuts_.value(name, namecuts::aloneCut(name));
}

void TileNames::nameChanged(const QWidget* tile, const QString& name)
{
    const auto known = names_.constFind(tile);
    if (!dirty_ && known != names_.constEnd() && known.value() == name)
        return;
    dirty_ = true;
    if (refreshPending_)
        return;
    // Several names changed in one pass share this queued call. If cutOf() computes before it
    // runs, refresh() skips the computation but still tells the tiles.
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &TileNames::refresh, Qt::QueuedConnection);
}

void TileNames::refresh()
{
    refreshPending_ = false;
    if (dirty_)
        compute();
    // The grid's tiles now: one may have gone since the change.
    for (int i = 0; i < grid_->count(); ++i) {
        QWidget* widget = grid_->itemAt(i)->widget();
        if (TitleElider* elider = widget ? TitleElider::ofTile(widget) : nullptr)
            elider->cutMayHaveChanged(cuts_.value(elider->fullName()));
    }
}
