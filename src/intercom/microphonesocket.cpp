#include "microphonesocket.h"

#include "mulawencoder.h"

#include <QDebug>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

MicrophoneSocket::MicrophoneSocket(const QJsonObject& session) : session_(IntercomSession::fromJson(session)) {}

MicrophoneSocket::~MicrophoneSocket()
{
    closeIntercomConnection(socket_);
}

int MicrophoneSocket::maxBacklogBytes()
{
    return MicrophoneBacklog(8000).maxBytes();
}

void MicrophoneSocket::moveToOwnThread(QThread* thread)
{
    moveToThread(thread);
    connect(thread, &QThread::started, this, &MicrophoneSocket::start);
    // finished is emitted on the thread itself, where the sender lives.
    connect(thread, &QThread::finished, this, &MicrophoneSocket::stop, Qt::DirectConnection);
    connect(thread, &QThread::finished, this, &QObject::deleteLater);
}

void MicrophoneSocket::requestStop()
{
    stop_.store(true);
}

void MicrophoneSocket::start()
{
    if (socket_ || stop_.load())
        return;
    socket_ = openIntercomConnection(session_, &stop_);
    if (!socket_) {
        if (!stop_.load())
            emit error(2);
        return;
    }
    connect(socket_, &QTcpSocket::bytesWritten, this, &MicrophoneSocket::onBytesWritten);
    writeTimer_ = new QTimer(this);
    writeTimer_->setSingleShot(true);
    connect(writeTimer_, &QTimer::timeout, this, &MicrophoneSocket::onWriteTimeout);
}

void MicrophoneSocket::stop()
{
    stop_.store(true);
    if (writeTimer_)
        writeTimer_->stop();
    closeIntercomConnection(socket_);
    socket_ = nullptr;
    writing_ = false;
    backlog_.clear();
    backlogBytes_.store(0);
}

void MicrophoneSocket::processReadData(const QByteArray& pcm)
{
    if (stop_.load())
        return;
    const QByteArray block = encodeMuLawBuffer(pcm);
    qDebug() << "process audioInput data ";
    // Without a connection the block is dropped.
    if (!socket_)
        return;
    backlog_.push(block);
    backlogBytes_.store(backlog_.bytes());
    sendNext();
}

void MicrophoneSocket::sendNext()
{
    if (!socket_ || writing_ || backlog_.isEmpty())
        return;
    QByteArray wire = backlog_.takeFirst();
    backlogBytes_.store(backlog_.bytes());
    // What the device says is not read: dropped before each block.
    dropIntercomReplies(socket_);
    if (session_.intercomType == QLatin1String("Beward"))
        wire += QByteArrayLiteral("--audio");
    if (socket_->write(wire) != wire.size()) {
        // A failed block is lost; the connection stays for the next one.
        qDebug() << "audio sent error";
        return;
    }
    writing_ = true;
    writeTimer_->start(intercomTimings().waitMs);
}

void MicrophoneSocket::onBytesWritten()
{
    if (!writing_ || !socket_ || socket_->bytesToWrite() > 0)
        return;
    writing_ = false;
    writeTimer_->stop();
    qDebug() << "audio sent ok.";
    sendNext();
}

void MicrophoneSocket::onWriteTimeout()
{
    // The device stopped reading: the block stays with the socket and goes
    // when the device reads again; newer blocks keep pushing out the oldest
    // of the backlog meanwhile.
    qDebug() << "audio sent error";
    if (writing_)
        writeTimer_->start(intercomTimings().waitMs);
}
