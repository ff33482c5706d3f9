#include "microphonesocket.h"

#include <QTcpSocket>
#include <QThread>

MicrophoneSocket::MicrophoneSocket(const QJsonObject& session) : session_(IntercomSession::fromJson(session)) {}

MicrophoneSocket::~MicrophoneSocket()
{
    closeIntercomConnection(socket_);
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
    if (!socket_ && !stop_.load())
        emit error(2);
}

void MicrophoneSocket::stop()
{
    stop_.store(true);
    closeIntercomConnection(socket_);
    socket_ = nullptr;
}

void MicrophoneSocket::processReadData(const QByteArray& pcm)
{
    if (stop_.load())
        return;
    // A failed block is lost; the connection stays for the next one.
    sendMicrophoneBlock(socket_, pcm, session_.intercomType, &stop_);
}
