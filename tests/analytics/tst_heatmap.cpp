#include "analytics/heatmap.h"

#include <QTest>
#include <cmath>
#include <limits>
#include <vector>

using analytics::HeatMapPalette;
using analytics::HeatMapper;

namespace {

// A target image inside a larger buffer: a guard row above and below and
// guard columns to the right, all holding a canary value.
struct GuardedTarget
{
    static constexpr quint32 Canary = 0x5a5a5a5a;
    GuardedTarget(int w, int h) : width(w), height(h), stride(w + 3), buffer(size_t(stride * (h + 2)), Canary)
    {
        image = QImage(reinterpret_cast<uchar *>(buffer.data() + stride), w, h, stride * 4, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
    }
    bool guardsIntact() const
    {
        for (int row = 0; row < height + 2; ++row) {
            for (int col = 0; col < stride; ++col) {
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
    void onePointBlob();
    void blobAtTheEdgeStaysInside();
    void redrawClearsTheTarget();
    void colorizeUsesThePalette();
    void paletteRange_data();
    void paletteRange();
};

void TestHeatMap::pointsKeepTheirBounds()
{
    QImage target(20, 10, QImage::Format_ARGB32);
    HeatMapPalette palette(255);
    HeatMapper mapper(&target, &palette, 5, 255);

    for (const QPoint p : {QPoint(0, 5), QPoint(21, 5), QPoint(5, 0), QPoint(5, 11), QPoint(-3, -3)}) {
        mapper.setPoint(p.x(), p.y(), 3);
        QCOMPARE(mapper.increaseAt(p.x(), p.y(), 4), 0);
        QCOMPARE(mapper.countAt(p.x(), p.y()), 0);
    }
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

void TestHeatMap::onePointBlob()
{
    QImage target(100, 100, QImage::Format_ARGB32);
    HeatMapPalette palette(255);
    greenToRed(palette);
    HeatMapper mapper(&target, &palette, 10, 128);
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
    QVERIFY(qRed(target.pixel(50, 50)) > 240 && qGreen(target.pixel(50, 50)) < 16);
    QCOMPARE(target.pixel(0, 0), 0u);
    QCOMPARE(target.pixel(60, 50), 0u);
}

void TestHeatMap::blobAtTheEdgeStaysInside()
{
    GuardedTarget guarded(24, 16);
    HeatMapPalette palette(255);
    greenToRed(palette);
    HeatMapper mapper(&guarded.image, &palette, 30, 200);
    for (const QPoint p : {QPoint(1, 1), QPoint(24, 16), QPoint(24, 1)}) {
        mapper.setPoint(p.x(), p.y(), 4);
        mapper.drawAlpha(p.x(), p.y(), 4, true);
    }
    mapper.colorize(-100, -100, 1000, 1000);
    mapper.colorizeAround(24, 16);
    mapper.redraw();
    QVERIFY(guarded.guardsIntact());
    QCOMPARE(qAlpha(guarded.image.pixel(0, 0)), 200);
    QCOMPARE(qAlpha(guarded.image.pixel(23, 15)), 200);
}

void TestHeatMap::redrawClearsTheTarget()
{
    QImage target(30, 20, QImage::Format_ARGB32);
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
    HeatMapper mapper(&target, &palette, 25, 255);
    mapper.setPoint(30, 30, 3);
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
            QCOMPARE(QColor(out).rgb(), palette.getColor(a).rgb());
        }
    }
    QVERIFY(painted > 1000);
}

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
    QVERIFY2(std::abs(colour.red() - 255 * share) <= 16, qPrintable(colour.name()));
    QVERIFY2(std::abs(colour.blue() - 255 * (1 - share)) <= 16, qPrintable(colour.name()));
    const auto table = palette.colorTable();
    QCOMPARE(table[size_t(std::min(int(value), 255))], colour.rgb());
}

QTEST_MAIN(TestHeatMap)
#include "tst_heatmap.moc"
