/*
 * Shows one camera's day as a narrow vertical strip and turns clicks and wheel turns into a time
 * to play or a new zoom. Playback drives it through updateTranslationTime, which moves to another
 * camera or day by way of setCamera; that replaces the EventsThread poller whose marks paintEvent
 * draws. The zoom is kept as startOffset_ and stopOffset_: an operation builds a TimelineScale
 * from them, changes that copy and writes both back before asking for a repaint.
 */
#include "archive/archivetimeline.h"

#include "service/serverclock.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivetimelinelens.h"
#include "archive/timelineevents.h"
#include "archive/timelinepainting.h"
#include "events/eventsthread.h"

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <atomic>

namespace {

// One value for all timelines, read each time a poller is released, so a change also applies to
// pollers already running.
std::atomic<int> stopWaitMs{EventsThread::DefaultStopWaitMs};

QString timeTip(const QTime& t)
{
    return t.toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

ArchiveTimeline::ArchiveTimeline(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(50);
    // Without tracking, move events come only while a button is held, and the time tip would not
    // follow a hovering mouse.
    setMouseTracking(true);
    lens_ = new ArchiveTimelineLens(this, Qt::Tool | Qt::FramelessWindowHint);
    lens_->hide();
    connect(lens_, &ArchiveTimelineLens::timeSelected, this, &ArchiveTimeline::timeSelected);
}

ArchiveTimeline::~ArchiveTimeline()
{
    // The owner may be half destroyed by now: nothing is emitted.
    reset(false);
}

void ArchiveTimeline::setStopWaitForTesting(int ms)
{
    stopWaitMs.store(ms);
}

// Built afresh on each call, so a resize needs no handling; changes made to the returned copy are
// lost unless the caller stores its offsets.
TimelineScale ArchiveTimeline::scale() const
{
    TimelineScale s(height(), margin_);
    s.setOffsets(startOffset_, stopOffset_);
    return s;
}

void ArchiveTimeline::setCamera(int cameraId, const QDate& date)
{
    // Playback time updates come through here repeatedly; an unchanged camera and day must keep
    // the running poller and the user's zoom.
    if (cameraId == cameraId_ && date == day_)
        return;
    clear();
    cameraId_ = cameraId;
    day_ = date;
    if (cameraId < 1 || isSensorMode())
        return;
    eventsThread_ = new EventsThread(cameraId, date);
    // A signal still queued from a poller released since is dropped.
    const quint64 generation = ++pollerGeneration_;
    // The generation is captured by value: if it is 5 here, releasing this poller makes it 6 and
    // the next poller captures 7, so a late call carrying 5 matches neither.
    connect(eventsThread_, &EventsThread::newEventsLoaded, this, [this, generation](int count) {
        if (generation == pollerGeneration_ && eventsThread_)
            emit newEventsLoaded(count);
    });
    // Started only after the connection is made, so the first load cannot be missed.
    eventsThread_->start(QThread::InheritPriority);
    if (getSettingBool(keys::ShowEvents, false))
        emit showEvents();
}

void ArchiveTimeline::clear()
{
    reset(true);
}

void ArchiveTimeline::reset(bool announce)
{
    // Emitted while the old poller is still held, so a directly connected slot that calls
    // getEvents() still sees the old list.
    if (announce)
        emit hideEvents();
    startOffset_ = 0;
    stopOffset_ = 0;
    lens_->hide();
    lens_->setTime(QTime(), 0);
    releaseEventsThread();
}

void ArchiveTimeline::releaseEventsThread()
{
    if (!eventsThread_)
        return;
    ++pollerGeneration_;
    disconnect(eventsThread_, nullptr, this, nullptr);
    // Never killed: one that outlives the wait deletes itself when it ends.
    EventsThread::stopAndRelease(eventsThread_, stopWaitMs.load());
}

// The day shown follows the playback date, so passing midnight switches to a new poller and resets
// the zoom. The repaint is requested here because setCamera returns early when only the time has
// moved.
void ArchiveTimeline::updateTranslationTime(int cameraId, const QDateTime& time)
{
    playbackTime_ = time.time();
    setCamera(cameraId, time.date());
    update();
}

QJsonArray ArchiveTimeline::getEvents() const
{
    return eventList().toArray();
}

EventList ArchiveTimeline::eventList() const
{
    return eventsThread_ ? eventsThread_->eventList() : EventList();
}

// Emits nothing when no later event is found. A hit on the same day is sent as a bare time; from
// 23:50 to an event at 00:10 the next day, the full date and time goes out through
// nextDayTimeSelected instead.
void ArchiveTimeline::nextEvent(const QDateTime& after)
{
    const auto next = timelineEvents::nextAfter(eventList(), after, wallClockOffset());
    if (!next)
        return;
    if (next->date() <= after.date())
        emit timeSelected(next->time());
    else
        emit nextDayTimeSelected(*next);
}

void ArchiveTimeline::zoomAt(double y, int steps)
{
    TimelineScale s = scale();
    s.zoomAt(y, steps);
    startOffset_ = s.startOffset();
    stopOffset_ = s.stopOffset();
    update();
}

void ArchiveTimeline::scrollBy(int steps)
{
    TimelineScale s = scale();
    s.scrollBy(steps);
    startOffset_ = s.startOffset();
    stopOffset_ = s.stopOffset();
    update();
}

// The scale takes seconds since midnight, hence the division: 01:00:00 is 3600000 ms, which gives
// 3600.
double ArchiveTimeline::anchorY() const
{
    const TimelineScale s = scale();
    // Without a playback time the zoom holds the middle of the visible scale.
    if (!playbackTime_.isValid())
        return margin_ + s.visibleHeight() / 2.0;
    return s.y(playbackTime_.msecsSinceStartOfDay() / 1000);
}

void ArchiveTimeline::zoomIn()
{
    zoomAt(anchorY(), -zoomStep_);
}

void ArchiveTimeline::zoomOut()
{
    zoomAt(anchorY(), zoomStep_);
}

void ArchiveTimeline::autoMaxZoomIn()
{
    // Unlike zoomIn, there is no fallback to the middle: without a playback time the zoom stays as
    // it is.
    if (!playbackTime_.isValid())
        return;
    TimelineScale s = scale();
    s.zoomToMaxAt(playbackTime_.msecsSinceStartOfDay() / 1000);
    startOffset_ = s.startOffset();
    stopOffset_ = s.stopOffset();
    update();
}

// The lens stays open while the mouse is inside it, so that a time can still be picked there.
void ArchiveTimeline::hideLens()
{
    if (lens_ && !lens_->isMouseInside())
        lens_->hide();
}

void ArchiveTimeline::showTimeTip(const QPoint& globalPos, double y)
{
    QToolTip::showText(globalPos, timeTip(scale().timeAt(qRound(y))), this, rect());
}

void ArchiveTimeline::mousePressEvent(QMouseEvent* event)
{
    qDebug() << "event->button=" << event->button();
    const double y = event->localPos().y();
    if (event->button() == Qt::LeftButton) {
        const QTime t = scale().timeAt(qRound(y));
        emit timeSelected(t);
        QToolTip::showText(event->globalPos(), timeTip(t), this, rect());
    } else if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        QAction* in = menu.addAction(QStringLiteral("Увеличить (Ctrl + Колесо мыши)"));
        QAction* out = menu.addAction(QStringLiteral("Уменьшить (Ctrl + Колесо мыши)"));
        // The menu's exec blocks until it closes, and y is captured by value, so the zoom holds
        // the point that was pressed and not where the mouse ended up.
        connect(in, &QAction::triggered, this, [this, y] { zoomAt(y, -zoomStep_); });
        connect(out, &QAction::triggered, this, [this, y] { zoomAt(y, zoomStep_); });
        menu.exec(event->globalPos());
    }
    QWidget::mousePressEvent(event);
}

void ArchiveTimeline::mouseMoveEvent(QMouseEvent* event)
{
    showTimeTip(event->globalPos(), event->localPos().y());
    QWidget::mouseMoveEvent(event);
}

void ArchiveTimeline::wheelEvent(QWheelEvent* event)
{
    const int y = qRound(event->position().y());
    if (y > margin_ && y <= height() - margin_) {
        const int delta = event->angleDelta().y();
        qDebug() << delta / 8 << delta / 120;
        // A standard wheel notch is 120 units, so 240 gives 2 steps and -120 gives -1.
        const int steps = delta / 120;
        // An exact comparison: Ctrl together with another modifier scrolls instead of zooming.
        if (event->modifiers() == Qt::ControlModifier)
            zoomAt(y, steps);
        else
            scrollBy(steps);
        qDebug() << "startOffset=" << startOffset_ << ", stopOffset=" << stopOffset_;
    }
    // Accepted even over the margins, where nothing moves, so the wheel does not go on to a parent
    // widget.
    event->accept();
}

void ArchiveTimeline::paintEvent(QPaintEvent*)
{
    TimelineView view;
    view.scale = scale();
    view.width = width();
    view.font = font();
    view.playbackTime = playbackTime_;
    view.day = day_;
    view.currentTime = currentTime_;
    view.archiveDepth = archiveDepth_;
    // Without both a camera and a poller, the marks, their revision and the server offset keep the
    // view's defaults.
    view.drawMarks = cameraId_ > 0 && eventsThread_;
    if (view.drawMarks) {
        // The marks alone: the paint never reads the list.
        view.marks = eventsThread_->marks(&view.eventsRevision);
        view.serverTimeOffset = wallClockOffset();
    }
    QPainter painter(this);
    paintTimeline(painter, view);
}
