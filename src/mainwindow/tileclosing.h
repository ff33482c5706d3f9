#pragma once

#include <QList>

class FFmpegPlayer;

// Tells every tile's stream to stop before closing any. Waited: each close
// waits for its stream within the bound the closes share, and the waits
// overlap instead of adding up; for a window on its way out. Released: no
// close waits, each stream ends on its own and deletes itself; for a grid
// rebuilt while the program goes on, which a stream's last read (up to a
// frame's interval or a network poll) would otherwise hold.
enum class TileStreams { Waited, Released };
void closeTilesTogether(const QList<FFmpegPlayer*>& tiles, TileStreams streams = TileStreams::Waited);
