/*
 * Checks the dewarper's sampling maps and pictures against an independent double-precision lens
 * model and against fixed expectations for edge cases. A test configures a dewarper through its
 * setters, feeds it a synthetic source, then reads the maps, the output and the build counter. The
 * maps depend on the source size, so they are read after a picture has gone through. They are
 * stored turned by 180 degrees, which mapPoint() undoes before a comparison with referencePoint().
 * The last test ties the 8-bit in-place path to the float path.
 */
#include "player/fisheyedewarper.h"
#include "support/testenvironment.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace {

// Source column and row of the view pixel (row i, column j) before the turn by
// 180 degrees, computed in double precision from the lens model.
cv::Point2d referencePoint(int i, int j, int w, int h, double viewDeg, double tiltDeg, double angleDeg,
                           int sourceWidth, int sourceHeight)
{
    // The view plane lies at distance 1 and is twice as wide as high whatever w and h are. The
    // view angle spans its diagonal: at 90 degrees t is 1, e about 1.789 and f about 0.894, giving
    // a diagonal of 2.
    const double pi = M_PI;
    const double k = 2.0;
    const double t = std::tan(viewDeg / 180.0 * pi / 2.0);
    const double e = 2.0 * k * std::fabs(t) / std::sqrt(k * k + 1.0);
    const double f = e / k;
    // Dividing by w - 1 and h - 1 puts the outer pixels exactly on the plane's edges, so both
    // sizes must be at least 2. With w = 5, column 2 gives x = 0.
    const double x = e / (w - 1) * j - e / 2.0;
    const double y = f / (h - 1) * i - f / 2.0;
    const double a = tiltDeg / 180.0 * pi;
    const double b = angleDeg / 180.0 * pi;
    // The tilt turns the ray (x, y, 1) in the y-z plane; the direction then turns the result about
    // the optical axis. The order matters, because the second step uses the tilted y1.
    const double y1 = y * std::cos(a) - std::sin(a);
    const double z1 = y * std::sin(a) + std::cos(a);
    const double X = x * std::cos(b) + y1 * std::sin(b);
    const double Y = y1 * std::cos(b) - x * std::sin(b);
    // A negative z1 makes theta negative, which is how a ray pointing behind the camera is
    // recognised below.
    const double theta = std::atan(std::sqrt(X * X + Y * Y) / z1);
    // Within the quadrants the azimuth runs from positive Y towards positive X: X = Y = 1 gives
    // pi/4, X = 1 with Y = -1 gives 3pi/4. The axes have fixed values instead: X = 0 keeps pi/2
    // for either sign of Y, and Y = 0 gives 0 for either sign of X. The exact comparisons with 0.0
    // select these cases.
    double phi = pi / 2.0;
    if (X != 0.0) {
        const double phi0 = std::atan(std::fabs(Y / X));
        if (Y == 0.0)
            phi = phi0;
        else if (X > 0.0)
            phi = Y > 0.0 ? pi / 2.0 - phi0 : pi / 2.0 + phi0;
        else
            phi = Y < 0.0 ? 1.5 * pi - phi0 : 1.5 * pi + phi0;
    }
    if (theta < 0.0)
        return {0.0, 0.0};
    // Distance from the centre grows linearly with theta, and a ray at pi/2 lands half the source
    // width away. For 400 columns the focal length is about 127.3, so theta = pi/4 lies 100 pixels
    // out. The row term is subtracted because rows count downwards.
    const double focal = sourceWidth * 0.5 / (pi / 2.0);
    return {sourceWidth * 0.5 + focal * theta * std::cos(phi), sourceHeight * 0.5 - focal * theta * std::sin(phi)};
}

// What the maps hold for the view pixel (row i, column j) before the turn.
cv::Point2d mapPoint(const FisheyeDewarper& d, int i, int j)
{
    // Undoes the half turn by mirroring both indices: in a 5 x 3 view, pixel (0, 0) is read from
    // row 2, column 4. Valid once a picture has been dewarped, since the maps are built then.
    const int row = d.viewHeight() - 1 - i;
    const int column = d.viewWidth() - 1 - j;
    return {d.mapX().at<float>(row, column), d.mapY().at<float>(row, column)};
}

