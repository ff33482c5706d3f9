#pragma once

// Sends the microphone to one intercom for the time of one session. It lives
// in a thread of its own: the thread's start opens the connection, captured
// blocks arrive queued, the thread's end closes it.

#include "intercomconnection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <atomic>

class QTcpSocket;
class QThread;

class MicrophoneSocket : public QObject
{
    Q_OBJECT

public:
    explicit MicrophoneSocket(const QJsonObject& session);
    ~MicrophoneSocket() override;

    // Moves the sender to `thread`: its start runs start(), its end runs
    // stop() and deletes the sender. Call before the thread starts.
    void moveToOwnThread(QThread* thread);

    // Any thread: later blocks are dropped and a pending wait ends early.
    void requestStop();

signals:
    // 2: the connection could not be opened.
    void error(int code);

public slots:
    void start();
    void stop();
    // 16-bit PCM at 8000 Hz.
    void processReadData(const QByteArray& pcm);

private:
    std::atomic<bool> stop_{false};
    IntercomSession session_;
    QTcpSocket* socket_ = nullptr;
};
