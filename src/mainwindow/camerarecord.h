#pragma once

// Readers of the camera record, the JSON object the service returns for each
// camera of "/api/getCameras". A member that is absent, or not of its JSON
// type, reads as its default.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace cameraRecord {

int cameraId(const QJsonObject& record);                 // "CameraID", 0
QString name(const QJsonObject& record);                 // "Name", empty
QString accountObjectName(const QJsonObject& record);    // "AccountObjectName", empty
bool hasAccountGroups(const QJsonObject& record);        // "AccountGroups" present
QStringList accountGroupNames(const QJsonObject& record); // the "Name" of each element
int accountGroupId(const QJsonObject& record);           // "AccountGroupID", 0
int parentAccountGroupId(const QJsonObject& record);     // "ParentAccountGroupID", 0
QString parentAccountGroupName(const QJsonObject& record); // "ParentAccountGroupName", empty
QString address(const QJsonObject& record);              // "Address", empty
bool hasPtz(const QJsonObject& record);                  // "PTZ" non-zero, absent 0
QJsonArray devices(const QJsonObject& record);           // "Devices", []
bool hasSound(const QJsonObject& record);                // "Sound" non-zero, absent 1
QJsonObject analytics(const QJsonObject& record);        // "Analytics", {}
QJsonArray analyticsModules(const QJsonObject& record);  // "Analytics"."Modules", []
bool lightStream(const QJsonObject& record);             // "LightStream" non-zero, absent 1
bool isEditable(const QJsonObject& record);              // "IsEditable" non-zero, absent 0
bool isIntercom(const QJsonObject& record);              // "IsIntercom" == 1
bool permanentRecord(const QJsonObject& record);         // "PermanentRecord" non-zero, absent 0
int quota(const QJsonObject& record);                    // "Quota", a number or a text holding one; 0

// Position of the first record with this "CameraID", -1 when none.
int indexOfCamera(const QJsonArray& cameras, int cameraId);

} // namespace cameraRecord