FisheyeDewarper makeDewarper(int w, int h, float view, float tilt, float angle)
{
    FisheyeDewarper d;
    d.setViewSize(w, h);
    d.setViewAngle(view);
    d.setTiltAngle(tilt);
    d.setAngle(angle);
    return d;
}

cv::Mat colouredSource(int width, int height)
{
    // The first two channels encode column and row, repeating after 200 pixels. Their ranges, 40
    // to 239 and 30 to 229, fit a byte and stay clear of 0, so no source pixel can be mistaken for
    // a black fill.
    cv::Mat source(height, width, CV_8UC3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            source.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(40 + c % 200), uchar(30 + r % 200), 200);
    return source;
}

bool allFinite(const cv::Mat& m)
{
    // An empty matrix counts as finite, which lets views without pixels and unbuilt maps pass
    // through the same check.
    return m.empty() || cv::checkRange(m);
}

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, which supplies its rows. Renaming one of a pair means renaming the other.
class TestFisheyeDewarper : public QObject
{
    Q_OBJECT

private slots:
    void mapsFollowTheLensModel_data();
    void mapsFollowTheLensModel();
    void centreRowAndColumnOfAStraightView();
    void rayBehindTheCameraSamplesTheTopLeftPixel();
    void samplesOutsideTheSourceAreBlack();
    void mapsAreRebuiltOnlyWhenSomethingChanged();
    void tinyViewsAreBlack_data();
    void tinyViewsAreBlack();
    void anySourceAndExtremeAngles();
    void turnedEightBitViewMatchesTheFloatView();
};

void TestFisheyeDewarper::mapsFollowTheLensModel_data()
{
    // Column names and types must match the QFETCH calls in the test, and the values in a row
    // follow the order of these columns.
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<float>("view");
    QTest::addColumn<float>("tilt");
    QTest::addColumn<float>("angle");
    QTest::addColumn<int>("sourceWidth");
    QTest::addColumn<int>("sourceHeight");
    QTest::newRow("5x3 tile defaults") << 5 << 3 << 140.0f << 35.0f << 45.0f << 400 << 300;
    // Same view as the first row with the direction turned by 180 degrees, so X and Y change sign
    // and the opposite azimuth quadrants are used.
    QTest::newRow("5x3 second view") << 5 << 3 << 140.0f << 35.0f << 225.0f << 400 << 300;
    QTest::newRow("7x5 wide, steep") << 7 << 5 << 170.0f << 80.0f << 10.0f << 640 << 480;
    // The odd source size puts the centre at half pixels, 60.5 and 48.5.
    QTest::newRow("7x5 narrow") << 7 << 5 << 3.0f << 20.0f << 300.0f << 121 << 97;
    // With no tilt or turn, column 2 has X = 0 and row 1 has Y = 0 exactly, which reaches the axis
    // cases of referencePoint().
    QTest::newRow("5x3 straight") << 5 << 3 << 90.0f << 0.0f << 0.0f << 200 << 200;
}

void TestFisheyeDewarper::mapsFollowTheLensModel()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(float, view);
    QFETCH(float, tilt);
    QFETCH(float, angle);
    QFETCH(int, sourceWidth);
    QFETCH(int, sourceHeight);

    FisheyeDewarper d = makeDewarper(w, h, view, tilt, angle);
    const cv::Mat out = d.dewarp(colouredSource(sourceWidth, sourceHeight));
    QCOMPARE(out.cols, w);
    QCOMPARE(out.rows, h);
    QCOMPARE(out.type(), CV_32FC3);
    // The first picture already has its own centre and focal length.
    QCOMPARE(d.centreX(), sourceWidth * 0.5f);
    QCOMPARE(d.centreY(), sourceHeight * 0.5f);
    QVERIFY(std::fabs(d.focal() - sourceWidth / M_PI) < 1e-3);

    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const cv::Point2d expected = referencePoint(i, j, w, h, view, tilt, angle, sourceWidth, sourceHeight);
            const cv::Point2d got = mapPoint(d, i, j);
            // Leaves room for the maps' float precision and scales with the source: 0.041 pixels
            // at 400 columns, 0.0131 at 121.
            const double tolerance = 1e-4 * sourceWidth + 1e-3;
            if (std::fabs(got.x - expected.x) > tolerance || std::fabs(got.y - expected.y) > tolerance)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): (%3, %4), expected (%5, %6)")
                                     .arg(i).arg(j).arg(got.x).arg(got.y).arg(expected.x).arg(expected.y)));
        }
    }
}

