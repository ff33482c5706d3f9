#pragma once

// Reading what a main window shows, for its tests.

#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QLayout>
#include <QList>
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
