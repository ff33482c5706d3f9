#pragma once

#include <QList>

class FFmpegPlayer;

// Tells every tile's stream to stop before closing any, so that the waits
// for the streams overlap instead of adding up.
void closeTilesTogether(const QList<FFmpegPlayer*>& tiles);
