/*
 * Turns the camera array into lists of positions in it, ascending within one call, which hold good
 * only while the array keeps its order.
 */
#include "service/cameracategories.h"

#include <QJsonObject>
#include <QJsonValue>

void groupCamerasByCategory(const QJsonArray& cameras, QMap<QString, QList<int>>* categories,
                            QList<int>* ungrouped)
{
    const QString groupsKey = QStringLiteral("AccountGroups");
    const QString nameKey = QStringLiteral("Name");
    const QString objectKey = QStringLiteral("AccountObjectName");

    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonObject camera = cameras.at(i).toObject();
        // The key alone decides: a camera whose "AccountGroups" is empty goes into no list, not
        // even `ungrouped`.
        if (camera.contains(groupsKey)) {
            const QJsonArray groups = camera.value(groupsKey).toArray();
            for (const QJsonValue& group : groups) {
                // A camera in two named groups is appended to both lists; a nameless group is
                // passed over.
                const QJsonObject g = group.toObject();
                if (g.contains(nameKey) && categories)
                    (*categories)[g.value(nameKey).toString()].append(i);
            }
            continue;
        }
        const QString objectName = camera.value(objectKey).toString();
        if (!objectName.isEmpty()) {
            if (categories)
                (*categories)[objectName].append(i);
        } else if (ungrouped) {
            ungrouped->append(i);
        }
    }
}
