#include "player/tilepanels.h"

#include <QChildEvent>
#include <QEvent>

#include <algorithm>

namespace {

const char* const PanelName = "va-frame";

bool isPanel(const QObject* object)
{
    return object->isWidgetType() && object->objectName() == QLatin1String(PanelName)
           && !static_cast<const QWidget*>(object)->isWindow()
           && !object->property(TilePanels::PictureOverlayProperty).toBool();
}

} // namespace

void TilePanels::install(QWidget* tile, QWidget* bar)
{
    if (tile && !tile->findChild<TilePanels*>(QString(), Qt::FindDirectChildrenOnly))
        new TilePanels(tile, bar);
}

QRect TilePanels::room(const QWidget* tile)
{
    const auto* panels = tile ? tile->findChild<TilePanels*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!panels)
        return tile ? tile->rect() : QRect();
    const int bottom = panels->bar_ && !panels->bar_->isHidden() ? panels->bar_->y() : tile->height();
    return QRect(0, 0, tile->width(), std::max(0, std::min(bottom, tile->height())));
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
        if (type == QEvent::ShowToParent || type == QEvent::HideToParent || type == QEvent::Move)
            layOut();
    } else if (isPanel(watched)) {
        if (type == QEvent::ShowToParent || type == QEvent::HideToParent || type == QEvent::Resize)
            layOut();
    }
    return QObject::eventFilter(watched, event);
}

void TilePanels::layOut()
{
    const QRect area = room(tile_);
    tile_->setProperty(RoomHeightProperty, area.height());
    int x = area.left();
    int y = area.top();
    int rowHeight = 0;
    for (QObject* child : tile_->children()) {
        if (!isPanel(child))
            continue;
        auto* panel = static_cast<QWidget*>(child);
        if (panel->isHidden())
            continue;
        const QSize size = panel->size();
        if (size.width() > area.width()) {
            panel->move(-size.width() - 1, 0);
            continue;
        }
        if (x > area.left() && x + size.width() > area.right() + 1) {
            x = area.left();
            y += rowHeight + Gap;
            rowHeight = 0;
        }
        if (y + size.height() > area.bottom() + 1) {
            panel->move(-size.width() - 1, 0);
            continue;
        }
        panel->move(x, y);
        x += size.width() + Gap;
        rowHeight = std::max(rowHeight, size.height());
    }
}
