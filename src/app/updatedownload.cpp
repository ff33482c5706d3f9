/*
 * Downloads one file over HTTP on a worker thread and reports back to the thread that owns the
 * UpdateDownload. start() posts the job to UpdateTransfer::run(), which writes the body to disk in
 * chunks, fills a Result and hands it to the done callback. That callback queues the result to the
 * owner's thread, where it is stored before finished() is emitted. cancel() crosses threads the
 * other way, through a mutex, a flag and a pointer to the running transfer.
 */
#include "app/updatedownload.h"

#include "service/networkerrors.h"
#include "transport/httptransfer.h"
#include "transport/readers.h"
#include "transport/requestheaders.h"

#include <QFile>
#include <QMutex>

#include <atomic>

// The download itself, on the download's thread.
class UpdateTransfer : public QObject
{
    Q_OBJECT

public:
    // The callback is called at the end of run(), so on the worker thread.
    explicit UpdateTransfer(std::function<void(UpdateDownload::Result)> done) : done_(std::move(done)) {}

    void run(const QUrl& url, const QString& path, qint64 cap, qint64 expected, int inactivityMs)
    {
        UpdateDownload::Result result;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            result.openFailed = true;
            done_(result);
            return;
        }
        transport::TransferLimits limits = transport::TransferLimits::of(transport::Reader::Update);
        limits.idleMs = inactivityMs;
        limits.bodyBytes = cap;
        transport::HttpTransfer http(limits);
        {
            // Publishing the pointer and testing the flag under one lock loses no cancel: an
            // earlier one is seen in the flag, a later one finds the pointer.
            QMutexLocker lock(&mutex_);
            running_ = &http;
            if (cancelled_.load())
                http.abort();
        }
        transport::HttpRequest request;
        request.url = url.toEncoded();
        request.headers = {{"Host", transport::hostHeader(url)},
                           {"Connection", "Keep-Alive"},
                           {"Accept-Encoding", "gzip, deflate"},
                           {"Accept-Language", transport::acceptLanguage()},
                           {"User-Agent", "Mozilla/5.0"}};
        request.decodedEncodings = "gzip, deflate";
        // A body is written for a 2xx status alone; with another status the file stays empty and
        // problem() words the error.
        if (http.start(request) && http.waitForHead() && http.status() >= 200 && http.status() <= 299) {
            // At most the read buffer's worth at a time: the rest waits in TCP.
            QByteArray chunk(int(limits.readBufferBytes), Qt::Uninitialized);
            const qint64 total = http.contentLength();
            qint64 received = 0;
            for (qint64 n = 0; (n = http.read(chunk.data(), chunk.size())) > 0;) {
                if (file.write(chunk.constData(), n) != n) {
                    result.unwritten = true;
                    result.ended = tr("Не удалось сохранить файл обновления \"%1\"").arg(file.fileName());
                    break;
                }
                received += n;
                emit progress(received, total);
            }
        }
        {
            // Withdrawn before http goes out of scope, so that cancel() can't abort a destroyed
            // object.
            QMutexLocker lock(&mutex_);
            running_ = nullptr;
        }
        result.failure = http.failure();
        result.status = http.status();
        result.requests = http.requestsSent();
        // A cancel takes precedence over the failure that its own abort may have caused.
        if (cancelled_.load()) {
            result.cancelled = true;
        } else if (result.ended.isEmpty()) {
            // Dividing by 1000.0 keeps fractions: 1500 ms is shown as 1.5.
            if (result.failure == transport::Failure::IdleTimeout)
                result.ended = tr("Загрузка обновления прервана: сервер не отвечает %1\u00a0с").arg(inactivityMs / 1000.0);
            else if (result.failure == transport::Failure::HeadTooLarge)
                result.ended = tr("Заголовки ответа сервера слишком велики");
            else if (result.failure == transport::Failure::BodyTooLarge)
                result.ended = tr("Загруженный файл обновления длиннее объявленного размера %1\u00a0байт").arg(expected);
        }
        // Buffered bytes may fail to reach the disk only here. This sets unwritten but leaves
        // ended empty, so the caller supplies the message.
        if (!file.flush())
            result.unwritten = true;
        file.close();
        result.size = file.size();
        done_(result);
    }

    // From any thread.
    void cancel()
    {
        QMutexLocker lock(&mutex_);
        // Nothing clears the flag again, so a cancel before run() stops that run too, and a
        // cancelled object can't serve another download.
        cancelled_.store(true);
        if (running_)
            running_->abort();
    }

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal);

private:
    std::function<void(UpdateDownload::Result)> done_;
    QMutex mutex_;
    transport::HttpTransfer* running_ = nullptr;
    std::atomic<bool> cancelled_{false};
};

UpdateDownload::UpdateDownload()
    : transfer_(QString::fromLatin1(transport::bounds(transport::Reader::Update).thread),
                new UpdateTransfer([this](Result result) {
                    // The owner waits for the thread's end before it goes: it is alive for this call.
                    QMetaObject::invokeMethod(this, [this, result] {
                        // Stored on the owner's thread, so reading the result needs no lock.
                        result_ = result;
                        emit finished();
                    }, Qt::QueuedConnection);
                }))
{
    // Queued to the same receiver as the result, so progress sent before the end arrives before
    // finished().
    connect(transfer_.get(), &UpdateTransfer::progress, this, &UpdateDownload::progress, Qt::QueuedConnection);
}

UpdateDownload::~UpdateDownload()
{
    // A download still running ends at once; the thread's end waits for nothing else.
    transfer_.get()->cancel();
}

void UpdateDownload::start(const QUrl& url, const QString& path, qint64 cap, qint64 expected, int inactivityMs)
{
    // Captured by value, because the job can run after the caller's arguments are gone.
    transfer_.post([=](UpdateTransfer* transfer) { transfer->run(url, path, cap, expected, inactivityMs); });
}

void UpdateDownload::cancel()
{
    transfer_.get()->cancel();
}

QString UpdateDownload::failedText(const QString& address, transport::Failure failure, int httpStatus)
{
    // Login data, query and fragment are cut so they don't show up in a message box.
    const QString shown = QUrl(address, QUrl::TolerantMode)
                              .adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                              .toString();
    // Passing both texts in one arg() call keeps a "%2" inside the address from being taken for
    // the placeholder.
    return tr("Не удалось загрузить обновление %1: %2").arg(shown, service::transferErrorMessage(failure, httpStatus));
}

QString UpdateDownload::problem(const QString& address, const Result& result)
{
    if (result.cancelled)
        return QString();
    if (!result.ended.isEmpty())
        return result.ended;
    if (result.failure != transport::Failure::None || result.status >= 400)
        return failedText(address, result.failure, result.status);
    // A 3xx status can come with no transport failure, as in 302 with Failure::None, and is then
    // worded as a redirect. An empty return covers cancellation as well as success, so callers
    // must look at cancelled too.
    if (result.status >= 300 && result.status < 400)
        return failedText(address, transport::Failure::Redirect);
    return QString();
}

#include "updatedownload.moc"
