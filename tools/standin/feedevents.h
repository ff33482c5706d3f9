#pragma once

// What the stand-in's analytics feed says for each module of a camera: one
// event object per module and reply. Each algorithm may have a generator of
// its own (registered in the table of feedevents.cpp, written in a file of
// its own); without one the event carries only the algorithm's routing key
// and "PTS".

#include <QJsonObject>
#include <QString>

struct FeedEventContext
{
    int cameraId = 0;
    QString algorithm;
    QJsonObject settings;  // the module's "Settings"
    qint64 streamMs = 0;   // the stream time stamp being sent to the camera's viewers
    quint64 sequence = 0;  // replies sent on this feed connection so far
};

using FeedEventGenerator = QJsonObject (*)(const FeedEventContext& context);

// The key by which the client routes an algorithm's events ("" for none).
QString feedRoutingKey(const QString& algorithm);
// Only the routing key ({} as its value) and "PTS" = streamMs × 1000.
QJsonObject defaultFeedEvent(const FeedEventContext& context);
// The algorithm's own generator, else the default; "PTS" is always set.
QJsonObject feedEvent(const FeedEventContext& context);
