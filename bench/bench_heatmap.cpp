// The activity heat map of a 1920 x 1080 event on a shown 1920 x 1080 video
// area, with every cell active and with a quarter of them: the GUI thread's
// longest stall per event (updateInfoWidget under the analytics mutex, the
// queued start, the hand-over of the picture and the repaint it causes)
// while the picture is painted on a worker, the worker's paint against the
// fastest way to make the same picture (stamps laid by source-over on a
// one-byte canvas, then a colour table), and the decoding thread's longest
// wait on the analytics mutex meanwhile.

#include "benchsupport.h"

#include "analytics/activityindexerdetector.h"
#include "analytics/heatmap.h"

#include <QApplication>
#include <QJsonObject>
#include <QMutex>
#include <QWidget>

#include <opencv2/core.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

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

// The least the same picture can cost: each blob a disc of its alpha
// falling off to the rim (made once per alpha, as the render keeps its
// stamps), laid over a one-byte canvas by the raster engine's source-over
// (the picture must stay as the engine paints it, which a saturating add
// does not), sixteen pixels at a time over the disc's span of each row;
// then every pixel through a 256-entry colour table into the 32-bit
// picture. It keeps its canvas and picture.
class FloorFill
{
public:
    FloorFill() : canvas_(size_t(CanvasStride) * H), picture_(W, H, QImage::Format_ARGB32_Premultiplied)
    {
        analytics::HeatMapPalette palette(255);
        analytics::ActivityIndexerDetector::setUpPalette(&palette);
        const std::array<QRgb, 256> colours = palette.colorTable();
        table_[0] = 0;
        for (size_t a = 1; a < 256; ++a) {
            const QRgb c = colours[a];
            table_[a] = qPremultiply(
                qRgba(qRed(c), qGreen(c), qBlue(c), std::min(int(a), analytics::ActivityIndexerDetector::BlobOpacity)));
        }
    }

    // Out of line, so that a profile shows it apart from the render.
    __attribute__((noinline)) const uchar* fill(const QByteArray& cells)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i full = _mm_set1_epi8(char(0xff));
        const __m128i round = _mm_set1_epi16(0x80);
        // t / 255 of 16-bit products, rounded as the raster engine rounds.
        const auto div255 = [round](__m128i t) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), round), 8);
        };
        std::memset(canvas_.data(), 0, canvas_.size());
        const int cols = W / Cell;
        int most = 1;
        for (char c : cells)
            most = std::max(most, int(c));
        for (int i = 0; i < cells.size(); ++i) {
            if (cells[i] <= 0)
                continue;
            const Stamp& stamp = stampOf(int(cells[i]) * 255 / most);
            const int left = (i % cols) * Cell - Radius;
            const int top = (i / cols) * Cell - Radius;
            for (int y = std::max(stamp.firstRow, -top); y < stamp.endRow && top + y < H; ++y) {
                const std::pair<int, int> span = stamp.spans[size_t(y)];
                const int from = std::max(span.first, -left);
                const int to = std::min(span.second, W - left);
                // Whole blocks: the stamp's zeros after the span leave the
                // canvas as it is, and past its edge lies the row's padding.
                const int blocks = from + ((to - from + 15) & ~15);
                const uchar* src = stamp.alpha.data() + size_t(y) * Stride;
                uchar* dst = canvas_.data() + size_t(top + y) * CanvasStride + left;
                for (int x = from; x < blocks; x += 16) {
                    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
                    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + x));
                    const __m128i rest = _mm_xor_si128(s, full);
                    const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(rest, zero));
                    const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(rest, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                                     _mm_add_epi8(s, _mm_packus_epi16(div255(lo), div255(hi))));
                }
            }
        }
        const std::array<QRgb, 256> table = table_; // not aliased by the picture
        uchar* bits = picture_.bits();
        for (int y = 0; y < H; ++y) {
            const uchar* alpha = canvas_.data() + size_t(y) * CanvasStride;
            auto* out = reinterpret_cast<QRgb*>(bits + size_t(y) * size_t(picture_.bytesPerLine()));
            for (int x = 0; x < W; ++x)
                out[x] = table[alpha[x]];
        }
        return picture_.constBits();
    }

