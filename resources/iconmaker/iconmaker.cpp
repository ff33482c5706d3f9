// Remake the images with: brenvik_iconmaker resources/images
// Draws every picture of the resource tree and writes the notification sound.

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// The default colour of the pen and fill helpers below: a glyph that names no colour comes out
// white on a transparent ground.
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kLight(0xd5, 0xda, 0xde);
const QColor kBar(0x1b, 0x29, 0x35);
const QColor kHighlight(0x61, 0x6c, 0x75);
// Has the same value as kBar but is used apart from it: this one colours marks that sit on light
// dialogs, kBar fills the box of the application icon. Changing one leaves the other as it is.
const QColor kDark(0x1b, 0x29, 0x35);
const QColor kGreen(0x2e, 0x9e, 0x55);
const QColor kOrange(0xe0, 0x84, 0x1a);
const QColor kRed(0xd3, 0x36, 0x2c);

// Both files are loaded by main before anything is drawn, and the run ends if either is missing.
// They supply the regular and bold faces of the family that dejaVu() asks for by name.
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

using Draw = std::function<void(QPainter&, const QSizeF&)>;

// One image to make. The name is the file name within the output folder, so two entries with the
// same name would overwrite each other. The size is in pixels, and draw gets the same size
// together with a painter on a transparent image. Each picture has a painter of its own, so draw
// may leave pen, brush and transform changed.
struct Picture {
    QString name;
    QSize size;
    Draw draw;
};