// Tilt and direction 0 on a 5 x 3 view: the centre column has X = 0, the
// centre row Y = 0.
void TestFisheyeDewarper::centreRowAndColumnOfAStraightView()
{
    const int side = 200;
    FisheyeDewarper d = makeDewarper(5, 3, 90.0f, 0.0f, 0.0f);
    d.dewarp(colouredSource(side, side));
    const double centre = side * 0.5;
    const double tolerance = 1e-3;

    // Centre pixel: the optical axis.
    const cv::Point2d middle = mapPoint(d, 1, 2);
    // Theta is 0 here, so the azimuth has no influence and the sample is the source centre.
    QVERIFY(std::fabs(middle.x - centre) < tolerance && std::fabs(middle.y - centre) < tolerance);
    // X = 0 gives the azimuth pi/2: straight up or down the rows.
    for (int i : {0, 2}) {
        const cv::Point2d p = mapPoint(d, i, 2);
        QVERIFY2(std::fabs(p.x - centre) < tolerance, qPrintable(QString::number(p.x)));
        // The top and bottom rows both land above the centre, since the azimuth ignores the sign
        // of Y. Here |y| is about 0.447, theta about 0.42 and the focal length about 63.7, so both
        // sample near row 73.2.
        QVERIFY(p.y < centre - 1.0);
    }
    // Y = 0 gives the azimuth 0: along the row, to the right on both sides.
    for (int j : {0, 1, 3, 4}) {
        const cv::Point2d p = mapPoint(d, 1, j);
        QVERIFY2(std::fabs(p.y - centre) < tolerance, qPrintable(QString::number(p.y)));
        // Columns 0 and 4 have |x| of about 0.894 and theta of about 0.73, which puts both near
        // source column 146.5.
        QVERIFY(p.x > centre + 1.0);
    }
    // Mirror columns reach the same ray angle.
    QVERIFY(std::fabs(mapPoint(d, 1, 0).x - mapPoint(d, 1, 4).x) < tolerance);
}

void TestFisheyeDewarper::rayBehindTheCameraSamplesTheTopLeftPixel()
{
    // A tilt of 180 degrees gives z1 = -1 for the whole view, so the model returns (0, 0) for
    // these pixels.
    FisheyeDewarper d = makeDewarper(6, 4, 60.0f, 180.0f, 30.0f);
    cv::Mat source(20, 30, CV_8UC3, cv::Scalar(255, 255, 255));
    // Over 255 these values are 0.2, 0.4 and 0.8, the float output's scale. The rest of the source
    // is white, so a sample taken elsewhere would show up.
    source.at<cv::Vec3b>(0, 0) = cv::Vec3b(51, 102, 204);
    const cv::Mat out = d.dewarp(source);
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) {
            QCOMPARE(d.mapX().at<float>(r, c), 0.0f);
            QCOMPARE(d.mapY().at<float>(r, c), 0.0f);
            const cv::Vec3f p = out.at<cv::Vec3f>(r, c);
            QVERIFY(std::fabs(p[0] - 0.2f) < 1e-5f && std::fabs(p[1] - 0.4f) < 1e-5f && std::fabs(p[2] - 0.8f) < 1e-5f);
        }
    }
}

void TestFisheyeDewarper::samplesOutsideTheSourceAreBlack()
{
    // A wide view with a strong tilt reaches past the source's edge.
    FisheyeDewarper d = makeDewarper(40, 20, 170.0f, 60.0f, 0.0f);
    const cv::Mat source(60, 80, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Mat out = d.dewarp(source);
    int outside = 0;
    int inside = 0;
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.cols; ++c) {
            const float x = d.mapX().at<float>(r, c);
            const float y = d.mapY().at<float>(r, c);
            const cv::Vec3f p = out.at<cv::Vec3f>(r, c);
            // Black is required more than one pixel beyond the outer pixel centres, and full white
            // between those centres. The band in between is left unchecked, because a sample there
            // may blend edge pixels with black.
            if (x < -1.0f || y < -1.0f || x > source.cols || y > source.rows) {
                ++outside;
                QCOMPARE(p, cv::Vec3f(0, 0, 0));
            } else if (x >= 0.0f && y >= 0.0f && x <= source.cols - 1 && y <= source.rows - 1) {
                ++inside;
                QVERIFY(std::fabs(p[0] - 1.0f) < 1e-5f);
            }
        }
    }
    // Both counters must be positive, otherwise the loop could pass without having tested one of
    // the two cases.
    QVERIFY(outside > 0);
    QVERIFY(inside > 0);
}

