#pragma once

// Reading what a main window shows, for its tests.

#include "mainwindow/cameraentriesview.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"

#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <memory>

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

// The tiles of a wall's layout, in order.
inline QList<FFmpegPlayer*> wallTiles(QWidget* wall)
{
    QList<FFmpegPlayer*> tiles;
    QLayout* layout = wall ? wall->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i)
        if (auto* tile = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            tiles << tile;
    return tiles;
}

// A shown 1600 x 900 window, on the grid of this button when not the first;
// with `shown`, its modal dialogs only show, each kept there (the test then
// acts). Null when it was not exposed.
inline std::unique_ptr<MainWindow> openShownWindow(int gridButton = 0, QPointer<QDialog>* shown = nullptr)
{
    auto window = std::make_unique<MainWindow>();
    if (shown) {
        window->setDialogExec([shown](QDialog* dialog) {
            dialog->show();
            *shown = dialog;
        });
    }
    window->resize(1600, 900);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    if (gridButton != 0)
        window->gridButtons().at(gridButton)->click();
    QCoreApplication::processEvents();
    return window;
}

// The camera panel's list items, in layout order.
inline QList<QWidget*> itemsOf(const MainWindow& window)
{
    QList<QWidget*> items;
    QLayout* list = window.cameraPanel()->cameraList()->layout();
    for (int i = 0; list && i < list->count(); ++i) {
        if (QWidget* widget = list->itemAt(i)->widget())
            items << widget;
    }
    return items;
}

// The panel's list as text: "page:INDEX", "cam:ID", "title:NAME", "row:NAME", "combo".
inline QStringList describe(const MainWindow& window)
{
    QStringList texts;
    for (QWidget* widget : itemsOf(window)) {
        if (qobject_cast<QComboBox*>(widget)) {
            texts << QStringLiteral("combo");
        } else if (widget->property("index").isValid()) {
            texts << QStringLiteral("page:%1").arg(widget->property("index").toInt());
        } else if (widget->property("cameraid").isValid()) {
            texts << QStringLiteral("cam:%1").arg(widget->property("cameraid").toInt());
        } else if (qobject_cast<QLabel*>(widget)) {
            texts << QStringLiteral("title:%1").arg(widget->property("category").toString());
        } else if (auto* row = widget->findChild<QPushButton*>(QStringLiteral("object-button"))) {
            texts << QStringLiteral("row:%1").arg(row->text());
        } else {
            texts << QStringLiteral("?");
        }
    }
    return texts;
}

// The first tile of the window's grid that shows the camera, or null.
inline FFmpegPlayer* tileShowing(const MainWindow& window, int cameraId)
{
    for (FFmpegPlayer* tile : tilesOf(window)) {
        if (tile->cameraId() == cameraId)
            return tile;
    }
    return nullptr;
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

// Clicks the entry of the row (-1: the last) with the mouse, once it is laid
// out (a long list lays out a batch at a time) and in sight; false when the
// list has no such row.
inline bool clickEntryRow(CameraEntriesView* list, int row)
{
    if (row < 0)
        row = list->model()->rowCount() - 1;
    if (row < 0 || row >= list->model()->rowCount())
        return false;
    QRect rect;
    if (!QTest::qWaitFor([&] { return !(rect = list->entryRect(row)).isEmpty(); }, 60000))
        return false;
    // Near its right end: the whole width of the list is the entry's.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.right() - 2, rect.center().y()));
    return true;
}

inline bool clickEntry(CameraEntriesView* list, int cameraId)
{
    return clickEntryRow(list, entryIds(list).indexOf(cameraId));
}

// What a tile's video label shows, as a key that changes with each picture (0: none).
inline qint64 pictureKey(const FFmpegPlayer* tile)
{
    const QPixmap pixmap = tile->videoLabel()->pixmap(Qt::ReturnByValue);
    return pixmap.isNull() ? 0 : pixmap.cacheKey();
}

inline QList<qint64> pictureKeys(const QList<FFmpegPlayer*>& tiles)
{
    QList<qint64> keys;
    for (const FFmpegPlayer* tile : tiles)
        keys << pictureKey(tile);
    return keys;
}

// Every tile shows a picture, other than the one it had.
inline bool allMovedOn(const QList<FFmpegPlayer*>& tiles, const QList<qint64>& before)
{
    for (int i = 0; i < tiles.size(); ++i) {
        const qint64 key = pictureKey(tiles.at(i));
        if (key == 0 || key == before.value(i))
            return false;
    }
    return true;
}
