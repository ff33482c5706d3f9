// Feeds one text as an analytics event and as module settings through the
// live drawing and panels of the visitor counter, the queue detector and the
// zone activity detector, and as a stored counter text.
#include "counting/crossinglinedetector.h"
#include "counting/queuedetector.h"
#include "counting/zoneactivitydetector.h"

#include <QApplication>
#include <QJsonDocument>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void feed(analytics::VideoAnalyticsDetector &detector, const QJsonObject &object, QWidget *tile)
{
    detector.setExtraData(object);
    if (tile)
        detector.createInfoWidget(tile);
    detector.addEvent(object);
    detector.addEvent(object);
    const double time = analytics::VideoAnalyticsDetector::eventTime(object);
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
    cv::Mat tiny(1, 1, CV_8UC3, cv::Scalar::all(0));
    detector.drawOnFrame(frame, 0, 64, 48, time);
    detector.updateInfoWidget();
    detector.drawOnFrame(tiny, 0, 1, 1, time + 3000);
    detector.updateInfoWidget();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    Q_UNUSED(app);

    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    counting::CrossingLineDetector::countFromText(QString::fromUtf8(bytes));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    // Building the panels (widgets, styles) costs more than all the rest of a
    // run: one input length in four builds them; the counting and the drawing
    // run for every input.
    const std::unique_ptr<QWidget> tile(size % 4 == 0 ? new QWidget : nullptr);
    counting::CrossingLineDetector crossing;
    feed(crossing, object, tile.get());
    counting::QueueDetector queue;
    feed(queue, object, tile.get());
    counting::ZoneActivityDetector zones;
    feed(zones, object, tile.get());
    return 0;
}
