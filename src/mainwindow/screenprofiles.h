#pragma once

// Screen profiles: named snapshots of every screen's grid state together with
// a camera order, kept in the main store under "ScreenProfiles", the current
// one's position under "CurrentScreenProfilesIndex". Also the saved screens
// ("CameraScreens"), the profile camera order and the category to grid
// button map ("ObjectGridIndexes2"). GUI thread only.

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// The camera screen entries to restore: those of the current profile when it
// has any, else the "CameraScreens" setting. With a current profile, also
// makes its "Cameras" the profile camera order. Entries that are not objects
// are left out.
QJsonArray loadCameraScreens();

// The camera order of the current profile (camera records in display order).
QJsonArray profileCameras();
void setProfileCameras(const QJsonArray& cameras);

// Appends {"Name": name, "CameraScreens": [], "Cameras": []} and returns its
// position; a damaged stored list is replaced.
int addScreenProfile(const QString& name);
// Replaces the profile at `index` whole; nothing when there is none there.
void updateScreenProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                         const QJsonArray& cameras);
// Removes the profile at `index`; nothing when there is none there.
void removeScreenProfile(int index);
// The profile at `index`, or an empty object.
QJsonObject screenProfile(int index);
QStringList screenProfileNames();

// -1 when no profile is current (also when absent or not a number).
int currentScreenProfileIndex();
void setCurrentScreenProfileIndex(int index);

// Category name to the grid button last chosen for it.
QMap<QString, int> objectGridIndexes();
void saveObjectGridIndexes(const QMap<QString, int>& indexes);
