// The tile's mouse, its drag and drop, and the text overlays other parts of
// the program put on it.

#include "player/ffmpegplayer.h"

#include "player/ffmpegthread.h"
#include "player/playerbuttonswidget.h"
#include "player/playerhost.h"
#include "player/tileeventtext.h"
#include "player/tilepanels.h"
#include "player/titleelider.h"
#include "service/outsidetext.h"

#include <QDateTime>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Shared by all tiles. While it is empty, startDrag() runs the real QDrag::exec(), which blocks
// until the drop or the cancel.
FFmpegPlayer::DragExec dragExec;

// The key under which createDragData() writes the id and draggedCameraId() looks for it; both ends
// must use the same string.
const char* const CameraIdFormat = "cameraID";
const char* const VideoLabelStyle = "QLabel {color: #cccccc; font-size: 16pt;}";
const char* const OverlayStyle = "QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); color: #ffffff; "
                                 "font-size: 20px; padding: 10px;}";
const char* const DebugTextStyle = "QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); "
                                   "color: #ff0000; font-size: 12px; padding: 3px;}";
const char* const DropTargetStyle = "background-color: rgba(255, 0, 0, 1.0);";
const char* const NoDropTargetStyle = "background-color: transparent;";

// A dragged camera id: decimal digits naming a positive int; 0 for anything else
// (no id at all, a drag from another program).
int draggedCameraId(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLatin1String(CameraIdFormat)))
        return 0;
    const QByteArray digits = data->data(QLatin1String(CameraIdFormat));
    // The largest int, 2147483647, has ten digits, so anything longer is refused unread.
    // "9999999999" passes this test, but toInt() then overflows, reports failure and the result is
    // 0.
    if (digits.isEmpty() || digits.size() > 10)
        return 0;
    // Stricter than toInt(), which would also take a sign or surrounding blanks: "+12" and " 12"
    // are refused here.
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
    }
    bool ok = false;
    const int id = digits.toInt(&ok);
    return ok && id > 0 ? id : 0;
}

} // namespace

void FFmpegPlayer::setDragExec(DragExec exec)
{
    dragExec = std::move(exec);
}

QLabel* FFmpegPlayer::eventMessageLabel() const
{
    return messageLabel_;
}

// The name goes as plain text because dropEvent() of the receiving tile hands it to
// replaceCamera() together with the id. The caller takes ownership; startDrag() passes it on to
// the QDrag.
QMimeData* FFmpegPlayer::createDragData() const
{
    auto* data = new QMimeData;
    data->setText(cameraName_);
    data->setData(QLatin1String(CameraIdFormat), QByteArray::number(cameraId()));
    return data;
}

bool FFmpegPlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        // The more mark is tested first because it lies inside the title, where the drag cursor
        // would otherwise win.
        if (watched == titleLabel_ && TitleElider::isOnMoreMark(titleLabel_, pos)) {
            setCursor(Qt::PointingHandCursor);
        } else if (QRect(QPoint(0, 0), titleLabel_->size()).contains(pos) && !fullscreen_) {
            // The position is in the watched widget's own coordinates. For a widget other than the
            // title, a hit in this rectangle says nothing about the title, so the cursor stays as
            // it was.
            if (watched == titleLabel_)
                setCursor(Qt::SizeAllCursor);
        } else {
            setCursor(Qt::ArrowCursor);
        }
    }
    // Without room for the more button, the name's "…" is the more button.
    if (watched == titleLabel_ && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton && TitleElider::isOnMoreMark(titleLabel_, press->localPos().toPoint())) {
            // Emitted here because the early return skips the emission at the end. The menu's loop
            // may delete the tile, so after it nothing of the tile is touched and the press simply
            // counts as handled.
            emit eventFilterSignal(event);
            showLeftOutButtons();
            return true;
        }
    }
    emit eventFilterSignal(event);
    return QWidget::eventFilter(watched, event);
}

