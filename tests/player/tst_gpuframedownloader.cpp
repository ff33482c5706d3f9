// The GPU frame conversion through the fake GPU back end: FFmpeg's real
// filter graphs and scaler on frames decoded from the fixtures, wrapped as
// CUDA-format frames; the converter's GPU branch around it. The CUDA back end
// itself needs a CUDA device, which these machines do not have.

#include "player/frameconverter.h"
#include "player/gpuframedownloader.h"
#include "player/hardwaredecoding.h"
#include "playertestsupport.h"
#include "support/testenvironment.h"
#include "testframes.h"

#include <QImage>
#include <QMutex>
#include <QPixmap>

#include <memory>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

using namespace playertest;

namespace {

// The fake back end with what the tests inject and read back.
class TestBackend : public hwdecoding::FakeGpuBackend
{
public:
    const char* scaleFilter() const override
    {
        // scale_cuda does not configure on frames in main memory.
        return brokenScaler ? "scale_cuda" : FakeGpuBackend::scaleFilter();
    }
    int download(AVFrame* target, const AVFrame* scaled) override
    {
        if (failDownloads)
            return AVERROR(EIO);
        const int rc = FakeGpuBackend::download(target, scaled);
        downloaded << target->format;
        // A hardware format without its frames context: no buffer source takes it.
        if (hardwareDownloads)
            target->format = AV_PIX_FMT_CUDA;
        return rc;
    }

    bool brokenScaler = false;
    bool hardwareDownloads = false;
    bool failDownloads = false;
    QList<int> downloaded;
};

struct Converted
{
    FramePtr gpu;
    QImage picture;
};

// One converter with the downloader installed, the pictures it emits recorded.
class GpuConverter
{
public:
    explicit GpuConverter(std::shared_ptr<TestBackend> backend = std::make_shared<TestBackend>())
        : backend(std::move(backend)), downloader(this->backend, [this](const QString& line) { trace << line; })
    {
        downloader.setClock([this] { return nowMs; });
        converter.setCudaDownloader(&downloader);
        QObject::connect(&converter, &FrameConverter::onFrame, &converter,
                         [this](int, const QPixmap& pixmap) { pictures << pixmap.toImage(); },
                         Qt::DirectConnection);
    }
    ~GpuConverter() { converter.setCudaDownloader(nullptr); }

    // The frame as the fake GPU hands it over; the picture, or null.
    QImage convert(const AVFrame* software)
    {
        const FramePtr gpu(hwdecoding::FakeGpuBackend::wrap(software));
        const int before = pictures.size();
        converter.processDecodedFrame(gpu.get());
        converter.frameShown();
        return pictures.size() > before ? pictures.last().convertToFormat(QImage::Format_RGB888) : QImage();
    }

    std::shared_ptr<TestBackend> backend;
    GpuFrameDownloader downloader;
    FrameConverter converter{7};
    QList<QImage> pictures;
    QStringList trace;
    qint64 nowMs = 0;
};

// The same frame scaled by libswscale straight into RGB24.
QImage swsPicture(const AVFrame* frame, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    return image;
}

// Mean absolute difference per channel, 0 to 255.
double meanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* ra = a.constScanLine(y);
        const uchar* rb = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x)
            sum += qAbs(int(ra[x]) - int(rb[x]));
    }
    return sum / (3.0 * a.width() * a.height());
}

