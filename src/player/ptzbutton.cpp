/*
 * Turns presses on the arrows and zoom buttons of a popup into start and stop commands for a
 * camera. A press passes through pressChanged(), which remembers the one held button in held_, and
 * is queued with the action text found in the camera's PTZ information. Every way a press can end,
 * be it a release, a hidden popup, a lost focus, a blocking window or a change of camera, goes
 * through releaseHeld(), so a queued start is followed by one stop. The popup is built at first
 * need, and its zoom row is rebuilt when the information changes.
 */
#include "player/ptzbutton.h"

#include "player/popupframe.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {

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
    // The base handler is not called, so a mouse press neither sets the button down nor leads to
    // clicked(); the bool signal is the only result.
    emit pressed(true);
}

void PtzActionButton::mouseReleaseEvent(QMouseEvent*)
{
    emit pressed(false);
}

PtzButton::PtzButton(QWidget* parent)
    : QPushButton(parent)
    , queue_(new PtzCommandQueue)
{
    connect(this, &QPushButton::clicked, this, &PtzButton::buttonClicked);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &PtzButton::focusWindowChanged);
}

PtzButton::~PtzButton()
{
    // Queues the stop of a move still held, so it must come before the queue is let go.
    releaseHeld();
    queue_->release();
}

void PtzButton::ensurePopup()
{
    // The getters below also come through here, so asking for a button builds the whole popup.
    if (popup_)
        return;
    // A child of this button for ownership, yet a window of its own because of Qt::Tool.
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
    // Comes last so that the zoom row lands under the arrows; it reads the information already
    // stored by setPtzInfo(), which may have run before the popup existed.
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
    // The pointer is null after removeZoomRow() until addZoomRow() makes a new pair, and a later
    // call may return another button.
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
    // Needs popup_ to exist: the popup is the parent, and its style sheet colours the button.
    auto* button = new PtzActionButton(popup_);
    stylePopupButton(button, icon, PopupSide / 3);
    return button;
}

void PtzButton::setActionSender(ActionSender sender)
{
    PtzCommandQueue::setActionSender(std::move(sender));
}

void PtzButton::setPtzInfo(const QJsonObject& info, int cameraId)
{
    // A press on the former camera ends there.
    releaseHeld();
    // Replaced only after the release above, because the stop command is looked up in ptzInfo_ and
    // sent to cameraId_: the other order would address it to the new camera.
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
    // Both directions are required; with one missing, or with "zoom" not an object, the popup
    // keeps its square size.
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
    // The cast holds because setUpAsBarPopup() installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(popup_->layout())->addLayout(zoomRow_);
}

void PtzButton::removeZoomRow()
{
    if (!zoomRow_)
        return;
    // removeItem() only detaches the row, so it is deleted by hand. The two buttons belong to the
    // popup, not to the row, and outlive it.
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
    // clicked() arrives after the checked state has changed, so unchecked here means that this
    // click closes the popup.
    if (!isChecked()) {
        if (popup_)
            popup_->hide();
        return;
    }
    ensurePopup();
    // Bottom edge one pixel above the button, a third of the popup's width to its left.
    const QPoint topLeft = popupAnchor(this);
    // For an anchor at (300, 500) and a popup 90 by 120, the corner is (270, 379): the popup
    // covers rows 379 to 498.
    popup_->move(topLeft.x() - popup_->width() / 3, topLeft.y() - 1 - popup_->height());
    popup_->show();
}

void PtzButton::popupWasHidden()
{
    releaseHeld();
    // Keeps the checked state in step with the popup however it was hidden. setChecked() does not
    // emit clicked(), so buttonClicked() is not entered again.
    setChecked(false);
}

