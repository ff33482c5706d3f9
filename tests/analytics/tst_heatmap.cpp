/*
 * Tests a heat map by feeding it weighted points and reading the coloured picture back. Points go
 * into HeatMapper, redraw() turns them into an alpha canvas and then into palette colours on a
 * target image that the test owns, so pixels are checked after that call. The strictest tests give
 * the same points to FormerHeatMapper, a plain QPainter rendering, and require equal pixels. The
 * last test goes one level up and passes an encoded activity event to the detector's
 * renderActivity(). Point coordinates count from 1, pixel coordinates from 0.
 */
#include "analytics/activityindexerdetector.h"
#include "analytics/heatmap.h"

#include <QJsonObject>
#include <QPainter>
#include <QRadialGradient>
#include <QTest>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using analytics::HeatMapPalette;
using analytics::HeatMapper;

namespace {

// A target image inside a larger buffer: a guard row above and below and
// guard columns to the right, all holding a canary value.
struct GuardedTarget
{
    static constexpr quint32 Canary = 0x5a5a5a5a;
    // The buffer's size is computed from the member stride, so stride must stay declared before
    // buffer. For 24 x 16 the stride is 27 and the buffer holds 27 * 18 = 486 pixels.
    GuardedTarget(int w, int h) : width(w), height(h), stride(w + 3), buffer(size_t(stride * (h + 2)), Canary)
    {
        // The image borrows the buffer's memory, starting one row in, so buffer must not be
        // resized or moved to another object while image is in use. A second QImage sharing this
        // one would make the next write detach into fresh memory, and the guards would watch
        // nothing.
        image = QImage(reinterpret_cast<uchar *>(buffer.data() + stride), w, h, stride * 4, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
    }
    bool guardsIntact() const
    {
        for (int row = 0; row < height + 2; ++row) {
            for (int col = 0; col < stride; ++col) {
                // Buffer rows are one ahead of image rows because of the guard row on top. A write
                // left of the image is caught too: x = -1 lands in the last guard column of the
                // row above.
                const bool inside = row >= 1 && row <= height && col < width;
                if (!inside && buffer[size_t(row * stride + col)] != Canary)
                    return false;
            }
        }
        return true;
    }
    int width, height, stride;
    std::vector<quint32> buffer;
    QImage image;
};

// The heat map as it was painted before its blobs were stamped, kept to hold
// the picture byte for byte: every blob painted by QPainter with its own
// radial gradient on a premultiplied canvas, then coloured into ARGB32.
class FormerHeatMapper
{
public:
    // The palette is only pointed to and is read at render(), so it must outlive this object.
    FormerHeatMapper(QSize size, const HeatMapPalette *palette, int radius, int opacity)
        : width(size.width()), height(size.height()), palette(palette), radius(radius),
          opacity(std::clamp(opacity, 0, 255)), counts(size_t(width * height), 0)
    {
    }
    // Replaces the count at a point. Points outside 1..width and 1..height are dropped before they
    // can affect maxCount.
    void setPoint(int x, int y, int value)
    {
        if (x < 1 || y < 1 || x > width || y > height)
            return;
        const int i = (y - 1) * width + (x - 1);
        // A point that goes back to 0 and is raised again enters the list twice; render() removes
        // the repeat.
        if (counts[size_t(i)] == 0 && value != 0)
            touched.push_back(i);
        counts[size_t(i)] = value;
        // Grows only: overwriting the largest count with a smaller one leaves the scale as it was.
        maxCount = std::max(maxCount, double(value));
    }
    QImage render()
    {
        QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QImage target(width, height, QImage::Format_ARGB32);
        target.fill(Qt::transparent);
        // Blobs are blended row by row whatever order the points came in, since rounding to 8 bits
        // can make the result depend on the order. Without the removal of repeats a blob would be
        // painted twice and come out too strong.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        {
            QPainter painter(&canvas);
            painter.setPen(Qt::NoPen);
            for (int i : touched) {
                const int count = counts[size_t(i)];
                if (count == 0 || radius <= 0)
                    continue;
                // Strength relative to the largest count ever set, cut to a whole number: 6 of 7
                // gives 218.57, so 218. Negative counts end at 0.
                const int alpha = int(std::clamp(count / maxCount * 255, 0.0, 255.0));
                // Turns the index back into a point counted from 1 and takes that pixel's middle,
                // so point (50, 50) is centred on pixel (50, 50). A point at x = width therefore
                // has its centre just right of the last column, and only part of its blob shows.
                const QPointF centre(i % width + 1 + 0.5, i / width + 1 + 0.5);
                QRadialGradient gradient(centre, radius);
                gradient.setColorAt(0, QColor(0, 0, 0, alpha));
                gradient.setColorAt(1, QColor(0, 0, 0, 0));
                painter.setBrush(gradient);
                painter.drawEllipse(centre, qreal(radius), qreal(radius));
            }
        }
        // The blobs are black, so the canvas carries information in its alpha alone; that alpha
        // picks the colour from the table.
        const std::array<QRgb, 256> table = palette->colorTable();
        for (int py = 0; py < height; ++py) {
            const auto *alphaLine = reinterpret_cast<const QRgb *>(canvas.constScanLine(py));
            auto *out = reinterpret_cast<QRgb *>(target.scanLine(py));
            for (int px = 0; px < width; ++px) {
                const int a = qAlpha(alphaLine[px]);
                if (a < 1)
                    continue;
                const QRgb c = table[size_t(a)];
                // The colour follows the full alpha and only the written alpha is capped: with
                // opacity 128, an alpha of 255 keeps the colour of 255 but is stored as 128, while
                // 40 stays 40.
                out[px] = qRgba(qRed(c), qGreen(c), qBlue(c), std::min(a, opacity));
            }
        }
        return target;
    }

private:
    int width, height;
    const HeatMapPalette *palette;
    int radius, opacity;
    std::vector<int> counts;
    std::vector<int> touched;
    // Starting at 1 keeps the division in render() valid when no point has been set.
    double maxCount = 1.0;
};

// Empty when equal, else where and how the first pixels differ.
QString firstDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return QStringLiteral("size or form differs");
    for (int y = 0; y < a.height(); ++y) {
        // Reads pixels as 32-bit words, so both images must be in a 32-bit format. Whole words are
        // compared, which includes the colour bits of transparent pixels.
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (p[x] != q[x])
                return QStringLiteral("at %1,%2: %3 against %4").arg(x).arg(y).arg(p[x], 8, 16).arg(q[x], 8, 16);
        }
    }
    return QString();
}

