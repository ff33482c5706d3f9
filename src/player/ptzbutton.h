#pragma once

// The tile bar's "PTZ" button: while checked, a popup above it with four
// arrows and, when the camera can zoom, a plus and a minus button. Presses
// and releases send the actions the camera's PTZ information names for them
// through "/api/PTZ", one request at a time, in order, 50 ms apart.

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPushButton>
#include <QStringList>

#include <functional>

class PopupFrame;
class QHBoxLayout;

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
    static constexpr int NextCommandDelayMs = 50;

    // Sends one action for a camera and waits for the reply.
    using ActionSender = std::function<void(int cameraId, const QString& action)>;

    explicit PtzButton(QWidget* parent);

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

public slots:
    void buttonClicked();
    void popupWasHidden();
    void upButtonPressed(bool pressed);
    void downButtonPressed(bool pressed);
    void leftButtonPressed(bool pressed);
    void rightButtonPressed(bool pressed);
    void plusButtonPressed(bool pressed);
    void minusButtonPressed(bool pressed);
    void sendQueuedCommand();

private:
    void ensurePopup();
    PtzActionButton* makeActionButton(const char* icon);
    void addZoomRow();
    void removeZoomRow();
    void queueCommand(const QString& group, const QString& name, bool pressed);
    QString actionOfCommand(const QStringList& command) const;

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

    mutable QMutex queueMutex_;
    QList<QStringList> queuedCommands_; // [group, name, transition], oldest first
};