bool near(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance && qAbs(qGreen(actual) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QByteArray describe(QRgb c)
{
    return QByteArray::number(qRed(c)) + "," + QByteArray::number(qGreen(c)) + "," + QByteArray::number(qBlue(c));
}

} // namespace

class TestGpuFrameDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        av_log_set_level(AV_LOG_ERROR);
        frames_ = decodeFile(mediaPath("av.flv"), 5);
        QVERIFY(frames_.size() >= 3);
        QCOMPARE(frames_[0]->width, 640);
    }

    // An odd request comes out even, with the rows and the picture frame
    // describing it, and looks like libswscale's picture of the same frame.
    void oddRequestGivesAnEvenPicture()
    {
        const AVFrame* frame = frames_[1].get();
        GpuConverter gpu;
        gpu.converter.setOutputSize(801, 451, false);
        const QImage picture = gpu.convert(frame);
        QCOMPARE(picture.size(), QSize(802, 452));
        QCOMPARE(gpu.converter.outputWidth(), 802);
        const double difference = meanDifference(picture, swsPicture(frame, 802, 452));
        QVERIFY2(difference < 4.0, qPrintable(QString::number(difference)));
        QCOMPARE(gpu.backend->downloaded, QList<int>({AV_PIX_FMT_YUV420P}));

        // Straight into a picture frame of the converter's kind.
        const FramePtr wrapped(hwdecoding::FakeGpuBackend::wrap(frame));
        FramePtr out = allocFrame(AV_PIX_FMT_RGB24, 802, 452);
        QCOMPARE(gpu.downloader.downloadCudaFrame(out.get(), wrapped.get(), 802, 452), 452);
        QCOMPARE(out->width, 802);
        QCOMPARE(out->height, 452);
        QCOMPARE(out->format, int(AV_PIX_FMT_RGB24));

        // A picture frame smaller than the output: no row or column past it.
        FramePtr small = allocFrame(AV_PIX_FMT_RGB24, 400, 200);
        QCOMPARE(gpu.downloader.downloadCudaFrame(small.get(), wrapped.get(), 802, 452), 200);
        QCOMPARE(small->width, 400);
    }

    // Built once per geometry and source; every change builds both again.
    void geometryAndSourceChangesRebuildBothGraphs()
    {
        GpuConverter gpu;
        gpu.converter.setOutputSize(802, 452, false);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!gpu.convert(frames_[i].get()).isNull());
        QCOMPARE(gpu.downloader.scalingBuilds(), 1);
        QCOMPARE(gpu.downloader.colourBuilds(), 1);

        gpu.converter.setOutputSize(640, 360, false);
        QCOMPARE(gpu.convert(frames_[0].get()).size(), QSize(640, 360));
        QCOMPARE(gpu.downloader.scalingBuilds(), 2);
        QCOMPARE(gpu.downloader.colourBuilds(), 2);

        const FramePtr smaller = solidFrame(AV_PIX_FMT_YUV420P, 320, 240, qRgb(200, 40, 40));
        QCOMPARE(gpu.convert(smaller.get()).size(), QSize(640, 360));
        QCOMPARE(gpu.downloader.scalingBuilds(), 3);
        QCOMPARE(gpu.downloader.colourBuilds(), 3);
        QVERIFY(gpu.trace.isEmpty());
    }

    // The colour graph is built for what comes down, not for NV12 alone.
    void pixelFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("4:2:0") << int(AV_PIX_FMT_YUV420P) << 640 << 360;
        QTest::newRow("NV12") << int(AV_PIX_FMT_NV12) << 640 << 360;
        QTest::newRow("P010") << int(AV_PIX_FMT_P010LE) << 640 << 360;
        QTest::newRow("4:2:0 10-bit") << int(AV_PIX_FMT_YUV420P10LE) << 640 << 360;
        QTest::newRow("odd NV12") << int(AV_PIX_FMT_NV12) << 641 << 359;
    }
    void pixelFormats()
    {
        QFETCH(int, format);
        QFETCH(int, width);
        QFETCH(int, height);
        const QRgb colour = qRgb(220, 120, 30);
        // Painted at an even size (libswscale leaves an odd last chroma column
        // unwritten), then cut to the size of the row.
        const FramePtr frame = solidFrame(AVPixelFormat(format), width + (width & 1), height + (height & 1), colour);
        QVERIFY(frame);
        frame->width = width;
        frame->height = height;
        GpuConverter gpu;
        gpu.converter.setOutputSize(333, 187, false);
        const QImage picture = gpu.convert(frame.get());
        QCOMPARE(picture.size(), QSize(334, 188));
        for (const QPoint p : {QPoint(0, 0), QPoint(167, 94), QPoint(333, 187)})
            QVERIFY2(near(picture.pixel(p), colour, 6), describe(picture.pixel(p)).constData());
        QCOMPARE(gpu.backend->downloaded.size(), 1);
        const AVPixFmtDescriptor* down = av_pix_fmt_desc_get(AVPixelFormat(gpu.backend->downloaded[0]));
        if (av_pix_fmt_desc_get(AVPixelFormat(format))->comp[0].depth > 8)
            QVERIFY2(down->comp[0].depth > 8, down->name);
    }

    // Main 10 HEVC decoded by FFmpeg: P010 (or another 10-bit format) comes down and converts.
    void tenBitHevc()
    {
        const auto frames = decodeFile(mediaPath("hevc10.mp4"), 3);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames[0]->format, int(AV_PIX_FMT_YUV420P10LE));
        GpuConverter gpu;
        gpu.converter.setOutputSize(320, 180, false);
        const QImage picture = gpu.convert(frames[0].get());
        QCOMPARE(picture.size(), QSize(320, 180));
        const double difference = meanDifference(picture, swsPicture(frames[0].get(), 320, 180));
        QVERIFY2(difference < 4.0, qPrintable(QString::number(difference)));
        QVERIFY(av_pix_fmt_desc_get(AVPixelFormat(gpu.backend->downloaded[0]))->comp[0].depth > 8);
    }

    // A graph that does not build: no picture, one trace line, one try a second.
    void failedBuildIsTriedOnceASecond_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::newRow("scaling graph") << false;
        QTest::newRow("colour graph") << true;
    }
    void failedBuildIsTriedOnceASecond()
    {
        QFETCH(bool, colour);
        GpuConverter gpu;
        bool& broken = colour ? gpu.backend->hardwareDownloads : gpu.backend->brokenScaler;
        broken = true;
        auto builds = [&] { return colour ? gpu.downloader.colourBuilds() : gpu.downloader.scalingBuilds(); };
        gpu.converter.setOutputSize(640, 360, false);
        const AVFrame* frame = frames_[0].get();
        QVERIFY(gpu.convert(frame).isNull());
        QCOMPARE(builds(), 1);
        gpu.nowMs = 999;
        QVERIFY(gpu.convert(frame).isNull());
        QCOMPARE(builds(), 1);
        gpu.nowMs = 1000;
        QVERIFY(gpu.convert(frame).isNull());
        QCOMPARE(builds(), 2);
        QCOMPARE(gpu.trace.size(), 1);
        QVERIFY2(gpu.trace[0].contains(colour ? "colour" : "scaling"), qPrintable(gpu.trace[0]));

        // A new size does not make it try sooner; once it builds, pictures come.
        broken = false;
        gpu.converter.setOutputSize(320, 180, false);
        gpu.nowMs = 1500;
        QVERIFY(gpu.convert(frame).isNull());
        QCOMPARE(builds(), 2);
        gpu.nowMs = 2000;
        QCOMPARE(gpu.convert(frame).size(), QSize(320, 180));
        QCOMPARE(builds(), 3);
        QCOMPARE(gpu.trace.size(), 1);
    }

    // A failed download, and frames the back end cannot use: no picture,
    // and the next good frame converts with the graphs it has.
    void unusableFramesGiveNoPicture()
    {
        GpuConverter gpu;
        gpu.converter.setOutputSize(640, 360, false);
        QVERIFY(!gpu.convert(frames_[0].get()).isNull());
        gpu.backend->failDownloads = true;
        QVERIFY(gpu.convert(frames_[1].get()).isNull());
        gpu.backend->failDownloads = false;

        FramePtr picture = allocFrame(AV_PIX_FMT_RGB24, 640, 360);
        FramePtr bare(av_frame_alloc());
        bare->format = AV_PIX_FMT_CUDA;
        bare->width = 640;
        bare->height = 360;
        QCOMPARE(gpu.downloader.downloadCudaFrame(picture.get(), bare.get(), 640, 360), 0);
        QCOMPARE(gpu.downloader.downloadCudaFrame(picture.get(), frames_[0].get(), 640, 360), 0);
        const FramePtr wrapped(hwdecoding::FakeGpuBackend::wrap(frames_[0].get()));
        QCOMPARE(gpu.downloader.downloadCudaFrame(picture.get(), wrapped.get(), 0, 360), 0);
        hwdecoding::CudaBackend cuda;
        QVERIFY(!cuda.scalingInput(wrapped.get()));

        QVERIFY(!gpu.convert(frames_[2].get()).isNull());
        QCOMPARE(gpu.downloader.scalingBuilds(), 1);
        QCOMPARE(gpu.downloader.colourBuilds(), 1);
        QVERIFY(gpu.trace.isEmpty());
    }

    // The decoder the fake back end opens is software; the wrapped frame
    // carries its own reference to the decoded one.
    void fakeBackendThroughTheLayer()
    {
        hwdecoding::setBackendForTests(std::make_shared<hwdecoding::FakeGpuBackend>());
        QStringList trace;
        hwdecoding::OpenedDecoder opened =
            hwdecoding::openVideoDecoder(10, true, [&](const QString& line) { trace << line; });
        hwdecoding::setBackendForTests(nullptr);
        QVERIFY(opened.context);
        QVERIFY(opened.gpu);
        QCOMPARE(opened.name, QStringLiteral("hevc"));
        QVERIFY(opened.backend);
        QVERIFY(trace.isEmpty());
        avcodec_free_context(&opened.context);

        FramePtr copy(av_frame_clone(frames_[0].get()));
        FramePtr holder(av_frame_alloc());
        AVFrame* wrapped = opened.backend->converterFrame(copy.get(), holder.get());
        QCOMPARE(wrapped, holder.get());
        QCOMPARE(wrapped->format, int(AV_PIX_FMT_CUDA));
        copy.reset();
        const AVFrame* carried = opened.backend->scalingInput(wrapped);
        QVERIFY(carried);
        QCOMPARE(carried->width, 640);
        QCOMPARE(carried->data[0], frames_[0]->data[0]);
    }

    // The CUDA back end on a frame uploaded to the device.
    void cudaBackend()
    {
        QString why;
        AVBufferRef* device = hwdecoding::cudaDevice(&why);
        hwdecoding::resetForTests();
        if (!device)
            QSKIP(qPrintable(QStringLiteral("No CUDA device can be created here (%1): the CUDA conversion is "
                                            "tested only through the fake back end")
                                 .arg(why)));
        const FramePtr software = solidFrame(AV_PIX_FMT_NV12, 640, 360, qRgb(30, 160, 220));
        AVBufferRef* framesRef = av_hwframe_ctx_alloc(device);
        auto* frames = reinterpret_cast<AVHWFramesContext*>(framesRef->data);
        frames->format = AV_PIX_FMT_CUDA;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = 640;
        frames->height = 360;
        QVERIFY(av_hwframe_ctx_init(framesRef) >= 0);
        FramePtr gpuFrame(av_frame_alloc());
        QVERIFY(av_hwframe_get_buffer(framesRef, gpuFrame.get(), 0) >= 0);
        QVERIFY(av_hwframe_transfer_data(gpuFrame.get(), software.get(), 0) >= 0);

        GpuFrameDownloader downloader(std::make_shared<hwdecoding::CudaBackend>());
        FramePtr picture = allocFrame(AV_PIX_FMT_RGB24, 320, 180);
        QCOMPARE(downloader.downloadCudaFrame(picture.get(), gpuFrame.get(), 320, 180), 180);
        const uint8_t* middle = picture->data[0] + 90 * picture->linesize[0] + 160 * 3;
        QVERIFY(near(qRgb(middle[0], middle[1], middle[2]), qRgb(30, 160, 220), 8));
        av_buffer_unref(&framesRef);
        av_buffer_unref(&device);
    }

private:
    QList<std::shared_ptr<AVFrame>> frames_;
};

BRENVIK_TEST_MAIN(TestGpuFrameDownloader)
#include "tst_gpuframedownloader.moc"
