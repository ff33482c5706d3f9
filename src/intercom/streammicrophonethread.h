#pragma once

// The thread-shaped microphone sender: run() opens the connection and sends
// the blocks that processReadData queues, from any thread, until stopped.

#include "intercomconnection.h"
#include "microphonebacklog.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class StreamMicrophoneThread : public QThread
{
    Q_OBJECT

public:
    explicit StreamMicrophoneThread(const QJsonObject& session);
    // Stops and waits; every wait of the sender watches its stop flag.
    ~StreamMicrophoneThread() override;

    // Any thread.
    void requestStop();

signals:
    // 1: the connection could not be opened; the sender has ended.
    void error(int code);

public slots:
    // 16-bit PCM at 8000 Hz; any thread. Kept until the connection is open,
    // dropped once the sender has ended.
    void processReadData(const QByteArray& pcm);

protected:
    void run() override;

private:
    // The queued blocks, or none when stopped.
    QList<QByteArray> takeBlocks();
    void finish();

    std::atomic<bool> stop_{false};
    const IntercomSession session_;
    QMutex mutex_;
    QWaitCondition wake_;
    MicrophoneBacklog queue_{16000};   // 16-bit PCM at 8000 Hz
    bool ended_ = false;
};