void greenToRed(HeatMapPalette &palette)
{
    palette.setColorAt(0.0, QColor(0, 255, 0));
    palette.setColorAt(1.0, QColor(255, 0, 0));
}

} // namespace

class TestHeatMap : public QObject
{
    Q_OBJECT

private slots:
    void pointsKeepTheirBounds();
    void countsInAnyOrder();
    void onePointBlob();
    void blobAtTheEdgeStaysInside();
    void redrawClearsTheTarget();
    void colorizeUsesThePalette();
    // Qt Test runs a _data function first and then the test of the same name once for each row it
    // added.
    void paletteRange_data();
    void paletteRange();
    void pictureAsBefore_data();
    void pictureAsBefore();
    void activityPictureAsBefore_data();
    void activityPictureAsBefore();
};

void TestHeatMap::pointsKeepTheirBounds()
{
    QImage target(20, 10, QImage::Format_ARGB32);
    HeatMapPalette palette(255);
    HeatMapper mapper(&target, &palette, 5, 255);

    // One step outside each side of the 20 x 10 target, and one point outside on both axes.
    for (const QPoint p : {QPoint(0, 5), QPoint(21, 5), QPoint(5, 0), QPoint(5, 11), QPoint(-3, -3)}) {
        mapper.setPoint(p.x(), p.y(), 3);
        QCOMPARE(mapper.increaseAt(p.x(), p.y(), 4), 0);
        QCOMPARE(mapper.countAt(p.x(), p.y()), 0);
    }
    // Still the starting value, so the refused counts of 3 and 4 did not change the scale.
    QCOMPARE(mapper.maxCount(), 1.0);

    mapper.setPoint(1, 1, 3);
    QCOMPARE(mapper.countAt(1, 1), 3);
    mapper.setPoint(20, 10, 7);
    mapper.setPoint(20, 10, 2); // replaced, not added
    QCOMPARE(mapper.countAt(20, 10), 2);
    QCOMPARE(mapper.maxCount(), 7.0); // the largest ever set
    QCOMPARE(mapper.increaseAt(20, 10, 4), 6);
    QCOMPARE(mapper.countAt(20, 10), 6);
}

