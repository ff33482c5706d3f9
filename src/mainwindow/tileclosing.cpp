#include "mainwindow/tileclosing.h"

#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"

void closeTilesTogether(const QList<FFmpegPlayer*>& tiles)
{
    for (FFmpegPlayer* tile : tiles) {
        if (FFmpegThread* thread = tile->streamThread())
            thread->stop();
    }
    // Each waits for a thread already stopping, or releases it when it outlives the wait.
    for (FFmpegPlayer* tile : tiles)
        tile->close();
}
