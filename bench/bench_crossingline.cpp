// The visitor counter's live drawing on a 1920x1080 RGB frame (2 lines, 20
// boxes, 20 paths of 50 points) against the frame converter's own conversion
// of a 1920x1080 yuv420p frame to a 1920x1080 picture with an overlay that
// draws nothing, measured in the same loop. "ratio" = drawing / conversion.

#include "benchframe.h"
#include "benchsupport.h"

#include "counting/crossinglinedetector.h"
#include "player/frameconverter.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Times two kinds of work on a frame side by side so that a busy machine slows both alike. The
// detector is given one crowded event and the converter one frame before the loop; each iteration
// then redraws the shown event and converts the same frame, with a clock reading between the two.
// Only the drawing becomes the iteration's time, while the conversion appears in the counters.
constexpr int Width = 1920;
constexpr int Height = 1080;

QJsonObject crowdedEvent()
{
    QJsonArray boxes;
    QJsonArray tracks;
    for (int i = 0; i < 20; ++i) {
        // Box centres run from 4 to 89.5 and every coordinate stays between 0 and 100, the range
        // the detection lines below are also given in.
        const double x = 4 + i * 4.5;
        boxes.append(QJsonObject{{"id", i}, {"cx", x}, {"cy", 50}, {"bx", x - 2}, {"by", 40}, {"bw", 4}, {"bh", 20}});
        QJsonArray points;
        // Each path runs from 10 down to 88.4 and so passes the heights of both lines, 40 and 60;
        // the sideways step repeats every 5 points, which keeps it from being one straight stroke.
        for (int p = 0; p < 50; ++p)
            points.append(QJsonArray{x + (p % 5) * 0.3, 10 + p * 1.6});
        tracks.append(QJsonObject{{"id", i}, {"points", points}});
    }
    return {{"In", 1}, {"Events", boxes}, {"Tracks", tracks}, {"PTS", 0}};
}

double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_CrossingLineDraw(benchmark::State& state)
{
    counting::CrossingLineDetector detector;
    detector.setExtraData({{"DetectionLine1.A.x", 10}, {"DetectionLine1.A.y", 40}, {"DetectionLine1.B.x", 90},
                           {"DetectionLine1.B.y", 40}, {"DetectionLine2.A.x", 10}, {"DetectionLine2.A.y", 60},
                           {"DetectionLine2.B.x", 90}, {"DetectionLine2.B.y", 60}});
    detector.addEvent(crowdedEvent());
    cv::Mat rgb(Height, Width, CV_8UC3, cv::Scalar(40, 80, 120));
    detector.drawOnFrame(rgb, 0, Width, Height, 0); // takes the event; it stays shown

    AVFrame* frame = makeBenchFrame(Width, Height);
    FrameConverter converter(1);
    QObject::connect(&converter, &FrameConverter::onFrame, &converter,
                     [&converter](int, const QPixmap& picture) {
                         // The direct connection runs this inside processDecodedFrame, so each
                         // picture is acknowledged before the next frame is handed in.
                         benchmark::DoNotOptimize(picture.cacheKey());
                         converter.frameShown();
                     },
                     Qt::DirectConnection);
    converter.setFrameOverlay([](const OverlayView& view, int, int, double) { benchmark::DoNotOptimize(view.shown().data); }, nullptr);
    converter.setOutputGeometry(Width, Height, false, 1.0, 0, 0);
    // One conversion ahead of the loop keeps first-use setup out of the measured ones.
    converter.processDecodedFrame(frame);

    double drawUs = 0;
    double convertUs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        detector.drawOnFrame(rgb, 0, Width, Height, 0);
        benchmark::DoNotOptimize(rgb.data);
        // This reading ends the drawing and starts the conversion, so nothing falls between the
        // two spans.
        const auto middle = std::chrono::steady_clock::now();
        if (converter.processDecodedFrame(frame) != FrameConverter::Result::Emitted)
            state.SkipWithError("no picture");
        const auto end = std::chrono::steady_clock::now();
        drawUs += microseconds(middle - start);
        convertUs += microseconds(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    // Without an event to show the drawing would look very fast; this keeps such a run from
    // passing as a result.
    if (!detector.shownEvent().contains("Events"))
        state.SkipWithError("the boxes were not drawn");
    const double n = double(state.iterations());
    state.counters["draw_us"] = drawUs / n;
    state.counters["convert_us"] = convertUs / n;
    // A drawing of 300 us beside a conversion of 1200 us gives 0.25.
    state.counters["ratio"] = convertUs > 0 ? drawUs / convertUs : 0.0;
    av_frame_free(&frame);
}
BENCHMARK(BM_CrossingLineDraw)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is built, so this has to come
    // before it; no display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
