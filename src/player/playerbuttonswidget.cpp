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

BarLayout::BarLayout(QWidget* bar)
    : QHBoxLayout(bar)
{
}

namespace {

bool isFixedButton(const QWidget* widget)
{
    return widget && !widget->isHidden() && widget->minimumWidth() > 0
           && widget->minimumWidth() == widget->maximumWidth();
}

} // namespace

void BarLayout::setGeometry(const QRect& rect)
{
    QHBoxLayout::setGeometry(rect);
    int needed = 0;
    for (int i = 0; i < count(); ++i) {
        const QWidget* widget = itemAt(i)->widget();
        if (widget && !widget->isHidden())
            needed += isFixedButton(widget) ? widget->minimumWidth() : itemAt(i)->minimumSize().width();
    }
    if (needed <= rect.width())
        return;
    int right = rect.right() + 1;
    for (int i = count() - 1; i >= 0; --i) {
        QWidget* widget = itemAt(i)->widget();
        if (!widget || widget->isHidden())
            continue;
        if (!isFixedButton(widget)) {
            // The name has no room left: the elider shows it in the tool tip alone.
            widget->setGeometry(rect.left(), rect.top(), 0, rect.height());
            continue;
        }
        const int width = widget->minimumWidth();
        const bool fits = right - width >= rect.left();
        if (fits)
            right -= width;
        widget->move(fits ? right : rect.left() - width, widget->y());
    }
}
