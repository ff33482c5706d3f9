#pragma once

// The bar along a tile's bottom edge. Mouse moves over it go on to the tile.
// Over a new picture of the stream neither it nor its children paint: the
// picture's label lays the bar's last look over the picture, kept from the
// last time the bar or a child painted.

#include "player/stripshade.h"

#include <QHBoxLayout>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

class BarLayout;
class QPainter;

class PlayerButtonsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerButtonsWidget(QWidget* parent = nullptr);

    // Its row (null until the tile has given it one).
    BarLayout* barLayout() const;

    // Until endPicture(), the bar and its children are left out of painting:
    // whoever paints the picture under it lays paintLook() over it.
    void beginPicture();
    void endPicture();
    // The bar's kept look over `picture` (drawn with its top left corner at
    // `pictureAt`), with the bar's top left corner at `at`. Where
    // takesPictureStrip(), it paints the picture's strip under the bar too,
    // and the picture needs to be drawn only around it.
    bool takesPictureStrip(const QPixmap& picture, const QPoint& at, const QPoint& pictureAt) const;
    void paintLook(QPainter& painter, const QPoint& at, const QPixmap& picture, const QPoint& pictureAt);

    // What the look follows of one child: its place, state and text (a child
    // may change while its paint waits, and then paints with a new picture).
    struct ChildLook
    {
        const QWidget* child;
        enum Kind { Other, Button, Label } kind;
        QRect geometry;
        int flags;
        QString text;
        // The same child and its look now.
        ChildLook now() const;
        bool operator==(const ChildLook& o) const
        {
            return child == o.child && geometry == o.geometry && flags == o.flags && text == o.text;
        }
    };

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepLook();

    // The kept look still shows the bar and its children as they are.
    bool lookHolds() const;

    bool lookKept_ = false; // false: to be made again before the next picture
    QSize lookSize_;
    QVector<ChildLook> lookState_; // what the look was made of; its children stay while lookKept_
    bool uniform_ = false; // the background is one colour, the children are pieces
    QRgb background_ = 0;  // premultiplied
    StripPieces pieces_;
    QImage look_; // the background, or with !uniform_ the bar and its children over nothing
    QImage shade_; // the background over the picture's strip, made with each picture
    bool rendering_ = false;
};

// The bar's row: the camera's name at the left, the buttons (all of a fixed
// size) at the right edge. Where the bar cannot hold the least of the name
// (TitleElider::leastWidth) and every visible button, buttons leave the row
// in the leave order, then the buttons not in that order (a camera's sound,
// PTZ and devices) from the name's side, and a "more" button at the right
// end offers them. The more button leaves last, where it would leave less
// than the least of the name: the name's own "…" then offers what is left
// out, and so does the tile's menu. A button left out is moved out of the
// bar, wholly, and keeps its shown state; buttons are never drawn cut or
// over each other.
class BarLayout : public QHBoxLayout
{
public:
    explicit BarLayout(QWidget* bar);

    // The buttons that may leave the row, the first to leave first.
    void setLeaveOrder(const QList<QWidget*>& buttons);
    // Not an item of the row: placed by it at the right end, or out of the bar.
    void setMoreButton(QWidget* button);
    QWidget* moreButton() const { return more_; }

    // The visible buttons out of the row, in their order in the row.
    QList<QWidget*> leftOut() const;
    bool moreShown() const { return moreShown_; }

    void setGeometry(const QRect& rect) override;
    QSize minimumSize() const override;

private:
    QList<QWidget*> leaveOrder_;
    QWidget* more_ = nullptr;
    QList<QWidget*> leftOut_;
    bool moreShown_ = false;
};
