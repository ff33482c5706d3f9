#pragma once

// The vertical 24-hour archive timeline: scale, archive-depth band, event
// marks of the shown camera and day, playback marker; click to pick a time,
// wheel to scroll, Ctrl+wheel to zoom.

#include "archive/timelinescale.h"
#include "events/eventlist.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QTime>
#include <QWidget>

class ArchiveTimelineLens;
class EventsThread;

class ArchiveTimeline : public QWidget
{
    Q_OBJECT

public:
    explicit ArchiveTimeline(QWidget* parent = nullptr);
    ~ArchiveTimeline() override;

    // Shows another camera or day: the events poller is replaced.
    void setCamera(int cameraId, const QDate& date);
    // Whole day again, lens hidden, poller stopped and released.
    void clear();
    void updateTranslationTime(int cameraId, const QDateTime& time);
    void updateCurrentTime(const QDateTime& now) { currentTime_ = now; }
    void setArchiveDepth(int seconds) { archiveDepth_ = seconds; }
    QTime translationTime() const { return playbackTime_; }
    // The poller's list as JSON (costly on a busy day), and as it is kept.
    QJsonArray getEvents() const;
    EventList eventList() const;
    // Emits timeSelected or nextDayTimeSelected for the first event after `after`.
    void nextEvent(const QDateTime& after);

    void zoomAt(double y, int steps);
    void scrollBy(int steps);

    int cameraId() const { return cameraId_; }
    QDate day() const { return day_; }
    EventsThread* eventsThread() const { return eventsThread_; }
    ArchiveTimelineLens* lens() const { return lens_; }
    // The scale as it is laid out for the current height.
    TimelineScale scale() const;

    // How long a stop waits for the poller before it is left to end alone.
    static void setStopWaitForTesting(int ms);

public slots:
    void zoomIn();
    void zoomOut();
    void up() { scrollBy(1); }
    void down() { scrollBy(-1); }
    void autoMaxZoomIn();
    void hideLens();

signals:
    void timeSelected(QTime time);
    void showEvents();
    void hideEvents();
    void newEventsLoaded(int count);
    void nextDayTimeSelected(QDateTime date);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent*) override {}
    void leaveEvent(QEvent*) override {}

private:
    void reset(bool announce);
    void releaseEventsThread();
    void showTimeTip(const QPoint& globalPos, double y);
    double anchorY() const;

    int margin_ = TimelineScale::DefaultMargin;
    QTime playbackTime_;
    EventsThread* eventsThread_ = nullptr;
    int cameraId_ = 0;
    QDate day_;
    ArchiveTimelineLens* lens_ = nullptr;
    double startOffset_ = 0;
    double stopOffset_ = 0;
    QDateTime currentTime_;
    int archiveDepth_ = 0;
    int zoomStep_ = 50;
    quint64 pollerGeneration_ = 0;   // counts pollers started and released
};
