#pragma once

// What a tour step puts on the wall's tiles. The camera list in tour order
// (the categories by name, each with its cameras in list order, then the
// cameras without a category) is indexed by camera id once per list, so a
// step costs what its events and its tiles cost, not their product with the
// account's cameras.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QVector>

class TourOrder
{
public:
    // Takes the account's camera list; the same list again costs nothing.
    void setCameras(const QJsonArray& cameras);

    int size() const { return int(order_.size()); }
    QJsonObject cameraAt(int position) const;
    // "CameraID" of the record at the position; 0 when absent.
    int cameraIdAt(int position) const { return ids_.at(position); }
    // The first position of the camera, -1 when it is not listed.
    int firstPositionOf(int cameraId) const { return first_.value(cameraId, -1); }
    // The next position of the same camera after this one (a camera listed
    // in several categories), -1 after the last.
    int nextPositionOfSame(int position) const { return nextSame_.at(position); }

private:
    QJsonArray source_;
    bool hasSource_ = false;
    // Position in tour order -> position in source_.
    QVector<int> order_;
    QVector<int> ids_;
    QVector<int> nextSame_;
    QHash<int, int> first_;
};

struct TourPlan
{
    // For each tile, the tour position it shows; empty: nothing changes.
    QList<int> positions;
    // The last tile that showed a camera; its flags go to the opened tiles.
    int anchorTile = -1;
};

// One step: cameras with online events first (in the events' order, each
// camera at every position it has), filled up from the camera after the
// anchor's; without events the tiles move on from the anchor's camera.
// `events` null: the step takes no events.
TourPlan planTourStep(const TourOrder& order, const QList<int>& tileCameraIds, const QJsonArray* events);
