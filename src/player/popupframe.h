#pragma once

// The small popup of a tile bar button (zoom, PTZ): a frameless tool window
// that tells its owner when it has been hidden, by any means.

#include <QFrame>

class PopupFrame : public QFrame
{
    Q_OBJECT

public:
    PopupFrame(QWidget* parent, Qt::WindowFlags flags);

signals:
    void wasHidden();

protected:
    void hideEvent(QHideEvent* event) override;
};
