// Per-tile cost of the frame path: a 1920x1080 yuv420p frame made into a
// tile-sized picture, at zoom and at odd tile widths, each against a bare
// sws_scale of the same source region to the same size and format measured in
// the same loop. The fisheye dual view of a 1080p picture against one
// cv::remap of the same output size, and the map build of a 960x540 view.

#include "benchframe.h"
#include "benchsupport.h"

#include "analytics/detectormap.h"
#include "player/fisheyedewarper.h"
#include "player/frameconverter.h"
#include "player/gpuframedownloader.h"
#include "player/hardwaredecoding.h"

#include <QApplication>
#include <QJsonArray>
#include <QMutex>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int SourceWidth = 1920;
constexpr int SourceHeight = 1080;
constexpr int TileWidth = 958;
constexpr int TileHeight = 538;

AVFrame* makeFrame()
{
    return makeBenchFrame(SourceWidth, SourceHeight);
}

// A bare sws_scale of `region` of the frame to width x height in `format`.
struct BareScaler
{
    BareScaler(int x, int y, int regionWidth, int regionHeight, int width, int height, AVPixelFormat format)
        : x(x), y(y), regionHeight(regionHeight)
    {
        context = sws_getContext(regionWidth, regionHeight, AV_PIX_FMT_YUV420P, width, height, format, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
        av_image_alloc(data, stride, width, height, format, 64);
    }
    BareScaler(int width, int height, AVPixelFormat format)
        : BareScaler(0, 0, SourceWidth, SourceHeight, width, height, format)
    {
    }
    ~BareScaler()
    {
        av_freep(&data[0]);
        sws_freeContext(context);
    }
    void scale(const AVFrame* frame)
    {
        const uint8_t* planes[3] = {frame->data[0] + y * frame->linesize[0] + x,
                                    frame->data[1] + y / 2 * frame->linesize[1] + x / 2,
                                    frame->data[2] + y / 2 * frame->linesize[2] + x / 2};
        sws_scale(context, planes, frame->linesize, 0, regionHeight, data, stride);
        benchmark::DoNotOptimize(data[0]);
    }

    int x = 0, y = 0, regionHeight = 0;
    SwsContext* context = nullptr;
    uint8_t* data[4] = {};
    int stride[4] = {};
};

// Takes every picture as the tile would, at once.
void acknowledgePictures(FrameConverter& converter)
{
    QObject::connect(&converter, &FrameConverter::onFrame, &converter,
                     [&converter](int, const QPixmap& picture) {
                         benchmark::DoNotOptimize(picture.cacheKey());
                         converter.frameShown();
                     },
                     Qt::DirectConnection);
}

double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Arguments: tile width and height, zoom x 10, and 1 to give the converter an
// overlay that draws nothing. The view is centred in the zoomed picture.
// Without an overlay the path scales the shown part's source straight into
// 32-bit pixels: the yardstick scales the same region to the tile's size in
// RGB32. With one it scales the whole frame to the zoomed size in RGB24 for
// the overlay: so does its yardstick. "ratio" is against the yardstick at the
// tile's width rounded up to even (where swscale is fast), "ratio_exact"
// against the same scale at the exact width. Time column: the frame path alone.
void BM_ProcessDecodedFrame(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const double zoom = state.range(2) / 10.0;
    const bool overlay = state.range(3) != 0;
    AVFrame* frame = makeFrame();
    FrameConverter converter(1);
    acknowledgePictures(converter);
    if (overlay)
        converter.setFrameOverlay([](cv::Mat& view, int, int, double) { benchmark::DoNotOptimize(view.data); },
                                  nullptr);
    const int panX = int(width * (zoom - 1) / 2);
    const int panY = int(height * (zoom - 1) / 2);
    converter.setOutputGeometry(width, height, false, zoom, panX, panY);
    converter.processDecodedFrame(frame); // scaler and buffers are built once
    FrameStageTimes times;
    converter.setStageTimes(&times);

    std::unique_ptr<BareScaler> even;
    std::unique_ptr<BareScaler> exact;
    if (overlay) {
        const int zoomedWidth = int(width * zoom), zoomedHeight = int(height * zoom);
        even = std::make_unique<BareScaler>(zoomedWidth + (zoomedWidth & 1), zoomedHeight, AV_PIX_FMT_RGB24);
        exact = std::make_unique<BareScaler>(zoomedWidth, zoomedHeight, AV_PIX_FMT_RGB24);
    } else {
        // The source pixels under the shown part, on whole chroma samples.
        const double perSourceX = int(width * zoom) / double(SourceWidth);
        const double perSourceY = int(height * zoom) / double(SourceHeight);
        const int x = int(panX / perSourceX) & ~1;
        const int y = int(panY / perSourceY) & ~1;
        const int regionWidth = std::min(SourceWidth - x, (int(std::ceil(width / perSourceX)) + 1) & ~1);
        const int regionHeight = std::min(SourceHeight - y, (int(std::ceil(height / perSourceY)) + 1) & ~1);
        even = std::make_unique<BareScaler>(x, y, regionWidth, regionHeight, width + (width & 1), height,
                                            AV_PIX_FMT_RGB32);
        exact = std::make_unique<BareScaler>(x, y, regionWidth, regionHeight, width, height, AV_PIX_FMT_RGB32);
    }

    double pathUs = 0;
    double evenUs = 0;
    double exactUs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (converter.processDecodedFrame(frame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto middle = std::chrono::steady_clock::now();
        even->scale(frame);
        const auto afterEven = std::chrono::steady_clock::now();
        exact->scale(frame);
        const auto end = std::chrono::steady_clock::now();
        pathUs += microseconds(middle - start);
        evenUs += microseconds(afterEven - middle);
        exactUs += microseconds(end - afterEven);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double frames = std::max(1, times.frames);
    const double n = double(state.iterations());
    state.counters["scale_us"] = double(times.scaleNs) / 1000.0 / frames;
    state.counters["image_us"] = double(times.imageNs) / 1000.0 / frames;
    state.counters["pixmap_us"] = double(times.pixmapNs) / 1000.0 / frames;
    state.counters["bare_sws_us"] = evenUs / n;
    state.counters["ratio"] = evenUs > 0 ? pathUs / evenUs : 0.0;
    state.counters["ratio_exact"] = exactUs > 0 ? pathUs / exactUs : 0.0;
    state.counters["goal"] = 1.05;
    av_frame_free(&frame);
}
BENCHMARK(BM_ProcessDecodedFrame)
    ->ArgNames({"w", "h", "zoom10", "overlay"})
    ->Args({958, 538, 10, 0})
    ->Args({958, 538, 10, 1})
    ->Args({958, 538, 20, 0})
    ->Args({958, 538, 20, 1})
    ->Args({958, 538, 50, 0})
    ->Args({364, 204, 10, 0})
    ->Args({363, 204, 10, 0})
    ->Args({363, 204, 20, 0})
    ->Args({974, 548, 50, 0})
    ->Args({973, 547, 50, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The analytics hook-up at 1080p: six placeholder detectors drawing (nothing)
// through the converter's overlay under the analytics mutex, against the
// direct path without an overlay, the same frame in the same loop.
// "ratio": µs with the detectors / µs of the direct path.
void BM_SixPlaceholderDetectors(benchmark::State& state)
{
    AVFrame* frame = makeFrame();
    FrameConverter direct(1);
    FrameConverter withDetectors(2);
    acknowledgePictures(direct);
    acknowledgePictures(withDetectors);
    QJsonArray modules;
    for (const char* name : {"ZoneActivity", "ActivityIndexer", "FaceDetection", "PlateDetection",
                             "FireAndSmokeDetection", "SabotageDetection"})
        modules.append(QJsonObject{{"algorithm", name}, {"Settings", QJsonObject()}});
    analytics::DetectorMap detectors(QJsonObject{{"Modules", modules}}, nullptr);
    if (detectors.detectorCount() != 6)
        state.SkipWithError("not six detectors");
    QMutex vaMutex;
    withDetectors.setFrameOverlay(
        [&](cv::Mat& view, int w, int h, double t) { detectors.draw(view, w, h, t, {}); }, &vaMutex);
    for (FrameConverter* converter : {&direct, &withDetectors}) {
        converter->setOutputGeometry(SourceWidth, SourceHeight, false, 1.0, 0, 0);
        converter->processDecodedFrame(frame);
    }
    double directUs = 0;
    double detectorsUs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        withDetectors.processDecodedFrame(frame);
        const auto middle = std::chrono::steady_clock::now();
        direct.processDecodedFrame(frame);
        const auto end = std::chrono::steady_clock::now();
        detectorsUs += microseconds(middle - start);
        directUs += microseconds(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["detectors_us"] = detectorsUs / n;
    state.counters["direct_us"] = directUs / n;
    state.counters["ratio"] = directUs > 0 ? detectorsUs / directUs : 0.0;
    av_frame_free(&frame);
}
BENCHMARK(BM_SixPlaceholderDetectors)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The converter at 1920x1080 with dewarping on: its image stage (the two
// views, turned, side by side, to 8 bits) per frame, against one cv::remap of
// a float source into the same 1920x540 output, in the same loop.
void BM_FisheyeDualView(benchmark::State& state)
{
    AVFrame* frame = makeFrame();
    FrameConverter converter(1);
    acknowledgePictures(converter);
    converter.setFisheyeViewFactory(FisheyeDewarper::factory());
    converter.setFishEyeAngle(45);
    converter.setFishEyeViewAngle(140);
    converter.setFishEyeTiltAngle(35);
    converter.setFisheyeEnabled(1);
    converter.setOutputGeometry(SourceWidth, SourceHeight, false, 1.0, 0, 0);
    converter.processDecodedFrame(frame); // dewarpers and maps are built once
    FrameStageTimes times;
    converter.setStageTimes(&times);

    // The baseline: the source region as floats, stretched over the dual
    // output by maps that read it in order (as a view's maps mostly do).
    const cv::Mat source(int(SourceHeight * 0.95), int(SourceWidth * 0.555), CV_32FC3, cv::Scalar(0.5, 0.4, 0.3));
    cv::Mat mapX(SourceHeight / 2, SourceWidth, CV_32FC1);
    cv::Mat mapY(SourceHeight / 2, SourceWidth, CV_32FC1);
    for (int r = 0; r < mapX.rows; ++r) {
        for (int c = 0; c < mapX.cols; ++c) {
            mapX.at<float>(r, c) = float(c) * float(source.cols - 1) / float(mapX.cols - 1);
            mapY.at<float>(r, c) = float(r) * float(source.rows - 1) / float(mapX.rows - 1);
        }
    }
    cv::Mat remapped;

    double remapUs = 0;
    for (auto _ : state) {
        if (converter.processDecodedFrame(frame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto start = std::chrono::steady_clock::now();
        cv::remap(source, remapped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(remapped.data);
        remapUs += microseconds(std::chrono::steady_clock::now() - start);
    }
    const double frames = std::max(1, times.frames);
    const double dualUs = double(times.imageNs) / 1000.0 / frames;
    state.counters["dual_view_ms"] = dualUs / 1000.0;
    state.counters["remap_ms"] = remapUs / 1000.0 / double(state.iterations());
    state.counters["frame_ms"] = (double(times.scaleNs + times.imageNs + times.pixmapNs) / 1.0e6) / frames;
    state.counters["ratio"] = remapUs > 0 ? dualUs * double(state.iterations()) / remapUs : 0.0;
    av_frame_free(&frame);
}
BENCHMARK(BM_FisheyeDualView)->Unit(benchmark::kMillisecond);

// The map build of a 960x540 view: a picture after an angle change less a
// picture without one, from the same source.
void BM_FisheyeMapBuild(benchmark::State& state)
{
    FisheyeDewarper dewarper;
    dewarper.setViewSize(960, 540);
    dewarper.setViewAngle(140);
    dewarper.setTiltAngle(35);
    const cv::Mat source(1026, 1065, CV_8UC3, cv::Scalar(120, 100, 80));
    double buildUs = 0;
    double plainUs = 0;
    float angle = 45;
    for (auto _ : state) {
        angle = angle == 45 ? 46 : 45;
        dewarper.setAngle(angle);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(dewarper.dewarp(source).data);
        const auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(dewarper.dewarp(source).data);
        const auto end = std::chrono::steady_clock::now();
        buildUs += microseconds(middle - start);
        plainUs += microseconds(end - middle);
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>((middle - start) - (end - middle)).count()));
    }
    const double n = double(state.iterations());
    state.counters["build_ms"] = (buildUs - plainUs) / 1000.0 / n;
    state.counters["picture_ms"] = plainUs / 1000.0 / n;
}
BENCHMARK(BM_FisheyeMapBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

// The GPU branch of the converter on the fake GPU back end (its graphs run in
// main memory: a scale to the tile's size, a copy, a colour graph to RGB24,
// the copy into the picture), against a bare sws_scale of the frame to the
// same size in RGB24. Without a CUDA device this measures the graphs' own
// cost per frame, built once and reused.
void BM_FakeGpuConversion(benchmark::State& state)
{
    AVFrame* frame = makeFrame();
    AVFrame* gpuFrame = hwdecoding::FakeGpuBackend::wrap(frame);
    FrameConverter converter(1);
    acknowledgePictures(converter);
    GpuFrameDownloader downloader(std::make_shared<hwdecoding::FakeGpuBackend>());
    converter.setCudaDownloader(&downloader);
    converter.setOutputSize(TileWidth, TileHeight, false);
    if (converter.processDecodedFrame(gpuFrame) != FrameConverter::Result::Emitted)
        state.SkipWithError("no picture");
    BareScaler bare(TileWidth, TileHeight, AV_PIX_FMT_RGB24);

    double pathUs = 0;
    double bareUs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (converter.processDecodedFrame(gpuFrame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto middle = std::chrono::steady_clock::now();
        bare.scale(frame);
        const auto end = std::chrono::steady_clock::now();
        pathUs += microseconds(middle - start);
        bareUs += microseconds(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["bare_sws_us"] = bareUs / n;
    state.counters["ratio"] = bareUs > 0 ? pathUs / bareUs : 0.0;
    state.counters["graph_builds"] = downloader.scalingBuilds();
    converter.setCudaDownloader(nullptr);
    av_frame_free(&gpuFrame);
    av_frame_free(&frame);
}
BENCHMARK(BM_FakeGpuConversion)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The detectors build their settings dialogs: widgets need the full application object.
    QApplication app(argc, argv);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
