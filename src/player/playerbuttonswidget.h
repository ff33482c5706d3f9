#pragma once

// The bar along a tile's bottom edge. Mouse moves over it go on to the tile.
// Over a new picture of the stream it paints the picture's strip and its own
// last look, kept from the last time it or a child painted; its children are
// not asked to paint then.

#include <QHBoxLayout>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QVector>
#include <QWidget>

class PlayerButtonsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerButtonsWidget(QWidget* parent = nullptr);

    // Until endPicture(), the bar paints over `picture` (drawn with its top
    // left corner at `pictureOrigin` in the bar's coordinates) from its kept
    // look, as opaque: the picture's paint leaves its rectangle to it.
    void beginPicture(const QPixmap& picture, const QPoint& pictureOrigin);
    void endPicture();

    struct ChildLook
    {
        QRect geometry;
        int flags;
        QString text;
        bool operator==(const ChildLook& o) const { return geometry == o.geometry && flags == o.flags && text == o.text; }
    };
    using LookState = QVector<ChildLook>;

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepLook();

    bool lookKept_ = false; // false: to be made again before the next picture
    LookState lookState_; // what the look was made of
    bool uniform_ = false; // the background is one colour, the children are pieces
    QRgb background_ = 0;  // premultiplied
    QList<QPair<QPoint, QImage>> pieces_;
    QImage look_; // the background, or with !uniform_ the bar and its children over nothing
    const QPixmap* picture_ = nullptr; // set during paintOverPicture
    QPoint pictureOrigin_;
    bool rendering_ = false;
};

// The bar's row, a horizontal layout whose buttons have a fixed size. Where
// the bar is narrower than its visible buttons, those nearest the name are
// left out of the row (moved out of the bar) and the others keep their whole
// width at the right edge, instead of being drawn cut or over each other.
class BarLayout : public QHBoxLayout
{
public:
    explicit BarLayout(QWidget* bar);
    void setGeometry(const QRect& rect) override;
};