private:
    static constexpr int Radius = analytics::ActivityIndexerDetector::BlobRadius;
    static constexpr int Side = 2 * Radius + 3;
    static constexpr int Stride = Side + 16;
    static constexpr int CanvasStride = W + 16; // a block begun within a row ends within it

    struct Stamp
    {
        std::vector<uchar> alpha;               // rows of Stride
        std::vector<std::pair<int, int>> spans; // per row: first and one past the last painted column
        int firstRow = 0;                       // the rows with a span
        int endRow = 0;
    };

    const Stamp& stampOf(int alpha)
    {
        Stamp& stamp = stamps_[size_t(alpha)];
        if (stamp.alpha.empty()) {
            stamp.alpha.assign(size_t(Stride) * Side, 0);
            stamp.spans.assign(size_t(Side), {0, 0});
            for (int y = 0; y < Side; ++y) {
                int first = Side;
                int end = 0;
                for (int x = 0; x < Side; ++x) {
                    const double d = std::hypot(x - Radius - 1, y - Radius - 1) / Radius;
                    const uchar a = uchar(d < 1 ? alpha * (1 - d) : 0);
                    stamp.alpha[size_t(y) * Stride + size_t(x)] = a;
                    if (a != 0) {
                        first = std::min(first, x);
                        end = x + 1;
                    }
                }
                if (first < end) {
                    stamp.spans[size_t(y)] = {first, end};
                    if (stamp.endRow == 0)
                        stamp.firstRow = y;
                    stamp.endRow = y + 1;
                }
            }
        }
        return stamp;
    }

    std::vector<uchar> canvas_;
    QImage picture_;
    std::array<QRgb, 256> table_{};
    std::array<Stamp, 256> stamps_;
};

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
// own CPU time, the longest hand-over and repaint passes, the mean pass; the
// worker's paint of the same event on this thread, the floor fill, their
// ratio and that of the whole to the floor; and the decoding thread's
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

    FloorFill floor;
    analytics::HeatMapPalette palette(255);
    analytics::ActivityIndexerDetector::setUpPalette(&palette);
    const QJsonObject activity = event.value(QLatin1String("ActivityIndexerEvent")).toObject();
    double longestStallMs = 0;
    double longestCpuMs = 0; // the same passes in this thread's CPU time
    double longestHandOverMs = 0; // the pass that put the picture on the label
    double longestRepaintMs = 0; // the passes after it
    double stallSumMs = 0;
    long stalls = 0;
    double floorMs = 0;
    double floorCpuMs = 0;
    double workerCpuMs = 0;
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

        // The worker's paint and the floor, one after the other on this thread.
        cpuStart = threadCpuMs();
        QImage picture(W, H, QImage::Format_ARGB32_Premultiplied);
        analytics::ActivityIndexerDetector::renderActivity(activity, W, H, &palette, &picture);
        benchmark::DoNotOptimize(picture.constBits());
        workerCpuMs += threadCpuMs() - cpuStart;
        const auto floorStart = Clock::now();
        cpuStart = threadCpuMs();
        benchmark::DoNotOptimize(floor.fill(cells));
        floorCpuMs += threadCpuMs() - cpuStart;
        floorMs += ms(Clock::now() - floorStart);
    }
    stop = true;
    decoder.join();
    const double n = double(state.iterations());
    state.counters["gui_longest_stall_ms"] = longestStallMs;
    state.counters["gui_longest_cpu_ms"] = longestCpuMs;
    state.counters["gui_handover_ms"] = longestHandOverMs;
    state.counters["gui_repaint_ms"] = longestRepaintMs;
    state.counters["gui_mean_stall_ms"] = stalls > 0 ? stallSumMs / double(stalls) : 0;
    // The worker's paint and the floor in this thread's CPU time; the whole in wall time.
    state.counters["worker_render_cpu_ms"] = workerCpuMs / n;
    state.counters["floor_cpu_ms"] = floorCpuMs / n;
    state.counters["worker_vs_floor"] = floorCpuMs > 0 ? workerCpuMs / floorCpuMs : 0;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["whole_vs_floor"] = floorMs > 0 ? renderMs / floorMs : 0;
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
