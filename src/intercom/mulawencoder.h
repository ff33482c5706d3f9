#pragma once

// G.711 mu-law (16-bit form: bias 132, clip 32635), one byte per sample.

#include <QByteArray>
#include <QtGlobal>

// One sample given as a 16-bit signed value; values past the clip level
// encode like the clip level.
quint8 linearToMuLaw(int sample);

// 16-bit signed little-endian mono PCM to mu-law: one byte per sample, an
// odd last byte ignored.
QByteArray encodeMuLawBuffer(const QByteArray& pcm);

// The same conversion under the recorder's name.
inline QByteArray pcmToMuLaw(const QByteArray& pcm)
{
    return encodeMuLawBuffer(pcm);
}
