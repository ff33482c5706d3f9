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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// edges leave the remaining pixels as they are. Each row is followed by
// BlockPad zeros, so that a row's span is laid in whole blocks.
struct BlobStamp
{
    static constexpr int BlockPad = 16;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uchar> alpha;                // rows of `stride`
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
    stamp->stride = stamp->width + BlobStamp::BlockPad;
    stamp->alpha.assign(size_t(stamp->stride) * size_t(stamp->height), 0);
    stamp->spans.resize(size_t(stamp->height));
    for (int y = 0; y < stamp->height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uchar *row = stamp->alpha.data() + size_t(y) * size_t(stamp->stride);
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

// sourceOver of src on dst for n bytes, sixteen at a time and then the rest.
// Over zeros of src it leaves dst as it is.
void layRow(const uchar *src, uchar *dst, int n)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi8(char(0xff));
    const __m128i half = _mm_set1_epi16(0x80);
    for (; i + 16 <= n; i += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
        const __m128i rest = _mm_xor_si128(s, full); // 255 - s
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(rest, zero));
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(rest, zero));
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), half), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_add_epi8(s, _mm_packus_epi16(lo, hi)));
    }
#endif
    for (; i < n; ++i)
        dst[i] = sourceOver(src[i], dst[i]);
}

int roundUp16(int n)
{
    return (n + 15) & ~15;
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
    // Black blobs carry only alpha. Rows are padded so that a block laid
    // from within a row ends within it; the image owns the bytes.
    if (width > 0 && height > 0) {
        canvasStride = roundUp16(width + 15);
        const size_t bytes = size_t(canvasStride) * size_t(height);
        canvasBits = new uchar[bytes];
        std::memset(canvasBits, 0, bytes);
        canvas = QImage(
            canvasBits, width, height, canvasStride, QImage::Format_Alpha8,
            [](void *bits) { delete[] static_cast<uchar *>(bits); }, canvasBits);
    }
    stamps.fill(nullptr);
}

HeatMapper::~HeatMapper() = default;

int HeatMapper::indexOf(int x, int y) const
{
    if (x < 1 || y < 1 || x > width || y > height)
        return -1;
    return (y - 1) * width + (x - 1);
}

void HeatMapper::sortPoints() const
{
    if (pointsSorted)
        return;
    // The last one set of each index stays.
    std::stable_sort(points.begin(), points.end(),
                     [](const std::pair<int, int> &a, const std::pair<int, int> &b) { return a.first < b.first; });
    auto out = points.begin();
    for (auto it = points.begin(); it != points.end(); ++it) {
        if (out != points.begin() && std::prev(out)->first == it->first)
            *std::prev(out) = *it;
        else
            *out++ = *it;
    }
    points.erase(out, points.end());
    pointsSorted = true;
    sortedSize = points.size();
}

std::pair<int, int> *HeatMapper::findPoint(int i) const
{
    sortPoints();
    const auto it = std::lower_bound(points.begin(), points.end(), i,
                                     [](const std::pair<int, int> &p, int index) { return p.first < index; });
    return it != points.end() && it->first == i ? &*it : nullptr;
}

void HeatMapper::setPoint(int x, int y, int value)
{
    const int i = indexOf(x, y);
    if (i < 0)
        return;
    maxCount_ = std::max(maxCount_, double(value));
    addPoint(i, value, false);
}

void HeatMapper::addPoint(int i, int value, bool add)
{
    // The activity grid sets its points in index order: appended.
    if (!points.empty() && points.back().first == i) {
        points.back().second = add ? points.back().second + value : value;
        return;
    }
    if (!points.empty() && points.back().first > i) {
        if (pointsSorted || add) {
            if (std::pair<int, int> *point = findPoint(i)) {
                point->second = add ? point->second + value : value;
                return;
            }
        }
        pointsSorted = false;
    }
    if (add && value == 0)
        return;
    points.emplace_back(i, value);
    // Entries set out of order are merged (the later one of an index
    // staying) once they are twice as many as at the last merge.
    if (!pointsSorted && points.size() > 2 * sortedSize + 1024)
        sortPoints();
}

int HeatMapper::increaseAt(int x, int y, int delta)
{
    const int i = indexOf(x, y);
    if (i < 0)
        return 0;
    addPoint(i, delta, true);
    const std::pair<int, int> *point = findPoint(i);
    return point ? point->second : 0;
}

int HeatMapper::countAt(int x, int y) const
{
    const int i = indexOf(x, y);
    if (i < 0)
        return 0;
    const std::pair<int, int> *point = findPoint(i);
    return point ? point->second : 0;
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
    if (radius <= 0 || !canvasBits)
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
    const int fromRow = top < 0 ? int(-top) : 0;
    const int toRow = int(std::min<qint64>(stamp->height, height - top));
    canvasClear = false;
    for (int sy = fromRow; sy < toRow; ++sy) {
        const std::pair<int, int> span = stamp->spans[size_t(sy)];
        const int end = std::min(span.second, columns);
        if (end <= span.first)
            continue;
        const uchar *src = stamp->alpha.data() + size_t(sy) * size_t(stamp->stride) + span.first;
        uchar *dst = canvasBits + (top + sy) * canvasStride + first + span.first;
        // Whole blocks: past the span the stamp's padding is zeros, past the
        // canvas's edge only its row padding is written.
        layRow(src, dst, roundUp16(end - span.first));
    }
}

void HeatMapper::drawAlpha(int x, int y, int count, bool colorizeNow)
{
    if (!canvasBits)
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
        const uchar *alphaLine = canvasBits + qsizetype(py) * canvasStride;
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
    if (width <= 0 || height <= 0) {
        target->fill(Qt::transparent);
        return;
    }
    if (!canvasClear)
        std::memset(canvasBits, 0, size_t(canvasStride) * size_t(height));
    sortPoints();
    for (const std::pair<int, int> &point : points) {
        if (point.second != 0)
            paintBlob(point.first % width + 1, point.first / width + 1, point.second);
    }
    // Every pixel is written: the empty ones transparent.
    paintColours(0, 0, width, height, true);
}

} // namespace analytics
