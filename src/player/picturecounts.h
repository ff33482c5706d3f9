#pragma once

// Where the pictures of one stream go, stage by stage: decoding, pacing, the
// frame converter's hand-off and the tile.

#include <QtGlobal>

#include <algorithm>

// Where the pictures of one stream went, stage by stage.
struct VideoPictureCounts
{
    qint64 packets = 0;         // taken by the decoder
    qint64 decoded = 0;         // pictures out of the decoder
    qint64 droppedToKeyFrame = 0; // live, behind: freed undecoded on the way to the newest key frame
    qint64 droppedByPacing = 0; // decoded, not handed over (thinned by "FrameIndexFreq")
    qint64 handedOver = 0;      // to the frame converter
};

// What became of the frames handed to a converter.
struct ConverterPictureCounts
{
    qint64 emitted = 0;          // pictures sent to the tile
    qint64 droppedAtHandOff = 0; // converted while the tile had six waiting
    qint64 notConverted = 0;     // no size yet, stopped, unusable frame
    qint64 shown = 0;            // acknowledged by the tile
    unsigned inFlight = 0;       // sent and not yet acknowledged
    // Sent and never acknowledged (the tile let them go).
    qint64 droppedByTile() const { return std::max<qint64>(0, emitted - shown - inFlight); }
};

struct StreamPictureCounts
{
    int droppedPackets = 0; // refused by the full queue
    VideoPictureCounts decoding;
    ConverterPictureCounts conversion;
};
