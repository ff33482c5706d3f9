/*
 * Lays the cameras out in tour order and works out which positions the tiles show next.
 * setCameras() must run first, as it builds the lookups from camera id to positions that
 * planTourStep() walks. A step gathers positions from events, finds the anchor tile, then fills or
 * advances from the position after the anchor's camera. The plan holds positions, not camera ids,
 * to be resolved through the same order.
 */
#include "mainwindow/tourplan.h"

#include "events/onlineeventstream.h"
#include "service/cameracategories.h"

#include <QMap>
#include <QSet>

void TourOrder::setCameras(const QJsonArray& cameras)
{
    // Shared data compares at once; an equal copy is kept for the next time.
    if (hasSource_ && cameras == source_) {
        source_ = cameras;
        return;
    }
    source_ = cameras;
    hasSource_ = true;
    QMap<QString, QList<int>> categories;
    QList<int> ungrouped;
    groupCamerasByCategory(cameras, &categories, &ungrouped);
    order_.clear();
    for (auto it = categories.constBegin(); it != categories.constEnd(); ++it)
        order_ += it.value().toVector();
    order_ += ungrouped.toVector();

    ids_.resize(order_.size());
    // Links the positions of a repeated camera. For ids 7, 3, 7 the links are 2, -1, -1, and
    // first_ gives 0 for 7 and 1 for 3.
    nextSame_.fill(-1, order_.size());
    first_.clear();
    first_.reserve(int(order_.size()));
    QHash<int, int> last;
    for (int p = 0; p < order_.size(); ++p) {
        const int id = cameras.at(order_.at(p)).toObject().value(QLatin1String("CameraID")).toInt();
        ids_[p] = id;
        const auto seen = last.find(id);
        if (seen == last.end()) {
            first_.insert(id, p);
            last.insert(id, p);
        } else {
            nextSame_[seen.value()] = p;
            seen.value() = p;
        }
    }
}

QJsonObject TourOrder::cameraAt(int position) const
{
    return source_.at(order_.at(position)).toObject();
}

TourPlan planTourStep(const TourOrder& order, const QList<int>& tileCameraIds, const QJsonArray* events)
{
    TourPlan plan;
    const int n = int(tileCameraIds.size());
    const int size = order.size();
    // With at least as many tiles as positions there is nothing to rotate.
    if (n == 0 || n >= size)
        return plan;

    QList<int> chosen;
    QSet<int> taken;
    if (events) {
        for (const QJsonValue& event : *events) {
            const int id = OnlineEventList::cameraIdOf(event.toObject());
            for (int j = order.firstPositionOf(id); j >= 0; j = order.nextPositionOfSame(j)) {
                if (!taken.contains(j)) {
                    taken.insert(j);
                    chosen.append(j);
                }
            }
            // Checked after a camera's positions are all in, so chosen can exceed n; the surplus
            // is not used.
            if (chosen.size() >= n)
                break;
        }
    }

    for (int i = n - 1; i >= 0 && plan.anchorTile < 0; --i) {
        if (tileCameraIds.at(i) != 0)
            plan.anchorTile = i;
    }
    // Without an anchor the plan stays empty, even when events were found.
    if (plan.anchorTile < 0)
        return plan;
    int next = order.firstPositionOf(tileCameraIds.at(plan.anchorTile));
    if (next < 0) {
        plan.anchorTile = -1;
        return plan;
    }
    next = next + 1 >= size ? 0 : next + 1;

    if (!chosen.isEmpty() && chosen.size() < n) {
        // This ends because n is below size, so enough free positions exist. With 6 positions, 3
        // tiles, the anchor's camera at 4 and an event at 1, the result is 1, 5, 0.
        for (int j = next; chosen.size() < n; ++j) {
            if (j >= size)
                j = 0;
            if (!taken.contains(j)) {
                taken.insert(j);
                chosen.append(j);
            }
        }
    }

    plan.positions.reserve(n);
    // Here chosen is either empty or holds at least n. When empty, next simply counts on and
    // wraps: from an anchor at 4 of 6, three tiles get 5, 0, 1.
    for (int t = 0; t < n; ++t) {
        if (next >= size)
            next = 0;
        if (!chosen.isEmpty())
            next = chosen.takeFirst();
        plan.positions.append(next);
        if (chosen.isEmpty())
            ++next;
    }
    return plan;
}
