/*
 * Keeps a tile's panels and texts inside the room above its bar and off the warnings. One
 * TilePanels object, a child of the tile, filters the events of the tile, the bar and the panels.
 * Those events, a changed warnings area and a new text all end in layOut(), which masks the
 * picture overlays, sets the panels in rows, and then hands each shown label to placeText(). The
 * warnings area clear_ and the list of labels are the state these passes share.
 */
#include "player/tilepanels.h"

#include <QChildEvent>
#include <QEvent>
#include <QLabel>
#include <QRegion>

#include <algorithm>
#include <optional>

namespace {

const char* const PanelName = "va-frame";
const char* const TextProperty = "tileText";
const char* const CornerProperty = "tileTextCorner";
// The least width a text is read in beside the warnings, and the least of
// it that is worth showing.
constexpr int LeastTextWidth = 100;
constexpr int LeastTextChars = 8;
// Bounds the search of a panel's place in the rows around the warnings.
constexpr int MaxPlaceSteps = 16;

bool isTileFrame(const QObject* object)
{
    return object->isWidgetType() && object->objectName() == QLatin1String(PanelName)
           && !static_cast<const QWidget*>(object)->isWindow();
}

// A frame without the overlay property counts as a panel, since an unset property reads as false.
bool isPanel(const QObject* object)
{
    return isTileFrame(object) && !object->property(TilePanels::PictureOverlayProperty).toBool();
}

bool isPictureOverlay(const QObject* object)
{
    return isTileFrame(object) && object->property(TilePanels::PictureOverlayProperty).toBool();
}

// Puts `text` on `label` no wider and no taller than `room`: it wraps, and
// what still does not fit ends in "…". The size it takes; `kept`: how many
// characters of the text it shows (all of them: it fits whole).
QSize fitText(QLabel* label, const QString& text, const QSize& room, int* kept)
{
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->setWordWrap(true);
    label->ensurePolished();
    QSize size;
    const auto fits = [&](const QString& shown) {
        label->setText(shown);
        // With word wrap on, the minimum hint covers the longest word. A word wider than the room
        // thus makes the text fail to fit, and it is cut instead of being clipped.
        const int wanted = std::max(label->sizeHint().width(), label->minimumSizeHint().width());
        size.setWidth(std::max(1, std::min(wanted, room.width())));
        size.setHeight(label->heightForWidth(size.width()));
        return size.height() <= room.height() && label->minimumSizeHint().width() <= room.width();
    };
    *kept = int(text.size());
    if (!fits(text)) {
        const QString more(QChar(0x2026));
        *kept = 0;
        // Binary search for the longest start that fits with its "…". `middle` rounds up, or the
        // loop would stand still at high = kept + 1. For 20 characters with room for 7 it tries
        // 10, 5, 7 and 8, and ends with kept at 7.
        for (int high = int(text.size()) - 1; *kept < high;) {
            const int middle = (*kept + high + 1) / 2;
            if (fits(text.left(middle) + more))
                *kept = middle;
            else
                high = middle - 1;
        }
        // The last try may have been one that did not fit, so the label and `size` are set again
        // from the final count.
        fits(text.left(*kept) + more);
    }
    return QSize(size.width(), std::min(size.height(), room.height()));
}

// The edges meet the region's exactly: a 100x40 text at the bottom right of a 300x200 region from
// (0, 0) starts at (200, 160).
QRect atCorner(const QRect& region, const QSize& size, Qt::Corner corner)
{
    QRect place(QPoint(), size);
    switch (corner) {
    case Qt::TopLeftCorner: place.moveTopLeft(region.topLeft()); break;
    case Qt::TopRightCorner: place.moveTopRight(region.topRight()); break;
    case Qt::BottomLeftCorner: place.moveBottomLeft(region.bottomLeft()); break;
    case Qt::BottomRightCorner: place.moveBottomRight(region.bottomRight()); break;
    }
    return place;
}

} // namespace

void TilePanels::install(QWidget* tile, QWidget* bar)
{
    if (tile && !of(tile))
        new TilePanels(tile, bar);
}

