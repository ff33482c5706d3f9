#include "player/popupframe.h"

PopupFrame::PopupFrame(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
}

void PopupFrame::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit wasHidden();
}
