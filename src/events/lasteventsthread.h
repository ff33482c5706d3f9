#pragma once

// Polls the last event of given cameras once a minute and keeps when each
// camera's last event ended.

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QThread>

#include "events/pollwait.h"

class LastEventsThread : public QThread
{
    Q_OBJECT

public:
    explicit LastEventsThread(const QList<int>& cameraIds);
    ~LastEventsThread() override;

    // As EventsThread::setPollWait; before start().
    void setPollWait(int sliceMs, int slices);

    void stop();

    // Copies taken under the mutex: the last reply, and the end time of
    // each camera's last event (time -> camera id; entries are never removed).
    QJsonArray lastEvents() const;
    QMap<QDateTime, int> lastEventTimes() const;

signals:
    void lastEventsLoaded();

protected:
    void run() override;

private:
    // True when the reply was not empty.
    bool load();

    const QList<int> cameraIds_;
    PollWait pollWait_;

    mutable QMutex mutex_;
    QJsonArray lastEvents_;
    QMap<QDateTime, int> lastEventTimes_;
};
