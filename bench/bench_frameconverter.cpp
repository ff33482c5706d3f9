// Per-tile cost of the frame path: a 1920x1080 yuv420p frame made into a
// tile-sized picture, at zoom and at odd tile widths, each against a bare
// sws_scale of the same source region to the same size and format measured in
// the same loop. The fisheye dual view of a 1080p picture against two
// cv::remap calls of the views' size, a slider step, and the map build of a
// 960x540 view.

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
// The path scales the shown part's source only, straight into 32-bit pixels
// (which an overlay then draws on): the yardstick scales the same region to
// the tile's size in RGB32. "ratio" is against the yardstick at the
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
        converter.setFrameOverlay([](const OverlayView& view, int, int, double) { benchmark::DoNotOptimize(view.shown().data); },
                                  nullptr);
    const int panX = int(width * (zoom - 1) / 2);
    const int panY = int(height * (zoom - 1) / 2);
    converter.setOutputGeometry(width, height, false, zoom, panX, panY);
    converter.processDecodedFrame(frame); // scaler and buffers are built once
    FrameStageTimes times;
    converter.setStageTimes(&times);

    std::unique_ptr<BareScaler> even;
    std::unique_ptr<BareScaler> exact;
    const AVPixelFormat format = AV_PIX_FMT_RGB32;
    {
        // The source pixels under the shown part, on whole chroma samples.
        const double perSourceX = int(width * zoom) / double(SourceWidth);
        const double perSourceY = int(height * zoom) / double(SourceHeight);
        const int x = int(panX / perSourceX) & ~1;
        const int y = int(panY / perSourceY) & ~1;
        const int regionWidth = std::min(SourceWidth - x, (int(std::ceil(width / perSourceX)) + 1) & ~1);
        const int regionHeight = std::min(SourceHeight - y, (int(std::ceil(height / perSourceY)) + 1) & ~1);
        even = std::make_unique<BareScaler>(x, y, regionWidth, regionHeight, width + (width & 1), height, format);
        exact = std::make_unique<BareScaler>(x, y, regionWidth, regionHeight, width, height, format);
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
    ->Args({958, 538, 50, 1})
    ->Args({364, 204, 10, 0})
    ->Args({363, 204, 10, 0})
    ->Args({363, 204, 20, 0})
    ->Args({974, 548, 50, 0})
    ->Args({973, 547, 50, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A zoomed tile with an overlay that outlines a zone (in the whole enlarged
// picture's coordinates), against the direct path of the same frame, zoom
// and pan without one, in the same loop. Arguments: zoom x 10.
// "ratio": µs with the overlay / µs of the direct path.
void BM_ZoomedOverlay(benchmark::State& state)
{
    const double zoom = state.range(0) / 10.0;
    AVFrame* frame = makeFrame();
    FrameConverter direct(1);
    FrameConverter drawnOn(2);
    acknowledgePictures(direct);
    acknowledgePictures(drawnOn);
    drawnOn.setFrameOverlay(
        [](const OverlayView& view, int, int, double) {
            const std::vector<cv::Point> zone = {{view.cols / 5, view.rows / 5},
                                                 {view.cols * 4 / 5, view.rows / 4},
                                                 {view.cols * 3 / 4, view.rows * 4 / 5},
                                                 {view.cols / 4, view.rows * 3 / 4}};
            view.polylines(zone, true, cv::Scalar(255, 255, 0), 2, cv::LINE_AA);
        },
        nullptr);
    const int panX = int(TileWidth * (zoom - 1) / 2);
    const int panY = int(TileHeight * (zoom - 1) / 2);
    for (FrameConverter* converter : {&direct, &drawnOn}) {
        converter->setOutputGeometry(TileWidth, TileHeight, false, zoom, panX, panY);
        converter->processDecodedFrame(frame);
    }
    double directUs = 0;
    double overlayUs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (drawnOn.processDecodedFrame(frame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto middle = std::chrono::steady_clock::now();
        direct.processDecodedFrame(frame);
        const auto end = std::chrono::steady_clock::now();
        overlayUs += microseconds(middle - start);
        directUs += microseconds(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["overlay_us"] = overlayUs / n;
    state.counters["direct_us"] = directUs / n;
    state.counters["ratio"] = directUs > 0 ? overlayUs / directUs : 0.0;
    state.counters["goal"] = 1.2;
    av_frame_free(&frame);
}
BENCHMARK(BM_ZoomedOverlay)->ArgName("zoom10")->Arg(10)->Arg(20)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
        [&](const OverlayView& view, int w, int h, double t) { detectors.draw(view, w, h, t, {}); }, &vaMutex);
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

// The converter at 1920x1080 with dewarping on: its whole frame (the sampled
// region converted, the two 960x960 views remapped, turned, side by side,
// into the 32-bit picture, and the pixmap) against two cv::remap calls of
// the same 8-bit source region into two outputs of the view size with the
// dewarpers' own float maps plus a bare sws_scale of the sampled region, in
// the same loop. "ratio": the frame / those; "image_ratio": the converter's
// remap stage / the two remaps alone.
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

    // The converter's source region and view size at this output size.
    const cv::Rect region(int(SourceWidth * 0.233), int(SourceHeight * 0.036), int(SourceWidth * 0.555),
                          int(SourceHeight * 0.95));
    const int viewWidth = SourceWidth / 2;
    const int viewHeight = std::min(SourceHeight, viewWidth);
    cv::Mat source(region.height, region.width, CV_8UC3);
    cv::randu(source, cv::Scalar::all(0), cv::Scalar::all(255));
    FisheyeDewarper a;
    FisheyeDewarper b;
    for (FisheyeDewarper* d : {&a, &b}) {
        d->setViewSize(viewWidth, viewHeight);
        d->setViewAngle(140);
        d->setTiltAngle(35);
        d->setAngle(d == &a ? 45 : 225);
        d->dewarp(source); // builds the float maps
    }
    cv::Mat outA;
    cv::Mat outB;
    // The sampled region from its first whole chroma sample, in 32 bits.
    const int regionX = region.x - region.x % 2;
    const int regionWidth = (region.x + region.width - regionX + 1) / 2 * 2;
    BareScaler sampled(regionX, region.y, regionWidth, region.height, regionWidth, region.height, AV_PIX_FMT_RGB32);

    double remapUs = 0;
    double sampledUs = 0;
    for (auto _ : state) {
        if (converter.processDecodedFrame(frame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto scaled = std::chrono::steady_clock::now();
        sampled.scale(frame);
        sampledUs += microseconds(std::chrono::steady_clock::now() - scaled);
        const auto start = std::chrono::steady_clock::now();
        cv::remap(source, outA, a.mapX(), a.mapY(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        cv::remap(source, outB, b.mapX(), b.mapY(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(outA.data);
        benchmark::DoNotOptimize(outB.data);
        remapUs += microseconds(std::chrono::steady_clock::now() - start);
    }
    const double frames = std::max(1, times.frames);
    const double dualUs = double(times.imageNs) / 1000.0 / frames;
    const double runs = double(state.iterations());
    const double frameMs = (double(times.scaleNs + times.imageNs + times.pixmapNs) / 1.0e6) / frames;
    const double baselineMs = (remapUs + sampledUs) / 1000.0 / runs;
    state.counters["dual_view_ms"] = dualUs / 1000.0;
    state.counters["two_remaps_ms"] = remapUs / 1000.0 / runs;
    state.counters["sampled_sws_ms"] = sampledUs / 1000.0 / runs;
    state.counters["frame_ms"] = frameMs;
    state.counters["ratio"] = baselineMs > 0 ? frameMs / baselineMs : 0.0;
    state.counters["image_ratio"] = remapUs > 0 ? dualUs * runs / remapUs : 0.0;
    state.counters["goal"] = 1.3;
    av_frame_free(&frame);
}
BENCHMARK(BM_FisheyeDualView)->Unit(benchmark::kMillisecond);

// A slider step while the fisheye view plays at 1920x1080: the frame right
// after an angle change against a frame without one, in the same loop. The
// new maps are built on a worker; the step waits for them before the next
// iteration. "step_ratio": frame after the change / plain frame.
void BM_FisheyeSliderStep(benchmark::State& state)
{
    AVFrame* frame = makeFrame();
    FrameConverter converter(1);
    acknowledgePictures(converter);
    converter.setFisheyeViewFactory(FisheyeDewarper::factory());
    converter.setFishEyeViewAngle(140);
    converter.setFishEyeTiltAngle(35);
    converter.setFisheyeEnabled(1);
    converter.setOutputGeometry(SourceWidth, SourceHeight, false, 1.0, 0, 0);
    converter.processDecodedFrame(frame);
    double stepUs = 0;
    double plainUs = 0;
    int angle = 45;
    for (auto _ : state) {
        angle = angle == 45 ? 46 : 45;
        converter.setFishEyeAngle(angle);
        const auto start = std::chrono::steady_clock::now();
        converter.processDecodedFrame(frame);
        const auto middle = std::chrono::steady_clock::now();
        state.PauseTiming();
        converter.waitForFisheyeViews(10000);
        state.ResumeTiming();
        const auto plainStart = std::chrono::steady_clock::now();
        converter.processDecodedFrame(frame);
        const auto end = std::chrono::steady_clock::now();
        stepUs += microseconds(middle - start);
        plainUs += microseconds(end - plainStart);
    }
    const double n = double(state.iterations());
    state.counters["step_frame_ms"] = stepUs / 1000.0 / n;
    state.counters["plain_frame_ms"] = plainUs / 1000.0 / n;
    state.counters["step_ratio"] = plainUs > 0 ? stepUs / plainUs : 0.0;
    state.counters["pairs_made"] = converter.fisheyeViewPairsMade();
    av_frame_free(&frame);
}
BENCHMARK(BM_FisheyeSliderStep)->Unit(benchmark::kMillisecond);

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
