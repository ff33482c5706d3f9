#pragma once

// The bound of the watermark picture. The re-encoder turns the picture by
// 45 degrees into a square as wide as its diagonal and lays 10 x 10 of them
// over each frame: what lies past the widest picture the player takes
// (7680) is cut off, and the mosaic costs memory by its pixels (a
// 1000 x 1000 picture, 1.2-1.5 GB; one at the bound, about 0.4 GB). Checked
// when the picture is chosen and again when it is used.

#include <QSize>
#include <QString>

namespace watermark {

// Ten diagonals cover the widest picture the player takes.
inline constexpr int MaxDiagonal = 7680 / 10;
// A watermark is a small picture: a larger file is not read.
inline constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

// True for a picture of this size within the bound.
bool sizeWithinBound(const QSize& size);

// Empty when the picture at `path` may be used; else why not, in Russian.
// Reads only the picture's head, never a file that is not a regular one.
QString pictureRefusal(const QString& path);

} // namespace watermark
