/*
 * Feeds painted, decoded and deliberately broken video frames through a FrameConverter and
 * compares the pictures it emits with values computed here, with a bare swscale or OpenCV
 * reference, or with another converter. The helpers in the unnamed namespace paint the input
 * frames, collect the emitted pictures as RGB images and stand in for the dewarper and the GPU
 * download. A typical test sets a geometry, passes a frame to processDecodedFrame, checks the
 * Result and then reads the last picture. An emitted picture occupies one of six slots until
 * frameShown is called, so tests that pass many frames must acknowledge them or expect Dropped.
 * The test functions share no fields; each builds its own converters and frames.
 */
#include "player/fisheyedewarper.h"
#include "player/frameconverter.h"
#include "testframes.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QSignalSpy>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

using namespace playertest;

namespace {

// Red grows to the right, green downwards, blue stays: tells position and channel order apart.
constexpr int GradientBlue = 40;
// Width and height must be at least 2, because the last column and row are the divisors. In a
// frame 1920 wide, column 960 gets red 960 * 255 / 1919 = 127.6, rounded to 128; the last column
// gets exactly 255.
FramePtr gradientFrame(AVPixelFormat format, int width, int height)
{
    return paintedFrame(format, width, height, [=](int x, int y) {
        return qRgb(qRound(x * 255.0 / (width - 1)), qRound(y * 255.0 / (height - 1)), GradientBlue);
    });
}

// A frame of a planar YUV format filled with one Y, U and V value.
FramePtr yuvFrame(AVPixelFormat format, int width, int height, int y, int u, int v)
{
    // The chroma planes are written at half size in both directions, so the format must be a 4:2:0
    // one with three separate planes. Halves are rounded up: 359 rows of luma have 180 rows of
    // chroma, and the last one serves a single luma row.
    FramePtr frame = allocFrame(format, width, height);
    const int chromaHeight = (height + 1) / 2;
    // Rows are filled one at a time because linesize may be larger than the visible width.
    for (int row = 0; row < height; ++row)
        memset(frame->data[0] + row * frame->linesize[0], y, size_t(width));
    for (int row = 0; row < chromaHeight; ++row) {
        memset(frame->data[1] + row * frame->linesize[1], u, size_t((width + 1) / 2));
        memset(frame->data[2] + row * frame->linesize[2], v, size_t((width + 1) / 2));
    }
    return frame;
}

// A hardware frame as the GPU decoder hands it over: no pixels in main memory.
FramePtr cudaFrame(int width, int height)
{
    // Only the format and the size are set, so the data pointers stay null. Code that reads pixels
    // from this frame without going through a downloader has nothing to read.
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_CUDA;
    frame->width = width;
    frame->height = height;
    return frame;
}

// The pictures a converter emits, as RGB images.
struct Pictures
{
    // The direct connection runs the lambda inside the emitting call, so the picture is already in
    // the list when processDecodedFrame returns and no event loop is needed. The lambda keeps the
    // address of this object, so a Pictures must stay where it was built while its converter still
    // emits.
    explicit Pictures(FrameConverter& converter)
    {
        QObject::connect(&converter, &FrameConverter::onFrame, &converter,
                         [this](int camera, const QPixmap& pixmap) {
                             // With a direct connection this code runs on whichever thread
                             // converts the frame, hence the lock around both lists.
                             QMutexLocker lock(&mutex);
                             cameras << camera;
                             // RGB888 fixes the layout to three bytes per pixel in the order red,
                             // green, blue. The byte by byte comparison in
                             // fisheyePictureOfTheSampledRegion depends on it.
                             images << pixmap.toImage().convertToFormat(QImage::Format_RGB888);
                         },
                         Qt::DirectConnection);
    }
    // Reads the list without taking the mutex, so it is meant for tests that convert on their own
    // thread. Before the first picture it returns a null image, whose size matches no expected
    // size.
    QImage last() const { return images.isEmpty() ? QImage() : images.last(); }

    QMutex mutex;
    // Grows in step with images: entry i is the camera number that came with picture i.
    QList<int> cameras;
    QList<QImage> images;
};

// Red waves across, green waves down, blue flat.
FramePtr wavesFrame(AVPixelFormat format, int width, int height)
{
    // The values stay between 28 and 228, so no wave is cut off at 0 or 255 and the slopes that
    // waveShift works with remain those of a sine. One wave is 41 pixels across and 37 down in the
    // source, and gets shorter or longer with the scale.
    const double tau = 6.283185307179586;
    return paintedFrame(format, width, height, [=](int x, int y) {
        return qRgb(qRound(128 + 100 * std::sin(tau * x / 41)), qRound(128 + 100 * std::sin(tau * y / 37)), 60);
    });
}

// Shift of picture a against b (same size) in pixels, from the slopes of the
// waves: a(x) = b(x + s) = b(x) + s b'(x); and the mean blue difference.
void waveShift(const QImage& a, const QImage& b, double* shiftX, double* shiftY, double* blueOff)
{
    // This is a least squares fit: the s that best explains a - b = s * b' is the sum of (a - b) *
    // b' divided by the sum of b' squared. It holds for shifts that are small against the wave
    // length. If b is flat the divisor is zero; the resulting NaN fails the callers' <= checks, so
    // a blank picture cannot pass.
    double across = 0, acrossSlope = 0, down = 0, downSlope = 0, blue = 0;
    int count = 0;
    // The outermost pixels are left out because the slope needs a neighbour on both sides.
    for (int y = 1; y < a.height() - 1; ++y) {
        for (int x = 1; x < a.width() - 1; ++x) {
            // Central difference, in levels per pixel. If the neighbours are 100 and 110 the slope
            // is 5, and an a that is 2.5 levels brighter than b there speaks for a shift of half a
            // pixel.
            const double slopeX = (qRed(b.pixel(x + 1, y)) - qRed(b.pixel(x - 1, y))) / 2.0;
            const double slopeY = (qGreen(b.pixel(x, y + 1)) - qGreen(b.pixel(x, y - 1))) / 2.0;
            across += (qRed(a.pixel(x, y)) - qRed(b.pixel(x, y))) * slopeX;
            acrossSlope += slopeX * slopeX;
            down += (qGreen(a.pixel(x, y)) - qGreen(b.pixel(x, y))) * slopeY;
            downSlope += slopeY * slopeY;
            // Blue is flat in the source, so it carries no shift. What differs here is colour that
            // leaked in from the red and green waves through shared chroma samples.
            blue += qAbs(qBlue(a.pixel(x, y)) - qBlue(b.pixel(x, y)));
            ++count;
        }
    }
    *shiftX = across / acrossSlope;
    *shiftY = down / downSlope;
    *blueOff = blue / count;
}

// The tolerance is inclusive and applies to each channel by itself; 0 asks for the exact colour.
// Alpha is ignored.
bool near(QRgb actual, int r, int g, int b, int tolerance)
{
    return qAbs(qRed(actual) - r) <= tolerance && qAbs(qGreen(actual) - g) <= tolerance
        && qAbs(qBlue(actual) - b) <= tolerance;
}

// Gives a QByteArray because QVERIFY2 wants its message as a C string.
QByteArray describe(QRgb c)
{
    return QByteArray::number(qRed(c)) + "," + QByteArray::number(qGreen(c)) + "," + QByteArray::number(qBlue(c));
}

// Mean brightness of an image, 0 to 255.
double meanLevel(const QImage& image)
{
    // An empty image divides zero by zero. The NaN is not greater than any threshold, so a check
    // of the form "brighter than" fails on a missing picture.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < gray.height(); ++y) {
        // Rows are fetched one by one because QImage pads them to a multiple of four bytes; a grey
        // row 641 pixels wide takes 644.
        const uchar* row = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            sum += row[x];
    }
    return sum / (double(gray.width()) * gray.height());
}

// A dewarped view that ignores the source: a ramp from 0 on the left to 1 on
// the right in one channel, so that the turn by 180 degrees and the side are visible.
class RampView : public FisheyeView
{
public:
    // Channel 0 is red and 2 is blue. The width must be at least 2, as dewarp divides by width -
    // 1. The list of sources belongs to the test and has to outlive the view.
    RampView(int width, int height, int channel, QList<cv::Size>* sources)
        : width_(width), height_(height), channel_(channel), sources_(sources)
    {
    }
    cv::Mat dewarp(const cv::Mat& source) override
    {
        // The pixels of the source are ignored, but its size is noted, so that a test can tell
        // which region of the picture the converter handed over.
        sources_->append(source.size());
        // Three float channels on a scale from 0 to 1. The converter turns the view, so the 1 in
        // the last column ends up on the left as 255 and the 0 of the first column on the right.
        cv::Mat view(height_, width_, CV_32FC3, cv::Scalar(0, 0, 0));
        for (int y = 0; y < height_; ++y) {
            cv::Vec3f* row = view.ptr<cv::Vec3f>(y);
            for (int x = 0; x < width_; ++x)
                row[x][channel_] = float(x) / float(width_ - 1);
        }
        return view;
    }

private:
    int width_, height_, channel_;
    QList<cv::Size>* sources_;
};

