/*
 * Receives relay documents through a reader object and emits them one by one to the client's own
 * receivers. start() and stop() reset the state block shared with the reader and then post the
 * matching call to it; the reader's callback queues takeDocuments(), which empties the shared
 * list. The block is read and written under its mutex, while generation_ is used by the client
 * alone and passed on by value.
 */
#include "analytics/vaclient.h"

#include "analytics/relaysettings.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QPointer>

VAClient::VAClient()
    : shared_(std::make_shared<RelayShared>()),
      reader_(QLatin1String(transport::threadname::RelayClient), new RelayReader(shared_, [self = QPointer<VAClient>(this)] {
                  // Queued, so that takeDocuments() runs on the client's thread whichever thread
                  // the callback fires on.
                  QMetaObject::invokeMethod(self, [self] {
                      if (self)
                          self->takeDocuments();
                  }, Qt::QueuedConnection);
              }))
{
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
    const quint64 generation = ++generation_;
    {
        // Reset before the reader is asked to open: when start() returns, isConnected() no longer
        // speaks of the previous connection and its unread documents are gone.
        QMutexLocker lock(&shared_->mutex);
        shared_->wanted = generation;
        shared_->connected = false;
        shared_->reconnectScheduled = false;
        shared_->documents.clear();
    }
    reader_.post([host, port, generation](RelayReader* reader) { reader->open(host, port, generation); });
    return true;
}

void VAClient::stop()
{
    ++generation_;
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->wanted = 0;
        shared_->connected = false;
        shared_->reconnectScheduled = false;
        shared_->documents.clear();
    }
    reader_.postIfRunning([](RelayReader* reader) { reader->close(); });
}

void VAClient::reconnect()
{
    const quint64 generation = generation_;
    reader_.postIfRunning([generation](RelayReader* reader) { reader->reconnect(generation); });
}

bool VAClient::isConnected() const
{
    QMutexLocker lock(&shared_->mutex);
    return shared_->connected;
}

bool VAClient::isReconnectScheduled() const
{
    QMutexLocker lock(&shared_->mutex);
    return shared_->reconnectScheduled;
}

void VAClient::takeDocuments()
{
    QList<QJsonDocument> documents;
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->posted = false;
        // The whole list is taken out at once, so the mutex is free while receivers run; one of
        // them may call stop() or start(), which lock it too.
        documents = std::exchange(shared_->documents, QList<QJsonDocument>());
    }
    const quint64 generation = generation_;
    for (QJsonDocument& document : documents) {
        emit vaDataReceived(document);
        if (generation != generation_)
            return;  // stopped or restarted by a receiver
    }
}
