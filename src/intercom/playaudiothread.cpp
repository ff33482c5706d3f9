#include "playaudiothread.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>

#include <algorithm>

namespace {

constexpr int RestSliceMs = 50;

} // namespace

PlayAudioThread::PlayAudioThread(const QJsonObject& session, const QByteArray& fileBytes)
    : file_(fileBytes), session_(IntercomSession::fromJson(session)),
      blockSize_(intercomFileBlockBytes(session_.intercomType)),
      pauseUs_(intercomFilePauseMicroseconds(session_.intercomType))
{
}

PlayAudioThread::~PlayAudioThread()
{
    requestStop();
    wait();
}

void PlayAudioThread::requestStop()
{
    stop_.store(true);
}

void PlayAudioThread::run()
{
    while (!stop_.load()) {
        QTcpSocket* socket = openIntercomConnection(session_, &stop_);
        if (!socket) {
            if (!stop_.exchange(true))
                emit error(1);
            return;
        }
        const int sent = sendPass(socket);
        qDebug() << "sending audio complete";
        closeIntercomConnection(socket);
        // A pass that did not get through (an empty file, a device that
        // drops or stops reading) is not retried at once.
        if (sent <= 0)
            restAfterFailedPass();
    }
}

int PlayAudioThread::sendPass(QTcpSocket* socket)
{
    int sent = 0;
    for (int n = 0; !stop_.load(); ++n) {
        emit playing();
        const QByteArray block = blockSize_ > 0 ? file_.mid(n * blockSize_, blockSize_) : QByteArray();
        // Every block is sent, the last short one too.
        if (block.isEmpty() || stop_.load())
            break;
        if (!sendIntercomAudio(socket, block, session_.intercomType, &stop_)) {
            qDebug() << "audio sent error";
            return -1;
        }
        ++sent;
        qDebug() << "audio sent ok. pos:" << n + 1;
        QThread::usleep(pauseUs_);
    }
    return sent;
}

void PlayAudioThread::restAfterFailedPass()
{
    const QDeadlineTimer deadline(intercomTimings().idlePassMs);
    while (!stop_.load() && !deadline.hasExpired())
        QThread::msleep(std::clamp<qint64>(deadline.remainingTime(), 1, RestSliceMs));
}
