#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QRgb>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace analytics {

// Maps an intensity from 1 to `width` to a colour through a linear gradient.
class HeatMapPalette
{
public:
    explicit HeatMapPalette(int width);
    ~HeatMapPalette();
    HeatMapPalette(const HeatMapPalette &) = delete;
    HeatMapPalette &operator=(const HeatMapPalette &) = delete;

    void setColorAt(double position, const QColor &colour);
    // Opaque colour of intensity `value`; white outside 1 .. width.
    QColor getColor(double value) const;
    int width() const { return width_; }

    // getColor(i) for i = 0 .. 255 as opaque QRgb, read in one pass.
    std::array<QRgb, 256> colorTable() const;

private:
    QImage *image;
    QLinearGradient gradient;
    int width_;
};

struct BlobStamp;

// Paints a soft blob per counted point into an alpha canvas, then colours the
// painted pixels through a palette into `target` (32-bit ARGB, premultiplied
// or not; other forms are made ARGB). Each blob is the raster engine's own
// radial gradient, painted once per alpha and laid on the canvas as the
// engine lays it.
class HeatMapper
{
public:
    // Larger radii are painted as this one (a blob's stamp is its square).
    static constexpr int MaxBlobRadius = 1024;

    HeatMapper(QImage *target, const HeatMapPalette *palette, int radius, int opacity);
    virtual ~HeatMapper();
    HeatMapper(const HeatMapper &) = delete;
    HeatMapper &operator=(const HeatMapper &) = delete;

    virtual void colorize(int left, int top, int right, int bottom);
    virtual void drawAlpha(int x, int y, int count, bool colorizeNow);

    // Points are 1-based: x in 1 .. width, y in 1 .. height; others are ignored.
    void setPoint(int x, int y, int value);
    int increaseAt(int x, int y, int delta);
    int countAt(int x, int y) const;

    void colorizeAround(int x, int y);
    void colorizeAll();
    // Clears canvas and target, paints every point, colours the whole target.
    void redraw();

    double maxCount() const { return maxCount_; }
    const QImage &alphaCanvas() const { return canvas; }

private:
    int indexOf(int x, int y) const;
    // The count entry of index i once the points are in order; null when none.
    std::pair<int, int> *findPoint(int i) const;
    void sortPoints() const;
    // Gives index i the count `value`, or adds it to the count it has.
    void addPoint(int i, int value, bool add);
    void paintBlob(int x, int y, int count);
    const BlobStamp *stampFor(int alpha, int cut);
    std::array<QRgb, 256> outputTable() const;
    void paintColours(int left, int top, int right, int bottom, bool clearEmpty);

    // The points given a count, as (index, count): in index order while
    // `pointsSorted`, else in the order set, a later entry replacing an
    // earlier one of the same index.
    mutable std::vector<std::pair<int, int>> points;
    mutable bool pointsSorted = true;
    mutable size_t sortedSize = 0; // the entries when last sorted
    std::array<std::shared_ptr<const BlobStamp>, 256> stamps; // uncut, by alpha
    std::shared_ptr<const BlobStamp> cutStamp;                // the last one cut at the left edge
    QImage canvas;              // one byte a pixel; owns canvasBits
    uchar *canvasBits = nullptr; // written here only, rows of canvasStride
    qsizetype canvasStride = 0;
    bool canvasClear = true;
    QImage *target;
    const HeatMapPalette *palette;
    int radius;
    int opacity;
    double maxCount_ = 1.0;
    int width;
    int height;
};

} // namespace analytics
