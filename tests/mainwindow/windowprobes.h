#pragma once

// Reading what a main window shows, for its tests.

#include "mainwindow/cameraentriesview.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLayout>
#include <QList>
#include <QTest>
#include <QTimer>

// The tiles of the window's grid, in layout order.
inline QList<FFmpegPlayer*> tilesOf(const MainWindow& window)
{
    QList<FFmpegPlayer*> tiles;
    QLayout* layout = window.playerArea()->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* tile = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            tiles << tile;
    }
    return tiles;
}

// The window with its clocks stopped: the tests tick them by hand.
inline void stopClocks(MainWindow& window)
{
    window.translationTimer()->stop();
    window.currentTimeTimer()->stop();
    window.syncTimer()->stop();
    window.sessionTimer()->stop();
}

// The "CameraID" of each record.
inline QList<int> idsOf(const QJsonArray& records)
{
    QList<int> ids;
    for (const QJsonValue& value : records)
        ids << value.toObject().value(QLatin1String("CameraID")).toInt();
    return ids;
}

// The entries a chooser or find dialog lists now, as "ID|text".
inline QStringList entryTexts(const CameraEntriesView* list)
{
    QStringList texts;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        texts << QStringLiteral("%1|%2")
                     .arg(index.data(CameraEntriesModel::CameraIdRole).toInt())
                     .arg(index.data().toString());
    }
    return texts;
}

inline QList<int> entryIds(const CameraEntriesView* list)
{
    QList<int> ids;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        ids << list->model()->index(row, 0).data(CameraEntriesModel::CameraIdRole).toInt();
    return ids;
}

// Clicks the entry of the row (-1: the last) with the mouse, once it is in
// sight; false when the list has no such row.
inline bool clickEntryRow(CameraEntriesView* list, int row)
{
    if (row < 0)
        row = list->model()->rowCount() - 1;
    const QRect rect = list->entryRect(row);
    if (rect.isEmpty())
        return false;
    // Near its right end: the whole width of the list is the entry's.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.right() - 2, rect.center().y()));
    return true;
}

inline bool clickEntry(CameraEntriesView* list, int cameraId)
{
    return clickEntryRow(list, entryIds(list).indexOf(cameraId));
}