// Stands in for the GPU download: it fills the target with one colour and notes what it was asked
// for. The number of rows it reports can be set apart from the number it writes, which lets
// cudaFrames try a failed and an exaggerated download.
class FakeCuda : public CudaFrameDownloader
{
public:
    int downloadCudaFrame(AVFrame* picture, const AVFrame*, int width, int height) override
    {
        // The size the converter asks for, which shows whether it was rounded to even numbers.
        sizes << QSize(width, height);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = picture->data[0] + y * picture->linesize[0];
            for (int x = 0; x < width; ++x) {
                // Three bytes per pixel, so the target must be a packed 24-bit picture. The three
                // values differ, which makes swapped channels show up.
                row[3 * x] = 10;
                row[3 * x + 1] = 200;
                row[3 * x + 2] = 30;
            }
        }
        // Only the reported count changes here; the loop above has filled the asked-for height in
        // any case.
        return rows < 0 ? height : rows;
    }
    void resetGraphs() override { ++resets; }

    QList<QSize> sizes;
    int resets = 0;
    // Negative means report the full height; zero or more is reported as it stands.
    int rows = -1;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a partner ending
// in _data is run once per row that the partner adds, and its QFETCH names and types must match
// the columns declared there.
class TestFrameConverter : public QObject
{
    Q_OBJECT

private slots:
    // The level is global to the process. It keeps FFmpeg's warnings out of the test output while
    // real errors still appear.
    void initTestCase() { av_log_set_level(AV_LOG_ERROR); }

    void geometry_data();
    void geometry();
    void zoomAtKeepsThePointUnderTheCursor();
    void pixels_data();
    void pixels();
    void croppedZoomMatchesTheEnlargedPicture_data();
    void croppedZoomMatchesTheEnlargedPicture();
    void oddWidthOverlayViews_data();
    void oddWidthOverlayViews();
    void pictureOwnsItsPixels();
    void buffersComeBackOnlyFromDroppedPictures();
    void atMostSixPicturesInFlight();
    void formatsAndSizes_data();
    void formatsAndSizes();
    void colourRange_data();
    void colourRange();
    void brokenFramesAreSkipped();
    void realVideo_data();
    void realVideo();
    void overlayDrawsOnTheShownPicture();
    void overlayExceptionDropsTheFrame();
    void fisheyeDualView();
    void fisheyePictureOfTheSampledRegion_data();
    void fisheyePictureOfTheSampledRegion();
    void cudaFrames();
    void frameRateText_data();
    void frameRateText();
    void playedTime();
    void geometryChangesWhileFramesArrive();
};

// Output size asked for, then an optional zoom and pan, on a 1920x1080 stream.
void TestFrameConverter::geometry_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("keepRatio");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QPoint>("shownPan");

    // The width limits the fit: 800 * 1080 / 1920 = 450.
    QTest::newRow("keep ratio, wide box") << 800 << 600 << true << 1.0 << QPoint() << QSize(800, 450) << QPoint();
    // 600 * 1080 / 1920 is 337.5 and is cut to 337, not rounded up.
    QTest::newRow("keep ratio, tall box") << 600 << 800 << true << 1.0 << QPoint() << QSize(600, 337) << QPoint();
    QTest::newRow("stretched") << 800 << 600 << false << 1.0 << QPoint() << QSize(800, 600) << QPoint();
    // At zoom 2 the enlarged picture is 1600x900, so the pan may run from 0 to 1600 - 800 = 800
    // and from 0 to 900 - 450 = 450. That turns -20 into 0 and 1000 into 450.
    QTest::newRow("zoom 2, pan clamped") << 800 << 450 << true << 2.0 << QPoint(-20, 1000) << QSize(800, 450)
                                         << QPoint(0, 450);
    QTest::newRow("zoom 2, pan inside") << 800 << 450 << true << 2.0 << QPoint(300, 100) << QSize(800, 450)
                                        << QPoint(300, 100);
    // The pan is set before the first frame fits the size; it is clamped again then.
    QTest::newRow("zoom 2, pan clamped to the fitted size") << 800 << 600 << true << 2.0 << QPoint(5000, 5000)
                                                            << QSize(800, 450) << QPoint(800, 450);
    // A pan of 550 is within the limit for the box as asked, 1200 - 600 = 600, and passes the
    // first clamp. Once the frame has fitted the height to 450 the limit falls to 900 - 450 = 450,
    // so this row fails if the pan is not clamped a second time.
    QTest::newRow("zoom 2, pan y beyond the fitted size") << 800 << 600 << true << 2.0 << QPoint(0, 550)
                                                          << QSize(800, 450) << QPoint(0, 450);
    // The fitted 600x337 becomes 900x505 at zoom 1.5, 505.5 being cut. That leaves 900 - 600 = 300
    // and 505 - 337 = 168 as the largest pan.
    QTest::newRow("zoom 1.5, odd size") << 600 << 800 << true << 1.5 << QPoint(5000, 5000) << QSize(600, 337)
                                        << QPoint(300, 168);
    // A zoom below 1 counts as 1. The enlarged picture is then no larger than the output and the
    // pan has no room, so it becomes zero.
    QTest::newRow("zoom below 1") << 800 << 450 << false << 0.5 << QPoint(10, 10) << QSize(800, 450) << QPoint();
    QTest::newRow("zero size") << 0 << 0 << true << 1.0 << QPoint() << QSize(0, 0) << QPoint();
    QTest::newRow("negative size") << -2 << 100 << false << 1.0 << QPoint() << QSize(0, 0) << QPoint();
    // A width of 1 would need a height of 1080 / 1920 = 0.56, which is cut to 0. The whole size is
    // then reported as empty and no picture is made.
    QTest::newRow("label under 2 px, fitted to nothing") << 1 << 600 << true << 1.0 << QPoint() << QSize(0, 0)
                                                         << QPoint();
}

void TestFrameConverter::geometry()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, keepRatio);
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    QFETCH(QSize, shown);
    QFETCH(QPoint, shownPan);

    FrameConverter converter(7);
    Pictures pictures(converter);
    FramePtr frame = gradientFrame(AV_PIX_FMT_YUV420P, 1920, 1080);
    converter.setOutputSize(width, height, keepRatio);
    // The second call adds zoom and pan to the size set above. Its false does not undo the fit
    // asked for by setOutputSize: the rows that ask for 800x600 with a zoom still expect 800x450.
    if (zoom != 1.0 || !pan.isNull())
        converter.setOutputGeometry(width, height, false, zoom, pan.x(), pan.y());
    const auto result = converter.processDecodedFrame(frame.get());

    // The getters are read after the frame, because the fit to the stream's shape needs the size
    // of a frame. Before it, they could still give the box that was asked for.
    QCOMPARE(QSize(converter.outputWidth(), converter.outputHeight()), shown);
    QCOMPARE(converter.panOffset(), shownPan);
    QCOMPARE(converter.zoomFactor(), qMax(zoom, 1.0));
    // An empty output must give Skipped and emit nothing, rather than emit a null pixmap.
    if (shown.isEmpty()) {
        QCOMPARE(result, FrameConverter::Result::Skipped);
        QVERIFY(pictures.images.isEmpty());
    } else {
        QCOMPARE(result, FrameConverter::Result::Emitted);
        QCOMPARE(pictures.last().size(), shown);
        QCOMPARE(pictures.cameras.last(), 7);
    }
}

void TestFrameConverter::zoomAtKeepsThePointUnderTheCursor()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    FramePtr frame = gradientFrame(AV_PIX_FMT_YUV420P, 1920, 1080);

    // A receiver of zoomChanged may read the geometry back at once.
    QList<double> reported;
    connect(&converter, &FrameConverter::zoomChanged, this,
            [&](double zoom) { reported << zoom << converter.zoomFactor(); });

    // The box of 800x600 becomes 800x450 with the first frame, which puts the cursor position
    // (400, 225) used below exactly in the middle.
    converter.setOutputSize(800, 600, true);
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    const QRgb before = pictures.last().pixel(400, 225);

    converter.zoomAt(2.0, 400, 225);
    // The scene point under the cursor moves from 400 to 800 in the enlarged picture. To keep it
    // at 400 in the output the pan must be (0 + 400) * 2 - 400 = 400, and 225 down in the same
    // way.
    QCOMPARE(converter.panOffset(), QPoint(400, 225));
    // The receiver adds two entries per signal, the zoom it was told and the one it read back.
    // Both must already be the new value.
    QCOMPARE(reported.mid(reported.size() - 2), (QList<double>{2.0, 2.0}));
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    QVERIFY2(near(pictures.last().pixel(400, 225), qRed(before), qGreen(before), qBlue(before), 4),
             describe(pictures.last().pixel(400, 225)) + " vs " + describe(before));

    // Panning and zooming keep the fitted size: no shrinking by repeated fits.
    for (int i = 0; i < 20; ++i) {
        // The largest step is (190, 95), inside the limit of (800, 450) at zoom 2, so each step
        // really moves the picture.
        converter.panTo(i * 10, i * 5);
        converter.processDecodedFrame(frame.get());
        converter.frameShown();
    }
    QCOMPARE(QSize(converter.outputWidth(), converter.outputHeight()), QSize(800, 450));

    converter.zoomAt(1.0, 400, 225);
    // At zoom 1 the enlarged picture is as large as the output, so zero is the only pan left,
    // wherever the cursor is.
    QCOMPARE(converter.panOffset(), QPoint(0, 0));

    // No size yet: nothing to divide by, the pan stays.
    FrameConverter empty(2);
    empty.zoomAt(3.0, 100, 100);
    QCOMPARE(empty.panOffset(), QPoint(0, 0));
    // The zoom is kept although there is no size to apply it to.
    QCOMPARE(empty.zoomFactor(), 3.0);
}

