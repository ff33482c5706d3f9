/*
 * Unpacks the first byte of an FLV audio tag into the codec and parameters for decoding, and names
 * the formats for logs. The tag's rate and channels are filled in first, then overridden for
 * formats that fix their own.
 */
#include "player/flvsound.h"

// For 0x2F the format is 2 (MP3), the rate index 3 (44100 Hz), with 16 bits and two channels. The
// rate is shifted left before right to keep precision: index 1 gives 88200 >> 3 = 11025.
FlvSound flvSound(std::uint8_t flags)
{
    FlvSound sound;
    sound.format = flags >> 4;
    // 5512, 11025, 22050 or 44100 Hz, as the tag says; some formats fix their own.
    sound.sampleRate = (44100 << ((flags >> 2) & 3)) >> 3;
    sound.channels = (flags & 1) ? 2 : 1;
    // Only the PCM formats use this bit.
    const bool sixteenBits = (flags >> 1) & 1;
    switch (sound.format) {
    case FlvSoundPcmPlatform:
    case FlvSoundPcmLittleEndian:
        sound.codec = sixteenBits ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
        sound.bitsPerSample = sixteenBits ? 16 : 8;
        break;
    case FlvSoundAdpcm:
        sound.codec = AV_CODEC_ID_ADPCM_SWF;
        break;
    case FlvSoundMp3:
        sound.codec = AV_CODEC_ID_MP3;
        break;
    case FlvSoundMp3_8k:
        sound.codec = AV_CODEC_ID_MP3;
        sound.sampleRate = 8000;
        break;
    case FlvSoundNellymoser16kMono:
        sound.codec = AV_CODEC_ID_NELLYMOSER;
        sound.sampleRate = 16000;
        // Mono whatever the tag's channel bit says.
        sound.channels = 1;
        break;
    case FlvSoundNellymoser8kMono:
        sound.codec = AV_CODEC_ID_NELLYMOSER;
        sound.sampleRate = 8000;
        sound.channels = 1;
        break;
    case FlvSoundNellymoser:
        sound.codec = AV_CODEC_ID_NELLYMOSER;
        break;
    case FlvSoundAlaw:
        sound.codec = AV_CODEC_ID_PCM_ALAW;
        sound.sampleRate = 8000;
        break;
    case FlvSoundMulaw:
        sound.codec = AV_CODEC_ID_PCM_MULAW;
        sound.sampleRate = 8000;
        break;
    case FlvSoundAac:
        sound.codec = AV_CODEC_ID_AAC;
        break;
    case FlvSoundSpeex:
        sound.codec = AV_CODEC_ID_SPEEX;
        sound.sampleRate = 16000;
        break;
    // The codec stays AV_CODEC_ID_NONE, so known() is false although rate and channels are set.
    default:
        break;
    }
    return sound;
}

const char* flvSoundName(int format)
{
    switch (format) {
    case FlvSoundPcmPlatform: return "PCM";
    case FlvSoundAdpcm: return "ADPCM";
    case FlvSoundMp3: return "MP3";
    case FlvSoundPcmLittleEndian: return "PCM little-endian";
    case FlvSoundNellymoser16kMono: return "Nellymoser 16 kHz";
    case FlvSoundNellymoser8kMono: return "Nellymoser 8 kHz";
    case FlvSoundNellymoser: return "Nellymoser";
    case FlvSoundAlaw: return "G.711 A-law";
    case FlvSoundMulaw: return "G.711 mu-law";
    case FlvSoundAac: return "AAC";
    case FlvSoundSpeex: return "Speex";
    case FlvSoundMp3_8k: return "MP3 8 kHz";
    default: return "unknown";
    }
}
