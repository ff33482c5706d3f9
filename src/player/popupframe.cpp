/*
 * Supplies what the popups of a tile's bar share: the frame, the look of its buttons, cached icons
 * and the place on the screen. A caller fills the layout that the frame's setup returns, moves the
 * frame relative to popupAnchor() and shows it. The hide signal then lets the caller update its
 * own state.
 */
#include "player/popupframe.h"

#include <QHash>
#include <QIcon>

#include <QPushButton>
#include <QVBoxLayout>

PopupFrame::PopupFrame(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
}

QVBoxLayout* PopupFrame::setUpAsBarPopup(int width, int height)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(0, 0, width, height);
    // Its buttons' rules too: one sheet, not one for each button of every tile.
    setStyleSheet(QStringLiteral("PopupFrame {background-color: #26333f; border: 0px;} "
                                 "QPushButton {background-color: rgba(0,0,0,0%);} "
                                 "QPushButton:hover {background-color: #616c75;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void PopupFrame::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit wasHidden();
}

void stylePopupButton(QPushButton* button, const char* icon, int side)
{
    button->setCheckable(false);
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(side, side);
    button->setIcon(resourceIcon(icon));
}

QIcon resourceIcon(const char* name)
{
    // GUI thread only; one decoded icon shared by every tile.
    static QHash<QString, QIcon> icons;
    const QString key = QString::fromLatin1(name);
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, QIcon(QStringLiteral(":/images/") + key));
    // Returned by value: QIcon shares its data, so the copy decodes nothing.
    return it.value();
}

QPoint popupAnchor(const QWidget* button)
{
    const QWidget* bar = button->parentWidget();
    // BarLayout moves a left-out button beyond the bar's rectangle, where its own position would
    // misplace the popup.
    if (!bar || bar->rect().contains(button->geometry()))
        return button->mapToGlobal(QPoint(0, 0));
    const auto* more = bar->findChild<QWidget*>(QStringLiteral("moreButton"), Qt::FindDirectChildrenOnly);
    // The more button is itself moved out when not shown, so its place is checked too.
    if (more && bar->rect().contains(more->geometry()))
        return more->mapToGlobal(QPoint(0, 0));
    // With a bar 300 wide and a button 30 wide, x is 270.
    return bar->mapToGlobal(QPoint(bar->width() - button->width(), 0));
}