void TestFisheyeDewarper::mapsAreRebuiltOnlyWhenSomethingChanged()
{
    FisheyeDewarper d = makeDewarper(16, 8, 140.0f, 35.0f, 45.0f);
    const cv::Mat source = colouredSource(64, 48);
    d.dewarp(source);
    QCOMPARE(d.mapBuilds(), 1);
    // Copying a cv::Mat shares its pixels, so a deep copy is needed to keep the old map for
    // comparison after the rebuild.
    const cv::Mat firstX = d.mapX().clone();

    // Setting an angle to the value it already has must not cost a rebuild.
    d.setViewAngle(140.0f);
    d.setTiltAngle(35.0f);
    d.setAngle(45.0f);
    d.dewarp(source);
    QCOMPARE(d.mapBuilds(), 1);

    d.setAngle(46.0f);
    QCOMPARE(d.mapBuilds(), 1); // built with the next picture
    d.dewarp(source);
    QCOMPARE(d.mapBuilds(), 2);
    QVERIFY(cv::norm(firstX, d.mapX(), cv::NORM_INF) > 0.01);

    // A new source size: new centre and focal length, new maps.
    d.dewarp(colouredSource(100, 50));
    QCOMPARE(d.mapBuilds(), 3);
    QCOMPARE(d.centreX(), 50.0f);
    QCOMPARE(d.centreY(), 25.0f);
    QVERIFY(std::fabs(d.focal() - 100.0 / M_PI) < 1e-3);
    d.dewarp(colouredSource(100, 50));
    QCOMPARE(d.mapBuilds(), 3);

    // Unlike the angle setters, setting the view size leads to a rebuild even when the size is the
    // same.
    d.setViewSize(16, 8);
    d.dewarp(colouredSource(100, 50));
    QCOMPARE(d.mapBuilds(), 4);
}

void TestFisheyeDewarper::tinyViewsAreBlack_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // A side of 1 would make the grid step of the lens model divide by zero, so such views have no
    // usable maps.
    QTest::newRow("1x1") << 1 << 1;
    QTest::newRow("1x5") << 1 << 5;
    QTest::newRow("5x1") << 5 << 1;
    QTest::newRow("0x0") << 0 << 0;
    QTest::newRow("negative") << -3 << 4;
}

void TestFisheyeDewarper::tinyViewsAreBlack()
{
    QFETCH(int, w);
    QFETCH(int, h);
    FisheyeDewarper d = makeDewarper(w, h, 140.0f, 35.0f, 45.0f);
    const cv::Mat out = d.dewarp(colouredSource(32, 32));
    // Negative sizes are clamped per side: -3 x 4 gives 0 columns and 4 rows, an empty picture.
    QCOMPARE(out.cols, std::max(0, w));
    QCOMPARE(out.rows, std::max(0, h));
    QVERIFY(allFinite(out));
    if (!out.empty()) {
        QCOMPARE(out.type(), CV_32FC3);
        QCOMPARE(cv::norm(out, cv::NORM_INF), 0.0);
    }
}

// Sources of any size and the sliders' ends never give NaN or a crash.
void TestFisheyeDewarper::anySourceAndExtremeAngles()
{
    // Includes an empty picture and a single-channel one; for both the output must still be a 9 x
    // 4 three-channel float picture.
    const QList<cv::Mat> sources = {colouredSource(1, 1), colouredSource(2, 1), colouredSource(1, 3), cv::Mat(),
                                    cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)), colouredSource(333, 17)};
    for (float view : {0.0f, 3.0f, 180.0f}) {
        for (float tilt : {0.0f, 180.0f}) {
            for (float angle : {0.0f, 180.0f, 360.0f}) {
                // One dewarper takes all the sources in turn, so changes of source size between
                // pictures are exercised too.
                FisheyeDewarper d = makeDewarper(9, 4, view, tilt, angle);
                for (const cv::Mat& source : sources) {
                    const cv::Mat out = d.dewarp(source);
                    QCOMPARE(out.cols, 9);
                    QCOMPARE(out.rows, 4);
                    QCOMPARE(out.type(), CV_32FC3);
                    QVERIFY(allFinite(out));
                    QVERIFY(allFinite(d.mapX()) && allFinite(d.mapY()));
                }
            }
        }
    }
}