TilePanels* TilePanels::of(const QWidget* tile)
{
    return tile ? tile->findChild<TilePanels*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QRect TilePanels::room(const QWidget* tile)
{
    const TilePanels* panels = of(tile);
    if (!panels)
        return tile ? tile->rect() : QRect();
    // isHidden() asks about the bar itself, so a bar in a tile not yet on screen still takes its
    // space. With the bar at y 170 in a tile 200 high the room is 170 high.
    const int bottom = panels->bar_ && !panels->bar_->isHidden() ? panels->bar_->y() : tile->height();
    return QRect(0, 0, tile->width(), std::max(0, std::min(bottom, tile->height())));
}

void TilePanels::keepClear(QWidget* tile, const QRect& warnings)
{
    TilePanels* panels = of(tile);
    if (!panels)
        return;
    panels->shrinkSeen_ = 0;
    if (panels->clear_ == warnings)
        return;
    panels->clear_ = warnings;
    panels->layOut();
}

// Growth is taken at once; anything else must repeat. If the area is 100 wide and pictures begin
// to show only its left 50, nine pictures keep the 100 and the tenth sets 50. A different smaller
// area starts the count again at 1, and a picture showing the kept area resets it to 0.
void TilePanels::followWarnings(QWidget* tile, const QRect& warnings)
{
    TilePanels* panels = of(tile);
    if (!panels || panels->clear_ == warnings) {
        if (panels)
            panels->shrinkSeen_ = 0;
        return;
    }
    const QRect both = panels->clear_.united(warnings);
    if (both == warnings) {
        keepClear(tile, warnings);
        return;
    }
    // Smaller, or elsewhere: both, until the pictures agree on it.
    panels->shrinkSeen_ = warnings == panels->shrinkTo_ ? panels->shrinkSeen_ + 1 : 1;
    panels->shrinkTo_ = warnings;
    if (panels->shrinkSeen_ >= ShrinkPictures) {
        keepClear(tile, warnings);
        return;
    }
    if (panels->clear_ != both) {
        panels->clear_ = both;
        panels->layOut();
    }
}

QRect TilePanels::clearArea(const QWidget* tile)
{
    const TilePanels* panels = of(tile);
    return panels ? panels->clear_ : QRect();
}

void TilePanels::showText(QWidget* tile, QLabel* label, const QString& text, Qt::Corner corner)
{
    // The whole text is kept as a property because the label's own text may be cut; each later
    // layout starts from the whole again.
    label->setProperty(TextProperty, text);
    label->setProperty(CornerProperty, int(corner));
    // Shown before the layout, which passes over hidden labels.
    label->show();
    TilePanels* panels = of(tile);
    if (!panels) {
        int kept = 0;
        label->resize(fitText(label, text, tile->size(), &kept));
        label->move(atCorner(tile->rect(), label->size(), corner).topLeft());
        return;
    }
    if (!panels->texts_.contains(label))
        panels->texts_.append(label);
    panels->layOut();
}

TilePanels::TilePanels(QWidget* tile, QWidget* bar)
    : QObject(tile)
    , tile_(tile)
    , bar_(bar)
{
    tile->installEventFilter(this);
    if (bar)
        bar->installEventFilter(this);
}

bool TilePanels::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == tile_) {
        if (type == QEvent::ChildPolished) {
            // Named after it is made, polished when first shown: only panels are watched.
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (isPanel(child)) {
                child->installEventFilter(this);
                layOut();
            }
        } else if (type == QEvent::Resize || type == QEvent::ChildRemoved) {
            layOut();
        }
    } else if (watched == bar_) {
        // Only the bar's top edge bounds the room, so its resizing alone does not matter.
        if (type == QEvent::ShowToParent || type == QEvent::HideToParent || type == QEvent::Move)
            layOut();
    } else if (isPanel(watched)) {
        // A panel's Move is left out on purpose: layOut() moves the panels itself and would call
        // itself again.
        if (type == QEvent::ShowToParent || type == QEvent::HideToParent || type == QEvent::Resize)
            layOut();
    }
    return QObject::eventFilter(watched, event);
}

