/*
 * Keeps one CameraScreen per screen index in a process-wide map that owns them and creates entries
 * on first access. setGrid turns a descriptor into the sizes camerasPerPage counts with, and
 * save() walks the map, writes the entries to the settings and, when something differs, to the
 * current profile. clear() deletes the objects, so pointers taken from current(), of() or
 * screens() must not be kept across it.
 */
#include "mainwindow/camerascreen.h"

#include "service/settingskeys.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/screenprofiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <algorithm>

namespace {

struct ScreenState
{
    // Runs at static destruction, possibly after the application object is gone. The wall pointer
    // has to be dropped before the delete, because ~CameraScreen deletes the wall it still holds.
    ~ScreenState()
    {
        for (CameraScreen* screen : qAsConst(map)) {
            // A wall still open past the application is not ours to delete then.
            if (!QCoreApplication::instance())
                screen->setFullscreenWidget(nullptr);
            delete screen;
        }
    }

    QMap<int, CameraScreen*> map;
    // Until setCurrent is called, current() makes an entry under the key -1, and save() writes
    // that one like the others.
    int currentIndex = -1;
    // A count rather than a flag, so that nested holds keep saving off until the last one ends.
    int saveHolds = 0;
};

ScreenState& state()
{
    static ScreenState s;
    return s;
}

CameraScreen* entry(int screenIndex)
{
    auto it = state().map.find(screenIndex);
    if (it == state().map.end())
        it = state().map.insert(screenIndex, new CameraScreen());
    return it.value();
}

// A value that is no whole number counts as 0 before clamping; with `low` 0, 12 becomes 8 and -3
// becomes 0.
int gridNumber(const QJsonValue& value, int low)
{
    return std::clamp(value.toInt(), low, CameraScreen::MaxGridSide);
}

} // namespace

CameraScreen::CameraScreen() = default;

CameraScreen::~CameraScreen()
{
    delete fullscreenWidget_.data();
}

CameraScreen* CameraScreen::current() { return entry(state().currentIndex); }

int CameraScreen::currentIndex() { return state().currentIndex; }

CameraScreen* CameraScreen::of(int screenIndex) { return entry(screenIndex); }

void CameraScreen::setCurrent(int screenIndex)
{
    // Made now, so that screens() and save() include the screen even if nobody asks for its state.
    entry(screenIndex);
    state().currentIndex = screenIndex;
}

QMap<int, CameraScreen*> CameraScreen::screens() { return state().map; }

CameraScreen::SaveHold::SaveHold() { ++state().saveHolds; }

CameraScreen::SaveHold::~SaveHold() { --state().saveHolds; }

bool CameraScreen::savesHeld() { return state().saveHolds > 0; }

void CameraScreen::clear()
{
    // The map is emptied before the deletes, so code that runs while a wall is destroyed cannot
    // look up a deleted screen.
    const QMap<int, CameraScreen*> map = state().map;
    state().map.clear();
    qDeleteAll(map);
}

void CameraScreen::save()
{
    if (savesHeld())
        return;
    QJsonArray entries;
    QJsonArray profileEntries;
    for (auto it = state().map.constBegin(); it != state().map.constEnd(); ++it) {
        const CameraScreen* screen = it.value();
        const QJsonObject entry = screen->savedEntry(it.key());
        entries.append(entry);
        // For example, a stored first camera of 40 that the restore turned into 0 stays 40 in the
        // profile while the entry is still the restored one; "CameraScreens" gets the 0.
        const bool asRestored = !screen->stored_.isEmpty() && entry == screen->restored_;
        profileEntries.append(asRestored ? screen->stored_ : entry);
    }
    writeJsonSetting(keys::CameraScreens, entries);

    const int profileIndex = currentScreenProfileIndex();
    const QJsonObject profile = screenProfile(profileIndex);
    if (profileIndex < 0 || profile.isEmpty())
        return;
    // Nothing the operator changed: the profile stays as it is stored.
    const QJsonArray cameras = profileCameras();
    if (profile.value(QStringLiteral("CameraScreens")).toArray() == profileEntries
        && profile.value(QStringLiteral("Cameras")).toArray() == cameras)
        return;
    updateScreenProfile(profileIndex, profile.value(QStringLiteral("Name")).toString(), profileEntries, cameras);
}

QJsonObject CameraScreen::savedEntry(int screenIndex) const
{
    const bool wall = fullscreenWidget() != nullptr || keptFullscreen();
    return QJsonObject{{QStringLiteral("ScreenIndex"), screenIndex},
                       {QStringLiteral("GridIndex"), gridIndex()},
                       {QStringLiteral("FirstCameraIndex"), firstCameraIndex()},
                       {QStringLiteral("Fullscreen"), wall}};
}

// Call it after the restore has set the grid, first camera and wall, since it snapshots them; a
// later setter would make the entry differ and the profile be rewritten.
void CameraScreen::restoredFrom(const QJsonObject& stored, int screenIndex)
{
    stored_ = stored;
    restored_ = savedEntry(screenIndex);
}

void CameraScreen::setGrid(int gridIndex, const QString& descriptor)
{
    gridIndex_ = gridIndex;
    // Reset first, so an unreadable descriptor leaves a 0 by 0 grid, for which camerasPerPage
    // gives 0.
    columns_ = 0;
    rows_ = 0;
    firstColSpan_ = 1;
    firstRowSpan_ = 1;

    qDebug().noquote() << "grid" << descriptor;
    const QJsonArray grid = QJsonDocument::fromJson(descriptor.toUtf8()).array();
    if (grid.size() >= 2) {
        columns_ = gridNumber(grid.at(0), 0);
        rows_ = gridNumber(grid.at(1), 0);
    }
    // Both spans must be at least 1, otherwise both stay 1. The inner max keeps the upper bound of
    // clamp from falling below its lower one when the grid has no columns or rows.
    if (grid.size() >= 4 && grid.at(2).toInt() >= 1 && grid.at(3).toInt() >= 1) {
        // The first cell never reaches past the grid.
        firstColSpan_ = std::clamp(grid.at(2).toInt(), 1, std::max(1, columns_));
        firstRowSpan_ = std::clamp(grid.at(3).toInt(), 1, std::max(1, rows_));
    }
}

int CameraScreen::camerasPerPage() const
{
    // A 4 by 3 grid whose first cell spans 2 by 2 shows 12 - 4 + 1 = 9 cameras.
    return columns_ * rows_ - qMax(1, firstColSpan_) * qMax(1, firstRowSpan_) + 1;
}

void CameraScreen::setFirstCameraIndexById(int cameraId, const QJsonArray& cameras)
{
    const int index = cameraRecord::indexOfCamera(cameras, cameraId);
    if (index >= 0)
        firstCameraIndex_ = index;
}

void CameraScreen::setFirstCameraIndexById(int cameraId, const CameraList& cameras)
{
    const int index = cameras.indexOf(cameraId);
    if (index >= 0)
        firstCameraIndex_ = index;
}

// No SaveHold may be alive here: its destructor would take the count to -1, and the next hold
// would then not stop a save.
void CameraScreen::resetForTesting()
{
    clear();
    state().currentIndex = -1;
    state().saveHolds = 0;
}
