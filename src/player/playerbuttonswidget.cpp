#include "player/playerbuttonswidget.h"

#include "player/stripshade.h"
#include "player/titleelider.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

PlayerButtonsWidget::PlayerButtonsWidget(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    // A QWidget subclass paints its style sheet's background only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
}

BarLayout* PlayerButtonsWidget::barLayout() const
{
    return dynamic_cast<BarLayout*>(layout());
}

bool PlayerButtonsWidget::event(QEvent* event)
{
    // Each child (and what it holds) tells the bar when it paints; a child
    // that comes or goes changes the look.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            if (event->type() == QEvent::ChildAdded)
                child->installEventFilter(this);
            lookKept_ = false;
        }
    }
    return QWidget::event(event);
}

void PlayerButtonsWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->ignore();
}

namespace {

// The smallest rectangle holding every pixel of `image` that is not transparent.
QRect paintedRect(const QImage& image)
{
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The bar's children as its look follows them.
QVector<PlayerButtonsWidget::ChildLook> lookState(const QWidget* bar)
{
    using ChildLook = PlayerButtonsWidget::ChildLook;
    QVector<ChildLook> state;
    for (QObject* object : bar->children()) {
        const auto* child = qobject_cast<const QWidget*>(object);
        if (!child || child->isWindow())
            continue;
        const ChildLook::Kind kind = qobject_cast<const QAbstractButton*>(child) ? ChildLook::Button
                                     : qobject_cast<const QLabel*>(child)        ? ChildLook::Label
                                                                                 : ChildLook::Other;
        state.append(ChildLook{child, kind, QRect(), 0, QString()}.now());
    }
    return state;
}

QImage transparentImage(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

PlayerButtonsWidget::ChildLook PlayerButtonsWidget::ChildLook::now() const
{
    ChildLook look{child, kind, child->geometry(), 0, QString()};
    look.flags = int(child->isVisible()) | int(child->isEnabled()) << 1 | int(child->underMouse()) << 2;
    if (kind == Button) {
        const auto* button = static_cast<const QAbstractButton*>(child);
        look.flags |= int(button->isDown()) << 3 | int(button->isChecked()) << 4;
        look.text = button->text();
    } else if (kind == Label) {
        look.text = static_cast<const QLabel*>(child)->text();
    }
    return look;
}

bool PlayerButtonsWidget::lookHolds() const
{
    if (!lookKept_ || lookSize_ != size())
        return false;
    return std::all_of(lookState_.cbegin(), lookState_.cend(), [](const ChildLook& kept) { return kept.now() == kept; });
}

// The bar's own background and, over it, what each child paints. A background
// of one colour is kept as that colour (a fill costs less than a blend of the
// whole strip), the children as the few pixels they paint.
void PlayerButtonsWidget::keepLook()
{
    rendering_ = true;
    pieces_.clear();
    look_ = transparentImage(size());
    render(&look_, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRgb first = look_.isNull() ? 0 : look_.pixel(0, 0);
    uniform_ = !look_.isNull() && qAlpha(first) > 0;
    for (int y = 0; uniform_ && y < look_.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(look_.constScanLine(y));
        uniform_ = std::all_of(line, line + look_.width(), [first](QRgb pixel) { return pixel == first; });
    }
    if (uniform_) {
        background_ = first;
        for (QObject* object : children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || !child->isVisible() || child->isWindow() || !rect().intersects(child->geometry()))
                continue;
            QImage piece = transparentImage(child->size());
            child->render(&piece, QPoint(), QRegion(), QWidget::DrawChildren);
            const QRect painted = paintedRect(piece);
            if (!painted.isEmpty())
                pieces_.append({child->pos() + painted.topLeft(), piece.copy(painted)});
        }
    } else {
        look_ = transparentImage(size());
        render(&look_, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    lookState_ = lookState(this);
    lookSize_ = size();
    rendering_ = false;
}

void PlayerButtonsWidget::beginPicture()
{
    if (!lookHolds())
        keepLook();
    lookKept_ = true;
    // Left out of the paint that follows, with all it holds. Set as an
    // attribute: setUpdatesEnabled(true) would ask for a paint of its own.
    setAttribute(Qt::WA_UpdatesDisabled, true);
}

void PlayerButtonsWidget::endPicture()
{
    setAttribute(Qt::WA_UpdatesDisabled, false);
}

bool PlayerButtonsWidget::takesPictureStrip(const QPixmap& picture, const QPoint& at, const QPoint& pictureAt) const
{
    const QImage image = picture.toImage();
    return uniform_ && canShadeStrip(background_, image) && image.rect().contains(QRect(at - pictureAt, size()));
}

void PlayerButtonsWidget::paintLook(QPainter& painter, const QPoint& at, const QPixmap& picture,
                                    const QPoint& pictureAt)
{
    if (!uniform_) {
        painter.drawImage(at, look_);
        return;
    }
    // The background in one pass from the picture, where that gives what a
    // fill over it gives; the fill otherwise.
    const QImage image = picture.toImage();
    const QRect strip(at - pictureAt, size());
    if (takesPictureStrip(picture, at, pictureAt)) {
        if (paintStripOnto(painter, at, image, strip.topLeft(), strip.size(), background_, pieces_))
            return;
        shadeStrip(image, strip.topLeft(), strip.size(), background_, &shade_);
        painter.drawImage(at, shade_);
    } else {
        painter.fillRect(QRect(at, size()), QColor::fromRgba(qUnpremultiply(background_)));
    }
    for (const auto& piece : qAsConst(pieces_))
        painter.drawImage(at + piece.first, piece.second);
}

void PlayerButtonsWidget::paintEvent(QPaintEvent* event)
{
    // Anything painted the usual way may look different from the kept look.
    if (!rendering_)
        lookKept_ = false;
    QWidget::paintEvent(event);
}

bool PlayerButtonsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && !rendering_)
        lookKept_ = false;
    return QWidget::eventFilter(watched, event);
}

BarLayout::BarLayout(QWidget* bar)
    : QHBoxLayout(bar)
{
}

void BarLayout::setLeaveOrder(const QList<QWidget*>& buttons)
{
    leaveOrder_ = buttons;
    invalidate();
}

void BarLayout::setMoreButton(QWidget* button)
{
    more_ = button;
    invalidate();
}

QList<QWidget*> BarLayout::leftOut() const
{
    QList<QWidget*> shown;
    for (QWidget* button : leftOut_) {
        if (!button->isHidden())
            shown << button;
    }
    return shown;
}

// The bar's width is the tile's: the row never asks for more.
QSize BarLayout::minimumSize() const
{
    return QSize(0, QHBoxLayout::minimumSize().height());
}

void BarLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QLabel* title = nullptr;
    QList<QWidget*> kept;
    for (int i = 0; i < count(); ++i) {
        QWidget* widget = itemAt(i)->widget();
        if (!widget || widget->isHidden())
            continue;
        if (!title && qobject_cast<QLabel*>(widget))
            title = static_cast<QLabel*>(widget);
        else
            kept << widget;
    }
    const auto widthOf = [](const QList<QWidget*>& widgets) {
        int width = 0;
        for (const QWidget* widget : widgets)
            width += widget->minimumWidth();
        return width;
    };
    const int moreWidth = more_ ? std::max(more_->minimumWidth(), 1) : 0;
    const int least = title ? TitleElider::leastWidth(title) : 0;
    const auto fits = [&](bool withMore) {
        return least + widthOf(kept) + (withMore ? moreWidth : 0) <= rect.width();
    };

    QList<QWidget*> out;
    if (!fits(false)) {
        for (QWidget* button : qAsConst(leaveOrder_)) {
            if (fits(more_ != nullptr))
                break;
            if (kept.removeOne(button))
                out << button;
        }
        // Then the buttons a camera has for itself (sound, PTZ, devices),
        // from the name's side: the least of the name comes first, the more
        // button last.
        while (!kept.isEmpty() && !fits(more_ != nullptr))
            out << kept.takeFirst();
    }
    // Never at the cost of the least of the name: without room for it, the
    // name's own "…" offers what is left out.
    moreShown_ = more_ && !out.isEmpty() && fits(true);
    if (title)
        TitleElider::setOpensMore(title, !out.isEmpty() && !moreShown_);

    int right = rect.right() + 1;
    const auto place = [&rect](QWidget* widget, int x) {
        widget->setGeometry(x, rect.top(), widget->minimumWidth(), rect.height());
    };
    if (more_) {
        if (moreShown_)
            right -= moreWidth;
        place(more_, moreShown_ ? right : rect.left() - moreWidth);
    }
    for (int i = kept.size() - 1; i >= 0; --i) {
        right -= kept.at(i)->minimumWidth();
        place(kept.at(i), right);
    }
    for (QWidget* button : qAsConst(out))
        place(button, rect.left() - button->minimumWidth());
    // In the row's order.
    leftOut_.clear();
    for (int i = 0; i < count(); ++i) {
        if (QWidget* widget = itemAt(i)->widget(); widget && out.contains(widget))
            leftOut_ << widget;
    }
    if (title) {
        const int room = std::max(0, right - rect.left());
        title->setGeometry(rect.left(), rect.top(), std::min(TitleElider::fullWidth(title), room), rect.height());
    }
}
