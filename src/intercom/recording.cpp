/*
 * Turns raw PCM files into mu-law or WAV files, reading each source whole into memory and opening
 * it before the target, so an unreadable source leaves the target untouched.
 */
#include "recording.h"

#include "mulawencoder.h"

#include <QDataStream>
#include <QFile>

void encodeFileToMuLaw(const QString& sourcePath, const QString& targetPath)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return;
    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return;
    target.write(encodeMuLawBuffer(source.readAll()));
}

qint64 writeWavFile(const QString& pcmPath, const QString& wavPath)
{
    QFile pcm(pcmPath);
    if (!pcm.open(QIODevice::ReadOnly))
        return -1;
    QFile wav(wavPath);
    if (!wav.open(QIODevice::WriteOnly))
        return -2;
    const QByteArray data = pcm.readAll();
    const quint32 size = quint32(data.size());
    QDataStream out(&wav);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 of the 44 header bytes plus the data, so
    // 16000 data bytes give 16036.
    out << quint32(size + 36);
    out.writeRawData("WAVE", 4);
    out.writeRawData("fmt ", 4);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << size;
    out.writeRawData(data.constData(), data.size());
    return data.size();
}