// A double click of any button stops here and does not reach the parent or QWidget's own handling;
// the signal is sent for the left button alone.
bool FFmpegPlayer::event(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            emit mouseDoubleClickEvent();
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// A press puts away what showCustomEvent() and showTourEvent() displayed, and records where a pan
// begins. A left press in the bottom strip, left of the title's width, starts a drag: in a tile of
// 400 x 300 with a title of 120 x 24, that is x below 280 and y above 276.
void FFmpegPlayer::mousePressEvent(QMouseEvent* event)
{
    if (setupDetector_)
        setupDetector_->mousePressOnVideo(event);
    eventLabel_->hide();
    videoLabel_->setStyleSheet(QLatin1String(VideoLabelStyle));
    const QPoint pos = event->localPos().toPoint();
    if (streamThread()) {
        pressOffset_ = streamThread()->panOffset();
        pressPos_ = pos;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The strip along the bottom edge, as high as the title.
    if (pos.x() < width() - titleLabel_->width() && pos.y() > height() - titleLabel_->height() && !fullscreen_)
        startDrag();
}

void FFmpegPlayer::startDrag()
{
    auto* drag = new QDrag(this);
    // The drop may rebuild the grid and delete this tile while the drag runs.
    drag->setParent(nullptr);
    drag->setMimeData(createDragData());
    // Qt may delete the drag itself once it is over. The guarded pointer tells whether it is still
    // there, and being a local it can be read even when the tile has gone.
    QPointer<QDrag> alive(drag);
    if (dragExec)
        dragExec(drag);
    else
        drag->exec(Qt::MoveAction);
    if (alive)
        drag->deleteLater();
}

void FFmpegPlayer::mouseMoveEvent(QMouseEvent* event)
{
    if (setupDetector_)
        setupDetector_->mouseMoveOnVideo(event);
    if (streamThread()) {
        const QPoint pos = event->localPos().toPoint();
        // Counted from the press and not from the previous move, so no error adds up. With an
        // offset of 50 at the press, a press at x = 200 and the pointer now at 180, the new offset
        // is 50 + 200 - 180 = 70: the picture follows the pointer.
        streamThread()->panTo(pressOffset_.x() + pressPos_.x() - pos.x(), pressOffset_.y() + pressPos_.y() - pos.y());
    }
    QWidget::mouseMoveEvent(event);
}

void FFmpegPlayer::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void FFmpegPlayer::wheelEvent(QWheelEvent* event)
{
    if (setupDetector_)
        setupDetector_->wheelOnVideo(event);
    // Neither zooms nor scrolls what holds the tile.
    event->accept();
}

// Accepts every drag, whatever it carries; whether it holds a camera is decided in dropEvent().
void FFmpegPlayer::dragEnterEvent(QDragEnterEvent* event)
{
    qDebug() << "dragEnterEvent";
    event->accept();
    setStyleSheet(QLatin1String(DropTargetStyle));
}

void FFmpegPlayer::dragLeaveEvent(QDragLeaveEvent* event)
{
    qDebug() << "leave player drag";
    event->accept();
    setStyleSheet(QLatin1String(NoDropTargetStyle));
}

void FFmpegPlayer::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QString text = data ? data->text() : QString();
    qDebug() << "dropEvent!";
    qDebug() << "drop player : " << text;
    qDebug() << "drag player : " << titleLabel_->text();
    setStyleSheet(QLatin1String(NoDropTargetStyle));
    const int id = draggedCameraId(data);
    if (id == 0) {
        event->accept();
        return;
    }
    // A camera dropped on the tile that already shows it is accepted without a change.
    // replaceCamera() stands last because it may delete this tile.
    event->acceptProposedAction();
    if (id != cameraId() && host_)
        host_->replaceCamera(this, id, text);
}

void FFmpegPlayer::showCustomEvent(QJsonObject event)
{
    // The red frame stays until the next press on the tile sets VideoLabelStyle again.
    videoLabel_->setStyleSheet(QStringLiteral("border-width: 3px; border-style: solid; border-color: red;"));
    TilePanels::showText(this, eventLabel_, customEventText(event), Qt::TopRightCorner);
    eventLabel_->raise();
}

void FFmpegPlayer::showEventMessage(QJsonObject event)
{
    // A later message takes the place of the earlier one.
    if (messageLabel_)
        messageLabel_->deleteLater();
    messageLabel_ = new QLabel(this);
    messageLabel_->setStyleSheet(QLatin1String(OverlayStyle));
    TilePanels::showText(this, messageLabel_, shownText(event.value(QLatin1String("Message2")).toString()),
                         Qt::TopLeftCorner);
    messageLabel_->raise();
}

void FFmpegPlayer::showTourEvent(QJsonObject onlineEvent)
{
    // Uses the same label as showCustomEvent(), so the later of the two texts replaces the earlier
    // one and this style stays on the label.
    eventLabel_->setStyleSheet(QLatin1String(OverlayStyle));
    TilePanels::showText(this, eventLabel_,
                         shownText(onlineEvent.value(QLatin1String("CreationDate")).toString()) + QLatin1Char(' ')
                             + shownText(onlineEvent.value(QLatin1String("EventSubjectName")).toString()),
                         Qt::TopLeftCorner);
    eventLabel_->raise();
}

void FFmpegPlayer::appendDebugText(QString line)
{
    if (!debugLabel_) {
        debugLabel_ = new QLabel(this);
        debugLabel_->setTextFormat(Qt::PlainText);
        debugLabel_->setStyleSheet(QLatin1String(DebugTextStyle));
        debugLabel_->show();
    }
    // The label is made once and its text grows with each call. Each line is put after a line
    // break, so the text begins with an empty line.
    debugLabel_->setText(debugLabel_->text() + QLatin1Char('\n') + line);
    debugLabel_->adjustSize();
    // Moved after each growth to keep its lower right corner above the bar: with a video of 640 x
    // 360, a bar 30 high and a label of 200 x 50, it goes to (440, 280).
    debugLabel_->move(videoLabel_->width() - debugLabel_->width(),
                      videoLabel_->height() - bar_->height() - debugLabel_->height());
    debugLabel_->raise();
}
