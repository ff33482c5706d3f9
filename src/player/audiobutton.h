#pragma once

// The sound button of a tile bar: a push button that ignores the pointer
// entering and leaving it.

#include <QPushButton>

class AudioButton : public QPushButton
{
    Q_OBJECT

public:
    explicit AudioButton(QWidget* parent = nullptr);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
