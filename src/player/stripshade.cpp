/*
 * Shades a strip of picture with a half-opaque colour by halving each source byte and adding the
 * background's byte. shadeStrip() writes to an image of its own, paintStripOnto() straight into
 * the image under a painter, where it then blends the pieces over each shaded part. Both go
 * through shadeRows() and do not check the background or the picture, so canShadeStrip() has to
 * accept these first.
 */
#include "player/stripshade.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A fill's source-over of a colour of alpha a keeps (255 - a) / 255 of each
// byte under it, rounded as Qt's raster engine rounds. At alpha 128 that is
// each byte halved and rounded down, at alpha 127 halved and rounded up.
enum class Half { Down, Up };

// Alpha 128 keeps 127/255 of a byte and alpha 127 keeps 128/255: 201 becomes 100 or 101. On false
// *half is left unset.
bool halfOf(QRgb background, Half* half)
{
    if (qAlpha(background) == 128)
        *half = Half::Down;
    else if (qAlpha(background) == 127)
        *half = Half::Up;
    else
        return false;
    return true;
}

// The rounding is a template argument, so the choice is made once a row and not for each pixel.
template <Half half>
void shadeRow(const quint32* source, quint32* target, int count, quint32 background)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i add = _mm_set1_epi32(int(background));
    // Four pixels a step; the plain loop below takes the rest. A row of 10 has 8 done here and 2
    // there.
    for (; i + 4 <= count; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // The average with zero is (x + 1) >> 1, which rounds up. The shift works on whole 32-bit
        // pixels and drags each byte's low bit into the byte below it; the 0x7f mask removes it.
        const __m128i halved = half == Half::Up ? _mm_avg_epu8(pixels, _mm_setzero_si128())
                                                : _mm_and_si128(_mm_srli_epi32(pixels, 1), _mm_set1_epi8(0x7f));
        // The background's bytes are premultiplied by its alpha: no byte carries.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm_add_epi32(halved, add));
    }
#endif
    const quint32 round = half == Half::Up ? 0x01010101u : 0u;
    for (; i < count; ++i) {
        const quint32 p = source[i];
        // The low bit added back turns rounding down into rounding up: 201 gives 100 + 1. An
        // opaque pixel stays opaque, as its alpha 255 becomes 128 + 127 or 127 + 128.
        target[i] = ((p >> 1) & 0x7f7f7f7fu) + (p & round) + background;
    }
}

// Rows of the shade, from the picture's pixel `from`, into rows of 32-bit pixels at `bits`.
void shadeRows(const QImage& picture, const QPoint& from, const QSize& size, QRgb background, uchar* bits,
               qsizetype stride)
{
    Half half = Half::Down;
    halfOf(background, &half);
    for (int y = 0; y < size.height(); ++y) {
        const auto* source = reinterpret_cast<const quint32*>(picture.constScanLine(from.y() + y)) + from.x();
        auto* target = reinterpret_cast<quint32*>(bits + y * stride);
        if (half == Half::Up)
            shadeRow<Half::Up>(source, target, size.width(), background);
        else
            shadeRow<Half::Down>(source, target, size.width(), background);
    }
}

// Each byte times a / 255, rounded as the raster engine rounds.
quint32 byteMul(quint32 x, quint32 a)
{
    // Two bytes are multiplied at once, each with 16 bits of room: first red and blue, then alpha
    // and green. Adding the product's own high byte and 128 before the shift divides by 255 with
    // rounding: 200 * 128 = 25600, plus 100 and 128 is 25828, and >> 8 gives 100.
    quint32 t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// A premultiplied piece over what lies there.
void blendRow(const quint32* source, quint32* target, int count)
{
    for (int i = 0; i < count; ++i) {
        const quint32 s = source[i];
        // Opaque pixels are copied and empty ones skipped, which spares the multiplication. For
        // the others qAlpha(~s) is 255 minus the alpha: a piece pixel of alpha 64 keeps 191/255 of
        // what lies under it.
        if (s >= 0xff000000u)
            target[i] = s;
        else if (s != 0)
            target[i] = s + byteMul(target[i], qAlpha(~s));
    }
}

} // namespace

bool canShadeStrip(QRgb background, const QImage& picture)
{
    Half half;
    return halfOf(background, &half) && picture.format() == QImage::Format_RGB32
           && picture.devicePixelRatio() == 1.0;
}

void shadeStrip(const QImage& picture, const QPoint& from, const QSize& size, QRgb background, QImage* strip)
{
    // A strip that already fits is reused without a new allocation; its old pixels are all
    // overwritten.
    if (strip->size() != size || strip->format() != QImage::Format_RGB32)
        *strip = QImage(size, QImage::Format_RGB32);
    shadeRows(picture, from, size, background, strip->bits(), strip->bytesPerLine());
}

bool paintStripOnto(QPainter& painter, const QPoint& at, const QImage& picture, const QPoint& from, const QSize& size,
                    QRgb background, const StripPieces& pieces)
{
    QPaintEngine* engine = painter.paintEngine();
    // The pixels are written past the painter, so its clip, composition mode and opacity would
    // have no effect; any setting that would change the result is refused.
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping()
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    const QTransform transform = painter.deviceTransform();
    // Scaling or rotation would need resampling, and so would an offset such as 12.5.
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        || image->devicePixelRatio() != 1.0 || transform.type() > QTransform::TxTranslate
        || transform.dx() != std::floor(transform.dx()) || transform.dy() != std::floor(transform.dy()))
        return false;
    // Checked before the first write, so that a refusal leaves the image untouched.
    for (const auto& piece : pieces) {
        if (piece.second.format() != QImage::Format_ARGB32_Premultiplied)
            return false;
    }
    // Where it lies in the device, and what of that the painter may paint.
    const QRect target(at + QPoint(int(transform.dx()), int(transform.dy())), size);
    // An empty system clip means that none is set, so the whole image is open.
    QRegion allowed = engine->systemClip();
    if (allowed.isEmpty())
        allowed = image->rect();
    // The raw writes have no bounds check of their own; this intersection keeps them inside the
    // image.
    allowed &= target & image->rect();
    uchar* bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    const auto pixel = [bits, stride](const QPoint& p) { return bits + p.y() * stride + p.x() * qsizetype(4); };
    for (const QRect& part : allowed) {
        // Each part starts as far into the picture as into the strip: with the target at (10, 20),
        // a part at (15, 20) reads from 5 pixels right of `from`.
        shadeRows(picture, from + part.topLeft() - target.topLeft(), part.size(), background, pixel(part.topLeft()),
                  stride);
        for (const auto& piece : pieces) {
            // In device coordinates. A piece that misses this part gives an empty rectangle, whose
            // bottom lies above its top, and the loop does not run.
            const QRect over = QRect(target.topLeft() + piece.first, piece.second.size()) & part;
            for (int y = over.top(); y <= over.bottom(); ++y) {
                const QPoint inPiece(over.left() - target.left() - piece.first.x(),
                                     y - target.top() - piece.first.y());
                blendRow(reinterpret_cast<const quint32*>(piece.second.constScanLine(inPiece.y())) + inPiece.x(),
                         reinterpret_cast<quint32*>(pixel(QPoint(over.left(), y))), over.width());
            }
        }
    }
    return true;
}
