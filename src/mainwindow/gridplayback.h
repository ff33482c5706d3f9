#pragma once

// The archive position of the main window's grid, read from its pictures,
// and the schedule its tiles keep together. The position is the moment of
// the picture one tile shows: the anchor's (a tile opened alone at a time)
// while it plays, else the first tile of the grid that plays.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class FFmpegPlayer;
class PlaybackSync;

class GridPlayback
{
public:
    // A new schedule for tiles opened together (null for live ones); no anchor.
    std::shared_ptr<PlaybackSync> restart(bool archive, double speed);
    // The schedule of the last restart.
    const std::shared_ptr<PlaybackSync>& schedule() const { return sync_; }

    // A tile opened alone: its picture gives the position, once it plays.
    void setAnchor(FFmpegPlayer* tile);
    FFmpegPlayer* anchor() const;

    // The tile whose picture is the position; null while none plays, or
    // while the anchor waits for its first picture.
    FFmpegPlayer* positionTile(const QList<FFmpegPlayer*>& tiles) const;
    // The moment of that tile's picture; null when there is none.
    QDateTime pictureTime(const QList<FFmpegPlayer*>& tiles) const;

private:
    std::shared_ptr<PlaybackSync> sync_;
    QPointer<QObject> anchor_; // an FFmpegPlayer
};
