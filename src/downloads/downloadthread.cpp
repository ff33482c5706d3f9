#include "downloads/downloadthread.h"

#include "downloads/downloadjob.h"

#include <QDebug>
#include <QThread>

namespace {
// How long the end of a download waits for its thread before leaving it to end alone.
constexpr unsigned long ThreadWaitMs = 10000;
} // namespace

DownloadThread::DownloadThread() = default;

DownloadThread::~DownloadThread()
{
    if (!thread_)
        return;
    thread_->disconnect(this);
    // An ended job is gone with its thread, or about to be: not touched here.
    if (!jobEnded_ && job_) {
        job_->disconnect(this);
        QMetaObject::invokeMethod(job_, &DownloadJob::stop, Qt::QueuedConnection);
    }
    // The job goes with its thread's end and takes an unfinished partial file with it.
    thread_->quit();
    if (!thread_->wait(ThreadWaitMs)) {
        qDebug() << "DownloadThread: the transfer of" << filePath << "ends on its own";
        connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        return;
    }
    delete thread_;
}

void DownloadThread::setRetryPause(int ms) { DownloadJob::setRetryPause(ms); }
void DownloadThread::setInactivityTimeout(int ms) { DownloadJob::setInactivityTimeout(ms); }
void DownloadThread::setLargestRate(qint64 bitsPerSecond) { DownloadJob::setLargestRate(bitsPerSecond); }

void DownloadThread::start()
{
    if (thread_ || state_ == Stopped)
        return;
    auto* job = new DownloadJob;
    static_cast<DownloadOrder&>(*job) = *this;
    job_ = job;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("download"));
    job->moveToThread(thread_);
    connect(thread_, &QThread::finished, job, &QObject::deleteLater);
    connect(job, &DownloadJob::stateChanged, this, [this](const QString&, int state) { onJobState(state); });
    connect(job, &DownloadJob::failed, this, [this](const QString&, const QString& reason) { onJobFailed(reason); });
    connect(job, &DownloadJob::progress, this,
            [this](const QString&, qint64 received, qint64 total, double speed) {
                if (state_ != Stopped)
                    emit progress(filePath, received, total, speed);
            });
    connect(job, &DownloadJob::finished, this, &DownloadThread::onJobEnded);
    connect(thread_, &QThread::finished, this, &DownloadThread::onThreadEnded);
    thread_->start();
    QMetaObject::invokeMethod(job, &DownloadJob::start, Qt::QueuedConnection);
}

void DownloadThread::stop()
{
    if (state_ == Stopped || state_ == Error || state_ == Loaded)
        return;
    state_ = Stopped;
    if (job_)
        QMetaObject::invokeMethod(job_, &DownloadJob::stop, Qt::QueuedConnection);
}

void DownloadThread::onJobState(int state)
{
    if (state_ == Stopped || state_ == state)
        return;
    state_ = state;
    emit stateChanged(filePath, state);
}

void DownloadThread::onJobFailed(const QString& reason)
{
    if (state_ == Stopped)
        return;
    error_ = reason;
    emit failed(filePath, reason);
}

// The job has ended: its thread ends too (the job goes with it, there), and
// the list hears of the end once the thread has, so that nothing here waits.
void DownloadThread::onJobEnded()
{
    jobEnded_ = true;
    if (thread_)
        thread_->quit();
}

void DownloadThread::onThreadEnded()
{
    if (jobEnded_ && state_ != Stopped)
        emit finished(this);
}
