#pragma once

// The account's cameras in the operator's order: the working list `cameras`
// (narrowed by an active filter) and `unfilteredCameras`, the complete list
// set aside while a filter is active (empty otherwise). The order is kept in
// the main store under "Cameras". GUI thread only.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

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

    const QJsonArray& cameras() const { return cameras_; }
    const QJsonArray& unfilteredCameras() const { return unfilteredCameras_; }
    bool isFiltered() const { return !unfilteredCameras_.isEmpty(); }

private:
    CheckedFetch fetch_;
    QString error_;
    QString login_;
    QString previousLogin_;
    QJsonArray cameras_;
    QJsonArray unfilteredCameras_;
    // Position of each camera id in currentCameras(); empty: to be made.
    mutable QHash<int, int> positions_;
};

// The service's records in the order of `order` (records of which only
// "CameraID" counts); entries without a match are dropped, an id named twice
// counts at its first place, the remaining records follow in service order.
QJsonArray mergeCameraOrder(const QJsonArray& order, QJsonArray serverList);

// The "Cameras" setting: an empty array when absent, empty or damaged.
QJsonArray storedCameraOrder();
void storeCameraOrder(const QJsonArray& cameras);
