/*
 * Keeps the button's checked state and its popup's visibility in step: a click shows or hides the
 * popup, and a popup that was hidden unchecks the button. Plus and minus just emit zoomed; the
 * text changes when zoomChanged is called.
 */
#include "player/zoombutton.h"

#include "player/popupframe.h"

#include <QVBoxLayout>

namespace {

QPushButton* makePopupButton(QWidget* popup, const char* icon)
{
    auto* button = new QPushButton(popup);
    stylePopupButton(button, icon, ZoomButton::PopupWidth);
    return button;
}

} // namespace

ZoomButton::ZoomButton(QWidget* parent)
    : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &ZoomButton::buttonClicked);
}

// The popup and both buttons are made together, so a non-null popup_ means the button pointers are
// set too.
void ZoomButton::ensurePopup()
{
    if (popup_)
        return;
    popup_ = new PopupFrame(this, Qt::Tool | Qt::FramelessWindowHint);
    connect(popup_, &PopupFrame::wasHidden, this, &ZoomButton::popupWasHidden);
    QVBoxLayout* layout = popup_->setUpAsBarPopup(PopupWidth, PopupHeight);

    plusButton_ = makePopupButton(popup_, "plus-button.png");
    minusButton_ = makePopupButton(popup_, "minus-button.png");
    connect(plusButton_, &QPushButton::clicked, this, &ZoomButton::plusButtonClicked);
    connect(minusButton_, &QPushButton::clicked, this, &ZoomButton::minusButtonClicked);
    layout->addWidget(plusButton_);
    layout->addWidget(minusButton_);
}

PopupFrame* ZoomButton::popup()
{
    ensurePopup();
    return popup_;
}

QPushButton* ZoomButton::plusButton()
{
    ensurePopup();
    return plusButton_;
}

QPushButton* ZoomButton::minusButton()
{
    ensurePopup();
    return minusButton_;
}

void ZoomButton::buttonClicked()
{
    // On a checkable button, clicked comes after the toggle, so unchecked here means that this
    // click closes the popup.
    if (!isChecked()) {
        if (popup_)
            popup_->hide();
        return;
    }
    ensurePopup();
    placePopup();
    popup_->show();
}

void ZoomButton::popupWasHidden()
{
    // setChecked does not emit clicked, so buttonClicked is not run again.
    setChecked(false);
}

void ZoomButton::plusButtonClicked()
{
    emit zoomed(true);
}

void ZoomButton::minusButtonClicked()
{
    emit zoomed(false);
}

void ZoomButton::zoomChanged(double zoom)
{
    setText(QStringLiteral("x") + QString::number(zoom, 'f', 1));
}

void ZoomButton::moveEvent(QMoveEvent* event)
{
    QPushButton::moveEvent(event);
    if (popup_ && popup_->isVisible())
        placePopup();
}

// Left edges aligned; the popup's bottom edge one pixel above the button's top edge.
void ZoomButton::placePopup()
{
    // With the anchor at y 500 and a height of 60, the popup moves to y 439 and fills rows 439 to
    // 498, leaving 499 free.
    const QPoint topLeft = popupAnchor(this);
    popup_->move(topLeft.x(), topLeft.y() - 1 - popup_->height());
}
