#pragma once

// Sends the microphone to one intercom for the time of one session. It lives
// in a thread of its own: the thread's start opens the connection, captured
// blocks arrive queued, the thread's end closes it. Writes never block the
// thread: one block is with the socket at a time, and the blocks behind it
// wait in a backlog of a fraction of a second, so a device that stops
// reading neither piles up audio nor makes speech arrive ever later.

#include "intercomconnection.h"
#include "microphonebacklog.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <atomic>

class QTcpSocket;
class QThread;
class QTimer;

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

    // Any thread: mu-law bytes waiting behind the block being written.
    int backlogBytes() const { return backlogBytes_.load(); }
    static int maxBacklogBytes();

signals:
    // 2: the connection could not be opened.
    void error(int code);

public slots:
    void start();
    void stop();
    // 16-bit PCM at 8000 Hz.
    void processReadData(const QByteArray& pcm);

private:
    void sendNext();
    void onBytesWritten();
    void onWriteTimeout();

    std::atomic<bool> stop_{false};
    IntercomSession session_;
    QTcpSocket* socket_ = nullptr;
    QTimer* writeTimer_ = nullptr;
    bool writing_ = false;
    MicrophoneBacklog backlog_{8000};   // mu-law at 8000 Hz
    std::atomic<int> backlogBytes_{0};
};
