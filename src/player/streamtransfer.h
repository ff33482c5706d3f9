#pragma once

// The HTTP request of a stream thread, software or GPU, through the
// program's transport, on the stream's own thread: one request for both
// threads, the bounds of the thread's row in the readers' table, the open's
// time-out over the whole open (the connection, the head and the stream's
// start), the stream's silence time-out after it, and a reply that is no
// stream (a status other than 2xx) refused. abort() from any thread closes
// the connection at once and ends the reading call at once. libavformat
// reads the body through ioContext().

#include "transport/httptransfer.h"

#include <QMutex>
#include <QString>

#include <functional>

struct AVIOContext;

class StreamTransfer
{
public:
    // `openMs` bounds the whole open, `idleMs` the silence after it.
    StreamTransfer(transport::Reader reader, int openMs, int idleMs);
    ~StreamTransfer();
    StreamTransfer(const StreamTransfer&) = delete;
    StreamTransfer& operator=(const StreamTransfer&) = delete;

    // http and https streams are read here; every other one by libavformat.
    static bool takes(const QString& url);

    // Sends the request; false (problem()) when it cannot leave.
    bool start(const QString& url);
    // Until the head of a stream; false (problem()) on a failure or a reply
    // that is no stream.
    bool waitForStream();
    // The stream has started: from here on only its silence ends it.
    void opened();
    // As HttpTransfer::read().
    qint64 read(char* data, qint64 max);
    // From any thread.
    void abort();
    // Checked before each read of ioContext(): true gives the transfer up.
    void setInterrupt(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

    // The body came whole (an archive piece's end).
    bool endedWhole() const { return http_.finished(); }
    // Why the stream failed, for the trace; empty while it has not, and when
    // it was given up by abort().
    QString problem() const;
    int requestsSent() const { return http_.requestsSent(); }

    // The body as libavformat's input: made on the first call, freed here.
    AVIOContext* ioContext();

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);

    transport::TransferLimits streamLimits_;
    transport::HttpTransfer http_;
    std::function<bool()> interrupted_;
    bool opened_ = false;
    int refusedStatus_ = 0;
    AVIOContext* io_ = nullptr;
};

// Where a stream thread keeps the transfer it runs, so that a stop from
// another thread reaches it.
class StreamTransferSlot
{
public:
    // Null: none runs. The caller gives a new one up itself when its stop
    // came before (after this call, so that no stop falls between).
    void set(StreamTransfer* transfer)
    {
        QMutexLocker lock(&mutex_);
        transfer_ = transfer;
    }
    void abort()
    {
        QMutexLocker lock(&mutex_);
        if (transfer_)
            transfer_->abort();
    }

private:
    QMutex mutex_;
    StreamTransfer* transfer_ = nullptr;
};
