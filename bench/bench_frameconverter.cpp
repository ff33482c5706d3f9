// Per-tile cost of the frame path on a sixteen-camera wall: a 1920x1080
// yuv420p frame made into a 958x538 picture, against a bare sws_scale of the
// same frame to the same size measured in the same loop.

#include "benchsupport.h"

#include "player/frameconverter.h"

#include <QGuiApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int SourceWidth = 1920;
constexpr int SourceHeight = 1080;
constexpr int TileWidth = 958;
constexpr int TileHeight = 538;

// A camera-like picture: smooth luma and chroma with some detail.
AVFrame* makeFrame()
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = SourceWidth;
    frame->height = SourceHeight;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < SourceHeight; ++y) {
        uint8_t* row = frame->data[0] + y * frame->linesize[0];
        for (int x = 0; x < SourceWidth; ++x)
            row[x] = uint8_t(128 + 90 * std::sin(x / 37.0) * std::cos(y / 23.0));
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < SourceHeight / 2; ++y) {
            uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < SourceWidth / 2; ++x)
                row[x] = uint8_t(128 + 60 * std::sin((x + plane * y) / 51.0));
        }
    }
    frame->pts = 0;
    return frame;
}

struct BareScaler
{
    explicit BareScaler(AVPixelFormat format = AV_PIX_FMT_RGB24)
    {
        context = sws_getContext(SourceWidth, SourceHeight, AV_PIX_FMT_YUV420P, TileWidth, TileHeight, format,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        av_image_alloc(data, stride, TileWidth, TileHeight, format, 64);
    }
    ~BareScaler()
    {
        av_freep(&data[0]);
        sws_freeContext(context);
    }
    void scale(const AVFrame* frame)
    {
        sws_scale(context, frame->data, frame->linesize, 0, SourceHeight, data, stride);
        benchmark::DoNotOptimize(data[0]);
    }

    SwsContext* context = nullptr;
    uint8_t* data[4] = {};
    int stride[4] = {};
};

double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// The picture's own format (RGB24), and the pixmap's (native 32-bit RGB).
void BM_BareSwsScale(benchmark::State& state)
{
    AVFrame* frame = makeFrame();
    BareScaler bare(state.range(0) ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_RGB24);
    for (auto _ : state)
        bare.scale(frame);
    av_frame_free(&frame);
}
BENCHMARK(BM_BareSwsScale)->ArgName("rgb32")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Arguments: zoom × 10, and 1 to give the converter an overlay that draws
// nothing (the RGB24 buffer and, zoomed, the whole enlarged picture are then
// made for it). The CPU column includes the baseline run in the same loop;
// the time column is the frame path alone.
void BM_ProcessDecodedFrame(benchmark::State& state)
{
    const double zoom = state.range(0) / 10.0;
    AVFrame* frame = makeFrame();
    BareScaler bare;
    FrameConverter converter(1);
    QObject::connect(&converter, &FrameConverter::onFrame, &converter,
                     [&converter](int, const QPixmap& picture) {
                         benchmark::DoNotOptimize(picture.cacheKey());
                         converter.frameShown();
                     },
                     Qt::DirectConnection);
    if (state.range(1))
        converter.setFrameOverlay([](cv::Mat& view, int, int, double) { benchmark::DoNotOptimize(view.data); },
                                  nullptr);
    converter.setOutputGeometry(TileWidth, TileHeight, false, zoom, int(TileWidth * (zoom - 1) / 2),
                                int(TileHeight * (zoom - 1) / 2));
    converter.processDecodedFrame(frame); // scaler and buffers are built once
    FrameStageTimes times;
    converter.setStageTimes(&times);

    double pathUs = 0;
    double bareUs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (converter.processDecodedFrame(frame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto middle = std::chrono::steady_clock::now();
        bare.scale(frame);
        const auto end = std::chrono::steady_clock::now();
        pathUs += microseconds(middle - start);
        bareUs += microseconds(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double frames = std::max(1, times.frames);
    state.counters["scale_us"] = double(times.scaleNs) / 1000.0 / frames;
    state.counters["image_us"] = double(times.imageNs) / 1000.0 / frames;
    state.counters["pixmap_us"] = double(times.pixmapNs) / 1000.0 / frames;
    state.counters["bare_sws_us"] = bareUs / double(state.iterations());
    state.counters["ratio"] = bareUs > 0 ? pathUs / bareUs : 0.0;
    av_frame_free(&frame);
}
BENCHMARK(BM_ProcessDecodedFrame)
    ->ArgNames({"zoom10", "overlay"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({50, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
