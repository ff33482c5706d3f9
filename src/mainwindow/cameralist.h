#pragma once

// The account's cameras in the operator's order: the working list `cameras`
// (narrowed by an active filter) and `unfilteredCameras`, the complete list
// set aside while a filter is active (empty otherwise). The order is kept in
// the main store under "Cameras". GUI thread only.

#include "mainwindow/cameraentries.h"
#include "service/namecuts.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <functional>
#include <memory>
#include <optional>

// A list grouped by category (groupCamerasByCategory): each category's
// positions in the list, and the positions of the cameras of none.
struct CameraGrouping
{
    QMap<QString, QList<int>> categories;
    QList<int> ungrouped;
};

class CameraList
{
public:
    // Where the service's list comes from; getCameras() by default.
    using Fetch = std::function<QJsonArray()>;
    // A fetch that can fail: an error text (empty on success) beside the list.
    using CheckedFetch = std::function<QJsonArray(QString* error)>;

    explicit CameraList(Fetch fetch = Fetch());
    explicit CameraList(CheckedFetch fetch);

    // Replaces `cameras` by the service's list in the stored order (the
    // profile camera order when not empty, else "Cameras"); ends any filter.
    // False, with an empty list and lastError(), when the fetch failed.
    bool loadCameras();
    QString lastError() const { return error_; }
    // The last load was of another account than the load before it.
    bool isNewAccount() const { return !previousLogin_.isEmpty() && previousLogin_ != login_; }
    // A copy of the complete list.
    QJsonArray currentCameras() const;
    // The first record of the camera in the complete list (an empty object
    // when it is not there), found through an index of the list that is made
    // again after the list changes: every tile of a grid asks for its camera.
    QJsonObject listedCamera(int cameraId) const;
    // Position of the camera's first record in cameras(), -1 when none, and
    // that record (an empty object when none); through an index of the list.
    int indexOf(int cameraId) const;
    QJsonObject camera(int cameraId) const;
    // Exchanges the two cameras in both lists and stores the complete list
    // as the new order (also when nothing was exchanged).
    void swapCameras(int cameraIdA, int cameraIdB);
    // Exchanges two records of `list`; false (list unchanged) when either id
    // is missing or they are the same. When an id repeats, its later record
    // counts. *newPositionOfA receives where A's record went.
    static bool swapCamerasIn(int cameraIdA, int cameraIdB, QJsonArray& list,
                              int* newPositionOfA = nullptr);
    // Sets the camera's "Analytics"."Modules" in both lists; returns the
    // analytics object the camera's button is to carry.
    QJsonObject updateCameraAnalytics(int cameraId, const QJsonArray& modules);
    // Ends any filter.
    void restoreAllCameras();
    // Ends any filter, then narrows `cameras` to the records that pass.
    void applyFilter(const std::function<bool(const QJsonObject&)>& passes);

    // The grouping of cameras() and of the complete list, each made once
    // for the list it groups.
    const CameraGrouping& grouping() const;
    const CameraGrouping& completeGrouping() const;

    // How the names of the complete list's cameras and categories are cut
    // where the panel shows them together; made once for the list.
    const namecuts::ShownNames& shownNames() const;

    // The entries of the camera chooser and of the find dialog over
    // cameras(), made on a thread of their own as the list changes; an ask
    // while they are still being made waits for them.
    SharedCameraEntries entries(CameraEntries::Kind kind) const;
    // Runs `then` once entries() has its entries made, not waiting for them.
    void whenEntriesReady(CameraEntries::Kind kind, std::function<void()> then) const;

    const QJsonArray& cameras() const { return cameras_; }
    const QJsonArray& unfilteredCameras() const { return unfilteredCameras_; }
    bool isFiltered() const { return !unfilteredCameras_.isEmpty(); }

private:
    // After every change of either list; `working`: `cameras_` changed.
    void listChanged(bool working = true);
    // A change of the working list alone: the complete list's names keep their cuts.
    void keepingNames(const std::function<void()>& change);

    CheckedFetch fetch_;
    QString error_;
    QString login_;
    QString previousLogin_;
    QJsonArray cameras_;
    QJsonArray unfilteredCameras_;
    // Position of each camera id in currentCameras(); empty: to be made.
    mutable QHash<int, int> positions_;
    // Position of each camera id in cameras(); empty: to be made.
    mutable QHash<int, int> workingPositions_;
    mutable std::optional<CameraGrouping> grouping_;
    mutable std::optional<CameraGrouping> completeGrouping_;
    mutable std::optional<namecuts::ShownNames> shownNames_;
    std::unique_ptr<CameraEntriesBuild> entries_;
};

// The service's records in the order of `order` (records of which only
// "CameraID" counts); entries without a match are dropped, an id named twice
// counts at its first place, the remaining records follow in service order.
QJsonArray mergeCameraOrder(const QJsonArray& order, QJsonArray serverList);

// The order of the records as it is kept: each reduced to its "CameraID",
// the one member its readers take.
QJsonArray cameraOrderOf(const QJsonArray& cameras);

// The "Cameras" setting: an empty array when absent, empty or damaged. The
// records are stored as their order (cameraOrderOf).
QJsonArray storedCameraOrder();
void storeCameraOrder(const QJsonArray& cameras);