// Points set, read and raised in no order: each keeps the last count given,
// and the picture is the former renderer's for those counts.
void TestHeatMap::countsInAnyOrder()
{
    QImage target(20, 10, QImage::Format_ARGB32);
    HeatMapPalette palette(255);
    analytics::ActivityIndexerDetector::setUpPalette(&palette);
    HeatMapper mapper(&target, &palette, 5, 255);
    mapper.setPoint(9, 9, 4);
    mapper.setPoint(2, 2, 5); // before the last one set
    mapper.setPoint(9, 9, 6);
    mapper.setPoint(2, 2, 1);
    QCOMPARE(mapper.countAt(2, 2), 1);
    QCOMPARE(mapper.countAt(9, 9), 6);
    QCOMPARE(mapper.countAt(5, 5), 0);
    QCOMPARE(mapper.increaseAt(5, 5, 3), 3); // a new point between the others
    QCOMPARE(mapper.increaseAt(1, 1, 2), 2); // and before them
    mapper.setPoint(5, 5, 7);
    // Lowering a point to 0 must remove its blob while its former 7 stays the maximum for the
    // others.
    QCOMPARE(mapper.increaseAt(5, 5, -7), 0);
    QCOMPARE(mapper.countAt(1, 1), 2);
    QCOMPARE(mapper.maxCount(), 7.0);
    mapper.redraw();

    FormerHeatMapper former(target.size(), &palette, 5, 255);
    former.setPoint(9, 9, 6);
    former.setPoint(2, 2, 1);
    former.setPoint(1, 1, 2);
    // The 7 is set before the 0 to bring this renderer's maximum to 7 as well. With a maximum of
    // 6, point (9, 9) would get alpha 255 instead of 218 and the pictures would differ.
    former.setPoint(5, 5, 7);
    former.setPoint(5, 5, 0);
    const QString difference = firstDifference(target, former.render());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestHeatMap::onePointBlob()
{
    QImage target(100, 100, QImage::Format_ARGB32);
    HeatMapPalette palette(255);
    greenToRed(palette);
    HeatMapper mapper(&target, &palette, 10, 128);
    // A count of 1 equals the starting maximum, so the blob's centre gets the full alpha of 255.
    mapper.setPoint(50, 50, 1);
    mapper.redraw();

    const QImage &canvas = mapper.alphaCanvas();
    QCOMPARE(qAlpha(canvas.pixel(50, 50)), 255);
    QCOMPARE(qAlpha(canvas.pixel(60, 50)), 0); // at the radius
    QCOMPARE(qAlpha(canvas.pixel(50, 39)), 0);
    QVERIFY(qAlpha(canvas.pixel(55, 50)) > 0);
    QVERIFY(qAlpha(canvas.pixel(55, 50)) < qAlpha(canvas.pixel(50, 50)));
    // The target's alpha is capped at the opacity; the colour is the top of the palette.
    QCOMPARE(qAlpha(target.pixel(50, 50)), 128);
    // The palette's end is a gradient sample, close to red but not necessarily pure red, hence the
    // tolerance.
    QVERIFY(qRed(target.pixel(50, 50)) > 240 && qGreen(target.pixel(50, 50)) < 16);
    QCOMPARE(target.pixel(0, 0), 0u);
    QCOMPARE(target.pixel(60, 50), 0u);
}

void TestHeatMap::blobAtTheEdgeStaysInside()
{
    GuardedTarget guarded(24, 16);
    HeatMapPalette palette(255);
    greenToRed(palette);
    // A radius of 30 is larger than the 24 x 16 image, so a blob at any corner reaches past its
    // sides.
    HeatMapper mapper(&guarded.image, &palette, 30, 200);
    for (const QPoint p : {QPoint(1, 1), QPoint(24, 16), QPoint(24, 1)}) {
        mapper.setPoint(p.x(), p.y(), 4);
        mapper.drawAlpha(p.x(), p.y(), 4, true);
    }
    // A rectangle far beyond the image has to be clipped to it; the guards show whether it was.
    mapper.colorize(-100, -100, 1000, 1000);
    mapper.colorizeAround(24, 16);
    mapper.redraw();
    QVERIFY(guarded.guardsIntact());
    // Pixel (0, 0) lies about 1.4 pixels from the centre of point (1, 1), where the blob's alpha
    // is still about 243, so the cap of 200 decides. Pixel (23, 15) lies equally close to point
    // (24, 16).
    QCOMPARE(qAlpha(guarded.image.pixel(0, 0)), 200);
    QCOMPARE(qAlpha(guarded.image.pixel(23, 15)), 200);
}

void TestHeatMap::redrawClearsTheTarget()
{
    QImage target(30, 20, QImage::Format_ARGB32);
    // Starts opaque blue, so the zero pixels below prove that redraw() wiped the old content and
    // did not merely skip painting.
    target.fill(QColor(0, 0, 255));
    HeatMapPalette palette(255);
    greenToRed(palette);
    HeatMapper mapper(&target, &palette, 4, 255);
    mapper.setPoint(5, 5, 2);
    mapper.setPoint(5, 5, 0); // a point set back to 0 draws nothing
    mapper.redraw();
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            QCOMPARE(target.pixel(x, y), 0u);
}

void TestHeatMap::colorizeUsesThePalette()
{
    QImage target(120, 80, QImage::Format_ARGB32);
    HeatMapPalette palette(255);
    palette.setColorAt(0.3, QColor(0, 255, 0));
    palette.setColorAt(0.6, QColor(255, 255, 0));
    palette.setColorAt(1.0, QColor(255, 0, 0));
    // Opacity 255 caps nothing, so the target's alpha must equal the canvas alpha exactly.
    HeatMapper mapper(&target, &palette, 25, 255);
    mapper.setPoint(30, 30, 3);
    // Lies about 22 pixels from the first point, within the radius of 25, so the check also covers
    // alphas made by overlapping blobs.
    mapper.setPoint(50, 40, 9);
    mapper.setPoint(90, 60, 1);
    mapper.redraw();
    int painted = 0;
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            const int a = qAlpha(mapper.alphaCanvas().pixel(x, y));
            const QRgb out = target.pixel(x, y);
            if (a == 0) {
                QCOMPARE(out, 0u);
                continue;
            }
            ++painted;
            QCOMPARE(qAlpha(out), a);
            // Both sides go through rgb(), which gives opaque colours, so this compares colour
            // only; alpha was compared above.
            QCOMPARE(QColor(out).rgb(), palette.getColor(a).rgb());
        }
    }
    // Keeps the test from passing on an empty canvas. One whole blob of radius 25 covers about
    // 1960 pixels.
    QVERIFY(painted > 1000);
}

