/*
 * Keeps camera records in a chosen order, narrows them on request and answers lookups, groupings
 * and name cuts over them. A load merges the fetched records with a stored order into cameras_; a
 * filter moves that list to unfilteredCameras_ and leaves the passing records in cameras_, and
 * ending the filter moves it back. Indexes, groupings and cuts are made at the first ask and held
 * until listChanged drops them, so a step that reorders or replaces a list calls it once both
 * lists are in place. That call also starts a new build of the entries.
 */
#include "mainwindow/cameralist.h"

#include "service/cameracategories.h"
#include "service/servicesession.h"
#include "service/settingskeys.h"
#include "service/webapi.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/jsontextsettings.h"
#include "mainwindow/screenprofiles.h"
#include "player/playerhost.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QHash>
#include <QVector>
#include <QJsonDocument>

namespace {

const QString analyticsKey = QStringLiteral("Analytics");
const QString modulesKey = QStringLiteral("Modules");

// Sets "Analytics"."Modules" of the first record with the id; `analytics`
// is used for a record that has no "Analytics" and receives the result.
bool setModules(QJsonArray& list, int cameraId, const QJsonArray& modules, QJsonObject* analytics)
{
    const int index = cameraRecord::indexOfCamera(list, cameraId);
    if (index < 0)
        return false;
    // QJsonArray::at gives a copy: the record is changed apart and put back with replace, or the
    // list would stay as it was.
    QJsonObject record = list.at(index).toObject();
    if (record.contains(analyticsKey))
        *analytics = record.value(analyticsKey).toObject();
    analytics->insert(modulesKey, modules);
    record.insert(analyticsKey, *analytics);
    list.replace(index, record);
    return true;
}

constexpr int DebugHeadBytes = 4096;

// The first `bytes` of the list's compact JSON text, made from no more
// records than that needs.
QByteArray compactHead(const QJsonArray& list, int bytes)
{
    QByteArray text("[");
    for (int i = 0; i < list.size() && text.size() < bytes; ++i) {
        if (i > 0)
            text += ',';
        const QJsonValue value = list.at(i);
        // QJsonDocument takes an object or an array at the top, so another value is wrapped in an
        // array and stripped again: 5 becomes "[5]", mid(1) leaves "5]" and chopped(1) leaves "5".
        if (value.isObject())
            text += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        else if (value.isArray())
            text += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        else
            text += QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
    // Still short of the limit means that the loop ran out of records, so the text is complete and
    // gets its closing bracket; otherwise it is a head, and left() cuts what the last record added
    // too much.
    if (text.size() < bytes)
        text += ']';
    return text.left(bytes);
}

} // namespace

CameraList::CameraList(Fetch fetch)
{
    // A plain Fetch has no way to report an error, so a load through it counts as successful even
    // when the list is empty.
    if (fetch)
        fetch_ = [fetch](QString*) { return fetch(); };
    else
        fetch_ = [](QString* error) { return getCameras(error); };
}

CameraList::CameraList(CheckedFetch fetch)
    : fetch_(fetch ? std::move(fetch) : CheckedFetch([](QString* error) { return getCameras(error); }))
{
}

bool CameraList::loadCameras()
{
    error_.clear();
    // Taken over before login_ is read anew: isNewAccount compares the accounts of two loads.
    previousLogin_ = login_;
    login_ = currentLogin();
    const QJsonArray serverList = fetch_(&error_);
    if (!error_.isEmpty())
        qDebug().noquote() << "cameras not loaded:" << loggedText(error_);
    QJsonArray order = storedCameraOrder();
    const QJsonArray profileOrder = profileCameras();
    if (!profileOrder.isEmpty())
        order = profileOrder;
    // Runs after a failed fetch too, so the list of the load before does not outlive the failure.
    cameras_ = mergeCameraOrder(order, serverList);
    // The loaded list is complete: a filter set aside the list it replaces,
    // and ending that filter later must not bring the old list back.
    unfilteredCameras_ = QJsonArray();
    listChanged();
    qDebug().noquote() << "cameras" << cameras_.size() << QString::fromUtf8(compactHead(cameras_, DebugHeadBytes));
    return error_.isEmpty();
}

QJsonArray CameraList::currentCameras() const
{
    return unfilteredCameras_.isEmpty() ? cameras_ : unfilteredCameras_;
}

QJsonObject CameraList::listedCamera(int cameraId) const
{
    const QJsonArray& complete = unfilteredCameras_.isEmpty() ? cameras_ : unfilteredCameras_;
    if (positions_.isEmpty()) {
        positions_.reserve(complete.size());
        for (int i = 0; i < complete.size(); ++i) {
            // A repeated id counts at its first place.
            const int id = PlayerHost::listedId(complete.at(i).toObject());
            if (!positions_.contains(id))
                positions_.insert(id, i);
        }
    }
    const auto it = positions_.constFind(cameraId);
    return it == positions_.constEnd() ? QJsonObject() : complete.at(it.value()).toObject();
}

// The first place of a repeated id is kept: with ids 7, 9, 7 the index holds 7 at 0 and 9 at 1.
// swapCamerasIn, in contrast, takes the later record.
int CameraList::indexOf(int cameraId) const
{
    if (workingPositions_.isEmpty() && !cameras_.isEmpty()) {
        workingPositions_.reserve(cameras_.size());
        for (int i = 0; i < cameras_.size(); ++i) {
            const int id = cameraRecord::cameraId(cameras_.at(i).toObject());
            if (!workingPositions_.contains(id))
                workingPositions_.insert(id, i);
        }
    }
    return workingPositions_.value(cameraId, -1);
}

QJsonObject CameraList::camera(int cameraId) const
{
    const int index = indexOf(cameraId);
    return index >= 0 ? cameras_.at(index).toObject() : QJsonObject();
}

void CameraList::swapCameras(int cameraIdA, int cameraIdB)
{
    int newPositionOfA = -1;
    const bool swapped = swapCamerasIn(cameraIdA, cameraIdB, cameras_, &newPositionOfA);
    // Without a filter the working list is the complete one, and its result stands for both. Under
    // a filter the complete list is searched by itself, as the cameras sit at other positions
    // there, and one of them may be missing from the working list.
    const bool swappedComplete =
        unfilteredCameras_.isEmpty() ? swapped : swapCamerasIn(cameraIdA, cameraIdB, unfilteredCameras_);
    if (swapped || swappedComplete)
        listChanged(swapped);

    // In a single cell the camera on show moves with its button.
    CameraScreen* screen = CameraScreen::current();
    if (swapped && screen->columns() * screen->rows() == 1)
        screen->setFirstCameraIndex(newPositionOfA);

    // Only the ids are read back: a long list is not written whole at every swap.
    const QJsonArray order = cameraOrderOf(currentCameras());
    storeCameraOrder(order);
    setProfileCameras(order);
    CameraScreen::save();
}

bool CameraList::swapCamerasIn(int cameraIdA, int cameraIdB, QJsonArray& list, int* newPositionOfA)
{
    if (cameraIdA == cameraIdB)
        return false;
    int positionA = -1;
    int positionB = -1;
    for (int i = 0; i < list.size(); ++i) {
        const int id = cameraRecord::cameraId(list.at(i).toObject());
        if (id == cameraIdA)
            positionA = i;
        else if (id == cameraIdB)
            positionB = i;
    }
    if (positionA < 0 || positionB < 0)
        return false;
    // Copied out before its place is overwritten by the other record.
    const QJsonValue recordA = list.at(positionA);
    list.replace(positionA, list.at(positionB));
    list.replace(positionB, recordA);
    if (newPositionOfA)
        *newPositionOfA = positionB;
    return true;
}

// One object passes through both calls. A camera that the filter hides leaves it empty in the
// first call and gets its "Analytics" from the complete list in the second; a camera in neither
// list gives an empty object. Ids, names and order stay as they are, so the indexes and cuts still
// hold without listChanged.
QJsonObject CameraList::updateCameraAnalytics(int cameraId, const QJsonArray& modules)
{
    QJsonObject analytics;
    setModules(cameras_, cameraId, modules, &analytics);
    setModules(unfilteredCameras_, cameraId, modules, &analytics);
    return analytics;
}

void CameraList::restoreAllCameras()
{
    if (unfilteredCameras_.isEmpty())
        return;
    cameras_ = unfilteredCameras_;
    unfilteredCameras_ = QJsonArray();
    // The complete list's grouping is the working list's now; its names stay.
    std::optional<CameraGrouping> complete = std::move(completeGrouping_);
    // The grouping was moved out above because listChanged drops both groupings; if it was not
    // made yet, it stays unset and the next ask makes it.
    keepingNames([this] { listChanged(); });
    grouping_ = std::move(complete);
}

// The cuts are taken out first since `change` ends in listChanged, which drops them. `change` must
// leave the complete list's names alone, or the cuts put back would belong to other names.
void CameraList::keepingNames(const std::function<void()>& change)
{
    std::optional<namecuts::ShownNames> names = std::move(shownNames_);
    change();
    shownNames_ = std::move(names);
}

void CameraList::applyFilter(const std::function<bool(const QJsonObject&)>& passes)
{
    // Each filter starts from the complete list, not from what the filter before it left.
    restoreAllCameras();
    if (cameras_.isEmpty())
        return;
    unfilteredCameras_ = cameras_;
    QJsonArray filtered;
    for (const QJsonValue& record : qAsConst(unfilteredCameras_)) {
        if (passes(record.toObject()))
            filtered.append(record);
    }
    // With the restore done, grouping_ is the complete list's grouping; it is carried over to
    // completeGrouping_ instead of being made again.
    std::optional<CameraGrouping> complete = std::move(grouping_);
    cameras_ = filtered;
    keepingNames([this] { listChanged(); });
    completeGrouping_ = std::move(complete);
}

void CameraList::listChanged(bool working)
{
    positions_.clear();
    workingPositions_.clear();
    grouping_.reset();
    completeGrouping_.reset();
    shownNames_.reset();
    // The entries show cameras_, so a swap that reached just the set-aside list leaves them in
    // place.
    if (!working)
        return;
    // The old entries' thread stops at once: its list is gone.
    entries_.reset();
    // A plain assignment would start the new build before it ended the old one, hence the reset
    // first.
    entries_ = std::make_unique<CameraEntriesBuild>(cameras_);
}

// The reference holds until the next change of a list, when listChanged drops the grouping behind
// it.
const CameraGrouping& CameraList::grouping() const
{
    if (!grouping_) {
        grouping_.emplace();
        groupCamerasByCategory(cameras_, &grouping_->categories, &grouping_->ungrouped);
    }
    return *grouping_;
}

const CameraGrouping& CameraList::completeGrouping() const
{
    if (unfilteredCameras_.isEmpty())
        return grouping();
    if (!completeGrouping_) {
        completeGrouping_.emplace();
        groupCamerasByCategory(unfilteredCameras_, &completeGrouping_->categories, &completeGrouping_->ungrouped);
    }
    return *completeGrouping_;
}

const namecuts::ShownNames& CameraList::shownNames() const
{
    if (!shownNames_) {
        const QJsonArray& complete = unfilteredCameras_.isEmpty() ? cameras_ : unfilteredCameras_;
        QStringList names = completeGrouping().categories.keys();
        names.reserve(names.size() + complete.size());
        for (const QJsonValue& record : complete)
            names << cameraRecord::name(record.toObject());
        shownNames_.emplace(names);
    }
    return *shownNames_;
}

SharedCameraEntries CameraList::entries(CameraEntries::Kind kind) const
{
    // Without a build, as before the first load, the entries are made here, on the caller's
    // thread.
    if (!entries_)
        return std::make_shared<CameraEntries>(cameras_, kind);
    return entries_->entries(kind);
}

void CameraList::whenEntriesReady(CameraEntries::Kind kind, std::function<void()> then) const
{
    if (!entries_)
        then();
    else
        entries_->whenReady(kind, std::move(then));
}

// For order 3, 1, 3, 9 and service records 1, 2, 3 the result is 3, 1, 2: the second 3 finds its
// one record taken, 9 has no record, and 2 follows as the remainder.
QJsonArray mergeCameraOrder(const QJsonArray& order, QJsonArray serverList)
{
    if (order.isEmpty())
        return serverList;
    // Each id's records in service order, taken from the front as the
    // order names them: one pass over each list.
    QHash<int, QVector<int>> positions;
    positions.reserve(serverList.size());
    for (int i = 0; i < serverList.size(); ++i)
        positions[cameraRecord::cameraId(serverList.at(i).toObject())].append(i);
    QHash<int, int> taken; // id -> records of it already placed
    QVector<bool> placed(serverList.size(), false);
    QJsonArray result;
    for (const QJsonValue& entry : order) {
        const int id = cameraRecord::cameraId(entry.toObject());
        const auto it = positions.constFind(id);
        if (it == positions.constEnd())
            continue;
        // A new id starts at 0 here. If the service sends two records of one id, an order that
        // names it twice places both, the first one first.
        int& next = taken[id];
        if (next >= it->size())
            continue;
        const int index = it->at(next++);
        placed[index] = true;
        result.append(serverList.at(index));
    }
    // Marked by position, not by id, so a second record of an id named once is still appended.
    for (int i = 0; i < serverList.size(); ++i) {
        if (!placed.at(i))
            result.append(serverList.at(i));
    }
    return result;
}

QJsonArray storedCameraOrder() { return readJsonArraySetting(keys::Cameras); }

QJsonArray cameraOrderOf(const QJsonArray& cameras)
{
    QJsonArray order;
    for (const QJsonValue& record : cameras)
        order.append(QJsonObject{{QStringLiteral("CameraID"), cameraRecord::cameraId(record.toObject())}});
    return order;
}

// Reducing an order again changes nothing, so full records and a ready order are both accepted.
void storeCameraOrder(const QJsonArray& cameras) { writeJsonSetting(keys::Cameras, cameraOrderOf(cameras)); }