// Which part of a 1920x1080 gradient an 800x450 output shows.
void TestFrameConverter::pixels_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan");

    // The pans of all rows lie within the limits for their zoom: (800, 450) at zoom 2 and (400,
    // 225) at 1.5. The test can therefore calculate with the pan it asked for; a larger one would
    // be clamped and would need panOffset.
    QTest::newRow("whole picture") << 1.0 << QPoint();
    QTest::newRow("zoom 2, top left quarter") << 2.0 << QPoint(0, 0);
    QTest::newRow("zoom 2, top right quarter") << 2.0 << QPoint(800, 0);
    QTest::newRow("zoom 2, bottom right quarter") << 2.0 << QPoint(800, 450);
    QTest::newRow("zoom 1.5, inside") << 1.5 << QPoint(123, 45);
}

void TestFrameConverter::pixels()
{
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);
    const int sourceWidth = 1920, sourceHeight = 1080, width = 800, height = 450;

    FrameConverter converter(1);
    Pictures pictures(converter);
    converter.setOutputGeometry(width, height, false, zoom, pan.x(), pan.y());
    FramePtr frame = gradientFrame(AV_PIX_FMT_YUV420P, sourceWidth, sourceHeight);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    const QImage image = pictures.last();
    QCOMPARE(image.size(), QSize(width, height));

    // Cut to whole pixels in the same way as the converter does it, otherwise the expected
    // positions drift at uneven sizes.
    const double scaledWidth = int(width * zoom), scaledHeight = int(height * zoom);
    // A grid of 7 by 7 points at the eighths of the picture, away from the edges where the scaler
    // has no neighbours to mix in.
    for (int sy = 1; sy < 8; ++sy) {
        for (int sx = 1; sx < 8; ++sx) {
            const int x = width * sx / 8, y = height * sy / 8;
            // Pixel centres are mapped, hence the halves. At zoom 2 with pan 800, x = 400 comes
            // from 1200.5 * 1920 / 1600 - 0.5 = 1440.1 in the source, where the gradient has red
            // 1440.1 * 255 / 1919 = 191.
            const double fromX = (x + pan.x() + 0.5) * sourceWidth / scaledWidth - 0.5;
            const double fromY = (y + pan.y() + 0.5) * sourceHeight / scaledHeight - 0.5;
            const int red = qBound(0, qRound(fromX * 255.0 / (sourceWidth - 1)), 255);
            const int green = qBound(0, qRound(fromY * 255.0 / (sourceHeight - 1)), 255);
            // The tolerance of 5 leaves room for the trip through YUV with halved chroma and for
            // the scaler's rounding. A pan that is ignored is off by far more.
            QVERIFY2(near(image.pixel(x, y), red, green, GradientBlue, 5),
                     QByteArray("at ") + QByteArray::number(x) + "," + QByteArray::number(y) + ": "
                         + describe(image.pixel(x, y)) + " expected " + describe(qRgb(red, green, GradientBlue)));
        }
    }
}

// A zoomed picture is made from the shown part of the source only, straight
// or through the RGB buffer an overlay (here one that draws nothing) draws on;
// both must match the part cut from the whole enlarged picture.
void TestFrameConverter::croppedZoomMatchesTheEnlargedPicture_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("pan");

    // QTest compares the type of each value with that of its column, so the formats go in as int
    // and not as the enum.
    const int yuv = AV_PIX_FMT_YUV420P;
    QTest::newRow("zoom 2, centre") << yuv << QSize(1920, 1080) << QSize(958, 538) << 2.0 << QPoint(479, 269);
    QTest::newRow("zoom 2, top left") << yuv << QSize(1920, 1080) << QSize(958, 538) << 2.0 << QPoint(0, 0);
    // The pan is far outside on purpose. The enlarged picture is 4790x2690, so it ends at (3832,
    // 2152) and the cut touches the last source column and row.
    QTest::newRow("zoom 5, bottom right end") << yuv << QSize(1920, 1080) << QSize(958, 538) << 5.0
                                              << QPoint(5000, 5000);
    // A pan of 123 lies at 123 * 1920 / 1200 = 196.8 in the source, between two pixels. This is
    // where the cut has to be rounded.
    QTest::newRow("zoom 1.5, odd pan") << yuv << QSize(1920, 1080) << QSize(800, 450) << 1.5 << QPoint(123, 77);
    // Both factors are uneven: 333 * 3.5 = 1165.5 and 187 * 3.5 = 654.5 are cut to 1165 and 654.
    QTest::newRow("zoom 3.5, odd sizes") << int(AV_PIX_FMT_YUVJ420P) << QSize(641, 359) << QSize(333, 187) << 3.5
                                         << QPoint(301, 211);
    QTest::newRow("nv12, zoom 2.5") << int(AV_PIX_FMT_NV12) << QSize(1280, 720) << QSize(640, 360) << 2.5
                                    << QPoint(613, 9);
    QTest::newRow("yuv422p, zoom 4") << int(AV_PIX_FMT_YUV422P) << QSize(704, 576) << QSize(352, 288) << 4.0
                                     << QPoint(1001, 17);
    // Here one source pixel covers about six output pixels, so a cut that is off by a whole source
    // pixel shows as a large shift.
    QTest::newRow("upscaled source, zoom 2") << yuv << QSize(320, 180) << QSize(958, 538) << 2.0 << QPoint(200, 100);
    // Odd widths are scaled one column wider and cut (swscale's fast path).
    QTest::newRow("odd width, zoom 1") << yuv << QSize(1920, 1080) << QSize(363, 204) << 1.0 << QPoint();
    QTest::newRow("odd width, zoom 5") << yuv << QSize(1920, 1080) << QSize(973, 547) << 5.0 << QPoint(1500, 900);
    // The enlarged picture is 1282 wide and the pan ends at 1282 - 641 = 641, an odd offset
    // combined with an odd width.
    QTest::newRow("odd width, zoom 2, right end") << yuv << QSize(1280, 720) << QSize(641, 361) << 2.0
                                                  << QPoint(5000, 0);
}

