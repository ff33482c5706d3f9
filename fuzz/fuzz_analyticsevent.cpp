// Feeds one analytics event text through routing and every queue rule.
#include "analytics/detectorregistry.h"

#include <QJsonDocument>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
    return 0;
}
