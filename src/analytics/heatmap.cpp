#include "analytics/heatmap.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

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

HeatMapper::HeatMapper(QImage *targetImage, const HeatMapPalette *heatPalette, int blobRadius, int maxOpacity)
    : target(targetImage)
    , palette(heatPalette)
    , radius(blobRadius)
    , opacity(std::clamp(maxOpacity, 0, 255))
    , width(targetImage->width())
    , height(targetImage->height())
{
    if (target->format() != QImage::Format_ARGB32)
        *target = target->convertToFormat(QImage::Format_ARGB32);
    counts.fill(0, width * height);
    // Black blobs carry only alpha, which the premultiplied form keeps as is
    // and which the raster engine paints fastest.
    canvas = new QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas->fill(Qt::transparent);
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

void HeatMapper::paintBlob(QPainter &painter, int x, int y, int count) const
{
    if (radius <= 0)
        return;
    const int alpha = int(std::clamp(count / maxCount_ * 255, 0.0, 255.0));
    // Centred on the middle of pixel (x, y), so that pixel takes the full alpha.
    const QPointF centre(x + 0.5, y + 0.5);
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, QColor(0, 0, 0, alpha));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setBrush(gradient);
    painter.drawEllipse(centre, qreal(radius), qreal(radius));
}

void HeatMapper::drawAlpha(int x, int y, int count, bool colorizeNow)
{
    if (canvas->isNull())
        return;
    {
        QPainter painter(canvas);
        painter.setPen(Qt::NoPen);
        paintBlob(painter, x, y, count);
    }
    if (colorizeNow)
        colorizeAround(x, y);
}

void HeatMapper::colorize(int left, int top, int right, int bottom)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (left >= right || top >= bottom)
        return;
    const std::array<QRgb, 256> table = palette->colorTable();
    for (int py = top; py < bottom; ++py) {
        const auto *alphaLine = reinterpret_cast<const QRgb *>(canvas->constScanLine(py));
        auto *out = reinterpret_cast<QRgb *>(target->scanLine(py));
        for (int px = left; px < right; ++px) {
            const int a = qAlpha(alphaLine[px]);
            if (a < 1)
                continue;
            const QRgb c = table[size_t(a)];
            out[px] = qRgba(qRed(c), qGreen(c), qBlue(c), std::min(a, opacity));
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
    canvas->fill(Qt::transparent);
    target->fill(Qt::transparent);
    if (width <= 0 || height <= 0)
        return;
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    {
        QPainter painter(canvas);
        painter.setPen(Qt::NoPen);
        for (int i : touched) {
            if (counts[i] != 0)
                paintBlob(painter, i % width + 1, i / width + 1, counts[i]);
        }
    }
    colorizeAll();
}

} // namespace analytics
