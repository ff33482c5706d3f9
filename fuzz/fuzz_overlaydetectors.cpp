// Feeds one analytics event text to the scanner, shelf and sinter-cake
// detectors (the first byte picks one), also as their module settings, draws
// it on a frame inside a larger canary matrix and refreshes the panel.
// Aborts when a pixel outside the frame was written.
#include "analytics/neuroscan.h"
#include "analytics/productdetection.h"
#include "analytics/spekcontrol.h"

#include <QApplication>
#include <QJsonDocument>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_overlaydetectors";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::unique_ptr<analytics::VideoAnalyticsDetector> detectorFor(uint8_t selector)
{
    switch (selector % 3) {
    case 0: return std::make_unique<analytics::Neuroscan>();
    case 1: return std::make_unique<analytics::ProductDetection>();
    default: return std::make_unique<analytics::SpekControl>();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    application();
    const QJsonObject event = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1))).object();
    std::unique_ptr<analytics::VideoAnalyticsDetector> detector = detectorFor(data[0]);
    detector->setExtraData(event);
    // Building the panel (widgets, styles) costs more than all the rest of a
    // run: one input length in four builds it.
    QWidget video;
    if (size % 4 == 0)
        detector->createInfoWidget(&video);
    const int border = 8;
    cv::Mat canary(72 + 2 * border, 128 + 2 * border, CV_8UC3, cv::Scalar(7, 7, 7));
    cv::Mat frame = canary(cv::Rect(border, border, 128, 72));
    for (int i = 0; i < 2; ++i) {
        detector->addEvent(event);
        detector->drawOnFrame(frame, 0, 128, 72, 1e12);
        detector->updateInfoWidget();
    }
    for (int y = 0; y < canary.rows; ++y)
        for (int x = 0; x < canary.cols; ++x) {
            const bool inside = x >= border && x < border + frame.cols && y >= border && y < border + frame.rows;
            if (!inside && canary.at<cv::Vec3b>(y, x) != cv::Vec3b(7, 7, 7))
                std::abort();
        }
    return 0;
}
