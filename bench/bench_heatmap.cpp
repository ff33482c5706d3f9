// The activity heat map of a 1920 x 1080 event on a shown 1920 x 1080 video
// area, with every cell active and with a quarter of them: the GUI thread's
// longest stall per event (updateInfoWidget under the analytics mutex, the
// queued start, the hand-over of the picture and the repaint it causes)
// while the picture is painted on a worker, the worker's paint against a bare
// OpenCV fill of the same blobs, and the decoding thread's longest wait on
// the analytics mutex meanwhile.

#include "benchsupport.h"

#include "analytics/activityindexerdetector.h"

#include <QApplication>
#include <QJsonObject>
#include <QMutex>
#include <QWidget>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920;
constexpr int H = 1080;
constexpr int Cell = analytics::ActivityIndexerDetector::CellSize;

QByteArray activeCells(int every)
{
    std::mt19937 rng(43);
    QByteArray cells((W / Cell) * (H / Cell), '\0');
    for (int i = 0; i < cells.size(); i += every)
        cells[i] = char(1 + rng() % 127);
    return cells;
}

QJsonObject eventOf(const QByteArray &cells)
{
    return {{"PTS", 0}, {"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(cells.toBase64())}}}};
}

// The same blobs as flat discs of their alpha, filled by OpenCV into a
// four-channel canvas: what a painting of these cells cannot do with less.
void fillBlobs(cv::Mat &canvas, const QByteArray &cells)
{
    canvas.setTo(cv::Scalar::all(0));
    const int cols = W / Cell;
    const int radius = analytics::ActivityIndexerDetector::BlobRadius;
    for (int i = 0; i < cells.size(); ++i) {
        if (cells[i] <= 0)
            continue;
        const cv::Point centre(1 + (i % cols) * Cell, 1 + (i / cols) * Cell);
        cv::circle(canvas, centre, radius, cv::Scalar(0, 0, 0, cells[i] * 2), cv::FILLED, cv::LINE_8);
    }
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// This thread's CPU time: on a loaded machine a pass's wall time also holds
// the time the scheduler gave others.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Time column: an event from its refresh to its picture on the label.
// Counters: the GUI thread's longest pass per event in wall time and in its
// own CPU time, the longest hand-over and repaint passes, the mean pass, the
// bare blob fill, the ratio of the whole to it, and the decoding thread's
// longest wait on the mutex.
void BM_ActivityHeatMap(benchmark::State &state)
{
    const QByteArray cells = activeCells(int(state.range(0)));
    const QJsonObject event = eventOf(cells);
    QWidget video;
    video.resize(W, H);
    analytics::ActivityIndexerDetector detector;
    detector.createInfoWidget(&video);
    video.show();
    QCoreApplication::processEvents();
    QMutex vaMutex;
    cv::Mat frame(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
    bool shown = false;
    QObject::connect(&detector, &analytics::ActivityIndexerDetector::heatmapShown, [&] { shown = true; });

    // The decoding thread: 25 frames a second, each drawn under the mutex.
    std::atomic<bool> stop{false};
    std::atomic<double> longestWaitMs{0};
    std::thread decoder([&] {
        cv::Mat own(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
        while (!stop) {
            const auto asked = Clock::now();
            vaMutex.lock();
            const double waited = ms(Clock::now() - asked);
            detector.drawOnFrame(own, 0, W, H, -1); // no event is due at -1
            vaMutex.unlock();
            if (waited > longestWaitMs)
                longestWaitMs = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });

    cv::Mat canvas(H, W, CV_8UC4);
    double longestStallMs = 0;
    double longestCpuMs = 0; // the same passes in this thread's CPU time
    double longestHandOverMs = 0; // the pass that put the picture on the label
    double longestRepaintMs = 0; // the passes after it
    double stallSumMs = 0;
    long stalls = 0;
    double bareMs = 0;
    double renderMs = 0;
    for (auto _ : state) {
        {
            QMutexLocker lock(&vaMutex);
            detector.addEvent(event);
            detector.drawOnFrame(frame, 0, W, H, 1);
        }
        shown = false;
        const auto start = Clock::now();
        double cpuStart = threadCpuMs();
        {
            QMutexLocker lock(&vaMutex);
            detector.updateInfoWidget();
        }
        longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpuStart);
        double stall = ms(Clock::now() - start);
        longestStallMs = std::max(longestStallMs, stall);
        stallSumMs += stall;
        ++stalls;
        // The GUI thread's passes until the picture is on the label, and the repaint after it.
        int passesAfterShown = 0;
        while (passesAfterShown < 2) {
            const bool before = shown;
            const auto passStart = Clock::now();
            cpuStart = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestCpuMs = std::max(longestCpuMs, threadCpuMs() - cpuStart);
            stall = ms(Clock::now() - passStart);
            longestStallMs = std::max(longestStallMs, stall);
            stallSumMs += stall;
            ++stalls;
            if (shown && !before)
                longestHandOverMs = std::max(longestHandOverMs, stall);
            else if (before)
                longestRepaintMs = std::max(longestRepaintMs, stall);
            if (shown)
                ++passesAfterShown;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto end = Clock::now();
        renderMs += ms(end - start);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        const auto bareStart = Clock::now();
        fillBlobs(canvas, cells);
        benchmark::DoNotOptimize(canvas.data);
        bareMs += ms(Clock::now() - bareStart);
    }
    stop = true;
    decoder.join();
    const double n = double(state.iterations());
    state.counters["gui_longest_stall_ms"] = longestStallMs;
    state.counters["gui_longest_cpu_ms"] = longestCpuMs;
    state.counters["gui_handover_ms"] = longestHandOverMs;
    state.counters["gui_repaint_ms"] = longestRepaintMs;
    state.counters["gui_mean_stall_ms"] = stalls > 0 ? stallSumMs / double(stalls) : 0;
    state.counters["bare_cv_blobs_ms"] = bareMs / n;
    state.counters["ratio"] = bareMs > 0 ? renderMs / bareMs : 0;
    state.counters["longest_decoder_wait_ms"] = longestWaitMs.load();
}
// Argument: one cell in N active (1: every cell, 4: a quarter).
BENCHMARK(BM_ActivityHeatMap)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(benchMinTime(2.0));

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebugHandler);
    if (!runBenchmarks(argc, argv))
        return 1;
    return 0;
}
