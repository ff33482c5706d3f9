#pragma once

// The bar along a tile's bottom edge. Mouse moves over it go on to the tile.

#include <QHBoxLayout>
#include <QWidget>

class PlayerButtonsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerButtonsWidget(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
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