// A value reads the palette pixel one below its whole part: 1 reads pixel 0 and 10.9 reads pixel
// 9. Values below 1, values from width + 1 upwards and NaN give white.
void TestHeatMap::paletteRange_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("pixel"); // -1: white

    QTest::newRow("first") << 255 << 1.0 << 0;
    QTest::newRow("last of 255") << 255 << 255.0 << 254;
    QTest::newRow("one past") << 255 << 256.0 << -1;
    QTest::newRow("zero") << 255 << 0.0 << -1;
    QTest::newRow("below one") << 255 << 0.5 << -1;
    QTest::newRow("negative") << 255 << -7.0 << -1;
    QTest::newRow("not a number") << 255 << std::nan("") << -1;
    QTest::newRow("last of 10") << 10 << 10.0 << 9;
    QTest::newRow("within 10") << 10 << 10.9 << 9;
    QTest::newRow("past 10") << 10 << 11.0 << -1;
}

void TestHeatMap::paletteRange()
{
    QFETCH(int, width);
    QFETCH(double, value);
    QFETCH(int, pixel);
    HeatMapPalette palette(width);
    palette.setColorAt(0.0, QColor(0, 0, 255));
    palette.setColorAt(1.0, QColor(255, 0, 0));
    const QColor colour = palette.getColor(value);
    QCOMPARE(colour.alpha(), 255);
    if (pixel < 0) {
        QCOMPARE(colour, QColor(Qt::white));
        return;
    }
    // The gradient runs from blue at pixel 0 to red at the end.
    const double share = (pixel + 0.5) / width;
    // The expected colour is taken at the pixel's middle. For pixel 9 of 10 the share is 0.95, so
    // red should be near 242 and blue near 13, each within 16.
    QVERIFY2(std::abs(colour.red() - 255 * share) <= 16, qPrintable(colour.name()));
    QVERIFY2(std::abs(colour.blue() - 255 * (1 - share)) <= 16, qPrintable(colour.name()));
    const auto table = palette.colorTable();
    // The table is indexed by the value itself, not by the palette pixel, and has to agree with
    // getColor(); the limit keeps the index within its 256 entries.
    QCOMPARE(table[size_t(std::min(int(value), 255))], colour.rgb());
}

