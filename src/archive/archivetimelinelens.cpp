/*
 * Shows a strip of consecutive seconds, one per pixel from baseTime_ at the top, and turns mouse
 * heights back into times. setTime() fixes the base so that the given time lands at the given
 * height; painting, the tooltip and clicks all start from that base, and the wheel shifts it. A
 * click emits timeSelected, while leaving the widget asks the parent, after a short delay, to hide
 * the lens.
 */
#include "archive/archivetimelinelens.h"

#include <QDebug>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

namespace {

constexpr int HideDelayMs = 100;

QPen solidPen(const QColor& color)
{
    return QPen(QBrush(color), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

ArchiveTimelineLens::ArchiveTimelineLens(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
    // Without tracking, move events come only while a button is held, and the tooltip would not
    // follow the pointer.
    setMouseTracking(true);
    resize(50, 360);
}

void ArchiveTimelineLens::setTime(const QTime& time, int y)
{
    selectedTime_ = time;
    // Integer division snaps y down to 5 pixels: 12:00:00 at y = 123 gives 123 / 5 * 5 = 120 s, so
    // the base is 11:58:00. An invalid time leaves the base invalid, and paintEvent() then stops
    // after the frame.
    baseTime_ = time.addSecs(-(y / pixelsPerStep_ * secondsPerStep_));
    update();
}

QTime ArchiveTimelineLens::timeAt(int y) const
{
    // Snaps exactly as setTime() does, so the two are inverse: base 11:58:00 and y = 123 give
    // 12:00:00 again.
    return baseTime_.addSecs(y / pixelsPerStep_ * secondsPerStep_);
}

void ArchiveTimelineLens::enterEvent(QEvent*)
{
    qDebug() << "ArchiveTimelineLens::enterEvent";
    mouseInside_ = true;
}

void ArchiveTimelineLens::leaveEvent(QEvent*)
{
    qDebug() << "ArchiveTimelineLens::leaveEvent";
    mouseInside_ = false;
    // The slot is called by name, so the parent needs an invokable hideLens(). The timer is bound
    // to the lens and dies with it. The call is made even if the pointer comes back within the
    // delay.
    QPointer<QWidget> owner = parentWidget();
    QTimer::singleShot(HideDelayMs, this, [owner] {
        if (owner)
            QMetaObject::invokeMethod(owner, "hideLens");
    });
}

void ArchiveTimelineLens::mouseMoveEvent(QMouseEvent* event)
{
    QToolTip::showText(event->globalPos(), timeAt(event->pos().y()).toString(QStringLiteral("hh:mm:ss")), this,
                       rect());
    QFrame::mouseMoveEvent(event);
}

void ArchiveTimelineLens::mousePressEvent(QMouseEvent* event)
{
    // Cleared before the signal, so that its receivers already read isMouseInside() as false.
    mouseInside_ = false;
    selectedTime_ = timeAt(qRound(event->localPos().y()));
    update();
    emit timeSelected(selectedTime_);
    QFrame::mousePressEvent(event);
}

void ArchiveTimelineLens::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    qDebug() << delta / 8 << delta / 120;
    // A notch of 120 moves the base by 30 s, upwards to earlier times. selectedTime_ stays, so the
    // marker moves along with the scale.
    baseTime_ = baseTime_.addSecs(-30 * (delta / 120));
    qDebug() << baseTime_.hour();
    update();
    event->accept();
}

void ArchiveTimelineLens::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!baseTime_.isValid())
        return;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), QColor(0x26, 0x33, 0x3f));
    const QColor foreground(0xf0, 0xf0, 0xf0);
    painter.setPen(solidPen(foreground));
    painter.setBrush(foreground);
    QFont small = font();
    small.setPointSize(6);
    painter.setFont(small);
    const QFontMetrics metrics(small, this);
    const int textWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00"));
    const int textHeight = metrics.height();

    painter.drawRect(w - 1, 0, 1, h - 1);
    painter.setPen(solidPen(QColor(0x61, 0x6c, 0x75)));
    painter.drawLine(0, 0, w, 0);
    painter.drawLine(0, h - 1, w, h - 1);
    painter.drawLine(0, 0, 0, h);
    painter.setPen(solidPen(foreground));

    const int shown = h / 5 * 5;
    for (int i = 0; i <= shown; ++i) {
        const QTime t = baseTime_.addSecs(i);
        // Ticks follow the clock's seconds, not the pixel count: with base 11:58:10 the first long
        // tick stands at i = 20. Labels at both ends are left out, as they would be cut by the
        // edge.
        if (t.second() % 30 == 0) {
            painter.drawLine(w - 10, i, w, i);
            if (i > 0 && i < shown)
                painter.drawText(QPoint(w - 1 - textWidth - 14, textHeight / 2 + i - 2),
                                 t.toString(QStringLiteral("hh:mm:ss")));
        } else if (t.second() % 5 == 0) {
            painter.drawLine(w - 5, i, w, i);
        }
    }

    if (selectedTime_.isValid()) {
        // Rounded down to 5 s like the heights in setTime(): 12:00:00 over base 11:58:00 gives
        // 120.
        const int ys = baseTime_.msecsTo(selectedTime_) / 1000 / 5 * 5;
        const QColor marker(0xd1, 0x00, 0x00);
        painter.setPen(solidPen(marker));
        painter.setBrush(marker);
        painter.drawRect(w - 12, ys - 2, 12, 4);
    }
}
