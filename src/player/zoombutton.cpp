#include "player/zoombutton.h"

#include "player/popupframe.h"

#include <QVBoxLayout>

namespace {

QPushButton* makePopupButton(QWidget* popup, const char* icon)
{
    auto* button = new QPushButton(popup);
    button->setCheckable(false);
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(ZoomButton::PopupWidth, ZoomButton::PopupWidth);
    button->setStyleSheet(QStringLiteral("QPushButton {qproperty-icon: url(:/images/%1); "
                                         "background-color: rgba(0,0,0,0%); pointer: cursor;} "
                                         "QPushButton:hover {background-color: #616c75;}")
                              .arg(QLatin1String(icon)));
    return button;
}

} // namespace

ZoomButton::ZoomButton(QWidget* parent)
    : QPushButton(parent)
    , popup_(new PopupFrame(this, Qt::Tool | Qt::FramelessWindowHint))
{
    connect(popup_, &PopupFrame::wasHidden, this, &ZoomButton::popupWasHidden);
    popup_->setFocusPolicy(Qt::NoFocus);
    popup_->setAttribute(Qt::WA_ShowWithoutActivating);
    popup_->setGeometry(0, 0, PopupWidth, PopupHeight);
    popup_->setStyleSheet(QStringLiteral("PopupFrame {background-color: #26333f; border: 0px;}"));
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    plusButton_ = makePopupButton(popup_, "plus-button.png");
    minusButton_ = makePopupButton(popup_, "minus-button.png");
    connect(plusButton_, &QPushButton::clicked, this, &ZoomButton::plusButtonClicked);
    connect(minusButton_, &QPushButton::clicked, this, &ZoomButton::minusButtonClicked);
    layout->addWidget(plusButton_);
    layout->addWidget(minusButton_);

    connect(this, &QPushButton::clicked, this, &ZoomButton::buttonClicked);
}

void ZoomButton::buttonClicked()
{
    if (!isChecked()) {
        popup_->hide();
        return;
    }
    placePopup();
    popup_->show();
}

void ZoomButton::popupWasHidden()
{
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
    if (popup_->isVisible())
        placePopup();
}

// Left edges aligned; the popup's bottom edge one pixel above the button's top edge.
void ZoomButton::placePopup()
{
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    popup_->move(topLeft.x(), topLeft.y() - 1 - popup_->height());
}
