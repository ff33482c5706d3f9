// Feeds one analytics event text through routing, every queue rule and the
// drawing of the detector it is routed to (frame and info panel).
#include "analytics/detectorregistry.h"

#include <QApplication>
#include <QJsonDocument>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Detectors own widgets: one offscreen application for the whole run, never
// destroyed (tearing it down among the static destructors crashes).
void ensureApplication()
{
    static QApplication *app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_analyticsevent";
    static char *argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ensureApplication();
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    const QJsonObject event = doc.object();
    const QStringList names = analytics::algorithmsInEvent(event);
    std::unique_ptr<analytics::VideoAnalyticsDetector> detector(
        analytics::createDetector(names.value(0, QStringLiteral("Neuroscan"))));
    if (!detector)
        return 0;
    for (int i = 0; i < 3; ++i)
        detector->addEvent(event);
    const double eventTime = analytics::VideoAnalyticsDetector::eventTime(event);
    detector->getEventData(std::numeric_limits<qint64>::min(), true);
    detector->takeEventsUpTo(eventTime);
    detector->getEventData(eventTime, true);
    detector->getEventData(eventTime, false);

    // Building the panel (widgets, styles) costs more than all the rest of a
    // run: one input length in four builds it.
    QWidget video;
    video.resize(96, 54);
    if (size % 4 == 0)
        detector->createInfoWidget(&video);
    detector->addEvent(event);
    detector->addEvent(event);
    cv::Mat frame(54, 96, CV_8UC3, cv::Scalar(0, 0, 0));
    const double due = std::max(eventTime, 0.0);
    detector->drawOnFrame(frame, 0, 640, 480, due);
    detector->updateInfoWidget();
    detector->drawOnFrame(frame, 100, 15, 15, due);
    detector->updateInfoWidget();
    return 0;
}
