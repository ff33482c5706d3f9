/*
 * Shows a stream's pictures and text messages in one QLabel, with a shorter paint when a picture
 * follows one of the same size. showPicture then leaves the picture in shown_ and repaints
 * synchronously; paintEvent draws from shown_, and goes through QLabel when it is empty. Messages
 * are laid out by fitMessage, which runs again on resize, style and font changes and gives up once
 * the label's text is no longer the one it composed. Whether the label's own background is opaque
 * is probed once and kept until style, palette or size changes.
 */
#include "player/picturelabel.h"

#include "player/playerbuttonswidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

PictureLabel::PictureLabel(QWidget* parent)
    : QLabel(parent)
{
}

QRect PictureLabel::placeOf(const QPixmap& picture) const
{
    const QSize size = picture.size() / picture.devicePixelRatioF();
    return QStyle::alignedRect(layoutDirection(), QStyle::visualAlignment(layoutDirection(), alignment()), size,
                               contentsRect());
}

QRect PictureLabel::pictureToParent(const QRect& inPicture) const
{
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    if (picture.isNull() || inPicture.isEmpty())
        return QRect();
    const qreal ratio = picture.devicePixelRatioF();
    // Pixmap pixels become logical ones, rounded outwards so that nothing asked for is cut: at
    // ratio 2, a 5x5 rectangle at (3,3) is 2.5x2.5 at (1.5,1.5) and becomes 3x3 at (1,1).
    const QRect shown = ratio == 1.0 ? inPicture
                                     : QRectF(QPointF(inPicture.topLeft()) / ratio, QSizeF(inPicture.size()) / ratio)
                                           .toAlignedRect();
    return shown.translated(pos() + placeOf(picture).topLeft());
}

PlayerButtonsWidget* PictureLabel::barAbove()
{
    QWidget* parent = parentWidget();
    if (bar_ && bar_->parentWidget() == parent)
        return bar_;
    bar_ = nullptr;
    const QObjectList siblings = parent ? parent->children() : QObjectList();
    // Later siblings are stacked higher, so the search starts just after this label. Without a
    // parent indexOf gives -1, i starts at 0 and the loop does not run.
    for (int i = siblings.indexOf(this) + 1; i > 0 && i < siblings.size(); ++i) {
        if (auto* bar = qobject_cast<PlayerButtonsWidget*>(siblings.at(i)))
            return bar_ = bar;
    }
    return nullptr;
}

void PictureLabel::showMessage(const QString& status, const QString& link)
{
    message_ = Message{status, link, QString()};
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    fitMessage();
}

void PictureLabel::fitMessage()
{
    if (!message_)
        return;
    // `shown` is null until the first layout, so a new message is not taken for one that was
    // replaced.
    if (!message_->shown.isNull() && text() != message_->shown) {
        endMessage();
        return;
    }
    PlayerButtonsWidget* bar = barAbove();
    // The strip the bar covers at the label's foot, at most half the height: with the label at y 0
    // and 200 high, a bar at y 170 gives 30; 40 high with a bar at y 10, the 30 is cut to 20.
    const int below = bar && !bar->isHidden() ? std::clamp(height() - bar->y() + y(), 0, height() / 2) : 0;
    if (contentsMargins() != QMargins(0, 0, 0, below))
        setContentsMargins(0, 0, 0, below);
    const auto compose = [this](const QString& status) {
        QString shown = status.toHtmlEscaped();
        if (!message_->link.isEmpty())
            shown += QStringLiteral("<br/>") + message_->link;
        message_->shown = shown;
        if (text() != shown)
            setText(shown);
    };
    // Starts from the full status each time, so that a label that has grown gets back what was
    // elided before.
    compose(message_->status);
    // Before its first polish the label has not its own font yet. Where the
    // status wrapped does not fit, it takes one line.
    if (!testAttribute(Qt::WA_WState_Polished) || width() <= 0)
        return;
    if (heightForWidth(width()) <= height() && minimumSizeHint().width() <= width())
        return;
    // Elided as plain text and escaped afterwards by compose, so the cut cannot fall inside an
    // HTML entity.
    compose(fontMetrics().elidedText(message_->status, Qt::ElideRight, std::max(0, contentsRect().width() - 8)));
}

void PictureLabel::endMessage()
{
    // Reset first: a fitMessage call set off by the changes below then returns at once.
    message_.reset();
    if (textFormat() != Qt::AutoText)
        setTextFormat(Qt::AutoText);
    if (!contentsMargins().isNull())
        setContentsMargins(0, 0, 0, 0);
}

