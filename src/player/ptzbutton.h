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

    PopupFrame* popup() const { return popup_; }
    PtzActionButton* upButton() const { return up_; }
    PtzActionButton* downButton() const { return down_; }
    PtzActionButton* leftButton() const { return left_; }
    PtzActionButton* rightButton() const { return right_; }
    PtzActionButton* plusButton() const { return plus_; }   // null without a zoom row
    PtzActionButton* minusButton() const { return minus_; } // null without a zoom row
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
    PtzActionButton* makeActionButton(const char* icon);
    void removeZoomRow();
    void queueCommand(const QString& group, const QString& name, bool pressed);
    QString actionOfCommand(const QStringList& command) const;

    PopupFrame* popup_;
    PtzActionButton* up_;
    PtzActionButton* down_;
    PtzActionButton* left_;
    PtzActionButton* right_;
    PtzActionButton* plus_ = nullptr;
    PtzActionButton* minus_ = nullptr;
    QHBoxLayout* zoomRow_ = nullptr;
    QJsonObject ptzInfo_;
    int cameraId_ = 0;

    mutable QMutex queueMutex_;
    QList<QStringList> queuedCommands_; // [group, name, transition], oldest first
};
