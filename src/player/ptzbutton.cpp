#include "player/ptzbutton.h"

#include "service/webapi.h"
#include "player/popupframe.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// GUI thread only, like the buttons.
PtzButton::ActionSender actionSender;

void send(int cameraId, const QString& action)
{
    if (actionSender)
        actionSender(cameraId, action);
    else
        sendPtzAction(cameraId, action);
}

QHBoxLayout* makeRow()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

PtzActionButton::PtzActionButton(QWidget* parent)
    : QPushButton(parent)
{
}

void PtzActionButton::mousePressEvent(QMouseEvent*)
{
    emit pressed(true);
}

void PtzActionButton::mouseReleaseEvent(QMouseEvent*)
{
    emit pressed(false);
}

PtzButton::PtzButton(QWidget* parent)
    : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &PtzButton::buttonClicked);
}

void PtzButton::ensurePopup()
{
    if (popup_)
        return;
    popup_ = new PopupFrame(this, Qt::Tool | Qt::FramelessWindowHint);
    connect(popup_, &PopupFrame::wasHidden, this, &PtzButton::popupWasHidden);
    QVBoxLayout* layout = popup_->setUpAsBarPopup(PopupSide, PopupSide);
    popup_->setFixedSize(PopupSide, PopupSide);

    up_ = makeActionButton("ptz-up-icon.png");
    left_ = makeActionButton("ptz-left-icon.png");
    right_ = makeActionButton("ptz-right-icon.png");
    down_ = makeActionButton("ptz-down-icon.png");
    connect(up_, &PtzActionButton::pressed, this, &PtzButton::upButtonPressed);
    connect(left_, &PtzActionButton::pressed, this, &PtzButton::leftButtonPressed);
    connect(right_, &PtzActionButton::pressed, this, &PtzButton::rightButtonPressed);
    connect(down_, &PtzActionButton::pressed, this, &PtzButton::downButtonPressed);

    QHBoxLayout* top = makeRow();
    top->addStretch();
    top->addWidget(up_);
    top->addStretch();
    QHBoxLayout* middle = makeRow();
    middle->addWidget(left_);
    middle->addStretch();
    middle->addWidget(right_);
    QHBoxLayout* bottom = makeRow();
    bottom->addStretch();
    bottom->addWidget(down_);
    bottom->addStretch();
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addLayout(bottom);
    addZoomRow();
}

PopupFrame* PtzButton::popup()
{
    ensurePopup();
    return popup_;
}

PtzActionButton* PtzButton::upButton()
{
    ensurePopup();
    return up_;
}

PtzActionButton* PtzButton::downButton()
{
    ensurePopup();
    return down_;
}

PtzActionButton* PtzButton::leftButton()
{
    ensurePopup();
    return left_;
}

PtzActionButton* PtzButton::rightButton()
{
    ensurePopup();
    return right_;
}

PtzActionButton* PtzButton::plusButton()
{
    ensurePopup();
    return plus_;
}

PtzActionButton* PtzButton::minusButton()
{
    ensurePopup();
    return minus_;
}

PtzActionButton* PtzButton::makeActionButton(const char* icon)
{
    auto* button = new PtzActionButton(popup_);
    stylePopupButton(button, icon, PopupSide / 3);
    return button;
}

void PtzButton::setActionSender(ActionSender sender)
{
    actionSender = std::move(sender);
}

void PtzButton::setPtzInfo(const QJsonObject& info, int cameraId)
{
    ptzInfo_ = info;
    cameraId_ = cameraId;
    if (!popup_)
        return;
    popup_->hide();
    removeZoomRow();
    addZoomRow();
}

// The plus and minus row, when the camera's PTZ information can zoom.
void PtzButton::addZoomRow()
{
    const QJsonObject zoom = ptzInfo_.value(QLatin1String("zoom")).toObject();
    if (ptzInfo_.isEmpty() || !zoom.contains(QLatin1String("zoomIn")) || !zoom.contains(QLatin1String("zoomOut")))
        return;
    popup_->setFixedSize(PopupSide, PopupHeightWithZoom);
    plus_ = makeActionButton("plus-button.png");
    minus_ = makeActionButton("minus-button.png");
    connect(plus_, &PtzActionButton::pressed, this, &PtzButton::plusButtonPressed);
    connect(minus_, &PtzActionButton::pressed, this, &PtzButton::minusButtonPressed);
    zoomRow_ = makeRow();
    zoomRow_->addWidget(plus_);
    zoomRow_->addStretch();
    zoomRow_->addWidget(minus_);
    static_cast<QVBoxLayout*>(popup_->layout())->addLayout(zoomRow_);
}