void TestFrameConverter::croppedZoomMatchesTheEnlargedPicture()
{
    QFETCH(int, format);
    QFETCH(QSize, source);
    QFETCH(QSize, output);
    QFETCH(double, zoom);
    QFETCH(QPoint, pan);

    FramePtr frame = wavesFrame(AVPixelFormat(format), source.width(), source.height());

    FrameConverter cropped(1);
    FrameConverter drawnOn(2);
    // The reference: the whole enlarged picture, unzoomed at the enlarged size.
    FrameConverter enlarged(3);
    Pictures croppedPictures(cropped);
    Pictures drawnOnPictures(drawnOn);
    Pictures enlargedPictures(enlarged);
    QList<QSize> views;
    QList<QPoint> offsets;
    drawnOn.setFrameOverlay(
        [&](const OverlayView& view, int, int, double) {
            // The view reports the size of the whole enlarged picture, although just the shown
            // part exists in memory, and its offset says where that part begins. An overlay can so
            // draw in coordinates of the enlarged picture.
            views << QSize(view.cols, view.rows);
            offsets << QPoint(view.offset().x, view.offset().y);
        },
        nullptr);
    const QSize enlargedSize(int(output.width() * zoom), int(output.height() * zoom));
    for (FrameConverter* converter : {&cropped, &drawnOn}) {
        converter->setOutputGeometry(output.width(), output.height(), false, zoom, pan.x(), pan.y());
        QCOMPARE(converter->processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    }
    // At zoom 1 and this size the output is the whole enlarged picture, so nothing is cut from the
    // source and it can serve as the reference.
    enlarged.setOutputGeometry(enlargedSize.width(), enlargedSize.height(), false, 1.0, 0, 0);
    QCOMPARE(enlarged.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    QCOMPARE(views.last(), enlargedSize);
    // The offset given to the overlay must be the clamped pan, not the one asked for, or marks
    // would be drawn beside their place.
    QCOMPARE(offsets.last(), cropped.panOffset());

    // Cut out at the pan the converter settled on; some rows ask for 5000, which lies outside the
    // picture.
    const QImage reference = enlargedPictures.last().copy(QRect(cropped.panOffset(), output));
    for (const QImage& shown : {croppedPictures.last(), drawnOnPictures.last()}) {
        QCOMPARE(shown.size(), output);
        // Up to half a pixel of shift comes from rounding the cut to whole source pixels.
        double shiftX = 0, shiftY = 0, blue = 0;
        waveShift(shown, reference, &shiftX, &shiftY, &blue);
        // Scaled down, the fast path shares one colour between two pixels (as at
        // every even width) where the odd-width path gives each its own: the
        // red waves, 8 pixels long, then tint blue a little more.
        const double blueTolerance = zoom < 1.5 ? 10.0 : 5.0;
        QVERIFY2(qAbs(shiftX) <= 1.0 && qAbs(shiftY) <= 1.0 && blue < blueTolerance,
                 qPrintable(QStringLiteral("shift %1, %2; blue off by %3").arg(shiftX).arg(shiftY).arg(blue)));
    }
}

void TestFrameConverter::oddWidthOverlayViews_data()
{
    QTest::addColumn<QSize>("output");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("fisheye");

    QTest::newRow("363 wide") << QSize(363, 204) << 1.0 << false;
    // Three times 363 is 1089, so the enlarged width is odd too.
    QTest::newRow("363 wide, zoom 3") << QSize(363, 204) << 3.0 << false;
    QTest::newRow("973 wide") << QSize(973, 547) << 1.0 << false;
    QTest::newRow("fisheye, 363 wide") << QSize(363, 204) << 1.0 << true;
}

// Odd widths are scaled one column wider; overlays and the dewarper still get
// a view of the exact size, and the picture matches an exact-width scale.
void TestFrameConverter::oddWidthOverlayViews()
{
    QFETCH(QSize, output);
    QFETCH(double, zoom);
    QFETCH(bool, fisheye);

    const QSize source(1920, 1080);
    FramePtr frame = wavesFrame(AV_PIX_FMT_YUV420P, source.width(), source.height());
    FrameConverter converter(1);
    Pictures pictures(converter);
    QList<QSize> views;
    QList<cv::Size> dewarped;
    converter.setFrameOverlay([&](const OverlayView& view, int, int, double) { views << QSize(view.cols, view.rows); },
                              nullptr);
    if (fisheye) {
        // The angles are ignored, as this test is about sizes. Both views note the region they
        // receive in the same list.
        converter.setFisheyeViewFactory([&](int width, int height, float, float, float) {
            return std::unique_ptr<FisheyeView>(std::make_unique<RampView>(width, height, 0, &dewarped));
        });
        converter.setFisheyeEnabled(1);
    }
    converter.setOutputGeometry(output.width(), output.height(), false, zoom, 0, 0);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    const QSize enlarged(int(output.width() * zoom), int(output.height() * zoom));
    // One call per frame, in the fisheye row as well, and there too the view has the size of the
    // flat picture and not that of the two dewarped halves.
    QCOMPARE(views.size(), 1);
    QCOMPARE(views.last(), enlarged);
    if (fisheye) {
        // The region is a share of the exact width of 363, cut to whole pixels: 363 * 0.555 = 201
        // and 204 * 0.95 = 193. The emitted picture consists of ramps instead of waves, so the
        // comparison further down does not apply and the row ends here.
        QCOMPARE(dewarped.last(), cv::Size(int(output.width() * 0.555), int(output.height() * 0.95)));
        return;
    }

    // The exact-width reference: a bare scale of the whole frame, its top left part shown.
    QImage exact(enlarged, QImage::Format_RGB888);
    SwsContext* scaler = sws_getContext(source.width(), source.height(), AV_PIX_FMT_YUV420P, enlarged.width(),
                                        enlarged.height(), AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    QVERIFY(scaler);
    // libswscale takes arrays of four planes and strides; packed RGB uses the first and the others
    // stay empty.
    uint8_t* const target[4] = {exact.bits(), nullptr, nullptr, nullptr};
    // The stride must come from the image. At 363 pixels a row has 1089 bytes of colour, but
    // QImage pads it to 1092.
    const int targetStride[4] = {int(exact.bytesPerLine()), 0, 0, 0};
    QCOMPARE(sws_scale(scaler, frame->data, frame->linesize, 0, source.height(), target, targetStride),
             enlarged.height());
    sws_freeContext(scaler);

    const QImage shown = pictures.last();
    QCOMPARE(shown.size(), output);
    double shiftX = 0, shiftY = 0, blue = 0;
    // The pan is zero, so the shown part begins at the top left corner of the enlarged picture.
    waveShift(shown, exact.copy(QRect(QPoint(), output)), &shiftX, &shiftY, &blue);
    QVERIFY2(qAbs(shiftX) <= 1.0 && qAbs(shiftY) <= 1.0 && blue < 10.0,
             qPrintable(QStringLiteral("shift %1, %2; blue off by %3").arg(shiftX).arg(shiftY).arg(blue)));
}

void TestFrameConverter::pictureOwnsItsPixels()
{
    // Straight into the pixmap's format, or through the RGB buffer an overlay draws on.
    for (const bool overlay : {false, true}) {
        // Zoom 2 brings in the path that converts a cut of the source. The pan of (40, 20) set
        // below has an effect there only; at zoom 1 it is clamped to zero.
        for (const double zoom : {1.0, 2.0}) {
            FrameConverter converter(1);
            QList<QPixmap> pixmaps;
            // The pixmaps are kept as they arrive, without a conversion that could copy the pixels
            // and hide a shared buffer.
            connect(&converter, &FrameConverter::onFrame, this, [&](int, const QPixmap& p) { pixmaps << p; });
            if (overlay)
                converter.setFrameOverlay([](const OverlayView&, int, int, double) {}, nullptr);
            converter.setOutputGeometry(320, 180, false, zoom, 40, 20);
            FramePtr red = solidFrame(AV_PIX_FMT_YUV420P, 640, 360, qRgb(220, 20, 20));
            FramePtr blue = solidFrame(AV_PIX_FMT_YUV420P, 640, 360, qRgb(20, 20, 220));
            converter.processDecodedFrame(red.get());
            converter.processDecodedFrame(blue.get());
            // Checked after the second frame has gone through: a buffer reused too early would
            // show blue in the first picture.
            QCOMPARE(pixmaps.size(), 2);
            // The second frame went through the same converter; the first picture is still red.
            QVERIFY(near(pixmaps[0].toImage().pixel(160, 90), 220, 20, 20, 6));
            QVERIFY(near(pixmaps[1].toImage().pixel(160, 90), 20, 20, 220, 6));
        }
    }
}

// The direct path reuses its buffers, but never one a picture still holds:
// six pictures waiting and one shown keep their pixels while frames go on.
void TestFrameConverter::buffersComeBackOnlyFromDroppedPictures()
{
    FrameConverter converter(1);
    QList<QPixmap> held;
    // Holding the pixmaps is what keeps their buffers in use. Taking them out of this list is the
    // test's way of giving a buffer back.
    connect(&converter, &FrameConverter::onFrame, this, [&](int, const QPixmap& p) { held << p; });
    converter.setOutputSize(160, 90, false);
    // Seven colours for seven pictures held at a time, so a buffer overwritten by another picture
    // shows as a wrong colour.
    const QRgb colours[] = {qRgb(220, 20, 20), qRgb(20, 220, 20), qRgb(20, 20, 220), qRgb(220, 220, 20),
                            qRgb(20, 220, 220), qRgb(220, 20, 220), qRgb(128, 128, 128)};
    auto frame = [&](int i) { return solidFrame(AV_PIX_FMT_YUV420P, 320, 180, colours[i % 7]); };
    auto holdsItsColour = [&](int i) {
        const QRgb c = colours[i % 7];
        return near(held[i].toImage().pixel(80, 45), qRed(c), qGreen(c), qBlue(c), 8);
    };

    for (int i = 0; i < 6; ++i)
        QCOMPARE(converter.processDecodedFrame(frame(i).get()), FrameConverter::Result::Emitted);
    // Six pictures are waiting and all are still held, so none of the buffers could be reused.
    QCOMPARE(converter.pictureBuffersAllocated(), 6);
    // One acknowledged but still shown: the next picture gets a buffer of its own.
    converter.frameShown();
    QCOMPARE(converter.processDecodedFrame(frame(6).get()), FrameConverter::Result::Emitted);
    // frameShown frees a slot but not a buffer: the first pixmap is still in the list, so the
    // seventh picture needs a seventh buffer.
    QCOMPARE(converter.pictureBuffersAllocated(), 7);
    for (int i = 0; i < 7; ++i)
        QVERIFY2(holdsItsColour(i), qPrintable(QString::number(i)));

    // The tile lets go of the oldest pictures: their buffers serve the next ones.
    for (int round = 0; round < 20; ++round) {
        // Both steps are needed in each round. Dropping the oldest pixmap frees its buffer, and
        // the acknowledgement brings the count from six to five; without it the next frame would
        // be Dropped.
        held.removeFirst();
        converter.frameShown();
        FramePtr next = solidFrame(AV_PIX_FMT_YUV420P, 320, 180, colours[round % 7]);
        QCOMPARE(converter.processDecodedFrame(next.get()), FrameConverter::Result::Emitted);
        QVERIFY(near(held.last().toImage().pixel(80, 45), qRed(colours[round % 7]), qGreen(colours[round % 7]),
                     qBlue(colours[round % 7]), 8));
    }
    // Twenty more pictures without a new buffer: each round took over the one released at its
    // start.
    QCOMPARE(converter.pictureBuffersAllocated(), 7);
    // The seven still held are the last seven made, each in its own colour.
    for (int i = 0; i < 7; ++i) {
        // Rounds 13 to 19 are the last seven. held[0] comes from round 13 with colour 13 % 7 = 6,
        // held[6] from round 19 with colour 5.
        const QRgb c = colours[(13 + i) % 7];
        QVERIFY(near(held[i].toImage().pixel(80, 45), qRed(c), qGreen(c), qBlue(c), 8));
    }

    // Pictures outlive their converter.
    const QPixmap last = held.last();
    held.clear();
    // With the list cleared and the size set to zero, the copy in last is the one picture the test
    // still holds. It must keep the colour of round 19.
    converter.setOutputGeometry(0, 0, true, 1.0, 0, 0);
    QVERIFY(near(last.toImage().pixel(80, 45), qRed(colours[19 % 7]), qGreen(colours[19 % 7]),
                 qBlue(colours[19 % 7]), 8));
}

void TestFrameConverter::atMostSixPicturesInFlight()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    converter.setOutputSize(160, 90, false);
    FramePtr frame = solidFrame(AV_PIX_FMT_YUV420P, 320, 180, qRgb(0, 128, 0));

    for (int i = 0; i < 6; ++i)
        QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    // Dropped means that the frame could have been shown but all six slots are taken. Skipped,
    // checked elsewhere, means that no picture can be made from the frame or for the current
    // output.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Dropped);
    QCOMPARE(pictures.images.size(), 6);

    // One acknowledgement opens exactly one slot: the next frame gets through and the one after it
    // does not.
    converter.frameShown();
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Dropped);
    QCOMPARE(pictures.images.size(), 7);

    // More acknowledgements than pictures do not open more than six slots.
    for (int i = 0; i < 20; ++i)
        converter.frameShown();
    // Twenty acknowledgements meet six pictures. The counter is unsigned, so it must stop at zero;
    // counting on would wrap round to a huge number.
    QCOMPARE(converter.framesInFlight(), 0u);
    int emitted = 0;
    // The comparison adds 1 for an emitted frame and 0 for a dropped one, so ten frames give the
    // number of open slots.
    for (int i = 0; i < 10; ++i)
        emitted += converter.processDecodedFrame(frame.get()) == FrameConverter::Result::Emitted;
    QCOMPARE(emitted, 6);

    converter.stop();
    converter.frameShown();
    // The acknowledgement has just freed a slot, so the refusal comes from stop and the result is
    // Skipped, not Dropped.
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Skipped);
}

