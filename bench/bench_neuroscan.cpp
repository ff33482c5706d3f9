// The scanner's drawOnFrame with 50 captioned objects on a 1920 x 1080 frame,
// against the same 50 outlines drawn alone: "ratio" is what the captions cost.
// Argument: 1 empties the caption cache before every frame (cold), 0 keeps it.

#include "analytics/neuroscan.h"
#include "benchsupport.h"

#include <QApplication>
#include <QJsonArray>
#include <chrono>
#include <opencv2/imgproc.hpp>

namespace {

// Times the detector's drawing and a plain OpenCV drawing of the same boxes back to back on one
// frame, and reports both averages. boxes() supplies the geometry to both sides, as JSON for the
// detector and directly for the outlines. This constant clock is installed before the event is
// added and removed at the end, so the detector sees no time pass between frames.
qint64 fixedClock()
{
    return 1700000000000;
}

// Position and size are fractions of the frame, scaled to pixels when drawn.
struct Box
{
    double x, y, w, h;
    const char *className;
};

// Ten columns by five rows. Widths reach 0.09 against a column step of 0.095, so neighbours never
// overlap; the last box, i = 49, starts at 0.875, 0.77.
QVector<Box> boxes()
{
    static const char *classes[] = {"person", "car", "truck", "bus", "person", "motorbike", "chair"};
    QVector<Box> result;
    for (int i = 0; i < 50; ++i)
        result.append({0.02 + (i % 10) * 0.095, 0.05 + (i / 10) * 0.18, 0.03 + (i % 4) * 0.02, 0.12,
                       classes[i % 7]});
    return result;
}

double microseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_NeuroscanCaptions(benchmark::State &state)
{
    const bool cold = state.range(0) != 0;
    analytics::VideoAnalyticsDetector::setClock(&fixedClock);
    const QVector<Box> objects = boxes();
    QJsonArray items;
    for (const Box &b : objects)
        items.append(QJsonObject{{"Rect", QJsonArray{b.x, b.y, b.w, b.h}}, {"ClassName", b.className}});
    analytics::Neuroscan detector;
    detector.addEvent(QJsonObject{{"NeuroscanEvents", items}});
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(40, 40, 40));
    // An untimed first drawing, so the warm row does not time the first frame's one-off work.
    detector.drawOnFrame(frame, 0, 1920, 1080, 0);

    double detectorUs = 0;
    double outlinesUs = 0;
    for (auto _ : state) {
        // Emptied before the clock is read, so the clearing itself is not timed.
        if (cold)
            detector.clearCaptionCache();
        const auto start = std::chrono::steady_clock::now();
        detector.drawOnFrame(frame, 0, 1920, 1080, 0);
        const auto middle = std::chrono::steady_clock::now();
        for (const Box &b : objects) {
            const bool person = qstrcmp(b.className, "person") == 0;
            // The first box runs from pixel 38, 54 to 96, 183.
            cv::rectangle(frame, cv::Point(int(b.x * 1920), int(b.y * 1080)),
                          cv::Point(int((b.x + b.w) * 1920), int((b.y + b.h) * 1080)),
                          person ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 0, 0), 2, cv::LINE_8);
        }
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(frame.data);
        detectorUs += microseconds(middle - start);
        outlinesUs += microseconds(end - middle);
        // Only the detector's part becomes the row's time; the outlines appear in the counters
        // alone.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    const double n = double(state.iterations());
    state.counters["outlines_us"] = outlinesUs / n;
    // 300 us against 100 us would give 3; zero outline time gives 0 instead of a division by zero.
    state.counters["ratio"] = outlinesUs > 0 ? detectorUs / outlinesUs : 0.0;
    state.counters["cached"] = detector.cachedCaptions();
    analytics::VideoAnalyticsDetector::setClock(nullptr);
}
BENCHMARK(BM_NeuroscanCaptions)->ArgNames({"cold"})->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so this must come before it;
    // no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietDebugHandler);
    QApplication app(argc, argv); // fonts for the captions
    return runBenchmarks(argc, argv) ? 0 : 1;
}
