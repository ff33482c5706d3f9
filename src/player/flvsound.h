#pragma once

// The sound of an FLV audio tag, read from the tag's first byte: the codec
// and the parameters FFmpeg's decoders need. Every FLV reader of the
// program (both stream threads, the download's remuxer) chooses its sound
// decoder or conversion from this one table.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

// The FLV sound format numbers (the tag byte's high four bits).
enum FlvSoundFormat : int {
    FlvSoundPcmPlatform = 0,
    FlvSoundAdpcm = 1,
    FlvSoundMp3 = 2,
    FlvSoundPcmLittleEndian = 3,
    FlvSoundNellymoser16kMono = 4,
    FlvSoundNellymoser8kMono = 5,
    FlvSoundNellymoser = 6,
    FlvSoundAlaw = 7,
    FlvSoundMulaw = 8,
    FlvSoundAac = 10,
    FlvSoundSpeex = 11,
    FlvSoundMp3_8k = 14,
};

struct FlvSound
{
    int format = -1;                  // the tag's sound format
    AVCodecID codec = AV_CODEC_ID_NONE;
    int sampleRate = 0;               // AAC: from its configuration, this is only the tag's hint
    int channels = 0;
    int bitsPerSample = 0;            // PCM only
    bool known() const { return codec != AV_CODEC_ID_NONE; }
};

// What an FLV audio tag whose first byte is `flags` carries; an unknown
// format gives a sound that is not `known()`.
FlvSound flvSound(std::uint8_t flags);

// The format's name for logs ("G.711 A-law"), "unknown" for others.
const char* flvSoundName(int format);