void PictureLabel::showPicture(const QPixmap& picture)
{
    if (message_)
        endMessage();
    const QPixmap before = pixmap(Qt::ReturnByValue);
    const QRect place = before.isNull() ? QRect() : placeOf(before);
    // The short paint needs an earlier picture whose place is known and a pixmap drawn unscaled;
    // otherwise the whole label is painted.
    if (place.isEmpty() || !updatesEnabled() || hasScaledContents()) {
        setPixmap(picture);
        repaint();
        return;
    }
    // QLabel would ask for the whole label to be painted: the picture's rectangle is painted below.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setPixmap(picture);
    // The attribute is cleared directly because setUpdatesEnabled(true) would itself schedule an
    // update of the whole label.
    setAttribute(Qt::WA_UpdatesDisabled, false);
    if (picture.size() != before.size() || picture.devicePixelRatioF() != before.devicePixelRatioF()) {
        repaint();
        return;
    }
    // Holds a pointer to the caller's picture, which is valid only during this call; hence the
    // synchronous repaint and the reset at the end.
    shown_ = Shown{&picture, place, std::nullopt};
    if (!keptOpaque_ && ownBackgroundIsOpaque())
        keptOpaque_ = true;
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // As QLabel, within the contents: a frame stays over what the picture overlaps.
    const QRect region = place.intersected(contentsRect());
    // The bar over the picture is laid over it from its kept look, where
    // nothing but the picture lies under it.
    PlayerButtonsWidget* bar = barAbove();
    const QRect barPlace = bar ? bar->geometry().translated(-pos()) : QRect();
    if (bar && bar->isVisible() && region.contains(barPlace)) {
        bar->beginPicture();
        shown_->bar = barPlace;
    } else {
        // Cleared so that endPicture is called only after a matching beginPicture.
        bar = nullptr;
    }
    repaint(region);
    if (bar)
        bar->endPicture();
    if (!keptOpaque_)
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    shown_.reset();
}

namespace {

// What of `whole` lies around `hole`, which lies inside it: up to four bands.
QVector<QRect> around(const QRect& whole, const QRect& hole)
{
    QVector<QRect> bands;
    // The bands do not overlap: top and bottom take the full width, left and right only the hole's
    // rows. For a 100x60 whole and a 100x20 hole at (0,40), only the 100x40 top band is valid.
    const QRect parts[] = {QRect(QPoint(whole.left(), whole.top()), QPoint(whole.right(), hole.top() - 1)),
                           QRect(QPoint(whole.left(), hole.bottom() + 1), QPoint(whole.right(), whole.bottom())),
                           QRect(QPoint(whole.left(), hole.top()), QPoint(hole.left() - 1, hole.bottom())),
                           QRect(QPoint(hole.right() + 1, hole.top()), QPoint(whole.right(), hole.bottom()))};
    for (const QRect& part : parts) {
        if (part.isValid())
            bands.append(part);
    }
    return bands;
}

} // namespace

void PictureLabel::paintEvent(QPaintEvent* event)
{
    // A picture or nothing set in place of the message.
    if (message_ && text() != message_->shown)
        endMessage();
    if (!shown_) {
        // Qt paints no background under an opaque widget, so the label must do it here before
        // QLabel draws its content.
        if (keptOpaque_) {
            QPainter painter(this);
            painter.setClipRegion(event->region());
            paintOwnBackground(painter);
        }
        QLabel::paintEvent(event);
        return;
    }
    const QRect target = shown_->place;
    const QPixmap& picture = *shown_->picture;
    QPainter painter(this);
    const bool barTakesItsStrip =
        shown_->bar && bar_ && bar_->takesPictureStrip(picture, shown_->bar->topLeft(), target.topLeft());
    if (barTakesItsStrip) {
        for (const QRect& part : around(target, *shown_->bar))
            painter.drawPixmap(part.topLeft(), picture, part.translated(-target.topLeft()));
    } else {
        painter.drawPixmap(target.topLeft(), picture);
    }
    if (shown_->bar && bar_)
        bar_->paintLook(painter, shown_->bar->topLeft(), picture, target.topLeft());
    // What else waited to be painted here paints as the label does, next.
    const QRegion rest = event->region() - target;
    // By the time this update is delivered shown_ is empty again, so the rest takes the ordinary
    // branch above.
    if (!rest.isEmpty())
        update(rest);
}

void PictureLabel::paintOwnBackground(QPainter& painter) const
{
    // As Qt paints a child widget's background.
    if (autoFillBackground())
        painter.fillRect(rect(), palette().brush(backgroundRole()));
    if (testAttribute(Qt::WA_StyledBackground)) {
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
}

bool PictureLabel::ownBackgroundIsOpaque()
{
    if (ownBackgroundOpaque_)
        return *ownBackgroundOpaque_;
    // This answer is not cached, so the next picture asks again once the label has its style and a
    // size.
    if (!testAttribute(Qt::WA_WState_Polished) || size().isEmpty())
        return false;
    bool opaque = autoFillBackground() || testAttribute(Qt::WA_StyledBackground);
    if (opaque) {
        QImage probe(size(), QImage::Format_ARGB32_Premultiplied);
        // Starting from transparent, any pixel the background leaves uncovered or translucent,
        // such as a rounded corner, keeps an alpha below 255 and makes the answer false.
        probe.fill(Qt::transparent);
        {
            QPainter painter(&probe);
            paintOwnBackground(painter);
        }
        for (int y = 0; opaque && y < probe.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(probe.constScanLine(y));
            opaque = std::all_of(line, line + probe.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; });
        }
    }
    ownBackgroundOpaque_ = opaque;
    return opaque;
}

void PictureLabel::forgetOwnBackground()
{
    ownBackgroundOpaque_.reset();
    if (keptOpaque_) {
        // Until a picture finds it opaque again, Qt paints what lies under it.
        keptOpaque_ = false;
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
}

void PictureLabel::changeEvent(QEvent* event)
{
    // Dropped before QLabel handles the change, while the message is fitted after it, when the new
    // font and style can be measured.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        forgetOwnBackground();
    QLabel::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fitMessage();
}

void PictureLabel::resizeEvent(QResizeEvent* event)
{
    // The probe was made at the old size, so its answer does not carry over.
    forgetOwnBackground();
    QLabel::resizeEvent(event);
    fitMessage();
}