// Pixel formats and sizes, each through its own scaler, checked for content.
void TestFrameConverter::formatsAndSizes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("size");

    QTest::newRow("yuv420p") << int(AV_PIX_FMT_YUV420P) << QSize(640, 360);
    QTest::newRow("yuvj420p") << int(AV_PIX_FMT_YUVJ420P) << QSize(640, 360);
    // At 641x359 the halved chroma planes have 321 columns and 180 rows. A size rounded down would
    // lose the last column and row of colour.
    QTest::newRow("yuv420p 641x359") << int(AV_PIX_FMT_YUV420P) << QSize(641, 359);
    QTest::newRow("yuvj420p 641x359") << int(AV_PIX_FMT_YUVJ420P) << QSize(641, 359);
    QTest::newRow("nv12") << int(AV_PIX_FMT_NV12) << QSize(640, 360);
    QTest::newRow("nv12 641x359") << int(AV_PIX_FMT_NV12) << QSize(641, 359);
    QTest::newRow("yuv422p 641x359") << int(AV_PIX_FMT_YUV422P) << QSize(641, 359);
    QTest::newRow("yuvj422p") << int(AV_PIX_FMT_YUVJ422P) << QSize(640, 360);
    QTest::newRow("yuv444p") << int(AV_PIX_FMT_YUV444P) << QSize(640, 360);
    QTest::newRow("rgb24") << int(AV_PIX_FMT_RGB24) << QSize(641, 359);
    QTest::newRow("bgr0") << int(AV_PIX_FMT_BGR0) << QSize(640, 360);
}

void TestFrameConverter::formatsAndSizes()
{
    QFETCH(int, format);
    QFETCH(QSize, size);

    FrameConverter converter(1);
    Pictures pictures(converter);
    converter.setOutputSize(400, 300, false);
    FramePtr frame = gradientFrame(AVPixelFormat(format), size.width(), size.height());
    // A frame of another size first, so that the scaler must be built again.
    FramePtr other = solidFrame(AVPixelFormat(format), 96, 54, qRgb(0, 0, 255));
    QCOMPARE(converter.processDecodedFrame(other.get()), FrameConverter::Result::Emitted);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);

    const QImage image = pictures.last();
    QCOMPARE(image.size(), QSize(400, 300));
    // The first three points lie on the diagonal, where red and green are nearly equal, 26 and 26
    // at (40, 30). The last one tells them apart: red is 230 and green 26 at (360, 30), so swapped
    // channels or axes fail there.
    for (const QPoint p : {QPoint(40, 30), QPoint(200, 150), QPoint(360, 270), QPoint(360, 30)}) {
        // Mapped by pixel centres as in pixels(). For a source 640 wide, x = 40 lies at 40.5 * 640
        // / 400 - 0.5 = 64.3, which gives red 26.
        const int red = qRound(((p.x() + 0.5) * size.width() / 400 - 0.5) * 255.0 / (size.width() - 1));
        const int green = qRound(((p.y() + 0.5) * size.height() / 300 - 0.5) * 255.0 / (size.height() - 1));
        QVERIFY2(near(image.pixel(p), red, green, GradientBlue, 6),
                 describe(image.pixel(p)) + " expected " + describe(qRgb(red, green, GradientBlue)));
    }
}

// Full-range pictures (cameras' yuvj420p, or a range tag) keep their black level.
void TestFrameConverter::colourRange_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("level");

    // Limited range puts black at Y = 16, so the level is (16 - 16) * 255 / 219 = 0. In full range
    // Y = 16 is already the grey level 16, and the rows below expect it unchanged.
    QTest::newRow("limited yuv420p, Y=16 is black") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_MPEG) << 0;
    QTest::newRow("untagged yuv420p, Y=16 is black")
        << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_UNSPECIFIED) << 0;
    // The tag is left unspecified: the yuvj format alone has to be enough to mean full range.
    QTest::newRow("yuvj420p, Y=16 is dark grey") << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_RANGE_UNSPECIFIED) << 16;
    QTest::newRow("yuv420p tagged full range") << int(AV_PIX_FMT_YUV420P) << int(AVCOL_RANGE_JPEG) << 16;
}

void TestFrameConverter::colourRange()
{
    QFETCH(int, format);
    QFETCH(int, range);
    QFETCH(int, level);

    FrameConverter converter(1);
    Pictures pictures(converter);
    converter.setOutputSize(64, 36, false);
    // U and V of 128 are neutral, so the result is a pure grey and one level describes all three
    // channels.
    FramePtr frame = yuvFrame(AVPixelFormat(format), 128, 72, 16, 128, 128);
    frame->color_range = AVColorRange(range);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    QVERIFY2(near(pictures.last().pixel(32, 18), level, level, level, 2), describe(pictures.last().pixel(32, 18)));
}

void TestFrameConverter::brokenFramesAreSkipped()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    converter.setOutputSize(160, 90, false);

    // A frame with a valid size and format that lacks its V plane. The size alone would not reveal
    // that there is nothing to read.
    FramePtr missingPlane = gradientFrame(AV_PIX_FMT_YUV420P, 320, 180);
    missingPlane->data[2] = nullptr;
    FramePtr noPixels(av_frame_alloc());
    noPixels->format = AV_PIX_FMT_YUV420P;
    noPixels->width = 320;
    noPixels->height = 180;
    FramePtr noSize = gradientFrame(AV_PIX_FMT_YUV420P, 320, 180);
    noSize->width = 0;
    // A hardware format other than CUDA, for which the converter has no way to fetch the pixels.
    FramePtr otherHardware(av_frame_alloc());
    otherHardware->format = AV_PIX_FMT_VAAPI;
    otherHardware->width = 320;
    otherHardware->height = 180;
    FramePtr noFormat = gradientFrame(AV_PIX_FMT_YUV420P, 320, 180);
    noFormat->format = AV_PIX_FMT_NONE;

    // The null pointer is cast because the elements of the braced list must share one type for the
    // loop to compile.
    for (AVFrame* frame : {missingPlane.get(), noPixels.get(), noSize.get(), otherHardware.get(), noFormat.get(),
                           static_cast<AVFrame*>(nullptr)})
        QCOMPARE(converter.processDecodedFrame(frame), FrameConverter::Result::Skipped);
    // Without a GPU converter a GPU frame gives no picture either.
    FramePtr gpu = cudaFrame(320, 180);
    QCOMPARE(converter.processDecodedFrame(gpu.get()), FrameConverter::Result::Skipped);
    QVERIFY(pictures.images.isEmpty());
    // A skipped frame must give back its slot, otherwise six broken frames would block the picture
    // for good.
    QCOMPARE(converter.framesInFlight(), 0u);

    FramePtr good = gradientFrame(AV_PIX_FMT_YUV420P, 320, 180);
    // The broken frames must leave nothing behind that keeps a good one from being shown.
    QCOMPARE(converter.processDecodedFrame(good.get()), FrameConverter::Result::Emitted);
}

