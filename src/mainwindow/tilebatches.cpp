#include "mainwindow/tilebatches.h"

#include "platform/memoryarenas.h"
#include "service/settings.h"
#include "player/ffmpegplayer.h"

#include <QTimer>

#include <algorithm>

TileBatches::TileBatches(QObject* parent) : QObject(parent), timer_(new QTimer(this))
{
    timer_->setInterval(0);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &TileBatches::turn);
}

void TileBatches::beginRebuild()
{
    const bool leftOver = !toDelete_.isEmpty() || !toShow_.isEmpty();
    if (leftOver)
        ++finishedEarly_;
    // Deferred, not deleted here: a tile may be waiting in a nested loop of its own.
    for (const QPointer<FFmpegPlayer>& tile : std::as_const(toDelete_)) {
        if (tile)
            tile->deleteLater();
    }
    toDelete_.clear();
    // They belong to the grid this rebuild replaces.
    toShow_.clear();
}

void TileBatches::deleteInTurns(const QList<FFmpegPlayer*>& tiles)
{
    for (FFmpegPlayer* tile : tiles)
        toDelete_.append(tile);
    schedule();
}

void TileBatches::showInTurns(QWidget* area, const QList<FFmpegPlayer*>& tiles)
{
    area_ = area;
    for (FFmpegPlayer* tile : tiles)
        toShow_.append(tile);
    schedule();
}

int TileBatches::waitingToDelete() const
{
    return int(std::count_if(toDelete_.cbegin(), toDelete_.cend(), [](const auto& t) { return !t.isNull(); }));
}

int TileBatches::waitingToShow() const
{
    return int(std::count_if(toShow_.cbegin(), toShow_.cend(), [](const auto& t) { return !t.isNull(); }));
}

void TileBatches::schedule()
{
    if (!timer_->isActive() && (!toDelete_.isEmpty() || !toShow_.isEmpty()))
        timer_->start();
}

void TileBatches::turn()
{
    // A tile reads a few options as it is shown and its stream starts.
    const SettingsReadScope settings;
    for (int n = 0; n < TilesPerTurn && !toShow_.isEmpty();) {
        const QPointer<FFmpegPlayer> tile = toShow_.takeFirst();
        // Not when the window took it elsewhere meanwhile.
        if (!tile || !area_ || tile->parentWidget() != area_)
            continue;
        tile->show();
        ++n;
    }
    const bool deleting = !toDelete_.isEmpty();
    for (int n = 0; n < TilesPerTurn && !toDelete_.isEmpty();) {
        const QPointer<FFmpegPlayer> tile = toDelete_.takeFirst();
        if (!tile)
            continue;
        tile->deleteLater();
        ++n;
    }
    // The old grid is gone: what its tiles held goes back to the system.
    if (deleting && toDelete_.isEmpty())
        QTimer::singleShot(0, this, [] { brenvik::platform::releaseFreeMemory(); });
    schedule();
}
