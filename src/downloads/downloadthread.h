#pragma once

// One archive download as the download list sees it, on the GUI thread: the
// transfer itself (the request, the remux or the copy, the file writes and
// the checks) is a DownloadJob on a thread of its own, which tells this
// object only of its state and progress. The file is written as
// "<filePath>.part" and takes its name only when whole; a failure or a stop
// removes it. No failure is reported as success.

#include "downloads/downloadorder.h"

#include <QObject>
#include <QPointer>
#include <QString>

class DownloadJob;
class QThread;

class DownloadThread : public QObject, public DownloadOrder
{
    Q_OBJECT
public:
    DownloadThread();
    // A running transfer stops; its thread is waited for a bounded time.
    ~DownloadThread() override;


    int state() const { return state_; }
    QString errorString() const { return error_; }

    QString recordId;   // the identity of its record in the download list

    // Begins the transfer on the download's own thread.
    void start();
    // State 4; the transfer ends and its partial file goes (on the
    // download's thread, at once); no finished() follows.
    void stop();

    // The pause before the first new request after an error (1 s, doubled
    // for each further one); tests shorten it.
    static void setRetryPause(int ms);
    // How long a transfer may receive nothing before it is dropped (120 s).
    static void setInactivityTimeout(int ms);
    // The largest rate a piece is sent at (a camera's largest); tests lower it.
    static void setLargestRate(qint64 bitsPerSecond);

signals:
    void finished(DownloadThread* thread);
    void progress(const QString& outputFile, qint64 recieved, qint64 total, double speed);
    void stateChanged(const QString& fileName, int state);
    // The reason of a failure, before stateChanged(fileName, 0).
    void failed(const QString& fileName, const QString& reason);

private:
    void onJobState(int state);
    void onJobFailed(const QString& reason);
    void onJobEnded();
    void onThreadEnded();

    QThread* thread_ = nullptr;
    QPointer<DownloadJob> job_;
    int state_ = Preparing;
    bool jobEnded_ = false;
    QString error_;
};