void TilePanels::placeText(QLabel* label, const QList<QRect>& taken) const
{
    const QString text = label->property(TextProperty).toString();
    const auto corner = Qt::Corner(label->property(CornerProperty).toInt());
    const QRect area = room(tile_);
    if (area.isEmpty()) { // a tile not laid out yet
        label->setText(text);
        label->adjustSize();
        return;
    }
    // Its corner of the room; where the warnings or a text shown before it
    // would be under it, beside or below them.
    QList<QRect> regions{area};
    // For each taken area: the strip to its right, the one below it, then the one to its left.
    // With a 300x170 room and warnings of 40x40 at the top left, these start at x 50 and at y 50,
    // and the left strip has no width and is skipped.
    for (const QRect& other : taken) {
        if (!other.intersects(area))
            continue;
        regions << QRect(QPoint(other.right() + 1 + Gap, area.top()), area.bottomRight())
                << QRect(QPoint(area.left(), other.bottom() + 1 + Gap), area.bottomRight())
                << QRect(area.topLeft(), QPoint(other.left() - 1 - Gap, area.bottom()));
    }
    // A region keeps clear of the one area it was made from, so the place is checked against all
    // of them.
    const auto clearOfTaken = [&taken](const QRect& place) {
        return std::none_of(taken.cbegin(), taken.cend(), [&place](const QRect& other) { return place.intersects(other); });
    };
    // The first where the whole text fits, else where most of it does.
    int kept = 0;
    int mostKept = 0;
    QRect cutRegion;
    QRect cutPlace;
    for (const QRect& region : qAsConst(regions)) {
        if (region.width() < LeastTextWidth || region.height() <= 0)
            continue;
        const QRect place = atCorner(region, fitText(label, text, region.size(), &kept), corner);
        if (!clearOfTaken(place))
            continue;
        if (kept == text.size()) {
            label->setGeometry(place);
            return;
        }
        // Strictly more, so the earlier region wins a tie.
        if (kept > mostKept) {
            mostKept = kept;
            cutRegion = region;
            cutPlace = place;
        }
    }
    // A cut text keeps fewer characters than it has, so a text of 1 to 8 characters is shown whole
    // or not at all.
    if (mostKept >= std::min(LeastTextChars, int(text.size()))) {
        // The label still holds the text fitted to the last region tried, so it is fitted to the
        // chosen one again.
        fitText(label, text, cutRegion.size(), &kept);
        label->setGeometry(cutPlace);
        return;
    }
    // No room clear of the warnings: the text leaves the tile until there is.
    label->move(-label->width() - 1, 0);
}

void TilePanels::layOut()
{
    const QRect area = room(tile_);
    tile_->setProperty(RoomHeightProperty, area.height());
    int x = area.left();
    int y = area.top();
    int rowHeight = 0;
    for (QObject* child : tile_->children()) {
        auto* widget = child->isWidgetType() ? static_cast<QWidget*>(child) : nullptr;
        if (widget && isPictureOverlay(widget)) {
            // The heat map lies over the whole picture, the warnings showing through.
            const QRect clear = clear_.translated(-widget->pos()) & widget->rect();
            const QRegion shown = clear.isEmpty() ? QRegion() : QRegion(widget->rect()).subtracted(QRegion(clear));
            // An empty region stands for no mask, and an unchanged mask is not set again.
            if (widget->mask() != shown) {
                if (shown.isEmpty())
                    widget->clearMask();
                else
                    widget->setMask(shown);
            }
        }
        // isPanel() is true only for widgets, so `widget` is not null after it.
        if (!isPanel(child) || widget->isHidden())
            continue;
        const QSize size = widget->size();
        bool placed = false;
        // Along the rows; over the warnings, on beside them, or below them.
        for (int step = 0; step < MaxPlaceSteps && size.width() <= area.width(); ++step) {
            // x, y and rowHeight carry over from panel to panel. In a 300x170 room with 40x40
            // warnings at the top left, three 120x60 panels go to (50, 0), (180, 0) and (0, 70):
            // the second ends exactly at the edge, the third wraps.
            if (x > area.left() && x + size.width() > area.right() + 1) {
                x = area.left();
                y += rowHeight + Gap;
                rowHeight = 0;
            }
            // Ends the search for this panel only; a lower one after it may still fit.
            if (y + size.height() > area.bottom() + 1)
                break;
            const QRect place(QPoint(x, y), size);
            if (!place.intersects(clear_)) {
                widget->move(place.topLeft());
                x += size.width() + Gap;
                rowHeight = std::max(rowHeight, size.height());
                placed = true;
                break;
            }
            if (clear_.right() + 1 + Gap + size.width() <= area.right() + 1) {
                x = clear_.right() + 1 + Gap;
            } else {
                x = area.left();
                // Below both the warnings and the row already begun, so that no panel placed in
                // that row is covered. With an empty row and warnings 40 high, y becomes 50.
                y = std::max(y + (rowHeight > 0 ? rowHeight + Gap : 0), clear_.bottom() + 1 + Gap);
                rowHeight = 0;
            }
        }
        if (!placed)
            widget->move(-size.width() - 1, 0);
    }
    // The texts in the order they were first shown, each clear of the
    // warnings and of those before it.
    texts_.removeAll(nullptr);
    QList<QRect> taken;
    if (!clear_.isEmpty())
        taken << clear_;
    for (const QPointer<QLabel>& label : qAsConst(texts_)) {
        if (label->isHidden())
            continue;
        placeText(label, taken);
        // A text moved out of the tile takes no space from those after it.
        if (label->geometry().intersects(area))
            taken << label->geometry();
    }
}