// Files made by ffmpeg, decoded by FFmpeg, shown through one converter each.
void TestFrameConverter::realVideo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<QSize>>("frameSizes");
    QTest::addColumn<QList<QSize>>("pictureSizes");

    // The height follows from the odd source: 320 * 359 / 641 = 179.2, cut to 179.
    QTest::newRow("mjpeg yuvj420p 641x359") << "yuvj420p-641x359.avi" << QList<QSize>{{641, 359}}
                                            << QList<QSize>{{320, 179}};
    QTest::newRow("raw nv12 641x359") << "nv12-641x359.nut" << QList<QSize>{{641, 359}} << QList<QSize>{{320, 179}};
    QTest::newRow("h264 yuv422p") << "yuv422p.mkv" << QList<QSize>{{640, 360}} << QList<QSize>{{320, 180}};
    // The second size has the shape 4:3, so now the height limits the fit: 180 * 320 / 240 = 240
    // wide. This shows that the fit is made anew when the stream changes.
    QTest::newRow("h264, size changes") << "sizechange.ts" << QList<QSize>{{640, 360}, {320, 240}}
                                        << QList<QSize>{{320, 180}, {240, 180}};
}

void TestFrameConverter::realVideo()
{
    QFETCH(QString, file);
    QFETCH(QList<QSize>, frameSizes);
    QFETCH(QList<QSize>, pictureSizes);

    const auto frames = decodeFile(QStringLiteral(FRAME_MEDIA_DIR "/") + file);
    QVERIFY2(frames.size() >= 5, qPrintable(file));

    FrameConverter converter(3);
    Pictures pictures(converter);
    converter.setOutputSize(320, 180, true); // the stream size is unknown: each frame's own counts
    QList<QSize> seenFrames;
    QList<QSize> seenPictures;
    for (const auto& frame : frames) {
        const QSize frameSize(frame->width, frame->height);
        // Sizes are noted in the order of their first appearance, so the comparison after the loop
        // also checks the order in which they came.
        if (!seenFrames.contains(frameSize))
            seenFrames << frameSize;
        QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
        // Frees the slot again; without it the seventh frame would be Dropped and the check above
        // would fail.
        converter.frameShown();
        const QImage image = pictures.last();
        if (!seenPictures.contains(image.size()))
            seenPictures << image.size();
        // Catches pictures that have the right size but stayed black.
        QVERIFY2(meanLevel(image) > 40.0, "the test pattern is mostly bright");
    }
    QCOMPARE(seenFrames, frameSizes);
    QCOMPARE(seenPictures, pictureSizes);
}

void TestFrameConverter::overlayDrawsOnTheShownPicture()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    QMutex vaMutex;
    struct Call
    {
        QSize view;
        QSize stream;
        double timestamp;
        bool vaLocked;
    };
    QList<Call> calls;
    // Marks the stream's point (960, 540) with a red square, scaled to the view.
    converter.setFrameOverlay(
        [&](const OverlayView& view, int streamWidth, int streamHeight, double timestamp) {
            // The mutex is not recursive, so tryLock fails when the converter already holds it,
            // even on the same thread. A lock that succeeds is given back at once.
            const bool free = vaMutex.tryLock();
            if (free)
                vaMutex.unlock();
            calls << Call{QSize(view.cols, view.rows), QSize(streamWidth, streamHeight), timestamp, !free};
            // Scales a point of the stream to the view: 960 * 800 / 1920 = 400 without zoom and
            // 960 * 1600 / 1920 = 800 at zoom 2. The callback does not subtract the pan;
            // view.rectangle takes coordinates of the enlarged picture.
            const int x = 960 * view.cols / streamWidth, y = 540 * view.rows / streamHeight;
            // The square reaches from four pixels before the point to four after it. Filled and
            // without smoothed edges, it has one exact colour, so the checks below can use a
            // tolerance of 0.
            view.rectangle(cv::Rect(x - 4, y - 4, 9, 9), cv::Scalar(255, 0, 0), cv::FILLED, cv::LINE_8);
        },
        &vaMutex);
    // Differs from the size of the frame, 1280x720, on purpose. The overlay must be told the
    // stream size, since its coordinates refer to that.
    converter.setStreamSize(1920, 1080);
    FramePtr frame = solidFrame(AV_PIX_FMT_YUV420P, 1280, 720, qRgb(0, 0, 0));
    frame->pts = 4500;

    converter.setOutputSize(800, 450, false);
    converter.processDecodedFrame(frame.get());
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].view, QSize(800, 450));
    QCOMPARE(calls[0].stream, QSize(1920, 1080));
    // No time base has been set, so this is the frame's pts as it stands, not a time in
    // milliseconds.
    QCOMPARE(calls[0].timestamp, 4500.0);
    QVERIFY(calls[0].vaLocked);
    QVERIFY(near(pictures.last().pixel(400, 225), 255, 0, 0, 0));
    // The square covers columns 396 to 404, so column 390 must still show the black of the frame.
    QVERIFY(near(pictures.last().pixel(390, 225), 0, 0, 0, 0));

    // Zoomed and panned, the mark stays on its point of the scene.
    converter.zoomAt(2.0, 100, 50);
    const QPoint pan = converter.panOffset();
    converter.processDecodedFrame(frame.get());
    QCOMPARE(calls.last().view, QSize(1600, 900));
    // The zoom at (100, 50) gives a pan of (100, 50), so the mark at (800, 450) of the enlarged
    // picture appears at (700, 400) in the output.
    QVERIFY2(near(pictures.last().pixel(800 - pan.x(), 450 - pan.y()), 255, 0, 0, 0),
             describe(pictures.last().pixel(800 - pan.x(), 450 - pan.y())));
}

void TestFrameConverter::overlayExceptionDropsTheFrame()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    QMutex vaMutex;
    bool fail = true;
    converter.setFrameOverlay(
        [&](const OverlayView& view, int, int, double) {
            // The rectangle is 170 wide in a picture of 160, so OpenCV throws as the sub-matrix is
            // made, before anything is drawn. The exception has to end inside processDecodedFrame.
            if (fail)
                cv::rectangle(view.shown()(cv::Rect(0, 0, view.cols + 10, 4)), cv::Rect(0, 0, 1, 1), cv::Scalar(1));
        },
        &vaMutex);
    converter.setOutputSize(160, 90, false);
    FramePtr frame = gradientFrame(AV_PIX_FMT_YUV420P, 320, 180);

    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Skipped);
    QVERIFY(pictures.images.isEmpty());
    QCOMPARE(converter.framesInFlight(), 0u);
    // Both locks were released on the way out.
    QVERIFY(vaMutex.tryLock());
    vaMutex.unlock();
    converter.setOutputSize(160, 90, false);

    fail = false;
    // The same overlay no longer throws, and the frame gets through: one failure does not switch
    // the overlay or the converter off.
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
}

