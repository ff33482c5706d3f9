#pragma once

// The tile bar's "PTZ" button: while checked, a popup above it with four
// arrows and, when the camera can zoom, a plus and a minus button. Presses
// and releases send the actions the camera's PTZ information names for them
// through "/api/PTZ", one request at a time, in order, 50 ms apart. A press
// always ends with its release's action, whatever ends it: a release
// anywhere, the popup or the button hidden, the window losing the focus or
// blocked by a modal window, new PTZ information, or the button's deletion;
// the queue of requests outlives the button (PtzCommandQueue).

#include "player/ptzcommandqueue.h"

#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <functional>

class PopupFrame;
class QHBoxLayout;
class QWindow;

// A popup button that reports presses and releases of any mouse button and
// nothing else: no clicked(), no pressed look.
class PtzActionButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PtzActionButton(QWidget* parent);

signals:
    void pressed(bool down);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class PtzButton : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int PopupSide = 90;
    static constexpr int PopupHeightWithZoom = 120;
    static constexpr int NextCommandDelayMs = PtzCommandQueue::NextCommandDelayMs;

    using ActionSender = PtzCommandQueue::ActionSender;

    explicit PtzButton(QWidget* parent);
    ~PtzButton() override;

    // The PTZ information of the tile's camera and that camera's id.
    void setPtzInfo(const QJsonObject& info, int cameraId);

    // The action of a PTZ information text: what follows its first "Action=";
    // empty when there is none or nothing follows.
    static QString actionOf(const QString& text);
    // Every button's sender; null restores sendPtzAction.
    static void setActionSender(ActionSender sender);

    // The popup and its buttons are made when first asked for: most tiles
    // never open it.
    PopupFrame* popup();
    PtzActionButton* upButton();
    PtzActionButton* downButton();
    PtzActionButton* leftButton();
    PtzActionButton* rightButton();
    PtzActionButton* plusButton();  // null without a zoom row
    PtzActionButton* minusButton(); // null without a zoom row
    int queuedCommandCount() const;
    // The button whose press has not ended yet: [group, name], or empty.
    QStringList heldButton() const { return held_; }
    // Ends the press that is held, as its release would: the camera's
    // picture is gone (its stream failed), no move goes on unseen.
    void endPress() { releaseHeld(); }

public slots:
    void buttonClicked();
    void popupWasHidden();
    void upButtonPressed(bool pressed);
    void downButtonPressed(bool pressed);
    void leftButtonPressed(bool pressed);
    void rightButtonPressed(bool pressed);
    void plusButtonPressed(bool pressed);
    void minusButtonPressed(bool pressed);

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ensurePopup();
    PtzActionButton* makeActionButton(const char* icon);
    void addZoomRow();
    void removeZoomRow();
    void pressChanged(const QString& group, const QString& name, bool pressed);
    // Ends the press that is held, as its release would.
    void releaseHeld();
    void queueCommand(const QString& group, const QString& name, bool pressed);
    QString actionOfCommand(const QStringList& command) const;
    void focusWindowChanged(QWindow* focus);

    PopupFrame* popup_ = nullptr;
    PtzActionButton* up_ = nullptr;
    PtzActionButton* down_ = nullptr;
    PtzActionButton* left_ = nullptr;
    PtzActionButton* right_ = nullptr;
    PtzActionButton* plus_ = nullptr;
    PtzActionButton* minus_ = nullptr;
    QHBoxLayout* zoomRow_ = nullptr;
    QJsonObject ptzInfo_;
    int cameraId_ = 0;

    QStringList held_;               // [group, name] of the press not yet ended
    PtzCommandQueue* queue_ = nullptr; // deletes itself once let go and sent
};
