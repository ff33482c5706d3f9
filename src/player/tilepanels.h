#pragma once

// Lays a tile's analytics panels (its "va-frame" children) out over its
// picture: side by side from the top left corner, in rows, never over the
// bar along the bottom edge nor past the tile's edges. A panel without room
// is moved out of the tile, whole, and comes back when the tile has room for
// it again; whether a panel is shown stays its detector's choice.

#include <QObject>
#include <QRect>
#include <QVariant>
#include <QWidget>

class TilePanels : public QObject
{
    Q_OBJECT

public:
    static constexpr int Gap = 10;
    // A "va-frame" with this property true lies over the picture (a heat
    // map) and is no panel.
    static constexpr const char* PictureOverlayProperty = "pictureOverlay";

    // Belongs to the tile; `bar` is the tile's bar along its bottom edge.
    static void install(QWidget* tile, QWidget* bar);
    // The room the panels have on `tile`, in its coordinates: the tile above
    // its bar (the whole tile where nothing was installed).
    static QRect room(const QWidget* tile);
    // The height of that room as the tile's last lay-out left it, for the
    // panels' own code (a property of the tile: no link to this class).
    static constexpr const char* RoomHeightProperty = "panelRoomHeight";
    static int roomHeight(const QWidget* tile)
    {
        const QVariant height = tile ? tile->property(RoomHeightProperty) : QVariant();
        return height.isValid() ? height.toInt() : (tile ? tile->height() : 0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TilePanels(QWidget* tile, QWidget* bar);
    void layOut();

    QWidget* tile_;
    QWidget* bar_;
};
