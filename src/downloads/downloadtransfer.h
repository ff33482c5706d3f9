#pragma once

// One GET of an archive download through the program's HTTP transport,
// read on a thread of its own (the download's row of the readers' table)
// and handed to the job's thread as it comes: the head, then the body
// through a buffer of at most the row's read buffer (a job that takes
// nothing holds the service back through TCP, not through memory), then
// the end. Nothing on the job's side waits for the network. abort(), from
// any thread, closes the connection at once and finished() follows. One
// object is one request: a new try is a new object and a new request.

#include "transport/httptransfer.h"
#include "transport/objectthread.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class DownloadReader;
struct DownloadTransferState;

class DownloadTransfer : public QObject
{
    Q_OBJECT

public:
    // Sends the GET of `url` (as the program's downloads have always asked) at once.
    DownloadTransfer(const QString& url, const transport::TransferLimits& limits, QObject* parent = nullptr);
    // Gives up what still runs; its thread ends at once.
    ~DownloadTransfer() override;

    // The head, from metaDataChanged() on.
    int status() const;
    QByteArray header(const QByteArray& name) const;
    qint64 contentLength() const;   // -1: none announced

    // Body bytes that came and wait here, and up to `max` of them taken.
    qint64 bytesAvailable() const;
    QByteArray read(qint64 max);
    qint64 skip(qint64 max);

    // finished() has come (or is being emitted): nothing more comes. Until
    // then the bytes taken may be followed by more, or by a failure.
    bool isFinished() const;
    // The transfer goes on.
    bool isRunning() const;
    // From finished() on: how the transfer failed (None: the body came
    // whole), libcurl's words for it (they may quote the URL), the requests
    // that reached the peer, and the body bytes that came (after
    // decompression), taken or not.
    transport::Failure failure() const;
    QString detail() const;
    int requestsSent() const;
    qint64 bodyBytes() const;

    // From any thread.
    void abort();

signals:
    void metaDataChanged();
    void readyRead();
    // Body bytes received so far, and the announced length (-1: none).
    void downloadProgress(qint64 received, qint64 total);
    void finished();

private:
    // On the job's thread: what the reader left since the last call.
    void deliver();

    std::shared_ptr<DownloadTransferState> state_;
    ObjectThread<DownloadReader> reader_;
    bool headTold_ = false;
    bool endTold_ = false;
};