QPen roundPen(qreal width, const QColor& color = kWhite)
{
    // Round caps and joins reach half the width past the end points, so coordinates must leave
    // that much room. An arrow tip at x = 13 drawn 1.7 wide ends at 13.85, still inside the
    // 16-unit grid.
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Maps a design grid of grid x grid units onto the largest centred square.
void useGrid(QPainter& p, const QSizeF& size, qreal grid = 16)
{
    // The shift comes before the scaling, so it counts in pixels. A 25 x 24 picture has a side of
    // 24: it moves right by 0.5 pixel and each of the 16 units becomes 1.5 pixels.
    const qreal side = std::min(size.width(), size.height());
    p.translate((size.width() - side) / 2, (size.height() - side) / 2);
    p.scale(side / grid, side / grid);
}

// Turns the 16-unit grid around its centre; 0 = right, 90 = down, 180 = left, 270 = up.
void turn(QPainter& p, qreal degrees)
{
    // The painter applies the last call first: a point is moved so that the centre (8, 8) is the
    // origin, then rotated, then moved back. As y grows downwards, positive angles turn clockwise:
    // with 90 degrees (13, 8) becomes (5, 0), then (0, 5), then (8, 13), which is below the
    // centre.
    p.translate(8, 8);
    p.rotate(degrees);
    p.translate(-8, -8);
}

QFont dejaVu(qreal pixelSize, bool bold)
{
    // The size is set in pixels, not points, so text widths do not depend on the screen resolution
    // Qt assumes. The fractional size is rounded to a whole pixel.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qRound(pixelSize));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void fillPath(QPainter& p, const QPainterPath& path, const QColor& color = kWhite)
{
    // Without a pen the shape ends exactly on its path. The pen stays off and the brush stays set
    // afterwards, so a caller that goes on to draw lines must set both again.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

void strokePoly(QPainter& p, std::initializer_list<QPointF> points, qreal width, const QColor& color = kWhite)
{
    // Replaces the painter's pen and brush and does not put them back. The brush is off for later
    // shapes too, until the caller sets one.
    p.setPen(roundPen(width, color));
    p.setBrush(Qt::NoBrush);
    const std::vector<QPointF> pts(points);
    p.drawPolyline(pts.data(), int(pts.size()));
}

QPainterPath polygonPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        // The first point has to be a move: a path that starts with a line begins at the origin
        // (0, 0) and would gain a stray corner there.
        if (first)
            path.moveTo(pt);
        else
            path.lineTo(pt);
        first = false;
    }
    path.closeSubpath();
    return path;
}

// ---- glyphs on the 16-unit grid ----

void chevron(QPainter& p, qreal degrees)
{
    // Drawn pointing right and turned by the given angle. Save and restore keep the turn from
    // adding up with whatever the caller draws next.
    p.save();
    turn(p, degrees);
    strokePoly(p, {{6, 3.5}, {10.5, 8}, {6, 12.5}}, 1.8);
    p.restore();
}

void doubleChevron(QPainter& p, qreal degrees)
{
    p.save();
    turn(p, degrees);
    strokePoly(p, {{3.5, 4}, {7.5, 8}, {3.5, 12}}, 1.6);
    strokePoly(p, {{8.5, 4}, {12.5, 8}, {8.5, 12}}, 1.6);
    p.restore();
}

void arrow(QPainter& p, qreal degrees)
{
    p.save();
    turn(p, degrees);
    strokePoly(p, {{2.5, 8}, {13, 8}}, 1.7);
    strokePoly(p, {{9, 4}, {13, 8}, {9, 12}}, 1.7);
    p.restore();
}

void triangle(QPainter& p, qreal degrees, const QColor& color = kWhite)
{
    p.save();
    turn(p, degrees);
    const QPainterPath path = polygonPath({{4.5, 2.5}, {12.5, 8}, {4.5, 13.5}});
    // The outline in the fill colour rounds the corners and widens the shape by 0.6 on each side,
    // so it spans x from 3.9 to 13.1 rather than 4.5 to 12.5.
    p.setPen(roundPen(1.2, color));
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
}

QPainterPath bellPath()
{
    QPainterPath body;
    body.moveTo(8, 2.4);
    body.cubicTo(5.2, 2.4, 4.1, 4.6, 4.1, 7.4);
    body.lineTo(4.1, 9.4);
    body.cubicTo(4.1, 10.6, 2.4, 11.2, 2.4, 12.3);
    body.lineTo(13.6, 12.3);
    body.cubicTo(13.6, 11.2, 11.9, 10.6, 11.9, 9.4);
    body.lineTo(11.9, 7.4);
    body.cubicTo(11.9, 4.6, 10.8, 2.4, 8, 2.4);
    body.closeSubpath();
    body.addEllipse(QPointF(8, 1.9), 1.1, 1.1);
    QPainterPath clapper;
    // This is the left end of the arc's circle, whose centre is (8, 13.1) and radius 1.9, so arcTo
    // adds no joining line. From 180 degrees the sweep of 180 runs counter-clockwise through the
    // bottom, which gives the lower half of a disc, 0.8 below the edge of the bell.
    clapper.moveTo(6.1, 13.1);
    clapper.arcTo(QRectF(6.1, 11.2, 3.8, 3.8), 180, 180);
    clapper.closeSubpath();
    return body.united(clapper);
}

QPainterPath speakerPath()
{
    // The wide edge lies at x = 8.2, which is also the centre of the arcs in speakerWaves(). Move
    // both together.
    return polygonPath({{1.5, 5.8}, {4.5, 5.8}, {8.2, 2.5}, {8.2, 13.5}, {4.5, 10.2}, {1.5, 10.2}});
}

void speakerWaves(QPainter& p, int count)
{
    p.setPen(roundPen(1.3));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        // The radii are 2.6, 5.0 and 7.4. Two waves end at x = 13.85 with the pen, inside the
        // grid. Three reach 16.25, slightly past it, which only fits where there is room around
        // the grid, as in the disc of plate().
        const qreal r = 2.6 + 2.4 * i;
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from the right. The
        // arc runs from -45 to 45 degrees and so opens evenly to the right.
        p.drawArc(QRectF(8.2 - r, 8 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
}

// Painted from the outside in, each disc covering the middle of the one before, so the order
// matters. Between the outer ring (inner edge at radius 5.8) and the inner disc (radius 4.0)
// nothing is painted and the background shows. The whole mark reaches radius 7.4.
void lensMark(QPainter& p, const QColor& ring, const QColor& lens, const QColor& shine)
{
    p.setPen(roundPen(1.6, ring));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(QPointF(8, 8), 4.0, 4.0);
    p.setBrush(lens);
    p.drawEllipse(QPointF(8, 8), 2.7, 2.7);
    p.setBrush(shine);
    p.drawEllipse(QPointF(6.9, 6.9), 0.9, 0.9);
}

void gear(QPainter& p)
{
    const int teeth = 8;
    const qreal outer = 7.3, root = 5.5;
    QPainterPath path;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = 2 * M_PI * i / teeth;
        // Half the angle given to one tooth, 22.5 degrees. The first tooth has its corners at
        // about -21.4, -10.1, 10.1 and 21.4 degrees, which leaves 2.25 degrees of root between
        // neighbouring teeth.
        const qreal half = M_PI / teeth;
        // Tooth: narrow top, wide root.
        const qreal angles[] = {a - half * 0.95, a - half * 0.45, a + half * 0.45, a + half * 0.95};
        const qreal radii[] = {root, outer, outer, root};
        for (int k = 0; k < 4; ++k) {
            const QPointF pt(8 + radii[k] * std::cos(angles[k]), 8 + radii[k] * std::sin(angles[k]));
            if (i == 0 && k == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
    }
    path.closeSubpath();
    path.addEllipse(QPointF(8, 8), 2.4, 2.4);
    // With the odd-even rule the circle added inside the outline counts as a hole. The 0.4 pen
    // then takes 0.2 from the hole and adds 0.2 around the teeth: the hole ends up at radius 2.2
    // and the tips at about 7.5.
    path.setFillRule(Qt::OddEvenFill);
    p.setPen(roundPen(0.4));
    p.setBrush(kWhite);
    p.drawPath(path);
}

void microphone(QPainter& p)
{
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(5.6, 1.2, 4.8, 8.6), 2.4, 2.4);
    fillPath(p, capsule);
    // fillPath() has switched the pen off, so it must be set again before the arc. The arc is the
    // lower half of a circle around (8, 7.4) with radius 4.7; its lowest point, y = 12.1, is where
    // the stem starts.
    p.setPen(roundPen(1.4));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3.3, 2.7, 9.4, 9.4), 180 * 16, 180 * 16);
    strokePoly(p, {{8, 12.1}, {8, 14.6}}, 1.4);
    strokePoly(p, {{5.2, 14.6}, {10.8, 14.6}}, 1.4);
}

QPainterPath pinPath()
{
    const QPointF c(8, 6.2), tip(8, 15);
    const qreal r = 4.8;
    const qreal d = tip.y() - c.y();
    // The angle at the circle's centre between the tip and the points where lines from the tip
    // touch the circle. With r = 4.8 and d = 8.8 it is about 57 degrees, and the touching points
    // are about (3.98, 8.82) and (12.02, 8.82). The cone therefore runs into the circle without a
    // corner. The tip must stay outside the circle, as acos has no result for r greater than d.
    const qreal theta = std::acos(r / d);
    QPainterPath circle;
    circle.addEllipse(c, r, r);
    const QPainterPath cone = polygonPath({tip,
                                           {c.x() - r * std::sin(theta), c.y() + r * std::cos(theta)},
                                           {c.x() + r * std::sin(theta), c.y() + r * std::cos(theta)}});
    QPainterPath hole;
    hole.addEllipse(c, 1.9, 1.9);
    return circle.united(cone).subtracted(hole);
}

QPainterPath flamePath()
{
    QPainterPath outer;
    outer.moveTo(8, 1.2);
    outer.cubicTo(9.2, 4.4, 13.2, 6.2, 13.2, 10.2);
    outer.cubicTo(13.2, 13.1, 10.9, 15, 8, 15);
    outer.cubicTo(5.1, 15, 2.8, 13.1, 2.8, 10.4);
    outer.cubicTo(2.8, 8.2, 4, 6.8, 5.1, 5.4);
    outer.cubicTo(5.3, 6.9, 5.9, 7.9, 6.8, 8.4);
    outer.cubicTo(6.5, 5.9, 7.0, 3.4, 8, 1.2);
    outer.closeSubpath();
    QPainterPath inner;
    inner.moveTo(8, 8.6);
    inner.cubicTo(9.3, 10.2, 10.3, 11.2, 10.3, 12.3);
    inner.cubicTo(10.3, 13.3, 9.3, 13.8, 8, 13.8);
    inner.cubicTo(6.7, 13.8, 5.7, 13.3, 5.7, 12.3);
    inner.cubicTo(5.7, 11.2, 6.9, 10.1, 8, 8.6);
    inner.closeSubpath();
    // The inner flame is a real hole, not a second colour, so whatever lies behind the icon shows
    // through it.
    return outer.subtracted(inner);
}

void smoke(QPainter& p)
{
    p.setPen(roundPen(1.5));
    // The wisps are open paths; with a brush drawPath would fill them as if they were closed.
    p.setBrush(Qt::NoBrush);
    for (qreal x : {4.0, 8.0, 12.0}) {
        QPainterPath wisp;
        wisp.moveTo(x, 14.5);
        wisp.cubicTo(x - 2.2, 12, x + 2.2, 9.5, x, 7.5);
        // The control points on both sides of the joint (x, 7.5) mirror each other, (x + 2.2, 9.5)
        // and (x - 2.2, 5.5), so the two curves meet without a kink. Move one and the other has to
        // follow.
        wisp.cubicTo(x - 2.2, 5.5, x + 2.2, 3.5, x, 1.5);
        p.drawPath(wisp);
    }
}

void crossedCamera(QPainter& p)
{
    QPainterPath body;
    body.addRoundedRect(QRectF(1.2, 4.6, 9.2, 6.8), 1.4, 1.4);
    body.addPath(polygonPath({{10.4, 8}, {14.8, 5}, {14.8, 11}}));
    fillPath(p, body);
    // Slash cut out of the camera, then drawn over the gap.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    strokePoly(p, {{2.2, 14.2}, {13.8, 1.8}}, 3.4, Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    strokePoly(p, {{2.2, 14.2}, {13.8, 1.8}}, 1.5);
}

// ---- whole pictures ----

void gridPicture(QPainter& p, const QSizeF& size, int cols, int rows, int spanCols = 1, int spanRows = 1)
{
    // Grids with more than four columns get narrower gaps here and a thinner pen below, as their
    // cells are smaller.
    const qreal margin = 4, gap = cols > 4 ? 1.5 : 2.5;
    // The width serves for both directions, so the picture must be square. For 48 pixels the area
    // is 40; a 4 x 4 grid with gaps of 2.5 has cells of (40 - 7.5) / 4 = 8.125.
    const qreal area = size.width() - 2 * margin;
    const qreal cw = (area - (cols - 1) * gap) / cols;
    const qreal ch = (area - (rows - 1) * gap) / rows;
    auto cellRect = [&](int c, int r, int sc, int sr) {
        const qreal x = margin + c * (cw + gap), y = margin + r * (ch + gap);
        // A spanning cell also covers the gaps inside it: three cells of 8.125 with two gaps of
        // 2.5 make 29.375.
        return QRectF(x, y, sc * cw + (sc - 1) * gap, sr * ch + (sr - 1) * gap);
    };
    p.setPen(QPen(kWhite, cols > 4 ? 1.0 : 1.5));
    QColor fill = kWhite;
    fill.setAlpha(70);
    p.setBrush(fill);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const bool inSpan = r < spanRows && c < spanCols;
            // The top left cell draws the whole span, so the other cells under it are left out.
            // With the default span of 1 x 1 nothing is skipped.
            if (inSpan && (r > 0 || c > 0))
                continue;
            const QRectF cell = inSpan ? cellRect(0, 0, spanCols, spanRows) : cellRect(c, r, 1, 1);
            // The pen is centred on the outline, so the cell shrinks by half its width to keep the
            // line from eating into the gap.
            const qreal inset = p.pen().widthF() / 2;
            p.drawRect(cell.adjusted(inset, inset, -inset, -inset));
        }
    }
}

