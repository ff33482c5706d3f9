#pragma once

#include <QJsonObject>
#include <QString>

namespace analytics {

// Detector settings made on this computer: one JSON array per settings key in
// the main store, one element per camera ("CameraID").
QJsonObject loadCameraDetectorSettings(int cameraId, const QString &key);
// Replaces the camera's element (moving it last); an empty object removes it.
void saveCameraDetectorSettings(int cameraId, const QString &key, const QJsonObject &settings);
bool hasCameraDetectorSettings(int type, int cameraId);

} // namespace analytics
