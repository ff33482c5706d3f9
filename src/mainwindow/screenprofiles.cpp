/*
 * Reads and writes screen profiles as one JSON array in the settings, where a profile is known
 * only by its position. Changes load the whole array, alter a copy and write it back.
 * loadCameraScreens() picks the screens to restore and, as a side effect, fills the camera order
 * held in memory, which profileCameras() then returns. That order is not written to the settings
 * from here.
 */
#include "mainwindow/screenprofiles.h"

#include "service/settingskeys.h"
#include "mainwindow/jsontextsettings.h"
#include "platform/settingsstores.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

QJsonArray& profileCameraOrder()
{
    static QJsonArray cameras;
    return cameras;
}

QString nameKey() { return QStringLiteral("Name"); }
QString camerasKey() { return QStringLiteral("Cameras"); }
QString cameraScreensKey() { return QStringLiteral("CameraScreens"); }

// The stored profiles when they parse to a non-empty array.
bool storedProfiles(QJsonArray* profiles)
{
    // Parsed into a local, so on failure the caller's array stays as it was. addScreenProfile()
    // relies on this: it ignores the result and then appends to an empty list.
    QJsonArray array;
    if (!parseJsonArrayText(readSettingText(keys::ScreenProfiles), &array) || array.isEmpty())
        return false;
    *profiles = array;
    return true;
}

QJsonArray objectsOnly(const QJsonArray& array)
{
    QJsonArray objects;
    for (const QJsonValue& value : array) {
        if (value.isObject())
            objects.append(value);
    }
    return objects;
}

} // namespace

QJsonArray loadCameraScreens()
{
    QString text = readSettingText(keys::CameraScreens);
    const int current = currentScreenProfileIndex();
    const QJsonObject profile = screenProfile(current);
    if (current >= 0 && !profile.isEmpty()) {
        const QJsonValue screens = profile.value(cameraScreensKey());
        // A profile fresh from addScreenProfile() has an empty array here, so the text of the
        // general setting stays in use for it.
        if (screens.isArray() && !screens.toArray().isEmpty()) {
            text = QString::fromUtf8(QJsonDocument(screens.toArray()).toJson(QJsonDocument::Indented));
            qDebug().noquote() << "profile CameraScreens" << text;
        }
        // Replaced even when the profile has no screens of its own; without a current profile the
        // earlier order stays.
        profileCameraOrder() = profile.value(camerasKey()).toArray();
    }
    QJsonArray entries;
    if (!parseJsonArrayText(text, &entries))
        return QJsonArray();
    return objectsOnly(entries);
}

QJsonArray profileCameras() { return profileCameraOrder(); }

void setProfileCameras(const QJsonArray& cameras) { profileCameraOrder() = cameras; }

int addScreenProfile(const QString& name)
{
    QJsonArray profiles;
    storedProfiles(&profiles);
    profiles.append(QJsonObject{{nameKey(), name},
                                {cameraScreensKey(), QJsonArray()},
                                {camerasKey(), QJsonArray()}});
    writeJsonSetting(keys::ScreenProfiles, profiles);
    // With two profiles stored, the new one lands at position 2.
    return profiles.size() - 1;
}

void updateScreenProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                         const QJsonArray& cameras)
{
    QJsonArray profiles;
    // A negative index passes this check but matches no i below, so the same list is written back.
    if (!storedProfiles(&profiles) || index >= profiles.size())
        return;
    QJsonArray rebuilt;
    for (int i = 0; i < profiles.size(); ++i) {
        if (i == index)
            rebuilt.append(QJsonObject{{nameKey(), name},
                                       {cameraScreensKey(), cameraScreens},
                                       {camerasKey(), cameras}});
        else
            rebuilt.append(profiles.at(i));
    }
    writeJsonSetting(keys::ScreenProfiles, rebuilt);
}

void removeScreenProfile(int index)
{
    QJsonArray profiles;
    if (!storedProfiles(&profiles) || index >= profiles.size())
        return;
    // Later profiles move down by one: removing 1 from A, B, C leaves C at 1. The stored current
    // index is not adjusted here. Removing the last profile stores an empty array, which
    // storedProfiles() treats as none.
    QJsonArray rebuilt;
    for (int i = 0; i < profiles.size(); ++i) {
        if (i != index)
            rebuilt.append(profiles.at(i));
    }
    writeJsonSetting(keys::ScreenProfiles, rebuilt);
}

QJsonObject screenProfile(int index)
{
    QJsonArray profiles;
    if (!storedProfiles(&profiles) || index < 0 || index >= profiles.size())
        return QJsonObject();
    return profiles.at(index).toObject();
}

QStringList screenProfileNames()
{
    QStringList names;
    QJsonArray profiles;
    if (!storedProfiles(&profiles))
        return names;
    // An entry that is not an object still adds an empty name, so positions in this list match
    // profile indexes.
    for (const QJsonValue& profile : qAsConst(profiles))
        names.append(profile.toObject().value(nameKey()).toString());
    return names;
}

int currentScreenProfileIndex()
{
    const auto store = brenvik::platform::openMainStore();
    bool ok = false;
    const int index = store->value(keys::CurrentScreenProfilesIndex, -1).toInt(&ok);
    // Any stored negative number also comes back as -1, so setting -1 is a way to have no current
    // profile.
    return ok && index >= 0 ? index : -1;
}

void setCurrentScreenProfileIndex(int index)
{
    const auto store = brenvik::platform::openMainStore();
    store->setValue(keys::CurrentScreenProfilesIndex, index);
}

QMap<QString, int> objectGridIndexes()
{
    QMap<QString, int> indexes;
    // Values that are not numbers turn into 0 in the loop.
    const QJsonObject object = readJsonObjectSetting(keys::ObjectGridIndexes2);
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        indexes.insert(it.key(), it.value().toInt());
    return indexes;
}

void saveObjectGridIndexes(const QMap<QString, int>& indexes)
{
    QJsonObject object;
    for (auto it = indexes.constBegin(); it != indexes.constEnd(); ++it)
        object.insert(it.key(), it.value());
    writeJsonSetting(keys::ObjectGridIndexes2, object);
}