// Arc on a circle with an arrow head at its end; angles in degrees, counter-clockwise.
void arcArrow(QPainter& p, const QPointF& c, qreal r, qreal start, qreal span, qreal width)
{
    p.setPen(roundPen(width));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), qRound(start * 16), qRound(span * 16));
    const qreal a = qDegreesToRadians(start + span);
    // Sine is subtracted because the angles run counter-clockwise while y grows downwards.
    const QPointF end(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    const qreal sign = span >= 0 ? 1 : -1;
    // The direction of travel at the end of the arc, as a unit vector; a negative span goes
    // clockwise and flips it. The normal stands at a right angle to it and sets the width of the
    // head.
    const QPointF dir(-std::sin(a) * sign, -std::cos(a) * sign);
    const QPointF normal(-dir.y(), dir.x());
    const qreal head = width * 1.9;
    p.setPen(roundPen(width * 0.4));
    p.setBrush(kWhite);
    // The base of the head is centred on the end of the arc and its tip lies 1.1 heads further on.
    // The head thus extends past the given span, and the arc needs to leave a gap for it.
    p.drawPath(polygonPath({end + dir * head * 1.1, end + normal * head, end - normal * head}));
}

void reloadSecondScreen(QPainter& p, const QSizeF& size)
{
    useGrid(p, size);
    p.setPen(roundPen(1.0));
    p.setBrush(Qt::NoBrush);
    for (qreal x : {0.8, 8.7}) {
        p.drawRoundedRect(QRectF(x, 8.2, 6.5, 4.4), 0.5, 0.5);
        strokePoly(p, {{x + 3.25, 12.6}, {x + 3.25, 14.2}}, 1.0);
        strokePoly(p, {{x + 1.7, 14.5}, {x + 4.8, 14.5}}, 1.0);
    }
    // The arc ends at 100 + 280 = 380 degrees, the same as 20, at about (10.7, 3.1). The head
    // points up from there into the 80 degrees left open.
    arcArrow(p, QPointF(8, 4.1), 2.9, 100, 280, 1.0);
}