// The 8-bit path (fixed-point maps, the turn in the maps) gives the float
// view turned by 180 degrees to within rounding, written in place into a part
// of a larger picture; prepare() builds the maps ahead of the first picture.
void TestFisheyeDewarper::turnedEightBitViewMatchesTheFloatView()
{
    // Smooth, so that the 1/32-pixel steps of the fixed-point maps stay within rounding.
    cv::Mat source(301, 333, CV_8UC3);
    // The steepest slope is about 100 / 17, or 5.9 levels a pixel, so 1/32 of a pixel changes a
    // value by less than 0.2. The third channel peaks at 632 / 3 = 210 and does not wrap.
    for (int r = 0; r < source.rows; ++r)
        for (int c = 0; c < source.cols; ++c)
            source.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(128 + 100 * std::sin(c / 17.0)),
                                                   uchar(128 + 100 * std::cos(r / 23.0)), uchar((c + r) / 3));
    for (const cv::Vec3f& angles : {cv::Vec3f(140, 35, 45), cv::Vec3f(90, 0, 0), cv::Vec3f(60, 80, 300)}) {
        // Two separate dewarpers, so the float path cannot build maps on behalf of the 8-bit path
        // and the build counter speaks for the latter alone.
        FisheyeDewarper floats = makeDewarper(120, 90, angles[0], angles[1], angles[2]);
        FisheyeDewarper bytes = makeDewarper(120, 90, angles[0], angles[1], angles[2]);
        bytes.prepare(source.size());
        QCOMPARE(bytes.mapBuilds(), 1);

        cv::Mat expected;
        // Flip code -1 mirrors both axes, which equals a turn by 180 degrees.
        cv::flip(floats.dewarp(source), expected, -1);
        expected.convertTo(expected, CV_8U, 255.0);
        cv::Mat picture(90, 250, CV_8UC3, cv::Scalar(7, 7, 7));
        // This header shares the larger picture's memory and covers columns 5 to 124.
        cv::Mat part = picture(cv::Rect(5, 0, 120, 90));
        QVERIFY(bytes.dewarpTurned(source, part));
        QCOMPARE(bytes.mapBuilds(), 1);
        // An unchanged data pointer shows that the output was written into the picture and not
        // into a newly allocated matrix.
        QCOMPARE(part.data, picture.ptr(0, 5));
        cv::Mat difference;
        cv::absdiff(part, expected, difference);
        QVERIFY2(cv::norm(difference, cv::NORM_INF) <= 2.0,
                 qPrintable(QString::number(cv::norm(difference, cv::NORM_INF))));
        // Columns 4 and 125 border the part on either side and must keep their fill.
        QCOMPARE(picture.at<cv::Vec3b>(10, 4), cv::Vec3b(7, 7, 7));
        QCOMPARE(picture.at<cv::Vec3b>(10, 125), cv::Vec3b(7, 7, 7));
    }
    // A target of another size is refused; a tiny view comes out black.
    FisheyeDewarper d = makeDewarper(16, 8, 140.0f, 35.0f, 45.0f);
    cv::Mat wrong(8, 15, CV_8UC3);
    QVERIFY(!d.dewarpTurned(source, wrong));
    FisheyeDewarper tiny = makeDewarper(1, 5, 140.0f, 35.0f, 45.0f);
    // Filled with 9 so that the zero check proves the pixels were written, not merely left alone.
    cv::Mat black(5, 1, CV_8UC3, cv::Scalar(9, 9, 9));
    QVERIFY(tiny.dewarpTurned(source, black));
    QCOMPARE(cv::norm(black, cv::NORM_INF), 0.0);
}

BRENVIK_TEST_MAIN(TestFisheyeDewarper)
#include "tst_fisheyedewarper.moc"
