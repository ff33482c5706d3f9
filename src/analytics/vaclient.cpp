#include "analytics/vaclient.h"

#include "analytics/relayframing.h"
#include "analytics/relaysettings.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QTcpSocket>

VAClient::VAClient()
{
    reconnectTimer_.setSingleShot(true);
    reconnectTimer_.setInterval(1000);
    connect(&reconnectTimer_, &QTimer::timeout, this, &VAClient::reconnect);
}

VAClient::~VAClient()
{
    stop();
}

bool VAClient::start(const QString& address)
{
    QString host;
    int port = 0;
    if (!analytics::parseRelayAddress(address, &host, &port)) {
        qDebug().noquote() << "VAClient::start: not a host:port address:" << loggedText(address);
        return false;
    }
    host_ = host;
    port_ = port;
    reconnect();
    return true;
}

void VAClient::stop()
{
    reconnectTimer_.stop();
    dropSocket();
}

bool VAClient::isConnected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void VAClient::dropSocket()
{
    ++generation_;
    buffer_.clear();
    if (!socket_)
        return;
    QTcpSocket* old = socket_;
    socket_ = nullptr;
    old->disconnect(this);
    old->abort();
    // This may run inside one of the socket's own signals.
    old->deleteLater();
}

void VAClient::scheduleReconnect()
{
    // Several errors of one connection make one reconnect.
    if (!reconnectTimer_.isActive())
        reconnectTimer_.start();
}

void VAClient::reconnect()
{
    reconnectTimer_.stop();
    dropSocket();
    if (port_ <= 0)
        return;
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::readyRead, this, &VAClient::onReadyRead);
    connect(socket_, &QTcpSocket::connected, this, &VAClient::onConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &VAClient::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &VAClient::onError);
    socket_->connectToHost(host_, static_cast<quint16>(port_), QIODevice::ReadWrite,
                           QAbstractSocket::AnyIPProtocol);
}

void VAClient::onConnected()
{
    qDebug() << "onConnected";
}

void VAClient::onDisconnected()
{
    qDebug() << "onDisconnected";
    // Usually an error came first; either way one reconnect follows.
    scheduleReconnect();
}

void VAClient::onError(QAbstractSocket::SocketError error)
{
    qDebug() << "VAClient::onError: " << error;
    scheduleReconnect();
}

void VAClient::onReadyRead()
{
    if (!socket_)
        return;
    buffer_.append(socket_->readAll());

    const quint64 generation = generation_;
    int offset = 0;
    for (;;) {
        QJsonDocument document;
        const analytics::RelayFrame frame = analytics::readRelayFrame(buffer_, offset, &document);
        if (frame == analytics::RelayFrame::Incomplete)
            break;
        if (frame == analytics::RelayFrame::BadLength) {
            qDebug() << "VAClient: bad message length - reconnecting";
            dropSocket();
            scheduleReconnect();
            return;
        }
        emit vaDataReceived(document);
        if (generation != generation_)
            return; // stopped or restarted by a receiver: the buffer is gone
    }
    buffer_.remove(0, offset);
}
