/*
 * Decides which tile's picture gives the grid's archive position and holds the schedule shared by
 * tiles opened together. restart() drops the anchor, so an anchor must be set after it.
 */
#include "mainwindow/gridplayback.h"

#include "player/ffmpegplayer.h"
#include "player/playbacksync.h"
#include "player/streamcontroller.h"

std::shared_ptr<PlaybackSync> GridPlayback::restart(bool archive, double speed)
{
    anchor_ = nullptr;
    sync_ = archive ? std::make_shared<PlaybackSync>(speed) : nullptr;
    return sync_;
}

void GridPlayback::setAnchor(FFmpegPlayer* tile)
{
    anchor_ = tile;
}

FFmpegPlayer* GridPlayback::anchor() const
{
    // The pointer turns null by itself when the tile is destroyed; the cast holds because
    // setAnchor stores nothing but players.
    return static_cast<FFmpegPlayer*>(anchor_.data());
}

FFmpegPlayer* GridPlayback::positionTile(const QList<FFmpegPlayer*>& tiles) const
{
    FFmpegPlayer* anchor = this->anchor();
    if (anchor && tiles.contains(anchor)) {
        const StreamController* stream = anchor->streamController();
        if (stream->isArchive() && stream->isPlaying())
            return anchor;
        // The others still show the moment it left.
        if (stream->isArchive() && stream->isStarting())
            return nullptr;
    }
    // Reached also when the anchor is live, stopped or no longer among the tiles.
    for (FFmpegPlayer* tile : tiles) {
        const StreamController* stream = tile->streamController();
        if (tile->cameraId() > 0 && stream->isArchive() && stream->isPlaying())
            return tile;
    }
    return nullptr;
}

QDateTime GridPlayback::pictureTime(const QList<FFmpegPlayer*>& tiles) const
{
    FFmpegPlayer* tile = positionTile(tiles);
    return tile ? tile->currentPlaybackTime() : QDateTime();
}