// Points set as the activity grid sets them, or anywhere up to the edges and
// twice at some places; the picture is the former renderer's byte for byte.
void TestHeatMap::pictureAsBefore_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("opacity");
    QTest::addColumn<int>("grid"); // 0: points anywhere
    // The steps give x = 1 to 1905 and y = 1 to 1073, which is 120 x 68 = 8160 points.
    QTest::newRow("full-screen grid, every cell") << QSize(1920, 1080) << 30 << 160 << 16;
    QTest::newRow("odd canvas, points anywhere") << QSize(211, 97) << 25 << 128 << 0;
    QTest::newRow("thousands of points anywhere") << QSize(401, 299) << 12 << 200 << 0;
    QTest::newRow("small radius") << QSize(64, 40) << 4 << 255 << 0;
    QTest::newRow("blob wider than the canvas") << QSize(24, 16) << 30 << 200 << 0;
    QTest::newRow("one-pixel radius") << QSize(50, 30) << 1 << 255 << 3;
}

void TestHeatMap::pictureAsBefore()
{
    QFETCH(QSize, size);
    QFETCH(int, radius);
    QFETCH(int, opacity);
    QFETCH(int, grid);
    HeatMapPalette palette(255);
    analytics::ActivityIndexerDetector::setUpPalette(&palette);
    QImage target(size, QImage::Format_ARGB32);
    HeatMapper mapper(&target, &palette, radius, opacity);
    FormerHeatMapper former(size, &palette, radius, opacity);
    // A fixed seed repeats the same points on each run, so a reported difference can be
    // reproduced.
    std::mt19937 rng(7);
    // Both renderers must get the same calls in the same order, because repeated points keep the
    // last value and the maximum remembers earlier ones.
    const auto set = [&](int x, int y, int value) {
        mapper.setPoint(x, y, value);
        former.setPoint(x, y, value);
    };
    if (grid > 0) {
        for (int y = 1; y <= size.height(); y += grid)
            for (int x = 1; x <= size.width(); x += grid)
                set(x, y, int(1 + rng() % 127));
    } else {
        // One draw per 20 pixels, with coordinates from -1 to size + 2, so some points fall
        // outside on every side and both renderers must drop them. The compiler may evaluate the
        // three rng() calls in any order, which is harmless because set() hands one result to
        // both.
        for (int i = 0; i < size.width() * size.height() / 20; ++i)
            set(int(rng() % uint(size.width() + 4)) - 1, int(rng() % uint(size.height() + 4)) - 1, int(1 + rng() % 60));
        // Makes sure three corners are hit. Their 77 exceeds the random maximum of 60, so these
        // blobs have full strength.
        for (const QPoint p : {QPoint(1, 1), QPoint(size.width(), size.height()), QPoint(size.width(), 1)})
            set(p.x(), p.y(), 77);
    }
    mapper.redraw();
    const QString difference = firstDifference(target, former.render());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

namespace {

// Cells of a stream's grid: one in `every` active, weights drawn from
// `weights` in turn (a stand-in for random ones when empty), `size` bytes.
QByteArray activityCells(QSize stream, int every, const QVector<int> &weights = {}, int size = -1)
{
    using analytics::ActivityIndexerDetector;
    // Whole cells only: 1920 x 1080 gives 120 x 67, and the strip left over at the bottom has no
    // cells.
    const int grid = (stream.width() / ActivityIndexerDetector::CellSize) *
                     (stream.height() / ActivityIndexerDetector::CellSize);
    std::mt19937 rng(43);
    QByteArray cells(size < 0 ? grid : size, '\0');
    int n = 0;
    // The index into weights advances on active cells only, so skipped cells use up no weight. A
    // size beyond the grid puts active bytes past its end on purpose.
    for (int i = 0; i < cells.size(); i += every)
        cells[i] = char(weights.isEmpty() ? int(1 + rng() % 127) : weights[n++ % weights.size()]);
    return cells;
}

} // namespace

// The detector's whole picture, premultiplied as it goes on the label: the
// former renderer's, converted as the detector converted it.
void TestHeatMap::activityPictureAsBefore_data()
{
    QTest::addColumn<QSize>("stream");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QByteArray>("cells");
    const QSize hd(1920, 1080);
    QTest::newRow("1080p shown at its size, every cell") << hd << hd << activityCells(hd, 1);
    QTest::newRow("1080p, a quarter of the cells") << hd << hd << activityCells(hd, 4);
    QTest::newRow("1080p in a smaller tile, a third of the cells") << hd << QSize(937, 521) << activityCells(hd, 3);
    QByteArray one(120 * 67, '\0');
    one[120 * 30 + 57] = 9;
    QTest::newRow("one cell") << hd << hd << one;
    // The step equals the number of cells, so only cell 0 is active.
    QTest::newRow("one cell at the corner") << hd << QSize(1001, 563) << activityCells(hd, 120 * 67);
    // Weights are signed bytes: 0, -1 and -128 must draw nothing, while 1 and 127 are the smallest
    // and largest that draw.
    QTest::newRow("weights at the bounds")
        << hd << hd << activityCells(hd, 1, {1, 127, 0, -1, -128, 126, 2, 1, 1, 64});
    QTest::newRow("every weight 1") << hd << hd << activityCells(hd, 1, {1});
    QTest::newRow("every weight 127") << hd << hd << activityCells(hd, 2, {127});
    QTest::newRow("odd stream in an odd tile") << QSize(1000, 333) << QSize(999, 331) << activityCells({1000, 333}, 1);
    QTest::newRow("odd stream, a few cells") << QSize(721, 577) << QSize(1283, 721) << activityCells({721, 577}, 7);
    QTest::newRow("tile far smaller than the stream") << hd << QSize(160, 90) << activityCells(hd, 1);
    // 43 pixels for 120 columns is about 0.36 pixel a cell, so neighbouring cells often fall on
    // one point.
    QTest::newRow("tile with less than a pixel a cell") << hd << QSize(43, 23) << activityCells(hd, 2);
    // 60 x 30 px for 120 x 67 cells: cells 0, 1 and 120 fall on (1, 1), cell 2 on (2, 1); the
    // last one set counts.
    QByteArray sharing(120 * 67, '\0');
    sharing[0] = 100;
    sharing[1] = 50;
    sharing[2] = 10;
    // Replaces the 100 and the 50 at (1, 1), yet the 100 still sets the scale: 3 of 100 gives
    // alpha 7, where a maximum of 20 would give 38.
    sharing[120] = 3;
    // Column 119 of row 60 falls on point (60, 27), in the last column of the frame.
    sharing[120 * 60 + 119] = 20;
    QTest::newRow("cells sharing a point") << hd << QSize(60, 30) << sharing;
    QTest::newRow("tile far larger than the stream")
        << QSize(320, 240) << QSize(3840, 2160) << activityCells({320, 240}, 1);
    // 2000 bytes for 8040 cells: the cells without data count as inactive.
    QTest::newRow("data shorter than the grid") << hd << hd << activityCells(hd, 1, {}, 2000);
    // The grid has 40 x 30 = 1200 cells, so the last 300 bytes must be ignored.
    QTest::newRow("data past the grid") << QSize(640, 480) << QSize(640, 480)
                                        << activityCells({640, 480}, 3, {}, 1500);
}

void TestHeatMap::activityPictureAsBefore()
{
    QFETCH(QSize, stream);
    QFETCH(QSize, frame);
    QFETCH(QByteArray, cells);
    using analytics::ActivityIndexerDetector;
    const int cols = stream.width() / ActivityIndexerDetector::CellSize;
    const int rows = stream.height() / ActivityIndexerDetector::CellSize;
    const QJsonObject event{{"Activity", QString::fromLatin1(cells.toBase64())}};
    HeatMapPalette palette(255);
    ActivityIndexerDetector::setUpPalette(&palette);

    // Left unfilled, so the comparison holds only if renderActivity() writes every pixel, the
    // transparent ones included.
    QImage picture(frame, QImage::Format_ARGB32_Premultiplied);
    ActivityIndexerDetector::renderActivity(event, stream.width(), stream.height(), &palette, &picture);

    FormerHeatMapper former(frame, &palette, ActivityIndexerDetector::BlobRadius, ActivityIndexerDetector::BlobOpacity);
    // The frame is divided by the whole cells, which stretches the grid over all of it. At 937
    // pixels for 120 columns the step is about 7.81, so column 1 starts at int(8.81) = 8.
    const double stepX = double(frame.width()) / cols;
    const double stepY = double(frame.height()) / rows;
    for (int i = 0; i < std::min(cells.size(), cols * rows); ++i) {
        // Plain char is unsigned on some platforms, where a weight of -1 would read as 255 and be
        // drawn.
        const auto weight = static_cast<signed char>(cells.at(i));
        if (weight > 0)
            former.setPoint(int(1 + (i % cols) * stepX), int(1 + (i / cols) * stepY), weight);
    }
    // Converted only after colouring and capping, because premultiplying rounds the colours;
    // firstDifference() also demands equal formats.
    const QImage before = former.render().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString difference = firstDifference(picture, before);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(TestHeatMap)
#include "tst_heatmap.moc"
