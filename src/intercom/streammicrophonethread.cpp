/*
 * Sends microphone audio over the intercom connection from a thread of its own. processReadData()
 * queues blocks under the mutex, and run() takes them out in batches and sends them until
 * takeBlocks() returns none, which means a stop. The stop flag is atomic because it is also read
 * without the mutex. finish() is final: it empties the queue, and later blocks are dropped.
 */
#include "streammicrophonethread.h"

#include "transport/threadnames.h"

#include <QMutexLocker>
#include <QTcpSocket>

StreamMicrophoneThread::StreamMicrophoneThread(const QJsonObject& session)
    : session_(IntercomSession::fromJson(session))
{
    setObjectName(QLatin1String(transport::threadname::MicrophoneAudio));
}

StreamMicrophoneThread::~StreamMicrophoneThread()
{
    requestStop();
    wait();
}

void StreamMicrophoneThread::requestStop()
{
    // The flag is set under the mutex because takeBlocks() tests it and then waits. A store
    // between those two steps would lose the wake-up, and the destructor's wait() could hang.
    QMutexLocker lock(&mutex_);
    stop_.store(true);
    wake_.wakeAll();
}

void StreamMicrophoneThread::processReadData(const QByteArray& pcm)
{
    if (stop_.load() || pcm.isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    if (ended_)
        return;
    queue_.push(pcm);
    wake_.wakeAll();
}

QList<QByteArray> StreamMicrophoneThread::takeBlocks()
{
    QMutexLocker lock(&mutex_);
    while (queue_.isEmpty() && !stop_.load())
        wake_.wait(&mutex_);
    if (stop_.load())
        return {};
    return queue_.takeAll();
}

void StreamMicrophoneThread::finish()
{
    QMutexLocker lock(&mutex_);
    ended_ = true;
    queue_.clear();
}

void StreamMicrophoneThread::run()
{
    QTcpSocket* socket = openIntercomConnection(session_, &stop_);
    if (!socket) {
        finish();
        if (!stop_.load())
            emit error(1);
        return;
    }
    for (;;) {
        const QList<QByteArray> blocks = takeBlocks();
        if (blocks.isEmpty())
            break;
        for (const QByteArray& pcm : blocks) {
            if (stop_.load())
                break;
            sendMicrophoneBlock(socket, pcm, session_.intercomType, &stop_);
        }
    }
    finish();
    closeIntercomConnection(socket);
}
