#pragma once

// Lays a tile's analytics panels (its "va-frame" children) and its texts
// (the custom event's, the event message's) out over its picture: the
// panels side by side from the top left corner, in rows, the texts in their
// corners; none over the bar along the bottom edge nor past the tile's
// edges, and none over the camera's warnings (the fire, smoke, sound and
// sabotage icons the picture shows), which the heat map over the picture
// leaves clear too. A panel or text without room is moved out of the tile,
// whole, and comes back when the tile has room for it again; whether a
// panel is shown stays its detector's choice, whether a text is shown the
// tile's.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>

class QLabel;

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

    // Where the picture shows the camera's warnings now, in the tile's
    // coordinates (empty: none); the panels and texts move off it.
    static void keepClear(QWidget* tile, const QRect& warnings);
    // The same for each picture shown: a larger area is kept at once, a
    // smaller one once ShrinkPictures pictures in a row have shown it (the
    // area comes with the last picture drawn, which may be a few ahead of
    // the one shown), so that no picture shows its warnings under a panel.
    static constexpr int ShrinkPictures = 10;
    static void followWarnings(QWidget* tile, const QRect& warnings);
    static QRect clearArea(const QWidget* tile);

    // Shows `text` (outside text, plain) on `label`, a child of `tile`, in
    // `corner` of the room: it wraps, what does not fit ends in "…", beside
    // or below the warnings where they would be under it. Laid out again
    // with the panels while the label is shown.
    static void showText(QWidget* tile, QLabel* label, const QString& text, Qt::Corner corner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TilePanels(QWidget* tile, QWidget* bar);
    static TilePanels* of(const QWidget* tile);
    void layOut();
    // Places the text clear of `taken` (the warnings, the texts placed before it).
    void placeText(QLabel* label, const QList<QRect>& taken) const;

    QWidget* tile_;
    QWidget* bar_;
    QRect clear_;
    QRect shrinkTo_; // a smaller area, shown by the last `shrinkSeen_` pictures
    int shrinkSeen_ = 0;
    QList<QPointer<QLabel>> texts_;
};
