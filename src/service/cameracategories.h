#pragma once

// Categories of the account's cameras: the account groups a camera is filed
// in, or, for a camera without groups, the object it belongs to.

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>

// Appends the position of every camera record to the lists of its categories
// (the "Name" of each object in "AccountGroups"; without that key its
// non-empty "AccountObjectName"), or to `ungrouped` when it has neither.
// Neither output is cleared first; a null output is skipped.
void groupCamerasByCategory(const QJsonArray& cameras, QMap<QString, QList<int>>* categories,
                            QList<int>* ungrouped);
