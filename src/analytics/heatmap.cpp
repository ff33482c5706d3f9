#include "analytics/heatmap.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace analytics {

HeatMapPalette::HeatMapPalette(int width)
    : image(new QImage(std::max(width, 1), 1, QImage::Format_ARGB32))
    , gradient(0, 0, std::max(width, 1), 1)
    , width_(std::max(width, 0))
{
    image->fill(Qt::transparent);
}

HeatMapPalette::~HeatMapPalette()
{
    delete image;
}

void HeatMapPalette::setColorAt(double position, const QColor &colour)
{
    gradient.setColorAt(position, colour);
    QPainter painter(image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawRect(image->rect());
}

QColor HeatMapPalette::getColor(double value) const
{
    // value - 1 is the pixel; NaN fails both tests and reads as white too.
    if (!(value >= 1) || !(value - 1 < width_))
        return QColor(Qt::white);
    QColor colour = image->pixelColor(int(value - 1), 0);
    colour.setAlpha(255);
    return colour;
}

std::array<QRgb, 256> HeatMapPalette::colorTable() const
{
    std::array<QRgb, 256> table;
    const auto *line = reinterpret_cast<const QRgb *>(image->constScanLine(0));
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = (i >= 1 && i - 1 < width_) ? (line[i - 1] | 0xff000000u) : 0xffffffffu;
    return table;
}

// One blob as the raster engine paints it alone on a transparent canvas: its
// alpha in a square of 2 r + 3 pixels, the blob's centre pixel at (r + 1,
// r + 1). A blob cut by the canvas's left edge is painted from where its
// rows start (the engine's gradient differs in the last bit there), so it
// has a stamp of its own for each number of columns cut; cuts at the other
// edges leave the remaining pixels as they are.
struct BlobStamp
{
    int width = 0;
    int height = 0;
    std::vector<uchar> alpha;                // rows of `width`
    std::vector<std::pair<int, int>> spans;  // per row: first and one past the last painted column
};

namespace {

std::shared_ptr<const BlobStamp> makeStamp(int radius, int alpha, int cut)
{
    const int side = 2 * radius + 3;
    QImage image(side - cut, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        const QPointF centre(radius + 1 - cut + 0.5, radius + 1 + 0.5);
        QRadialGradient gradient(centre, radius);
        gradient.setColorAt(0, QColor(0, 0, 0, alpha));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(gradient);
        painter.drawEllipse(centre, qreal(radius), qreal(radius));
    }
    auto stamp = std::make_shared<BlobStamp>();
    stamp->width = image.width();
    stamp->height = image.height();
    stamp->alpha.resize(size_t(stamp->width) * size_t(stamp->height));
    stamp->spans.resize(size_t(stamp->height));
    for (int y = 0; y < stamp->height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uchar *row = stamp->alpha.data() + size_t(y) * size_t(stamp->width);
        int first = stamp->width;
        int end = 0;
        for (int x = 0; x < stamp->width; ++x) {
            row[x] = uchar(qAlpha(line[x]));
            if (row[x] != 0) {
                first = std::min(first, x);
                end = x + 1;
            }
        }
        stamp->spans[size_t(y)] = first < end ? std::make_pair(first, end) : std::make_pair(0, 0);
    }
    return stamp;
}

// Stamps of every radius, alpha and cut asked for so far, shared by the
// threads that render; emptied when they grow past a bound.
class StampCache
{
public:
    static std::shared_ptr<const BlobStamp> get(int radius, int alpha, int cut)
    {
        static StampCache cache;
        QMutexLocker lock(&cache.mutex_);
        const Key key{radius, alpha, cut};
        auto it = cache.stamps_.find(key);
        if (it != cache.stamps_.end())
            return it->second;
        std::shared_ptr<const BlobStamp> stamp = makeStamp(radius, alpha, cut);
        const size_t size = stamp->alpha.size();
        if (cache.bytes_ + size > MaxBytes) {
            cache.stamps_.clear();
            cache.bytes_ = 0;
        }
        cache.bytes_ += size;
        cache.stamps_.emplace(key, stamp);
        return stamp;
    }

private:
    static constexpr size_t MaxBytes = 16u << 20;
    using Key = std::tuple<int, int, int>;
    QMutex mutex_;
    std::map<Key, std::shared_ptr<const BlobStamp>> stamps_;
    size_t bytes_ = 0;
};

// The raster engine's source-over of a black pixel of alpha s on one of
// alpha d: s + d (255 - s) / 255, rounded as it rounds.
inline uchar sourceOver(uint s, uint d)
{
    const uint t = d * (255 - s);
    return uchar(s + ((t + (t >> 8) + 0x80) >> 8));
}

} // namespace

HeatMapper::HeatMapper(QImage *targetImage, const HeatMapPalette *heatPalette, int blobRadius, int maxOpacity)
    : target(targetImage)
    , palette(heatPalette)
    , radius(std::clamp(blobRadius, 0, MaxBlobRadius))
    , opacity(std::clamp(maxOpacity, 0, 255))
    , width(targetImage->width())
    , height(targetImage->height())
{
    if (target->format() != QImage::Format_ARGB32 && target->format() != QImage::Format_ARGB32_Premultiplied)
        *target = target->convertToFormat(QImage::Format_ARGB32);
    counts.fill(0, width * height);
    // Black blobs carry only alpha.
    canvas = new QImage(width, height, QImage::Format_Alpha8);
    canvas->fill(0);
    stamps.fill(nullptr);
}

HeatMapper::~HeatMapper()
{
    delete canvas;
}

int HeatMapper::indexOf(int x, int y) const
{
    if (x < 1 || y < 1 || x > width || y > height)
        return -1;
    return (y - 1) * width + (x - 1);
}

void HeatMapper::setPoint(int x, int y, int value)
{
    const int i = indexOf(x, y);
    if (i < 0)
        return;
    if (counts[i] == 0 && value != 0)
        touched.push_back(i);
    counts[i] = value;
    maxCount_ = std::max(maxCount_, double(value));
}

int HeatMapper::increaseAt(int x, int y, int delta)
{
    const int i = indexOf(x, y);
    if (i < 0)
        return 0;
    if (counts[i] == 0 && delta != 0)
        touched.push_back(i);
    counts[i] += delta;
    return counts[i];
}

int HeatMapper::countAt(int x, int y) const
{
    const int i = indexOf(x, y);
    return i < 0 ? 0 : counts[i];
}

const BlobStamp *HeatMapper::stampFor(int alpha, int cut)
{
    if (cut == 0) {
        std::shared_ptr<const BlobStamp> &stamp = stamps[size_t(alpha)];
        if (!stamp)
            stamp = StampCache::get(radius, alpha, 0);
        return stamp.get();
    }
    cutStamp = StampCache::get(radius, alpha, cut);
    return cutStamp.get();
}

void HeatMapper::paintBlob(int x, int y, int count)
{
    if (radius <= 0 || canvas->isNull())
        return;
    const int alpha = int(std::clamp(count / maxCount_ * 255, 0.0, 255.0));
    if (alpha == 0)
        return;
    // The blob's centre is the middle of pixel (x, y); its square starts r + 1 before it.
    const int side = 2 * radius + 3;
    const qint64 left = qint64(x) - radius - 1;
    const qint64 top = qint64(y) - radius - 1;
    if (left >= width || top >= height || left + side <= 0 || top + side <= 0)
        return;
    const int cut = left < 0 ? int(-left) : 0;
    const BlobStamp *stamp = stampFor(alpha, cut);
    const int first = int(left) + cut;
    const int columns = std::min(stamp->width, width - first);
    uchar *bits = canvas->bits();
    const qsizetype stride = canvas->bytesPerLine();
    const int fromRow = top < 0 ? int(-top) : 0;
    const int toRow = int(std::min<qint64>(stamp->height, height - top));
    for (int sy = fromRow; sy < toRow; ++sy) {
        const std::pair<int, int> span = stamp->spans[size_t(sy)];
        const int end = std::min(span.second, columns);
        const uchar *src = stamp->alpha.data() + size_t(sy) * size_t(stamp->width);
        uchar *dst = bits + (top + sy) * stride + first;
        for (int i = span.first; i < end; ++i)
            dst[i] = sourceOver(src[i], dst[i]);
    }
}

void HeatMapper::drawAlpha(int x, int y, int count, bool colorizeNow)
{
    if (canvas->isNull())
        return;
    paintBlob(x, y, count);
    if (colorizeNow)
        colorizeAround(x, y);
}

void HeatMapper::colorize(int left, int top, int right, int bottom)
{
    paintColours(left, top, right, bottom, false);
}

std::array<QRgb, 256> HeatMapper::outputTable() const
{
    // Through the palette, the alpha capped at the opacity; in the target's
    // form, premultiplied by Qt's own conversion when the target is.
    const std::array<QRgb, 256> colours = palette->colorTable();
    QImage row(256, 1, QImage::Format_ARGB32);
    auto *line = reinterpret_cast<QRgb *>(row.scanLine(0));
    line[0] = 0;
    for (int a = 1; a < 256; ++a) {
        const QRgb c = colours[size_t(a)];
        line[a] = qRgba(qRed(c), qGreen(c), qBlue(c), std::min(a, opacity));
    }
    if (target->format() != QImage::Format_ARGB32)
        row = row.convertToFormat(target->format());
    std::array<QRgb, 256> table;
    std::memcpy(table.data(), row.constScanLine(0), sizeof(QRgb) * 256);
    table[0] = 0;
    return table;
}

void HeatMapper::paintColours(int left, int top, int right, int bottom, bool clearEmpty)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (left >= right || top >= bottom)
        return;
    const std::array<QRgb, 256> table = outputTable();
    for (int py = top; py < bottom; ++py) {
        const uchar *alphaLine = canvas->constScanLine(py);
        auto *out = reinterpret_cast<QRgb *>(target->scanLine(py));
        if (clearEmpty) {
            for (int px = left; px < right; ++px)
                out[px] = table[alphaLine[px]];
            continue;
        }
        for (int px = left; px < right; ++px) {
            const uchar a = alphaLine[px];
            if (a != 0)
                out[px] = table[a];
        }
    }
}

void HeatMapper::colorizeAround(int x, int y)
{
    colorize(std::max(0, x - radius), std::max(0, y - radius), std::min(width, x + radius),
             std::min(height, y + radius));
}

void HeatMapper::colorizeAll()
{
    colorize(0, 0, width, height);
}

void HeatMapper::redraw()
{
    canvas->fill(0);
    if (width <= 0 || height <= 0) {
        target->fill(Qt::transparent);
        return;
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (int i : touched) {
        if (counts[i] != 0)
            paintBlob(i % width + 1, i / width + 1, counts[i]);
    }
    // Every pixel is written: the empty ones transparent.
    paintColours(0, 0, width, height, true);
}

} // namespace analytics
