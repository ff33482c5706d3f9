#pragma once

// The bar button that shows the digital zoom ("x1.0") and, while checked, a
// popup with a plus and a minus button above it.

#include <QPushButton>

class PopupFrame;

class ZoomButton : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int PopupWidth = 30;
    static constexpr int PopupHeight = 60;

    explicit ZoomButton(QWidget* parent = nullptr);

    // The popup and its buttons are made when first asked for: most tiles
    // never open it.
    PopupFrame* popup();
    QPushButton* plusButton();
    QPushButton* minusButton();

signals:
    // True to zoom in, false to zoom out.
    void zoomed(bool plus);

public slots:
    void buttonClicked();
    void popupWasHidden();
    void plusButtonClicked();
    void minusButtonClicked();
    // The factor the stream reports.
    void zoomChanged(double zoom);

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void ensurePopup();
    void placePopup();

    PopupFrame* popup_ = nullptr;
    QPushButton* plusButton_ = nullptr;
    QPushButton* minusButton_ = nullptr;
};
