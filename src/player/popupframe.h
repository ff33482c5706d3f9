#pragma once

// The small popup of a tile bar button (zoom, PTZ): a frameless tool window
// that tells its owner when it has been hidden, by any means.

#include <QFrame>
#include <QIcon>

class QPushButton;
class QVBoxLayout;

class PopupFrame : public QFrame
{
    Q_OBJECT

public:
    PopupFrame(QWidget* parent, Qt::WindowFlags flags);

    // A bar button's popup: no focus, shown without activation, width ×
    // height at (0, 0), the popup colours (its buttons' too), and an empty
    // vertical layout without margins or spacing, which it returns.
    QVBoxLayout* setUpAsBarPopup(int width, int height);

signals:
    void wasHidden();

protected:
    void hideEvent(QHideEvent* event) override;
};

// A popup's icon button: not checkable, a 12 x 12 icon from the resources,
// `side` × `side` pixels; the popup's sheet highlights it under the pointer.
void stylePopupButton(QPushButton* button, const char* icon, int side);

// The top left corner, on the screen, where a bar button's popup is placed
// from: the button's own, or, for a button left out of its bar, the bar's
// more button's (the bar's right end without one).
QPoint popupAnchor(const QWidget* button);

// An icon of the resources' images folder, decoded once.
QIcon resourceIcon(const char* name);
