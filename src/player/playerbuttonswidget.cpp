#include "player/playerbuttonswidget.h"

#include <QMouseEvent>

PlayerButtonsWidget::PlayerButtonsWidget(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    // A QWidget subclass paints its style sheet's background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
}

void PlayerButtonsWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}
