#pragma once

#include <QImage>
#include <QPair>
#include <QVector>

namespace brenvik::test {

// The rows of column x that have the colour, in runs [first, last].
inline QVector<QPair<int, int>> runs(const QImage& image, int x, QRgb color)
{
    QVector<QPair<int, int>> result;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) != color)
            continue;
        if (!result.isEmpty() && result.last().second == y - 1)
            result.last().second = y;
        else
            result.append({y, y});
    }
    return result;
}

} // namespace brenvik::test
