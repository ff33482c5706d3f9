#pragma once

// The tile bar's look laid over the strip of picture under it: its
// translucent background, then the few pixels its children paint, computed
// as Qt's raster engine blends them but in one pass from the picture, where a
// fill and a blend over a copy of the picture take three.

#include <QImage>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QRgb>
#include <QSize>

class QPainter;

// Pieces of premultiplied 32-bit image, each at its place in the strip, laid in order.
using StripPieces = QList<QPair<QPoint, QImage>>;

// Whether the shade of `background` (premultiplied) over `picture` is made
// here: a background of alpha 127 or 128 (half opacity), over an opaque
// 32-bit picture.
bool canShadeStrip(QRgb background, const QImage& picture);

// `strip` (made or reused, the size asked) := `background` over the part of
// `picture` that starts at `from`, which lies inside the picture.
void shadeStrip(const QImage& picture, const QPoint& from, const QSize& size, QRgb background, QImage* strip);

// The shade and `pieces` over it straight into what `painter` paints on,
// with the strip's top left corner at `at` in the painter's coordinates,
// within what the painter may paint. False, with nothing painted, where the
// painter does not paint on a 32-bit image with a whole-pixel offset.
bool paintStripOnto(QPainter& painter, const QPoint& at, const QImage& picture, const QPoint& from, const QSize& size,
                    QRgb background, const StripPieces& pieces);
