/*
 * Keeps one TCP connection for the generation the client wants and turns its bytes into documents
 * placed in the shared list. connectNow always begins with a fresh socket; errors, disconnects,
 * bad lengths and timeouts lead through scheduleReconnect back to it. Before touching shared
 * state, the methods compare generation_ with shared_->wanted, so work for an outdated request has
 * no effect there. The mutex is not recursive: setConnected, wanted and dropSocket lock it
 * themselves and must be called without holding it.
 */
#include "analytics/relayreader.h"

#include "analytics/relayframing.h"

#include <QDebug>
#include <QTcpSocket>

RelayReader::RelayReader(std::shared_ptr<RelayShared> shared, std::function<void()> delivered)
    : shared_(std::move(shared)), delivered_(std::move(delivered)), reconnectTimer_(this), messageTimer_(this)
{
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, &RelayReader::connectNow);
    messageTimer_.setSingleShot(true);
    connect(&messageTimer_, &QTimer::timeout, this, &RelayReader::onMessageTimeout);
}

RelayReader::~RelayReader()
{
    close();
}

bool RelayReader::wanted()
{
    QMutexLocker lock(&shared_->mutex);
    return generation_ != 0 && shared_->wanted == generation_;
}

void RelayReader::open(const QString& host, int port, quint64 generation)
{
    host_ = host;
    port_ = port;
    generation_ = generation;
    connectNow();
}

// Connects at once instead of waiting for the timer; a call for an earlier generation is ignored.
void RelayReader::reconnect(quint64 generation)
{
    if (generation == generation_)
        connectNow();
}

void RelayReader::close()
{
    reconnectTimer_.stop();
    dropSocket();
}

void RelayReader::connectNow()
{
    reconnectTimer_.stop();
    dropSocket();
    if (!wanted() || port_ <= 0)
        return;
    {
        // The lock was released after wanted(), so the generation is compared again before the
        // flag is cleared.
        QMutexLocker lock(&shared_->mutex);
        if (shared_->wanted == generation_)
            shared_->reconnectScheduled = false;
    }
    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(ReadBufferBytes);
    connect(socket_, &QTcpSocket::readyRead, this, &RelayReader::onReadyRead);
    connect(socket_, &QTcpSocket::connected, this, &RelayReader::onConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &RelayReader::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &RelayReader::onError);
    socket_->connectToHost(host_, static_cast<quint16>(port_), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// Also clears the partial message, since its remainder will not come over a new connection.
void RelayReader::dropSocket()
{
    messageTimer_.stop();
    buffer_.clear();
    setConnected(false);
    if (!socket_)
        return;
    QTcpSocket* old = socket_;
    socket_ = nullptr;
    // Signals are cut before abort(), whose disconnected signal would otherwise schedule a
    // reconnect.
    old->disconnect(this);
    old->abort();
    // This may run inside one of the socket's own signals.
    old->deleteLater();
}

void RelayReader::setConnected(bool connected)
{
    QMutexLocker lock(&shared_->mutex);
    if (shared_->wanted == generation_)
        shared_->connected = connected;
}

void RelayReader::scheduleReconnect()
{
    // Called before the lock is taken, as it locks the same mutex.
    setConnected(false);
    QMutexLocker lock(&shared_->mutex);
    if (generation_ == 0 || shared_->wanted != generation_)
        return;
    // Several errors of one connection make one reconnect.
    if (!reconnectTimer_.isActive())
        reconnectTimer_.start(shared_->reconnectDelayMs.load());
    shared_->reconnectScheduled = true;
}

void RelayReader::onConnected()
{
    qDebug() << "onConnected";
    setConnected(true);
}

void RelayReader::onDisconnected()
{
    qDebug() << "onDisconnected";
    // Usually an error came first; either way one reconnect follows.
    scheduleReconnect();
}

void RelayReader::onError(QAbstractSocket::SocketError error)
{
    qDebug() << "VAClient::onError: " << error;
    scheduleReconnect();
}

void RelayReader::onMessageTimeout()
{
    qDebug() << "VAClient: a message not whole within" << shared_->messageTimeoutMs.load() << "ms - reconnecting";
    dropSocket();
    // dropSocket silenced the socket's signals, so the reconnect has to be asked for here.
    scheduleReconnect();
}

// Appends what arrived, cuts off every whole message and hands the documents over together. A
// message larger than the read buffer gathers in buffer_ over several calls.
void RelayReader::onReadyRead()
{
    if (!socket_)
        return;
    // At most the read buffer's worth: the rest waits in TCP.
    buffer_.append(socket_->readAll());
    int offset = 0;
    QList<QJsonDocument> read;
    for (;;) {
        QJsonDocument document;
        QString refusal;
        const analytics::RelayFrame frame = analytics::readRelayFrame(buffer_, offset, &document, &refusal);
        if (frame == analytics::RelayFrame::Incomplete)
            break;
        if (frame == analytics::RelayFrame::BadLength) {
            qDebug() << "VAClient: bad message length - reconnecting";
            dropSocket();
            scheduleReconnect();
            // Messages cut before the bad head are still delivered below.
            break;
        }
        if (!refusal.isEmpty())
            qDebug().noquote() << "VAClient: message refused:" << refusal;
        read.append(document);
    }
    // After a bad length the socket is gone and buffer_ already cleared, so offset no longer
    // applies.
    if (socket_) {
        buffer_.remove(0, offset);
        // The bound runs from a message's first bytes to its end.
        if (buffer_.isEmpty())
            messageTimer_.stop();
        else if (offset > 0 || !messageTimer_.isActive())
            messageTimer_.start(shared_->messageTimeoutMs.load());
    }
    if (read.isEmpty())
        return;
    QMutexLocker lock(&shared_->mutex);
    if (shared_->wanted != generation_)
        return;
    shared_->documents.append(read);
    // With 14 waiting and 5 just read, the 3 oldest go.
    const int excess = int(shared_->documents.size()) - MaxWaitingDocuments;
    if (excess > 0) {
        shared_->documents.erase(shared_->documents.begin(), shared_->documents.begin() + excess);
        qDebug() << "VAClient: the reading is ahead of the window;" << excess << "documents dropped";
    }
    // The reader only sets this flag; until it is cleared elsewhere, further documents join the
    // list without another call.
    if (!shared_->posted) {
        shared_->posted = true;
        // Under the lock: the client, which stops under it, is alive while this is queued.
        delivered_();
    }
}
