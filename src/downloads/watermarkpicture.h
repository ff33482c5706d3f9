#pragma once

// The bound of the watermark picture: any picture up to the largest one the
// player plays (7680 x 4320 points, either way round) is taken, so that
// every logo an operator would use draws. The re-encoder turns the picture
// by 45 degrees into a square as wide as its diagonal and lays as many of
// them as the frame needs (at most 10 x 10) from the top left; what lies
// past the frame is cut off. A picture at the bound costs the copy's start
// about a gigabyte and some seconds, once. Checked when the picture is
// chosen and again when it is used.

#include <QSize>
#include <QString>

namespace watermark {

// The largest picture the player plays, turned either way.
inline constexpr int MaxLongSide = 7680;
inline constexpr int MaxShortSide = 4320;
// A watermark file is not read past this: room for the largest picture
// stored uncompressed (32-bit, with its head).
inline constexpr qint64 MaxFileBytes = 128 * 1024 * 1024;

// True for a picture of this size within the bound.
bool sizeWithinBound(const QSize& size);

// The picture's size, read from its head (invalid when it does not read).
QSize pictureSize(const QString& path);

// Empty when the picture at `path` may be used; else why not, in Russian.
// Reads only the picture's head, never a file that is not a regular one.
QString pictureRefusal(const QString& path);

} // namespace watermark
