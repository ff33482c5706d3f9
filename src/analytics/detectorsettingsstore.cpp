/*
 * Keeps detector settings as JSON text in the main store, where one key holds an array with an
 * element for each camera. Loading scans the array for the camera; saving reads the whole array,
 * swaps one element and writes everything back. The base detector's loadSettings is defined here
 * too and passes the element found to the detector's own setSettingsAfterLoad.
 */
#include "analytics/detectorsettingsstore.h"

#include "analytics/detectorregistry.h"
#include "analytics/videoanalyticsdetector.h"
#include "platform/settingsstores.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace analytics {

namespace {

QString readText(const QString &key)
{
    const QString text = brenvik::platform::openMainStore()->value(key, QString()).toString();
    qCDebug(lcDetector).noquote() << "detector settings" << key << text;
    return text;
}

QJsonArray parseArray(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Text that is not a JSON array reads as an empty one.
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

int cameraOf(const QJsonValue &element)
{
    // A missing or non-numeric CameraID counts as camera 0.
    return element.toObject().value(QLatin1String("CameraID")).toInt(0);
}

} // namespace

QJsonObject loadCameraDetectorSettings(int cameraId, const QString &key)
{
    const QJsonArray array = parseArray(readText(key));
    for (const QJsonValue &element : array) {
        // Without this test an empty object, which has no CameraID, would match camera 0.
        if (!element.isObject() || element.toObject().isEmpty())
            continue;
        if (cameraOf(element) == cameraId)
            return element.toObject();
    }
    return {};
}

void saveCameraDetectorSettings(int cameraId, const QString &key, const QJsonObject &settings)
{
    QJsonArray array = parseArray(readText(key));
    for (int i = 0; i < array.size(); ++i) {
        if (array.at(i).isObject() && cameraOf(array.at(i)) == cameraId) {
            array.removeAt(i);
            // Removal shifts the later elements down, so the loop stops here instead of going on
            // with the old index.
            break;
        }
    }
    if (!settings.isEmpty()) {
        QJsonObject element = settings;
        if (!element.contains(QLatin1String("CameraID")))
            element.insert(QStringLiteral("CameraID"), cameraId);
        array.append(element);
    }
    brenvik::platform::openMainStore()->setValue(
        key, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
}

bool hasCameraDetectorSettings(int type, int cameraId)
{
    return !loadCameraDetectorSettings(cameraId, detectorSettingsKey(type, false)).isEmpty();
}

void VideoAnalyticsDetector::loadSettings()
{
    const QJsonObject element = loadCameraDetectorSettings(cameraId, detectorSettingsKey(type(), false));
    // Nothing stored: the image size and the settings keep their present values.
    if (element.isEmpty())
        return;
    imageWidth = element.value(QLatin1String("Image.width")).toInt(0);
    imageHeight = element.value(QLatin1String("Image.height")).toInt(0);
    setSettingsAfterLoad(element);
}

} // namespace analytics
