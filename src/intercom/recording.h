#pragma once

// The recorder's file operations.

#include <QString>
#include <QtGlobal>

// 16-bit little-endian PCM at `sourcePath` encoded to mu-law bytes at
// `targetPath`; nothing when either file does not open. The source is only
// read.
void encodeFileToMuLaw(const QString& sourcePath, const QString& targetPath);

// The raw 8000 Hz mono 16-bit PCM at `pcmPath` wrapped into a WAV file:
// the data size, -1 when the PCM file does not open, -2 when the WAV file
// does not. The PCM file is only read.
qint64 writeWavFile(const QString& pcmPath, const QString& wavPath);