void PtzButton::upButtonPressed(bool pressed) { pressChanged(QStringLiteral("ptz"), QStringLiteral("up"), pressed); }
void PtzButton::downButtonPressed(bool pressed) { pressChanged(QStringLiteral("ptz"), QStringLiteral("down"), pressed); }
void PtzButton::leftButtonPressed(bool pressed) { pressChanged(QStringLiteral("ptz"), QStringLiteral("left"), pressed); }
void PtzButton::rightButtonPressed(bool pressed)
{
    pressChanged(QStringLiteral("ptz"), QStringLiteral("right"), pressed);
}
void PtzButton::plusButtonPressed(bool pressed)
{
    pressChanged(QStringLiteral("zoom"), QStringLiteral("zoomIn"), pressed);
}
void PtzButton::minusButtonPressed(bool pressed)
{
    pressChanged(QStringLiteral("zoom"), QStringLiteral("zoomOut"), pressed);
}

// One move per press and one release for it: a second mouse button pressed
// on a held arrow adds nothing, a release with nothing held sends nothing.
void PtzButton::pressChanged(const QString& group, const QString& name, bool pressed)
{
    const QStringList button{group, name};
    if (!pressed) {
        // The release's own name is not compared: it ends whatever is held.
        releaseHeld();
        return;
    }
    if (held_ == button)
        return;
    // With "up" held, a press on "left" queues the stop of "up" and then the start of "left", so
    // two moves never overlap.
    releaseHeld();
    held_ = button;
    queueCommand(group, name, true);
}

void PtzButton::releaseHeld()
{
    if (held_.isEmpty())
        return;
    // Emptied before the stop is queued, so a second call finds nothing held and queues no second
    // stop.
    const QStringList button = std::exchange(held_, QStringList());
    queueCommand(button.at(0), button.at(1), false);
}

void PtzButton::queueCommand(const QString& group, const QString& name, bool pressed)
{
    // The three parts are also the path into the PTZ information, for example ptz, up, mousedown.
    // The stop has an action of its own under mouseup.
    const QStringList command{group, name, pressed ? QStringLiteral("mousedown") : QStringLiteral("mouseup")};
    // Looked up now: the button may have other information, or be gone, at its turn.
    queue_->queueCommand(cameraId_, actionOfCommand(command), command.join(QLatin1Char(' ')));
}

int PtzButton::queuedCommandCount() const
{
    return queue_->size();
}

bool PtzButton::event(QEvent* event)
{
    // A modal window takes the input: no release would reach the popup.
    if (event->type() == QEvent::WindowBlocked)
        releaseHeld();
    return QPushButton::event(event);
}

void PtzButton::hideEvent(QHideEvent* event)
{
    // The tile's bar hidden, a reopen: the popup goes with its button.
    releaseHeld();
    // Hiding the popup leads to popupWasHidden(), so the button is unchecked when it shows again.
    if (popup_ && popup_->isVisible())
        popup_->hide();
    QPushButton::hideEvent(event);
}

// The focus left the program, or went to a window that is neither the
// popup nor the button's own.
void PtzButton::focusWindowChanged(QWindow* focus)
{
    // Connected for the button's whole life, so this runs at each focus change in the program and
    // leaves early when nothing is held.
    if (held_.isEmpty())
        return;
    const QWidget* own = window();
    // A null focus window means no window of the program has the focus, and counts as not ours.
    const bool ours = focus && ((own && own->windowHandle() == focus)
                                || (popup_ && popup_->windowHandle() == focus));
    if (!ours)
        releaseHeld();
}

QString PtzButton::actionOf(const QString& text)
{
    // Takes everything after the first "Action=" to the end of the line, further parameters
    // included: "a?Action=go&n=1" gives "go&n=1".
    static const QRegularExpression pattern(QStringLiteral("Action=(.+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString PtzButton::actionOfCommand(const QStringList& command) const
{
    // Walks group, name and phase in turn; a level that is absent or of another type gives an
    // empty string, which is queued all the same.
    const QJsonValue group = ptzInfo_.value(command.at(0));
    if (!group.isObject())
        return {};
    const QJsonValue name = group.toObject().value(command.at(1));
    if (!name.isObject())
        return {};
    const QJsonValue text = name.toObject().value(command.at(2));
    return text.isString() ? actionOf(text.toString()) : QString();
}
