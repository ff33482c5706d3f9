#pragma once

// The picture size that the sequence parameter sets of H.264 and HEVC video
// announce, read from their bits before a decoder allocates anything for
// it. NAL units come in Annex B form (behind start codes) or behind
// big-endian length prefixes, as FLV tags carry them.

#include <QByteArray>

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

// No picture side is decoded past this, whatever the pixel bound.
constexpr int MaxPictureSide = 16384;
// Pictures above 8K UHD are refused, by the player and the remuxer alike.
constexpr qint64 MaxPicturePixelCount = 7680LL * 4320LL;

struct AnnouncedSize
{
    enum Kind {
        None,       // no sequence parameter set in the units
        Readable,   // width and height below hold the largest one
        Unreadable  // a sequence parameter set that cannot be read, or whose size overflows
    };
    Kind kind = None;
    // What a decoder allocates for (before cropping) and what it shows.
    qint64 codedWidth = 0;
    qint64 codedHeight = 0;
    qint64 width = 0;
    qint64 height = 0;
};

// Every sequence parameter set among the NAL units of `data` (lengthSize 0:
// Annex B; else the size of the length prefixes); an unreadable one wins,
// else the one of the most coded pixels.
AnnouncedSize announcedPictureSize(AVCodecID codecId, const char* data, int size, int lengthSize = 0);
inline AnnouncedSize announcedPictureSize(AVCodecID codecId, const QByteArray& annexB)
{
    return announcedPictureSize(codecId, annexB.constData(), int(annexB.size()), 0);
}
// One NAL unit, its header included.
AnnouncedSize sequenceParameterSetSize(AVCodecID codecId, const uint8_t* nal, int size);
// The same, and with `whole` an HEVC set is read on through its reference
// picture sets, whose counts the standard bounds: one cut short there or
// past a bound is unreadable.
AnnouncedSize readSequenceParameterSet(AVCodecID codecId, const uint8_t* nal, int size, bool whole);

// The parameter sets of an Annex B access unit (H.264: SPS and PPS; HEVC:
// VPS, SPS and PPS) in Annex B form, and the size their sequence parameter
// sets announce, each read whole.
struct ParameterSets
{
    QByteArray annexB;
    AnnouncedSize size;
};
ParameterSets parameterSetsOf(AVCodecID codecId, const QByteArray& annexB);

// The picture size of the MPEG-4 part 2 video object layer headers among
// `data` (behind start codes): the largest rectangular one, or Unreadable
// for one cut short or with a side of 0, which leaves the size to the
// container.
AnnouncedSize videoObjectLayerSize(const uint8_t* data, int size);

// Readable, no side past MaxPictureSide and no more coded pixels than maxPixels.
bool pictureSizeWithinBound(const AnnouncedSize& size, qint64 maxPixels);
// A size given as numbers (the stream's metadata): both positive and inside the bound.
bool pictureSizeWithinBound(qint64 width, qint64 height, qint64 maxPixels);

// The shown size of a readable sequence parameter set of an Annex B unit,
// for describing a stream; false when none is readable. Bounds are checked
// on the AnnouncedSize form.
bool announcedPictureSize(AVCodecID codecId, const QByteArray& annexB, int* width, int* height);
