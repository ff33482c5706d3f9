// The activity heat map of a 1920 x 1080 event with every cell active:
// updateInfoWidget and its queued paint (decode, blobs, colouring, picture on
// the label) against
// the bare QPainter pass that paints the same blobs into the alpha canvas,
// and the decoding thread's longest wait on the analytics mutex meanwhile.

#include "benchsupport.h"

#include "analytics/activityindexerdetector.h"

#include <QApplication>
#include <QJsonObject>
#include <QMutex>
#include <QPainter>
#include <QRadialGradient>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int W = 1920;
constexpr int H = 1080;
constexpr int Cell = analytics::ActivityIndexerDetector::CellSize;

QByteArray allCellsActive()
{
    std::mt19937 rng(43);
    QByteArray cells((W / Cell) * (H / Cell), '\0');
    for (char &c : cells)
        c = char(1 + rng() % 127);
    return cells;
}

QJsonObject eventOf(const QByteArray &cells)
{
    return {{"PTS", 0}, {"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(cells.toBase64())}}}};
}

// The same blobs as the detector paints, straight into a canvas.
void paintBlobs(QImage &canvas, const QByteArray &cells)
{
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setPen(Qt::NoPen);
    const int cols = W / Cell;
    const double radius = analytics::ActivityIndexerDetector::BlobRadius;
    for (int i = 0; i < cells.size(); ++i) {
        const QPointF centre(1 + (i % cols) * Cell + 0.5, 1 + (i / cols) * Cell + 0.5);
        QRadialGradient gradient(centre, radius);
        gradient.setColorAt(0, QColor(0, 0, 0, int(cells[i] / 127.0 * 255)));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(gradient);
        painter.drawEllipse(centre, radius, radius);
    }
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Time column: updateInfoWidget under the analytics mutex and the paint it
// queues. Counters: the bare blob pass, the ratio, the time the mutex is held
// and the decoding thread's longest wait on it.
void BM_ActivityHeatMap(benchmark::State &state)
{
    const QByteArray cells = allCellsActive();
    const QJsonObject event = eventOf(cells);
    QWidget video;
    video.resize(W, H);
    analytics::ActivityIndexerDetector detector;
    detector.createInfoWidget(&video);
    QMutex vaMutex;
    cv::Mat frame(H, W, CV_8UC3, cv::Scalar(0, 0, 0));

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

    QImage canvas(W, H, QImage::Format_ARGB32_Premultiplied);
    double renderMs = 0;
    double bareMs = 0;
    double heldMs = 0;
    for (auto _ : state) {
        {
            QMutexLocker lock(&vaMutex);
            detector.addEvent(event);
            detector.drawOnFrame(frame, 0, W, H, 1);
        }
        const auto start = Clock::now();
        {
            QMutexLocker lock(&vaMutex);
            detector.updateInfoWidget();
        }
        heldMs += ms(Clock::now() - start);
        QCoreApplication::sendPostedEvents(&detector, QEvent::MetaCall); // the queued paint
        const auto middle = Clock::now();
        paintBlobs(canvas, cells);
        benchmark::DoNotOptimize(canvas.constBits());
        const auto end = Clock::now();
        renderMs += ms(middle - start);
        bareMs += ms(end - middle);
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    stop = true;
    decoder.join();
    const double n = double(state.iterations());
    state.counters["bare_blobs_ms"] = bareMs / n;
    state.counters["render_ms"] = renderMs / n;
    state.counters["mutex_held_ms"] = heldMs / n;
    state.counters["ratio"] = bareMs > 0 ? renderMs / bareMs : 0;
    state.counters["longest_decoder_wait_ms"] = longestWaitMs.load();
}
BENCHMARK(BM_ActivityHeatMap)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
