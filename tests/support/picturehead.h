#pragma once

// A PNG file whose head announces any size: a 1 x 1 picture with its size
// written over, for bounds that read only the head (no gigabyte of pixels
// is made to test a size).

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

namespace brenvik::test {

inline uint32_t pngCrc(const char* data, int size)
{
    uint32_t crc = 0xffffffffu;
    for (int i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline bool writePictureHead(const QString& path, const QSize& size)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    // The signature (8), the IHDR chunk's length (4) and type (4), its width and height.
    auto put = [&png](int at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char(value >> (24 - 8 * i));
    };
    put(16, uint32_t(size.width()));
    put(20, uint32_t(size.height()));
    put(29, pngCrc(png.constData() + 12, 17));  // over the type and the 13 bytes of data
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

} // namespace brenvik::test