void PtzButton::removeZoomRow()
{
    if (!zoomRow_)
        return;
    popup_->layout()->removeItem(zoomRow_);
    delete zoomRow_;
    zoomRow_ = nullptr;
    // Their signals may be on their way (a press handler): deleted later.
    plus_->hide();
    minus_->hide();
    plus_->deleteLater();
    minus_->deleteLater();
    plus_ = nullptr;
    minus_ = nullptr;
    popup_->setFixedSize(PopupSide, PopupSide);
}

void PtzButton::buttonClicked()
{
    if (!isChecked()) {
        if (popup_)
            popup_->hide();
        return;
    }
    ensurePopup();
    // Bottom edge one pixel above the button, a third of the popup's width to its left.
    const QPoint topLeft = popupAnchor(this);
    popup_->move(topLeft.x() - popup_->width() / 3, topLeft.y() - 1 - popup_->height());
    popup_->show();
}

void PtzButton::popupWasHidden()
{
    setChecked(false);
}

void PtzButton::upButtonPressed(bool pressed) { queueCommand(QStringLiteral("ptz"), QStringLiteral("up"), pressed); }
void PtzButton::downButtonPressed(bool pressed) { queueCommand(QStringLiteral("ptz"), QStringLiteral("down"), pressed); }
void PtzButton::leftButtonPressed(bool pressed) { queueCommand(QStringLiteral("ptz"), QStringLiteral("left"), pressed); }
void PtzButton::rightButtonPressed(bool pressed)
{
    queueCommand(QStringLiteral("ptz"), QStringLiteral("right"), pressed);
}
void PtzButton::plusButtonPressed(bool pressed)
{
    queueCommand(QStringLiteral("zoom"), QStringLiteral("zoomIn"), pressed);
}
void PtzButton::minusButtonPressed(bool pressed)
{
    queueCommand(QStringLiteral("zoom"), QStringLiteral("zoomOut"), pressed);
}

void PtzButton::queueCommand(const QString& group, const QString& name, bool pressed)
{
    bool waits = false;
    {
        QMutexLocker lock(&queueMutex_);
        queuedCommands_.append({group, name, pressed ? QStringLiteral("mousedown") : QStringLiteral("mouseup")});
        qDebug() << "in: queuedCommands.size=" << queuedCommands_.size();
        if (queuedCommands_.size() > 1) {
            waits = true;
            qDebug() << "defer: " << queuedCommands_.size();
        }
    }
    // Sent from the event loop right after the input handler returns: the
    // request's wait never runs inside the handler of a button it may outlive.
    if (!waits)
        QTimer::singleShot(0, this, &PtzButton::sendQueuedCommand);
}

int PtzButton::queuedCommandCount() const
{
    QMutexLocker lock(&queueMutex_);
    return queuedCommands_.size();
}

QString PtzButton::actionOf(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("Action=(.+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString PtzButton::actionOfCommand(const QStringList& command) const
{
    const QJsonValue group = ptzInfo_.value(command.at(0));
    if (!group.isObject())
        return {};
    const QJsonValue name = group.toObject().value(command.at(1));
    if (!name.isObject())
        return {};
    const QJsonValue text = name.toObject().value(command.at(2));
    return text.isString() ? actionOf(text.toString()) : QString();
}

void PtzButton::sendQueuedCommand()
{
    qDebug() << "sendQueuedCommand";
    QStringList command;
    {
        QMutexLocker lock(&queueMutex_);
        if (queuedCommands_.isEmpty())
            return;
        command = queuedCommands_.first();
    }
    const QString action = actionOfCommand(command);
    if (!action.isEmpty()) {
        // The wait runs a local event loop, in which the tile may be deleted.
        const QPointer<PtzButton> guard(this);
        const int cameraId = cameraId_;
        send(cameraId, action);
        if (!guard)
            return;
    }
    int left = 0;
    {
        QMutexLocker lock(&queueMutex_);
        if (!queuedCommands_.isEmpty())
            queuedCommands_.removeFirst();
        left = queuedCommands_.size();
    }
    if (left > 0)
        QTimer::singleShot(NextCommandDelayMs, this, &PtzButton::sendQueuedCommand);
}
