#include "playaudiothread.h"

#include "transport/threadnames.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {

constexpr int RestSliceMs = 50;

// A pass that fell behind its schedule by more than this (a device that
// stalled a while) starts a new schedule rather than sending in a burst.
constexpr qint64 MaxLagUs = 200000;

constexpr qint64 AudioBytesPerSecond = 8000;

} // namespace

PlayAudioThread::PlayAudioThread(const QJsonObject& session, const QByteArray& fileBytes)
    : file_(fileBytes), session_(IntercomSession::fromJson(session)),
      blockSize_(intercomFileBlockBytes(session_.intercomType)),
      pauseUs_(intercomFilePauseMicroseconds(session_.intercomType))
{
    setObjectName(QLatin1String(transport::threadname::FileAudio));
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
        // A write that stayed stalled for its whole wait: the device stopped
        // reading, and the system keeps only a fraction of a second for it.
        const bool stalled = sent < 0 && !stop_.load() && socket->state() == QAbstractSocket::ConnectedState
                             && socket->bytesToWrite() > 0;
        closeIntercomConnection(socket);
        if (stalled)
            reportStall();
        else if (sent > 0)
            stallReported_ = false;
        // A pass that did not get through (an empty file, a device that
        // drops or stops reading) is not retried at once.
        if (sent <= 0)
            restAfterFailedPass();
    }
}

int PlayAudioThread::sendPass(QTcpSocket* socket)
{
    // Blocks go out on a schedule of the monotonic clock, at the audio's own
    // rate: block n is due when the n blocks before it have played, so the
    // time a write or a sleep takes does not add up over a long file.
    QElapsedTimer clock;
    clock.start();
    qint64 scheduleStartUs = 0;
    qint64 scheduledBytes = 0;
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
        scheduledBytes += block.size();
        const qint64 nowUs = clock.nsecsElapsed() / 1000;
        qint64 dueUs = scheduleStartUs + scheduledBytes * 1000000 / AudioBytesPerSecond;
        if (nowUs - dueUs > MaxLagUs) {
            scheduleStartUs = nowUs;
            scheduledBytes = 0;
            dueUs = nowUs;
        }
        if (dueUs > nowUs)
            QThread::usleep(static_cast<unsigned long>(dueUs - nowUs));
    }
    return sent;
}

QString PlayAudioThread::stalledText(const QString& device, int waitMs)
{
    return QStringLiteral("Домофон %1 не принимает звук дольше %2\u00a0с: передача файла начнётся заново.")
        .arg(device)
        .arg((waitMs + 999) / 1000);
}

void PlayAudioThread::reportStall()
{
    qDebug() << "intercom: the device stopped taking audio";
    if (stallReported_)
        return;
    stallReported_ = true;
    emit stalled(stalledText(session_.ip, intercomTimings().waitMs));
}

void PlayAudioThread::restAfterFailedPass()
{
    const QDeadlineTimer deadline(intercomTimings().idlePassMs);
    while (!stop_.load() && !deadline.hasExpired())
        QThread::msleep(std::clamp<qint64>(deadline.remainingTime(), 1, RestSliceMs));
}
