#include "player/playerbuttonswidget.h"

#include "player/stripshade.h"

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
