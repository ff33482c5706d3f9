#pragma once

// The analytics feed's reply bodies read as events off the GUI thread: the
// text up to its first NUL, one object or an array of them, built under
// bounds on nesting, values and items. A tile's bodies are read in order,
// one at a time, on a small pool shared by all tiles; what they bring is
// handed to the tile by a queued call, at most one pending, and what
// waits is bounded (the oldest dropped first).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QObject;

class AnalyticsFeedReader
{
public:
    static constexpr int MaxDepth = 16;
    static constexpr int MaxEventsPerReply = 256;
    static constexpr qint64 MaxValuesPerReply = 200000;
    // What may wait for the reading, and for the tile.
    static constexpr qint64 MaxWaitingBytes = 8 * 1024 * 1024;
    static constexpr int MaxWaitingEvents = 1024;

    // One body's events; the reason in *error when it is refused.
    static QList<QJsonObject> readBody(const QByteArray& body, QString* error);

    // `ready` runs on `receiver`'s thread each time events wait for take().
    AnalyticsFeedReader(QObject* receiver, std::function<void()> ready);
    ~AnalyticsFeedReader();

    // Queues one body for reading.
    void add(const QByteArray& body);
    // What was read since the last take, oldest first; the replies refused
    // (or dropped unread) and the last reason; the events read but dropped
    // because too many waited.
    QList<QJsonObject> take(int* refused = nullptr, QString* lastError = nullptr, int* droppedEvents = nullptr);
    // Drops what waits; a body being read brings nothing.
    void clear();

    // Waits until no body of any tile is being read; for tests.
    static bool waitForIdle(int ms);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
