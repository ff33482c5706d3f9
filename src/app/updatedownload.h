#pragma once

// The program update's download on a thread of its own, through the HTTP
// transport: the request (a redirect is never followed), the head's bounds,
// a read buffer bound (a server faster than the file waits in TCP), the
// body written to the file as it comes, never past the cap, and a time-out
// of silence. Its owner, on the GUI thread, gets the progress and the end
// by queued calls.

#include "transport/objectthread.h"
#include "transport/transferfailure.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class UpdateTransfer;

class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        bool openFailed = false;     // the file could not be made; nothing was asked
        QString ended;               // why the transfer was ended early (the operator's words)
        bool cancelled = false;
        bool unwritten = false;      // a write to the file failed
        transport::Failure failure = transport::Failure::None;
        int status = 0;
        qint64 size = 0;             // the file's size once closed
        int requests = 0;            // the requests that reached the server
    };

    UpdateDownload();
    ~UpdateDownload() override;

    // Downloads `url` into `path` (made anew): at most `cap` bytes, of which
    // `expected` were announced (0: none), ended after `inactivityMs` of
    // silence. finished() follows once.
    void start(const QUrl& url, const QString& path, qint64 cap, qint64 expected, int inactivityMs);
    // From the owner's thread: ends the transfer as cancelled, at once;
    // finished() follows.
    void cancel();
    // After finished().
    const Result& result() const { return result_; }

    // The address without its query, and the failure in the operator's words.
    static QString failedText(const QString& address, transport::Failure failure, int httpStatus = 0);
    // What went wrong with the transfer of `address`, in the operator's
    // words; empty when it was cancelled or its whole body is in the file.
    static QString problem(const QString& address, const Result& result);

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    void finished();

private:
    Result result_;
    ObjectThread<UpdateTransfer> transfer_;
};
