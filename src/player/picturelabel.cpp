#include "player/picturelabel.h"

#include "player/playerbuttonswidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

PictureLabel::PictureLabel(QWidget* parent)
    : QLabel(parent)
{
}

QRect PictureLabel::pictureRect() const
{
    const QPixmap shown = pixmap(Qt::ReturnByValue);
    if (shown.isNull())
        return {};
    const QRect contents = contentsRect();
    const QSize size = shown.size() / shown.devicePixelRatioF();
    return QStyle::alignedRect(layoutDirection(), QStyle::visualAlignment(layoutDirection(), alignment()), size,
                               contents);
}

PlayerButtonsWidget* PictureLabel::barAbove()
{
    QWidget* parent = parentWidget();
    if (bar_ && bar_->parentWidget() == parent)
        return bar_;
    bar_ = nullptr;
    const QObjectList siblings = parent ? parent->children() : QObjectList();
    for (int i = siblings.indexOf(this) + 1; i > 0 && i < siblings.size(); ++i) {
        if (auto* bar = qobject_cast<PlayerButtonsWidget*>(siblings.at(i)))
            return bar_ = bar;
    }
    return nullptr;
}

void PictureLabel::showPicture(const QPixmap& picture)
{
    const QRect before = pictureRect();
    if (before.isEmpty() || !updatesEnabled() || hasScaledContents()) {
        setPixmap(picture);
        repaint();
        return;
    }
    // QLabel would ask for the whole label to be painted: the picture's rectangle is painted below.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setPixmap(picture);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    const QRect now = pictureRect();
    if (now != before) {
        repaint();
        return;
    }
    pictureOnly_ = true;
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // As QLabel, within the contents: a frame stays over what the picture overlaps.
    QRegion region(now.intersected(contentsRect()));
    // The bar over the picture is laid over it from its kept look, where
    // nothing but the picture lies under it.
    PlayerButtonsWidget* bar = barAbove();
    const QRect place = bar ? bar->geometry().translated(-pos()) : QRect();
    if (bar && bar->isVisible() && region.boundingRect().contains(place)) {
        bar->beginPicture();
        barOver_ = place.topLeft();
    } else {
        bar = nullptr;
    }
    repaint(region);
    if (bar) {
        bar->endPicture();
        barOver_.reset();
    }
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    pictureOnly_ = false;
}

void PictureLabel::paintEvent(QPaintEvent* event)
{
    if (!pictureOnly_) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect target = pictureRect();
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), pixmap(Qt::ReturnByValue));
    if (barOver_ && bar_)
        bar_->paintLook(painter, *barOver_);
    // What else waited to be painted here paints as the label does, next.
    const QRegion rest = event->region() - target;
    if (!rest.isEmpty())
        update(rest);
}
