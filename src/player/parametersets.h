#pragma once

// The picture size that the parameter sets of an Annex B access unit
// announce, read by FFmpeg's parser of the codec: known before a decoder
// allocates anything for it.

#include <QByteArray>

extern "C" {
#include <libavcodec/codec_id.h>
}

// False when the unit holds no size the parser can read (or one past
// 16384 in either direction).
bool announcedPictureSize(AVCodecID codecId, const QByteArray& annexB, int* width, int* height);