// The fisheye picture as it was made before only the sampled region was
// converted: the whole picture scaled into RGB24, both real views remapped
// from its region, turned, side by side.
QImage fisheyeFromTheWholePicture(const AVFrame* frame, QSize output)
{
    // Rounded up to an even width as the converter does it, 801 to 802; the extra column stays
    // outside the region cut below.
    const int width = output.width() + (output.width() & 1);
    SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, output.height(),
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // A cv::Mat is made of whole pixels, so the aligned row length is divided by 3 again. For 802
    // pixels 2406 bytes are aligned to 2432, which gives 810 columns, still enough for the 802
    // written.
    cv::Mat whole(output.height(), FFALIGN(width * 3, 64) / 3, CV_8UC3);
    uint8_t* planes[4] = {whole.data, nullptr, nullptr, nullptr};
    const int strides[4] = {int(whole.step), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    const int columns = output.width();
    const int rows = output.height();
    // Shares of the exact output size, without the added column. For 1280 columns the region
    // begins at 298 and is 710 wide. The numbers must agree with the converter's, or the views
    // sample other pixels.
    const cv::Rect region(int(columns * 0.233), int(rows * 0.036), int(columns * 0.555), int(rows * 0.95));
    const int viewWidth = columns / 2;
    // A view is half as wide as the output and at most square. An output of 1280x720 gives two
    // views of 640x640, 801x450 two of 400x400.
    const int viewHeight = std::min(rows, viewWidth);
    cv::Mat picture(viewHeight, 2 * viewWidth, CV_8UC3);
    for (int side = 0; side < 2; ++side) {
        // The second view looks the opposite way, 180 degrees further. The angles must be the ones
        // that fisheyePictureOfTheSampledRegion sets on its converter.
        const auto view = FisheyeDewarper::factory()(viewWidth, viewHeight, 140, 35, 45 + 180 * side);
        // A window onto the memory of picture, so the view writes its half in place and nothing is
        // joined afterwards. If that fails, the null image returned does not match the size of the
        // real picture.
        cv::Mat half = picture(cv::Rect(side * viewWidth, 0, viewWidth, viewHeight));
        if (!view->dewarpTurned(whole(region), half))
            return QImage();
    }
    // The QImage merely refers to the matrix, which is freed on return, so a deep copy has to
    // leave the function.
    return QImage(picture.data, picture.cols, picture.rows, int(picture.step), QImage::Format_RGB888).copy();
}

// The real dewarper's picture: the views remapped from the sampled region,
// converted alone (or, with overlays, from the whole picture), straight into
// 32 bits. At the frame's own size it is the former picture pixel for pixel.
// Scaled, the region scaled alone may move a sample by a fraction of a pixel
// (the waves' steep slopes show it), and swscale's 32-bit output rounds a
// few levels apart from its 24-bit one.
void TestFrameConverter::fisheyePictureOfTheSampledRegion_data()
{
    QTest::addColumn<QSize>("output");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<int>("worst");   // the largest difference allowed; -1: any
    QTest::addColumn<double>("mean"); // the mean difference allowed
    QTest::newRow("the frame's size") << QSize(1280, 720) << false << 0 << 0.0;
    QTest::newRow("the frame's size, with an overlay") << QSize(1280, 720) << true << 0 << 0.0;
    // The steep waves make single pixels differ a lot here, so only the mean is limited.
    QTest::newRow("scaled down, odd width") << QSize(801, 450) << false << -1 << 5.0;
    QTest::newRow("scaled down, with an overlay") << QSize(800, 450) << true << 4 << 2.0;
}

void TestFrameConverter::fisheyePictureOfTheSampledRegion()
{
    QFETCH(QSize, output);
    QFETCH(bool, overlay);
    QFETCH(int, worst);
    QFETCH(double, mean);
    FrameConverter converter(1);
    Pictures pictures(converter);
    // The real dewarper, not RampView. The angles below repeat those in
    // fisheyeFromTheWholePicture, with the view at 45 degrees and its partner at 225.
    converter.setFisheyeViewFactory(FisheyeDewarper::factory());
    converter.setFishEyeAngle(45);
    converter.setFishEyeViewAngle(140);
    converter.setFishEyeTiltAngle(35);
    converter.setOutputSize(output.width(), output.height(), false);
    int overlays = 0;
    if (overlay)
        converter.setFrameOverlay([&](const OverlayView&, int, int, double) { ++overlays; }, nullptr);
    converter.setFisheyeEnabled(1);
    FramePtr frame = wavesFrame(AV_PIX_FMT_YUV420P, 1280, 720);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    // Shows that the overlay row really went by way of the overlay, and did so once for the pair
    // of views.
    QCOMPARE(overlays, overlay ? 1 : 0);

    const QImage expected = fisheyeFromTheWholePicture(frame.get(), output);
    const QImage picture = pictures.last();
    // Must come before the loops, which read both images with the width and height of one of them.
    QCOMPARE(picture.size(), expected.size());
    int largest = 0;
    double sum = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* a = picture.constScanLine(y);
        const uchar* b = expected.constScanLine(y);
        // Three bytes per pixel and no more, so the padding at the end of a row, whose content is
        // undefined, is not compared.
        for (int x = 0; x < picture.width() * 3; ++x) {
            largest = std::max(largest, std::abs(int(a[x]) - int(b[x])));
            sum += std::abs(int(a[x]) - int(b[x]));
        }
    }
    const double average = sum / (3.0 * picture.width() * picture.height());
    const QString found = QStringLiteral("mean difference %1, largest %2").arg(average).arg(largest);
    if (worst >= 0)
        QVERIFY2(largest <= worst, qPrintable(found));
    QVERIFY2(average <= mean, qPrintable(found));
}

void TestFrameConverter::fisheyeDualView()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    // One entry per call of the view factory: what it was asked for and the thread it ran on.
    struct Made
    {
        QSize size;
        float viewAngle, tiltAngle, angle;
        QThread* thread;
    };
    QList<Made> made;
    QList<cv::Size> sources;
    // Read by the factory, which may run on a worker. It is therefore changed only when no views
    // are being made.
    bool singleChannel = false;
    converter.setFisheyeViewFactory(
        [&](int width, int height, float viewAngle, float tiltAngle, float angle) -> std::unique_ptr<FisheyeView> {
            // Also appended from the worker thread, so the test reads the list only after
            // waitForFisheyeViews has returned.
            made << Made{QSize(width, height), viewAngle, tiltAngle, angle, QThread::currentThread()};
            if (singleChannel) {
                struct Gray : FisheyeView
                {
                    // One channel and 10x10, where three channels of the asked-for size are
                    // expected.
                    cv::Mat dewarp(const cv::Mat&) override { return cv::Mat(10, 10, CV_32FC1, cv::Scalar(1)); }
                };
                return std::make_unique<Gray>();
            }
            // The first view in red, the second in blue.
            return std::make_unique<RampView>(width, height, made.size() % 2 ? 0 : 2, &sources);
        });
    converter.setFishEyeAngle(45);
    converter.setFishEyeViewAngle(0);
    converter.setFishEyeTiltAngle(35);
    converter.setOutputSize(800, 450, false);
    FramePtr frame = gradientFrame(AV_PIX_FMT_YUV420P, 1280, 720);

    converter.setFisheyeEnabled(1);
    QVERIFY(converter.isFisheyeEnabled());
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    converter.frameShown();
    QCOMPARE(made.size(), 2);
    // Half of 800 wide, and as high as wide because 450 would be more than that.
    QCOMPARE(made[0].size, QSize(400, 400));
    QCOMPARE(made[0].viewAngle, 3.0f); // raised from 0
    QCOMPARE(made[0].tiltAngle, 35.0f);
    QCOMPARE(made[0].angle, 45.0f);
    QCOMPARE(made[1].angle, 225.0f);
    QCOMPARE(sources.first(), cv::Size(int(800 * 0.555), int(450 * 0.95)));

    // Side by side, first on the left, each turned by 180 degrees.
    QImage image = pictures.last();
    QCOMPARE(image.size(), QSize(800, 400));
    // The ramp is 1 in its last column. Turned by 180 degrees that column comes first, so each
    // half begins bright at its left edge and ends black at its right.
    QVERIFY2(near(image.pixel(0, 200), 255, 0, 0, 1), describe(image.pixel(0, 200)));
    QVERIFY2(near(image.pixel(399, 200), 0, 0, 0, 1), describe(image.pixel(399, 200)));
    QVERIFY2(near(image.pixel(400, 200), 0, 0, 255, 1), describe(image.pixel(400, 200)));
    QVERIFY2(near(image.pixel(799, 200), 0, 0, 0, 1), describe(image.pixel(799, 200)));

    // Kept while nothing changes. After an angle change the views in use are
    // shown until their successors, made on a worker, are ready; the frame
    // path never waits for them.
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    QCOMPARE(made.size(), 2);
    // The very first pair is made on the calling thread, as there are no older views to show
    // meanwhile.
    QCOMPARE(made[0].thread, QThread::currentThread());
    converter.setFishEyeAngle(90);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    converter.frameShown();
    // Waits at most ten seconds. Without it the checks below would race with the worker that fills
    // the list.
    QVERIFY(converter.waitForFisheyeViews(10000));
    QCOMPARE(made.size(), 4);
    QCOMPARE(made[3].angle, 270.0f);
    QVERIFY(made[2].thread != QThread::currentThread() && made[3].thread != QThread::currentThread());
    // A run of slider steps: only the latest angles are made, at most one pair per step.
    for (int angle = 91; angle <= 100; ++angle)
        converter.setFishEyeAngle(angle);
    QVERIFY(converter.waitForFisheyeViews(10000));
    // At least one more pair after the four views so far gives 6, and ten steps with a pair each
    // give 4 + 20 = 24.
    QVERIFY(made.size() >= 6 && made.size() <= 24);
    // However many steps were left out, the last angle set must win: 100 + 180 = 280.
    QCOMPARE(made.last().angle, 280.0f);
    QCOMPARE(converter.fisheyeViewPairsMade(), made.size() / 2);
    // A geometry change makes them again at once.

    // Zoom and pan do not apply to the dual view.
    const int madeBeforeZoom = made.size();
    converter.zoomAt(2.0, 400, 225);
    // Cleared so that the first entry belongs to the next frame. It has the same size as before
    // the zoom, as the region is taken from the unzoomed picture.
    sources.clear();
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    // The zoom counts as a change of geometry, so a new pair is made although the picture looks
    // the same, and this time on the calling thread.
    QCOMPARE(made.size(), madeBeforeZoom + 2);
    QCOMPARE(made.last().thread, QThread::currentThread());
    QCOMPARE(pictures.last().size(), QSize(800, 400));
    QCOMPARE(sources.first(), cv::Size(int(800 * 0.555), int(450 * 0.95)));

    // A view of the wrong shape drops the frame instead of reading past it.
    singleChannel = true;
    converter.setFishEyeTiltAngle(10);
    QVERIFY(converter.waitForFisheyeViews(10000));
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Skipped);
    singleChannel = false;

    converter.setFisheyeEnabled(0);
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    // Without the dual view the picture has its full height again, 450 instead of 400.
    QCOMPARE(pictures.last().size(), QSize(800, 450));
}

