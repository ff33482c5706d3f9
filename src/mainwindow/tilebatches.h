#pragma once

// What a grid rebuild leaves to later event-loop turns, a few tiles a turn:
// the old grid's tiles to delete and the new grid's to show. Polishing and
// first painting 64 tiles at once holds the window for a quarter of a
// second; a hidden tile keeps its place in the grid and starts its stream
// when it is shown. A rebuild that comes before the last one's work is done
// finishes it first: the old tiles still waiting are all deleted in the
// next turn, and the tiles of the grid being replaced are no longer shown.
// So at most one rebuild's old tiles exist beside the shown grid, whatever
// the pace of clicks and the load.

#include <QList>
#include <QObject>
#include <QPointer>

class FFmpegPlayer;
class QTimer;
class QWidget;

class TileBatches : public QObject
{
public:
    static constexpr int TilesPerTurn = 4;

    explicit TileBatches(QObject* parent = nullptr);

    // A rebuild starts: the last one's tiles still waiting are finished.
    void beginRebuild();
    // The old grid's tiles (closed and hidden): deleted a few a turn.
    void deleteInTurns(const QList<FFmpegPlayer*>& tiles);
    // The new grid's tiles: shown a few a turn while they are still in `area`.
    void showInTurns(QWidget* area, const QList<FFmpegPlayer*>& tiles);

    int waitingToDelete() const;
    int waitingToShow() const;
    // Rebuilds that found the last one's tiles still waiting.
    int finishedEarly() const { return finishedEarly_; }

private:
    void turn();
    void schedule();

    QTimer* timer_;
    QList<QPointer<FFmpegPlayer>> toDelete_;
    QList<QPointer<FFmpegPlayer>> toShow_;
    QPointer<QWidget> area_;
    int finishedEarly_ = 0;
};
