#pragma once

// The bar along a tile's bottom edge. Mouse moves over it go on to the tile.

#include <QWidget>

class PlayerButtonsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerButtonsWidget(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
