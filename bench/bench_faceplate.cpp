// The face and plate detectors' costs: drawing N plates on a 1080p frame (the
// decoding thread, under the analytics mutex) beside OpenCV drawing the same
// rectangles; a panel update listing one face with a 640 x 640 JPEG beside
// decoding that JPEG at full size, the work the 90 x 90 decode saves.

#include "analytics/facerecognizer.h"
#include "analytics/platerecognizer.h"
#include "benchsupport.h"

#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QPainter>
#include <opencv2/imgproc.hpp>

#include <chrono>

namespace {

// Makes count plates with distinct numbers, A000BC77, A001BC77 and so on. The box is x, y, width,
// height in hundredths of the frame; the remainders keep x and y below 90, so an 8 by 4 box ends
// by 97 and 93 and is never cut at the frame's edge.
QJsonObject platesEvent(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject{{"Plate", QJsonArray{(i * 7) % 90, (i * 13) % 90, 8, 4}},
                                 {"Number", QString("A%1BC77").arg(i, 3, 10, QChar('0'))}});
    return {{"PTS", 0}, {"PlateDetectionEvents", items}};
}

void BM_PlateRecognizerFrame(benchmark::State &state)
{
    const int count = int(state.range(0));
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    analytics::PlateRecognizer detector;
    const QJsonObject event = platesEvent(count);
    for (auto _ : state) {
        // Adding the event is inside the timed loop, so the figure covers taking in the plates as
        // well as drawing them.
        detector.addEvent(event);
        benchmark::DoNotOptimize(detector.drawOnFrame(frame, 0, 1920, 1080, 0));
    }
}
BENCHMARK(BM_PlateRecognizerFrame)->ArgsProduct({benchSizes({1, 10, 50})})->Unit(benchmark::kMicrosecond);

void BM_OpenCvRectangles(benchmark::State &state)
{
    const int count = int(state.range(0));
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0, 0, 0));
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            // The same places as platesEvent, turned into pixels, multiplying before dividing so
            // that little is lost to integer division. Plate 3 is at 21 and 39, which gives x =
            // 403 and y = 421. The 153 by 43 size below is 8% of 1920 and 4% of 1080, rounded
            // down; change both sides together or the two benchmarks no longer draw the same
            // boxes.
            const int x = (i * 7) % 90 * 1920 / 100, y = (i * 13) % 90 * 1080 / 100;
            cv::rectangle(frame, {x, y}, {x + 153, y + 43}, cv::Scalar(0, 200, 0), 3, cv::LINE_8);
        }
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_OpenCvRectangles)->ArgsProduct({benchSizes({1, 10, 50})})->Unit(benchmark::kMicrosecond);

QByteArray bigJpeg()
{
    QImage image(640, 640, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    // The painter is a temporary, so it is destroyed at the end of this statement and painting has
    // ended before the image is saved.
    QPainter(&image).fillRect(100, 100, 300, 300, Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

void BM_FacePanelUpdate(benchmark::State &state)
{
    // Declared before the detector, so it is destroyed after it and the widget handed to
    // createInfoWidget outlives the detector.
    QWidget video;
    video.resize(640, 360);
    analytics::FaceRecognizer detector;
    detector.createInfoWidget(&video);
    const QJsonObject face{{"TrackOnly", 0}, {"FaceImage", QString(bigJpeg().toBase64())}, {"Gender", "M"},
                           {"Age", 30}, {"Persons", QJsonArray{QJsonObject{{"Name", "Иван"}}}}};
    const QJsonObject event{{"PTS", 0}, {"FaceRecognitionEvents", QJsonArray{face}}};
    // A tiny frame keeps the pixel work of drawOnFrame, which is also inside the timed loop, small
    // beside the panel update.
    cv::Mat frame(36, 64, CV_8UC3);
    double underLockUs = 0;
    for (auto _ : state) {
        detector.addEvent(event);
        detector.drawOnFrame(frame, 0, 64, 36, 0);
        // The refresh under the analytics mutex, then the decode and the item it queues.
        const auto start = std::chrono::steady_clock::now();
        detector.updateInfoWidget();
        underLockUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        // No event loop runs here, so calls queued to the detector are delivered by hand. Without
        // this they would pile up from pass to pass and their work would be missing from the
        // iteration time. It falls outside under_lock_us, which covers updateInfoWidget alone.
        QCoreApplication::sendPostedEvents(&detector, QEvent::MetaCall);
    }
    state.counters["under_lock_us"] = state.iterations() ? underLockUs / double(state.iterations()) : 0;
}
BENCHMARK(BM_FacePanelUpdate)->Unit(benchmark::kMicrosecond);

void BM_FullSizeJpegDecode(benchmark::State &state)
{
    const QByteArray base64 = bigJpeg().toBase64();
    // Base64 decoding is repeated in each pass, so the time runs from the text form, as it arrives
    // in the JSON event, to full-size pixels.
    for (auto _ : state) {
        QImage image;
        image.loadFromData(QByteArray::fromBase64(base64), "JPG");
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_FullSizeJpegDecode)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // With offscreen the widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietDebugHandler);
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
