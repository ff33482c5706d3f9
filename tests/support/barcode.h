#pragma once

// Reads the frame number that the bar-coded clips (tests/media) carry in
// their top rows, from a picture at any size: rows 0 to 15 of 180 hold bit j
// of the number in cell j of twelve, rows 16 to 31 its complement. A picture
// whose two rows disagree (torn, blurred, not of these clips) reads as none.

#include <QImage>

#include <optional>

namespace brenvik::test {

inline constexpr int BarcodeBits = 12;

inline std::optional<int> barcodeFrame(const QImage& image)
{
    if (image.isNull() || image.width() < 2 * BarcodeBits || image.height() < 18)
        return std::nullopt;
    const int rowBits = image.height() * 8 / 180;
    const int rowComplement = image.height() * 24 / 180;
    int bits = 0;
    int complement = 0;
    for (int j = 0; j < BarcodeBits; ++j) {
        const int x = (2 * j + 1) * image.width() / (2 * BarcodeBits);
        if (qGray(image.pixel(x, rowBits)) > 128)
            bits |= 1 << j;
        if (qGray(image.pixel(x, rowComplement)) > 128)
            complement |= 1 << j;
    }
    if ((bits ^ complement) != (1 << BarcodeBits) - 1)
        return std::nullopt;
    return bits;
}

} // namespace brenvik::test