void TestFrameConverter::cudaFrames()
{
    FrameConverter converter(1);
    Pictures pictures(converter);
    FakeCuda cuda;
    converter.setCudaDownloader(&cuda);
    // Both numbers are odd on purpose: GPU pictures are rounded up to even sizes, and the getters
    // report the rounded size.
    converter.setOutputSize(801, 451, false);
    FramePtr frame = cudaFrame(1920, 1080);

    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    converter.frameShown();
    QCOMPARE(cuda.sizes.last(), QSize(802, 452));
    QCOMPARE(QSize(converter.outputWidth(), converter.outputHeight()), QSize(802, 452));
    QCOMPARE(pictures.last().size(), QSize(802, 452));
    // The last pixel of the last row, so the added column and row must hold real content.
    QVERIFY(near(pictures.last().pixel(801, 451), 10, 200, 30, 0));
    // The number of resets during the first setup is left open. What follows counts from here.
    const int resets = cuda.resets;
    QVERIFY(resets >= 1);

    // A pan keeps the graphs; a new size or a new source size drops them.
    converter.panTo(5, 5);
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    QCOMPARE(cuda.resets, resets);
    converter.setOutputSize(640, 360, false);
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    // One more, not two: setting the size and converting the next frame must not both drop the
    // graphs.
    QCOMPARE(cuda.resets, resets + 1);
    QCOMPARE(cuda.sizes.last(), QSize(640, 360));
    FramePtr smaller = cudaFrame(1280, 720);
    converter.processDecodedFrame(smaller.get());
    converter.frameShown();
    // The output stays at 640x360; the smaller source alone is the reason for this reset.
    QCOMPARE(cuda.resets, resets + 2);

    // Zoom does not enlarge GPU pictures.
    converter.zoomAt(2.0, 0, 0);
    converter.processDecodedFrame(frame.get());
    converter.frameShown();
    QCOMPARE(pictures.last().size(), QSize(640, 360));

    // No rows: no picture; more rows than asked for: only the picture's own.
    cuda.rows = 0;
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Skipped);
    cuda.rows = 5000;
    QCOMPARE(converter.processDecodedFrame(frame.get()), FrameConverter::Result::Emitted);
    // The reported 5000 rows must not be taken as the height, which would mean reading beyond the
    // picture's 360.
    QCOMPARE(pictures.last().size(), QSize(640, 360));
    // The fake is declared after the converter and is destroyed first, so the converter has to let
    // go of the pointer here.
    converter.setCudaDownloader(nullptr);
}

// Frames decoded at the given ages (ms before the timer runs) of a 1920x1080 stream.
void TestFrameConverter::frameRateText_data()
{
    QTest::addColumn<QList<int>>("ages");
    QTest::addColumn<QString>("text");

    QList<int> lastFiveSeconds;
    // The ages run from 4999 down to 4999 - 74 * 66 = 115, all within the last five seconds. 75
    // frames in 5 seconds make 15.0 per second.
    for (int i = 0; i < 75; ++i)
        lastFiveSeconds << 4999 - i * 66;
    QList<int> withOlder = lastFiveSeconds;
    // An age of exactly 5000 is already outside the window, so these three must not change the
    // text.
    withOlder << 5000 << 5001 << 9000;
    // Largest age first, because the test sets the clock from the ages and time must run forwards.
    std::sort(withOlder.begin(), withOlder.end(), std::greater<int>());
    std::sort(lastFiveSeconds.begin(), lastFiveSeconds.end(), std::greater<int>());

    QTest::newRow("75 frames") << lastFiveSeconds << "1920x1080 @ 15.0fps";
    QTest::newRow("75 frames and older ones") << withOlder << "1920x1080 @ 15.0fps";
    // Divided by the full five seconds, not by the age of the frame: 1 / 5 = 0.2.
    QTest::newRow("one frame") << QList<int>{100} << "1920x1080 @ 0.2fps";
    QTest::newRow("only old frames") << QList<int>{7000, 5000} << QString();
    QTest::newRow("none") << QList<int>{} << QString();
}

void TestFrameConverter::frameRateText()
{
    QFETCH(QList<int>, ages);
    QFETCH(QString, text);

    qint64 now = 1000000;
    FrameConverter converter(1, true);
    // The converter reads the time from this variable, so the test moves the clock by assigning to
    // it and does not depend on how fast it runs.
    converter.setClock([&] { return now; });
    QSignalSpy info(&converter, &FrameConverter::onStreamInfo);
    FramePtr frame = allocFrame(AV_PIX_FMT_YUV420P, 1920, 1080);

    // The timer lies 20 seconds ahead, so even a frame 9000 ms old arrives after the time at which
    // the converter was made.
    const qint64 timerAt = now + 20000;
    for (const int age : ages) {
        now = timerAt - age;
        converter.onVideoFrameDecoded(frame.get());
    }
    now = timerAt;
    // Called directly instead of waiting for a real timer, with the clock set to the moment from
    // which the ages count.
    converter.onInfoTimer();
    if (text.isEmpty()) {
        // Without frames in the window no signal is sent at all, not even one with an empty text.
        QCOMPARE(info.count(), 0);
    } else {
        QCOMPARE(info.count(), 1);
        QCOMPARE(info.at(0).at(0).toString(), text);
        QCOMPARE(converter.streamInfo(), text);
    }
}

void TestFrameConverter::playedTime()
{
    FrameConverter converter(1);
    converter.setOutputSize(16, 16, false);
    FramePtr frame = solidFrame(AV_PIX_FMT_YUV420P, 32, 32, qRgb(1, 2, 3));

    frame->pts = 180000;
    converter.processDecodedFrame(frame.get());
    QCOMPARE(converter.playedMilliseconds(), 0.0); // no demuxed video stream
    // Set after the frame was converted and yet applied to it: the time is worked out when it is
    // asked for, 180000 / 90000 = 2 seconds.
    converter.setTimeBase(AVRational{1, 90000});
    QCOMPARE(converter.playedMilliseconds(), 2000.0);

    // A frame without a time stamp does not move the played time; the decoder's guess does.
    frame->pts = AV_NOPTS_VALUE;
    frame->best_effort_timestamp = AV_NOPTS_VALUE;
    converter.processDecodedFrame(frame.get());
    QCOMPARE(converter.playedMilliseconds(), 2000.0);
    // pts is still missing, so the decoder's estimate is used instead: 270000 / 90000 = 3 seconds.
    frame->best_effort_timestamp = 270000;
    converter.processDecodedFrame(frame.get());
    QCOMPARE(converter.playedMilliseconds(), 3000.0);

    converter.resetPlayedTime();
    QCOMPARE(converter.playedMilliseconds(), 0.0);
}

// The decoding thread converts while the tile resizes, zooms and pans.
void TestFrameConverter::geometryChangesWhileFramesArrive()
{
    FrameConverter converter(1);
    // Atomic because the decoder thread writes these while the test's own thread reads them.
    std::atomic<int> emitted{0};
    std::atomic<bool> badSize{false};
    connect(&converter, &FrameConverter::onFrame, &converter,
            [&](int, const QPixmap& pixmap) {
                // The largest box asked for below is 639x479, and a fit makes it smaller still.
                // Anything beyond 640x480 comes from a size and a zoom that do not belong
                // together.
                if (pixmap.width() > 640 || pixmap.height() > 480 || pixmap.isNull())
                    badSize = true;
                ++emitted;
                // Acknowledged inside the signal, on the decoder thread, so the six slots never
                // fill up. It also means that the converter is called back while it emits.
                converter.frameShown();
            },
            Qt::DirectConnection);
    converter.setOutputSize(320, 240, true);

    std::atomic<bool> done{false};
    QThread* decoder = QThread::create([&] {
        FramePtr a = gradientFrame(AV_PIX_FMT_YUV420P, 640, 360);
        FramePtr b = gradientFrame(AV_PIX_FMT_YUVJ420P, 352, 288);
        // Each third frame has another size and colour range, so the scaler is rebuilt while the
        // geometry changes too.
        for (int i = 0; !done; ++i)
            converter.processDecodedFrame((i % 3 ? a : b).get());
    });
    decoder->start();
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; elapsed.elapsed() < 400; ++i) {
        switch (i % 5) {
        case 0: converter.setOutputSize(160 + i % 480, 120 + i % 360, i % 2); break;
        case 1: converter.zoomAt(1.0 + (i % 9) * 0.5, i % 200, i % 100); break;
        case 2: converter.panTo(i % 300, i % 150); break;
        // The width is 0 whenever i is a multiple of 7, so frames also arrive while there is
        // nothing to show.
        case 3: converter.setOutputGeometry(i % 7 ? 200 : 0, 150, false, 1.5, 10, 10); break;
        default:
            // Sets and removes an empty overlay in turn, which moves the converter between its
            // direct path and the one through the RGB buffer.
            converter.setFrameOverlay(i % 2 ? FrameOverlay() : FrameOverlay([](const OverlayView&, int, int, double) {}),
                                      nullptr);
            // A short pause in one of five steps gives the decoder thread a chance to convert
            // between the changes.
            QThread::usleep(200);
        }
    }
    // The order matters: the flag ends the loop, wait lets the thread finish, and only then may
    // the object be deleted, as QThread::create leaves it to the caller. The thread uses local
    // variables of this function.
    done = true;
    decoder->wait();
    delete decoder;
    // Proves that frames did get through during the changes; otherwise badSize would have stayed
    // false for lack of pictures.
    QVERIFY(emitted > 10);
    QVERIFY(!badSize);
}

// The include that follows brings in the meta-object code for the class above. It is needed
// because Q_OBJECT is used in a .cpp file, and it must come after the class definition.
BRENVIK_TEST_MAIN(TestFrameConverter)
#include "tst_frameconverter.moc"
