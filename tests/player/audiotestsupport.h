#pragma once

// Shared pieces of the audio tests: the packets of a real file's (or
// stream's) first audio stream with a decoder for them; the tone detector
// and the audio test main are in support/audiotone.h.

#include "playertestsupport.h"
#include "support/audiotone.h"

#include <QByteArray>
#include <QList>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace audiotest {

class AudioPackets : public playertest::StreamPackets
{
public:
    // Reads the first audio stream of `url` until `maxPackets` audio packets are in.
    explicit AudioPackets(const QString& url, int maxPackets = 1 << 30)
        : StreamPackets(url, AVMEDIA_TYPE_AUDIO, maxPackets)
    {
    }
};

} // namespace audiotest
