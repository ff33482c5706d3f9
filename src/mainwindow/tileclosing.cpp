/*
 * Closes a set of tiles in two passes, so the streams have all been told to stop before the first
 * close runs.
 */
#include "mainwindow/tileclosing.h"

#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"

void closeTilesTogether(const QList<FFmpegPlayer*>& tiles, TileStreams streams)
{
    for (FFmpegPlayer* tile : tiles) {
        // A tile without a stream thread is still closed below.
        if (FFmpegThread* thread = tile->streamThread())
            thread->stop();
    }
    for (FFmpegPlayer* tile : tiles) {
        if (streams == TileStreams::Released)
            tile->closeReleasingStream();
        else
            tile->close();
    }
}