void ticker(QPainter& p)
{
    p.setPen(roundPen(1.3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 4.2, 14, 7.6), 1.2, 1.2);
    strokePoly(p, {{6.2, 8}, {8.4, 8}}, 1.5);
    strokePoly(p, {{10.2, 8}, {12.7, 8}}, 1.5);
    const QPainterPath head = polygonPath({{2.9, 8}, {4.9, 6.4}, {4.9, 9.6}});
    p.setPen(roundPen(0.6));
    p.setBrush(kWhite);
    p.drawPath(head);
}

void eye(QPainter& p)
{
    QPainterPath almond;
    almond.moveTo(0.9, 8);
    // A quadratic curve only goes halfway to its control point: from y = 8 towards 0.8 it peaks at
    // 4.4, and the lower lid ends at 11.6. The pupil, from 5.4 to 10.6, fits between them.
    almond.quadTo(8, 0.8, 15.1, 8);
    almond.quadTo(8, 15.2, 0.9, 8);
    p.setPen(roundPen(1.3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(almond);
    QPainterPath pupil;
    pupil.addEllipse(QPointF(8, 8), 2.6, 2.6);
    QPainterPath shine;
    shine.addEllipse(QPointF(8.9, 7.1), 0.8, 0.8);
    fillPath(p, pupil.subtracted(shine));
}

void pencil(QPainter& p)
{
    p.save();
    p.translate(8, 8);
    // The pencil is laid out along the x axis around the origin with its point at x = -7. Turned
    // by -45 degrees the point lands at the lower left, near (3.05, 12.95). The gaps of 0.7
    // between the three parts stay empty.
    p.rotate(-45);
    const qreal h = 1.9;
    QPainterPath path;
    path.addPath(polygonPath({{-7, 0}, {-4.6, -h}, {-4.6, h}}));
    path.addRect(QRectF(-3.9, -h, 7.6, 2 * h));
    path.addRoundedRect(QRectF(4.4, -h, 2.4, 2 * h), 0.6, 0.6);
    fillPath(p, path);
    p.restore();
}

void fullscreen(QPainter& p)
{
    // The values mirror each other around the centre, a + c = 16 and b + d = 16. Keep both sums
    // when changing one, or the four corners no longer match.
    const qreal a = 2.2, b = 6.2, c = 13.8, d = 9.8;
    strokePoly(p, {{a, b}, {a, a}, {b, a}}, 1.6);
    strokePoly(p, {{d, a}, {c, a}, {c, b}}, 1.6);
    strokePoly(p, {{c, d}, {c, c}, {d, c}}, 1.6);
    strokePoly(p, {{b, c}, {a, c}, {a, d}}, 1.6);
}

void snapshot(QPainter& p)
{
    p.setPen(roundPen(1.3));
    p.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.moveTo(1.3, 5.8);
    body.lineTo(4.6, 5.8);
    body.lineTo(5.9, 3.4);
    body.lineTo(10.1, 3.4);
    body.lineTo(11.4, 5.8);
    body.lineTo(14.7, 5.8);
    body.lineTo(14.7, 13.2);
    body.lineTo(1.3, 13.2);
    body.closeSubpath();
    p.drawPath(body);
    p.drawEllipse(QPointF(8, 9.4), 2.5, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(12.6, 7.7), 0.7, 0.7);
}

void key(QPainter& p)
{
    p.setPen(roundPen(1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(4.6, 8), 3.0, 3.0);
    strokePoly(p, {{7.6, 8}, {14.6, 8}}, 1.6);
    strokePoly(p, {{14.6, 8}, {14.6, 11}}, 1.6);
    strokePoly(p, {{11.8, 8}, {11.8, 10.5}}, 1.6);
}

void listLines(QPainter& p)
{
    for (qreal y : {3.8, 8.0, 12.2}) {
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawEllipse(QPointF(2.6, y), 1.15, 1.15);
        strokePoly(p, {{5.6, y}, {14.2, y}}, 1.5);
    }
}

void help(QPainter& p)
{
    p.setPen(roundPen(1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
    QPainterPath mark;
    mark.moveTo(5.9, 6.3);
    // The circle has its centre at (8, 6) and radius 2.1. A negative sweep runs clockwise: from
    // the left over the top and the right to -50 degrees, about (9.35, 7.6). The line to the stem
    // starts there.
    mark.arcTo(QRectF(5.9, 3.9, 4.2, 4.2), 180, -230);
    mark.lineTo(8, 9.4);
    p.setPen(roundPen(1.5));
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(8, 11.7), 0.95, 0.95);
}

void download(QPainter& p)
{
    strokePoly(p, {{8, 1.8}, {8, 10}}, 1.6);
    strokePoly(p, {{4.6, 6.8}, {8, 10.2}, {11.4, 6.8}}, 1.6);
    strokePoly(p, {{2, 10}, {2, 14}, {14, 14}, {14, 10}}, 1.6);
}

void ratio(QPainter& p)
{
    p.setPen(roundPen(1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.2, 3.4, 13.6, 9.2), 1.2, 1.2);
    strokePoly(p, {{4.2, 8}, {11.8, 8}}, 1.1);
    strokePoly(p, {{5.8, 6.4}, {4.2, 8}, {5.8, 9.6}}, 1.1);
    strokePoly(p, {{10.2, 6.4}, {11.8, 8}, {10.2, 9.6}}, 1.1);
}

void events(QPainter& p)
{
    for (qreal y : {4.0, 8.0, 12.4}) {
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        p.drawEllipse(QPointF(2.0, y), 1.1, 1.1);
    }
    // The two upper lines stop at x = 7 to leave room for the bell, which after shifting and
    // scaling covers about x 8.9 to 15.2 and y 0.25 to 8.2. The lowest line passes below it and
    // can run the full width.
    strokePoly(p, {{4.6, 4.0}, {7.0, 4.0}}, 1.4);
    strokePoly(p, {{4.6, 8.0}, {7.0, 8.0}}, 1.4);
    strokePoly(p, {{4.6, 12.4}, {14.6, 12.4}}, 1.4);
    p.save();
    p.translate(7.6, -0.2);
    p.scale(0.56, 0.56);
    fillPath(p, bellPath());
    p.restore();
}

void speed(QPainter& p, bool up)
{
    p.save();
    turn(p, up ? 0 : 180);
    p.setPen(roundPen(0.8));
    p.setBrush(kWhite);
    p.drawPath(polygonPath({{1.8, 3.8}, {8, 8}, {1.8, 12.2}}));
    p.drawPath(polygonPath({{8, 3.8}, {14.2, 8}, {8, 12.2}}));
    p.restore();
}

void appIcon(QPainter& p, const QSizeF& size)
{
    // The half-pixel offset puts the middle of the one-pixel pen on pixel centres, so the border
    // fills whole pixels instead of blurring over two.
    QRectF box(0.5, 0.5, size.width() - 1, size.height() - 1);
    p.setPen(QPen(kHighlight, 1));
    p.setBrush(kBar);
    p.drawRoundedRect(box, 7, 7);
    p.translate(4, 4);
    // Leaves 4 pixels free on each side: at 34 pixels the 16-unit grid covers 26, a scale of
    // 1.625.
    p.scale((size.width() - 8) / 16, (size.height() - 8) / 16);
    lensMark(p, kWhite, kHighlight, kWhite);
}

// The logo sits on light dialogs (the login dialog and the about box), so it is dark.
void logo(QPainter& p, const QSizeF& size)
{
    const QString text = QStringLiteral("Бренвик");
    const qreal mark = size.height() - 2, gap = 7;
    QFont f = dejaVu(28, true);
    // Takes the largest size from 28 down at which mark, gap and text fit with a pixel to spare on
    // each side. In the 200 x 33 picture the mark takes 31 and the gap 7, so the text may be 160
    // wide. It stops at 8 whatever the width, so the loop always ends.
    while (mark + gap + QFontMetricsF(f).horizontalAdvance(text) > size.width() - 2 && f.pixelSize() > 8)
        f.setPixelSize(f.pixelSize() - 1);
    const qreal textWidth = QFontMetricsF(f).horizontalAdvance(text);
    // Rounded so that the mark starts on a whole pixel.
    const qreal left = std::round((size.width() - mark - gap - textWidth) / 2);
    p.save();
    p.translate(left, 1);
    p.scale(mark / 16, mark / 16);
    lensMark(p, kDark, kHighlight, kWhite);
    p.restore();
    p.setFont(f);
    p.setPen(kDark);
    p.drawText(QRectF(left + mark + gap, 0, textWidth + 2, size.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void statusDot(QPainter& p, const QSizeF& size, const QColor& color)
{
    const QPointF c(size.width() / 2, size.height() / 2);
    p.setPen(QPen(color.darker(140), 1));
    p.setBrush(color);
    // The 1.5 leaves room for half the pen and one empty pixel: in a 12-pixel picture the radius
    // is 4.5 and the border ends at 5.
    p.drawEllipse(c, size.width() / 2 - 1.5, size.height() / 2 - 1.5);
}

// Small filled triangle in pixel coordinates.
void smallTriangle(QPainter& p, std::initializer_list<QPointF> corners, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(polygonPath(corners));
}

void dropdownArrow(QPainter& p, const QSizeF& size)
{
    const qreal w = size.width(), h = size.height();
    p.setPen(roundPen(1.0));
    p.setBrush(kWhite);
    // The corners are fractions of the picture, so the arrow stretches with it instead of keeping
    // the square grid. At 32 x 17 the tip is at about (16, 13.9).
    p.drawPath(polygonPath({{w * 0.12, h * 0.2}, {w * 0.88, h * 0.2}, {w * 0.5, h * 0.82}}));
}

enum class Detector { Fire, Smoke, LoudSound, Sabotage };

void plate(QPainter& p, const QSizeF& size, Detector detector, const QColor& color, const QString& text)
{
    // The detectors copy the plate into the picture pixel for pixel, with no
    // blending: it is opaque to its corners.
    const QRectF box(0.5, 0.5, size.width() - 1, size.height() - 1);
    p.setPen(QPen(color.lighter(135), 1));
    p.setBrush(color);
    p.drawRect(box);

    // Icon in a lighter disc at the left end.
    const qreal disc = size.height() - 10;
    QColor discFill = kWhite;
    discFill.setAlpha(50);
    p.setPen(Qt::NoPen);
    p.setBrush(discFill);
    p.drawEllipse(QRectF(5, 5, disc, disc));
    p.save();
    // The icon grid takes 70 percent of the disc with 15 percent left on each side: for 32 pixels
    // it is 22.4 wide, starts 4.8 inside the disc and has a scale of 1.4.
    p.translate(5 + disc * 0.15, 5 + disc * 0.15);
    p.scale(disc * 0.7 / 16, disc * 0.7 / 16);
    // A new Detector value needs a case here, or its plate gets an empty disc.
    switch (detector) {
    case Detector::Fire:
        fillPath(p, flamePath());
        break;
    case Detector::Smoke:
        smoke(p);
        break;
    case Detector::LoudSound:
        fillPath(p, speakerPath());
        speakerWaves(p, 3);
        break;
    case Detector::Sabotage:
        crossedCamera(p);
        break;
    }
    p.restore();

    // The text starts 7 pixels after the disc and ends 10 before the right edge. On a plate 129
    // wide that leaves 75 pixels.
    const QRectF textBox(disc + 12, 0, size.width() - disc - 22, size.height());
    QFont f = dejaVu(17, true);
    // Shrinks the text from 17 pixels until it fits, but not below 8. A longer text therefore
    // needs a wider plate in the table of pictures().
    while (QFontMetricsF(f).horizontalAdvance(text) > textBox.width() && f.pixelSize() > 8)
        f.setPixelSize(f.pixelSize() - 1);
    p.setFont(f);
    p.setPen(kWhite);
    p.drawText(textBox, Qt::AlignCenter, text);
}

// Glyph drawn on the 16-unit grid centred in the picture.
Draw glyph(std::function<void(QPainter&)> draw)
{
    // The drawing function is captured by value, as the returned closure is called long after
    // glyph() has returned.
    return [draw](QPainter& p, const QSizeF& size) {
        useGrid(p, size);
        draw(p);
    };
}

std::vector<Picture> pictures()
{
    std::vector<Picture> list = {
        // Start-up and login.
        {"app-icon.png", {34, 34}, appIcon},
        {"logo.png", {200, 33}, logo},
        {"down-arrow_blk.png", {8, 8}, [](QPainter& p, const QSizeF&) { smallTriangle(p, {{0, 2}, {8, 2}, {4, 6.5}}, kDark); }},
        // Grid buttons.
        {"1x1.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 1, 1); }},
        {"1x2.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 1, 2); }},
        {"2x2.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 2, 2); }},
        {"3x3.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 3, 3); }},
        {"4x4.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 4, 4); }},
        {"4x4_3x3.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 4, 4, 3, 3); }},
        {"5x4.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 5, 4); }},
        {"5x5.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 5, 5); }},
        {"6x5.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 6, 5); }},
        {"6x6.png", {48, 48}, [](QPainter& p, const QSizeF& s) { gridPicture(p, s, 6, 6); }},
        // Main window.
        {"reload-second-screen.png", {50, 50}, reloadSecondScreen},
        {"up-chevron.png", {16, 16}, glyph([](QPainter& p) { chevron(p, 270); })},
        {"down-chevron.png", {16, 16}, glyph([](QPainter& p) { chevron(p, 90); })},
        {"dropdown-arrow.png", {32, 17}, dropdownArrow},
        {"up-arrow.png", {8, 8}, [](QPainter& p, const QSizeF&) { smallTriangle(p, {{1, 6}, {7, 6}, {4, 2.5}}, kLight); }},
        {"down-arrow.png", {8, 8}, [](QPainter& p, const QSizeF&) { smallTriangle(p, {{1, 2}, {7, 2}, {4, 5.5}}, kLight); }},
        {"status-motion-on-icon.png", {12, 12},
         [](QPainter& p, const QSizeF& s) { statusDot(p, s, QColor(0x3c, 0xc8, 0x5a)); }},
        {"status-motion-off-icon.png", {12, 12},
         [](QPainter& p, const QSizeF& s) { statusDot(p, s, QColor(0x7a, 0x84, 0x8c)); }},
        {"list-button.png", {16, 16}, glyph(listLines)},
        // Camera tile.
        {"analytics-button.png", {16, 16}, glyph(eye)},
        {"audio-button.png", {16, 16}, glyph([](QPainter& p) {
             fillPath(p, speakerPath());
             speakerWaves(p, 2);
         })},
        {"fullscreen-button.png", {16, 16}, glyph(fullscreen)},
        {"key-button.png", {16, 16}, glyph(key)},
        {"mute-button.png", {16, 16}, glyph([](QPainter& p) {
             fillPath(p, speakerPath());
             strokePoly(p, {{10.2, 5.3}, {15, 10.7}}, 1.6);
             strokePoly(p, {{15, 5.3}, {10.2, 10.7}}, 1.6);
         })},
        {"snapshot-button.png", {16, 16}, glyph(snapshot)},
        {"ticker-button.png", {16, 16}, glyph(ticker)},
        {"edit-button.png", {160, 160}, glyph(pencil)},
        {"ptz-up-icon.png", {16, 16}, glyph([](QPainter& p) { triangle(p, 270); })},
        {"ptz-down-icon.png", {16, 16}, glyph([](QPainter& p) { triangle(p, 90); })},
        {"ptz-left-icon.png", {16, 16}, glyph([](QPainter& p) { triangle(p, 180); })},
        {"ptz-right-icon.png", {16, 16}, glyph([](QPainter& p) { triangle(p, 0); })},
        {"plus-button.png", {16, 16}, glyph([](QPainter& p) {
             strokePoly(p, {{3, 8}, {13, 8}}, 1.8);
             strokePoly(p, {{8, 3}, {8, 13}}, 1.8);
         })},
        {"minus-button.png", {16, 16}, glyph([](QPainter& p) { strokePoly(p, {{3, 8}, {13, 8}}, 1.8); })},
        // Archive panel and timeline.
        {"download-button.png", {24, 24}, glyph(download)},
        {"events-button.png", {128, 128}, glyph(events)},
        {"help-button.png", {16, 16}, glyph(help)},
        {"intercom-button.png", {226, 226}, glyph(microphone)},
        {"left-arrow.png", {16, 16}, glyph([](QPainter& p) { arrow(p, 180); })},
        {"right-arrow.png", {16, 16}, glyph([](QPainter& p) { arrow(p, 0); })},
        {"left-double-chevron.png", {32, 32}, glyph([](QPainter& p) { doubleChevron(p, 180); })},
        {"right-double-chevron.png", {32, 32}, glyph([](QPainter& p) { doubleChevron(p, 0); })},
        {"map-button.png", {16, 16}, glyph([](QPainter& p) { fillPath(p, pinPath()); })},
        {"ratio-icon.png", {24, 24}, glyph(ratio)},
        {"settings_button.png", {127, 119}, glyph(gear)},
        {"play-icon.png", {24, 24}, glyph([](QPainter& p) { triangle(p, 0); })},
        {"pause-icon.png", {25, 24}, glyph([](QPainter& p) {
             QPainterPath bars;
             bars.addRoundedRect(QRectF(3.6, 2.6, 3.2, 10.8), 0.8, 0.8);
             bars.addRoundedRect(QRectF(9.2, 2.6, 3.2, 10.8), 0.8, 0.8);
             fillPath(p, bars);
         })},
        {"right-arrow-2.png", {8, 10}, [](QPainter& p, const QSizeF&) { smallTriangle(p, {{2, 1}, {7, 5}, {2, 9}}, kWhite); }},
        {"speed-up-button.png", {16, 16}, glyph([](QPainter& p) { speed(p, true); })},
        {"speed-down-button.png", {16, 16}, glyph([](QPainter& p) { speed(p, false); })},
        // Events.
        {"bell-button.png", {128, 128}, glyph([](QPainter& p) { fillPath(p, bellPath()); })},
        {"close-button.png", {128, 128}, glyph([](QPainter& p) {
             strokePoly(p, {{3.5, 3.5}, {12.5, 12.5}}, 1.9);
             strokePoly(p, {{12.5, 3.5}, {3.5, 12.5}}, 1.9);
         })},
    };

    // What differs between plates; the height of 42 is shared and set where the entry is added. A
    // longer text needs a larger width here, otherwise plate() lowers its font size.
    struct PlateSpec {
        const char* name;
        int width;
        Detector detector;
        QColor color;
        const char* text;
    };
    const PlateSpec plates[] = {
        {"fire-normal.png", 129, Detector::Fire, kGreen, "Норма"},
        {"fire-warning.png", 222, Detector::Fire, kOrange, "Возможен пожар"},
        {"fire-fire.png", 244, Detector::Fire, kRed, "Обнаружен пожар"},
        {"smoke-normal.png", 121, Detector::Smoke, kGreen, "Норма"},
        {"smoke-warning.png", 206, Detector::Smoke, kOrange, "Возможен дым"},
        {"smoke-smoke.png", 234, Detector::Smoke, kRed, "Обнаружен дым"},
        {"loudsound-normal.png", 213, Detector::LoudSound, kGreen, "Звук в норме"},
        {"loudsound-loudsound.png", 168, Detector::LoudSound, kRed, "Громкий звук"},
        {"sabotage-normal.png", 156, Detector::Sabotage, kGreen, "Норма"},
        {"sabotage-warning.png", 242, Detector::Sabotage, kOrange, "Возможен саботаж"},
        {"sabotage-sabotage.png", 273, Detector::Sabotage, kRed, "Саботаж камеры"},
    };
    for (const PlateSpec& s : plates) {
        // The closure keeps its own copies of these values, as it runs after this table has gone
        // out of scope.
        const Detector detector = s.detector;
        const QColor color = s.color;
        // The texts are not ASCII and have to be read as UTF-8; Latin-1 is enough for the file
        // names.
        const QString text = QString::fromUtf8(s.text);
        list.push_back({QString::fromLatin1(s.name), {s.width, 42}, [=](QPainter& p, const QSizeF& size) {
                            plate(p, size, detector, color, text);
                        }});
    }
    return list;
}

void putLe16(QByteArray& out, quint16 v)
{
    // Low byte first whatever the byte order of the machine, as WAV files require.
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void putLe32(QByteArray& out, quint32 v)
{
    // Starts with the lowest byte: 11025, which is 0x2B11, is written as 11 2B 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// A short two-tone chime: 8-bit unsigned PCM, mono, 11025 Hz, half a second.
QByteArray beepWav()
{
    const int rate = 11025;
    // Integer division gives 5512 samples, a hair under half a second.
    const int count = rate / 2;
    const qreal attack = 0.012, release = 0.08;
    QByteArray samples;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qreal t = qreal(i) / rate;
        const qreal total = qreal(count) / rate;
        // The tone decays to about a tenth of its strength by the end. The two ramps below bring
        // it to zero at the start and close to zero at the end, as a sudden jump in level would be
        // heard as a click.
        qreal env = std::exp(-t / 0.22);
        if (t < attack)
            env *= t / attack;
        if (t > total - release)
            env *= std::max<qreal>(0, (total - t) / release);
        const qreal v = std::sin(2 * M_PI * 880 * t) + 0.35 * std::sin(2 * M_PI * 1320 * t)
                        + 0.12 * std::sin(2 * M_PI * 1760 * t);
        // In unsigned 8-bit samples 128 is silence. The three weights add up to 1.47, so dividing
        // by it keeps the wave within -1 to 1 and the samples between 48 and 208. The bound
        // matters only if a weight or the 80 is raised without adjusting the rest.
        const int s = qBound(0, int(std::lround(128 + 80 * env * v / 1.47)), 255);
        samples.append(char(s));
    }
    QByteArray out;
    out.append("RIFF");
    // Counts everything after this field: 4 bytes for WAVE, 24 for the format chunk, 8 for the
    // head of the data chunk and then the samples. For 5512 samples that is 5548.
    putLe32(out, quint32(36 + samples.size()));
    out.append("WAVE");
    out.append("fmt ");
    // Length of the format fields that follow, 2 + 2 + 4 + 4 + 2 + 2 bytes. Their order is fixed
    // by the format.
    putLe32(out, 16);
    putLe16(out, 1);         // PCM
    putLe16(out, 1);         // channels
    putLe32(out, rate);      // samples per second
    // Equal to the sample rate only because a sample is one byte and there is one channel. With
    // another sample size or channel count this field and the block align change as well.
    putLe32(out, rate);      // bytes per second
    putLe16(out, 1);         // block align
    putLe16(out, 8);         // bits per sample
    out.append("data");
    // The sample count is even, so the chunk needs no padding. RIFF wants a pad byte after a chunk
    // of odd length, which a different rate or duration could bring about.
    putLe32(out, quint32(samples.size()));
    out.append(samples);
    return out;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // Replaces an existing file. The result is true only when the file opened and write took every
    // byte; a failed open skips the write.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform when it is constructed.
    // With it the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);

    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: brenvik_iconmaker <output folder>\n";
        // Wrong usage returns 2, a failed font, folder or file returns 1, and 0 means that every
        // picture and the sound were written.
        return 2;
    }
    for (const char* file : kFontFiles) {
        // Needs the application object above. A missing font ends the run before anything is
        // written, since Qt would otherwise substitute another font and change the look and width
        // of the texts.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            err << "cannot load font " << file << "\n";
            return 1;
        }
    }
    const QDir out(args.at(1));
    // An existing folder is fine here; missing parents are created too.
    if (!QDir().mkpath(out.path())) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }

    // A file that cannot be written is reported and counted, and the rest are still made.
    int failures = 0;
    for (const Picture& pic : pictures()) {
        QImage image(pic.size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before a glyph that covers
        // only part of it is drawn.
        image.fill(Qt::transparent);
        {
            // The block ends the painter before the image is converted and saved, so that all
            // drawing has been finished by then.
            QPainter p(&image);
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
            pic.draw(p, QSizeF(pic.size));
        }
        const QString path = out.filePath(pic.name);
        // Drawing uses premultiplied alpha; the conversion brings the pixels back to straight
        // alpha, which is how PNG stores them.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            err << "cannot write " << path << "\n";
            ++failures;
        }
    }
    if (!writeFile(out.filePath(QStringLiteral("beep.wav")), beepWav())) {
        err << "cannot write " << out.filePath(QStringLiteral("beep.wav")) << "\n";
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
