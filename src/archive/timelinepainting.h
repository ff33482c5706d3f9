#pragma once

// Painting of the archive timeline from plain data, so that it can be drawn
// into any paint device.

#include "archive/timelinescale.h"
#include "events/eventmarks.h"

#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QJsonArray>
#include <QTime>

#include <memory>

class QPainter;

struct TimelineView
{
    TimelineScale scale;
    int width = 50;
    QFont font;                  // the widget's font; painted at 7 pt
    QTime playbackTime;          // invalid: no marker
    QDate day;                   // the shown day
    QDateTime currentTime;       // null: no archive band
    int archiveDepth = 0;        // seconds kept before the current time
    bool drawMarks = false;      // a camera with an events poller is shown
    QJsonArray events;
    quint64 eventsRevision = 0;  // the poller's revision of the list; 0: none
    // The list's marks as the poller made them; null: made here from `events`.
    std::shared_ptr<const EventMarks> marks;
    int serverTimeOffset = 0;
};

// Draws scale, ticks, labels, archive band, event marks and playback marker.
// Draws nothing while the scale has no room.
void paintTimeline(QPainter& painter, const TimelineView& view);
