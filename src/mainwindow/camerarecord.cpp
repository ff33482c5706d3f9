/*
 * Turns members of a camera's JSON object into plain values: the id, flag and text readers go
 * through intMember or textMember, where Qt's conversions supply the default for a missing or
 * wrongly typed member. Nothing is cached, so each call looks its key up again. Only quota also
 * accepts a number written as text, and indexOfCamera searches an array by the id that cameraId
 * reads.
 */
#include "mainwindow/camerarecord.h"

#include <QtGlobal>
#include <cmath>
#include <limits>

namespace cameraRecord {

namespace {

// toInt also gives `absent` for a text "5" or a fraction such as 2.5, not just for a missing key.
int intMember(const QJsonObject& record, const char* key, int absent = 0)
{
    return record.value(QLatin1String(key)).toInt(absent);
}

QString textMember(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1String(key)).toString();
}

} // namespace

int cameraId(const QJsonObject& record) { return intMember(record, "CameraID"); }
QString name(const QJsonObject& record) { return textMember(record, "Name"); }
QString accountObjectName(const QJsonObject& record) { return textMember(record, "AccountObjectName"); }

bool hasAccountGroups(const QJsonObject& record)
{
    return record.contains(QLatin1String("AccountGroups"));
}

// An element without a "Name" adds an empty string, so the result is as long as the array.
QStringList accountGroupNames(const QJsonObject& record)
{
    QStringList names;
    const QJsonArray groups = record.value(QLatin1String("AccountGroups")).toArray();
    for (const QJsonValue& group : groups)
        names.append(group.toObject().value(QLatin1String("Name")).toString());
    return names;
}

int accountGroupId(const QJsonObject& record) { return intMember(record, "AccountGroupID"); }
int parentAccountGroupId(const QJsonObject& record) { return intMember(record, "ParentAccountGroupID"); }
QString parentAccountGroupName(const QJsonObject& record) { return textMember(record, "ParentAccountGroupName"); }
QString address(const QJsonObject& record) { return textMember(record, "Address"); }
bool hasPtz(const QJsonObject& record) { return intMember(record, "PTZ") != 0; }
QJsonArray devices(const QJsonObject& record) { return record.value(QLatin1String("Devices")).toArray(); }
bool hasSound(const QJsonObject& record) { return intMember(record, "Sound", 1) != 0; }
QJsonObject analytics(const QJsonObject& record) { return record.value(QLatin1String("Analytics")).toObject(); }

QJsonArray analyticsModules(const QJsonObject& record)
{
    return analytics(record).value(QLatin1String("Modules")).toArray();
}

bool lightStream(const QJsonObject& record) { return intMember(record, "LightStream", 1) != 0; }
bool isEditable(const QJsonObject& record) { return intMember(record, "IsEditable") != 0; }
bool isIntercom(const QJsonObject& record) { return intMember(record, "IsIntercom") == 1; }
bool permanentRecord(const QJsonObject& record) { return intMember(record, "PermanentRecord") != 0; }

int quota(const QJsonObject& record)
{
    const QJsonValue value = record.value(QLatin1String("Quota"));
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The bound keeps qRound within int, and the negated test also turns NaN into 0.
        if (!(std::abs(number) < std::numeric_limits<int>::max()))
            return 0;
        return qRound(number);
    }
    // Text must be a whole number: " 12 " gives 12 but "2.5" gives 0, while the JSON number 2.5
    // rounds to 3.
    if (value.isString()) {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        return ok ? number : 0;
    }
    return 0;
}

// A record without "CameraID" reads as id 0, so a search for 0 finds it.
int indexOfCamera(const QJsonArray& cameras, int id)
{
    for (int i = 0; i < cameras.size(); ++i) {
        if (cameraId(cameras.at(i).toObject()) == id)
            return i;
    }
    return -1;
}

} // namespace cameraRecord
