#include "downloads/downloadjob.h"


#include "downloads/downloadreasons.h"
#include "downloads/flvparser.h"
#include "downloads/mp4check.h"
#include "downloads/overlaythread.h"
#include "service/networkerrors.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

std::atomic<int> retryPauseMs{1000};
std::atomic<int> inactivityMs{120000};
const QString Mp4Format = QStringLiteral("mp4");
// What the reply holds before reading stops the socket, and how often the
// download list hears of progress.
constexpr qint64 ReadBufferBytes = 1024 * 1024;
constexpr int ProgressIntervalMs = 250;

// The service's JSON error in place of the piece: its "Error" text, or empty.
QString serviceError(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray start = body.trimmed().left(1);
    if (start != "{" && !contentType.contains("json"))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (o.contains(QStringLiteral("Error")) || o.contains(QStringLiteral("ErrorCode")))
        return o.value(QStringLiteral("Error")).toString(QStringLiteral("код ошибки %1").arg(o.value("ErrorCode").toInt()));
    return contentType.contains("json") ? QStringLiteral("вместо видео пришёл ответ JSON") : QString();
}

// An MP4 file begins with its "ftyp" box (or, in old writers, "moov").
bool looksLikeMp4(const QByteArray& head)
{
    const QByteArray type = head.mid(4, 4);
    return type == "ftyp" || type == "moov";
}

// Only a 200 (or 206) reply carries a piece; a 204, a redirect or an error
// page is a failure with its status.
QString statusFailure(int status)
{
    if (status == 200 || status == 206)
        return {};
    if (status == 204)
        return downloadreason::noContent();
    if (status >= 300 && status < 400)
        return downloadreason::redirected(status);
    return downloadreason::httpError(status);
}

// A failed reply in the operator's words; Qt's own text goes to the debug output.
QString networkFailure(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 400 ? downloadreason::httpError(status) : service::networkErrorMessage(reply->error(), status);
}

} // namespace

DownloadJob::DownloadJob()
{
    progressLater_ = new QTimer(this);
    progressLater_->setSingleShot(true);
    connect(progressLater_, &QTimer::timeout, this, [this] {
        progressShown_.invalidate();
        downloadProgress(heldProgress_.first, heldProgress_.second);
    });
    idle_ = new QTimer(this);
    idle_->setSingleShot(true);
    connect(idle_, &QTimer::timeout, this, [this] {
        abortWith(downloadreason::nothingCame(idle_->interval()), true);
    });
}

DownloadJob::~DownloadJob()
{
    if (overlay_) {
        overlay_->disconnect(this);
        overlay_->requestStop();
        overlay_->wait();
    }
    if (!ended_) {
        delete parser_;
        parser_ = nullptr;
        file_.close();
        QFile::remove(partPath(filePath));
    }
}

void DownloadJob::setRetryPause(int ms) { retryPauseMs.store(std::max(0, ms)); }
void DownloadJob::setInactivityTimeout(int ms) { inactivityMs.store(std::max(1, ms)); }

void DownloadJob::setState(int state)
{
    state_ = state;
    emit stateChanged(filePath, state);
}

void DownloadJob::start()
{
    if (state_ == Stopped || ended_)
        return;
    abortReason_.clear();
    abortRetry_ = false;
    ++tries_;
    head_.clear();
    written_ = 0;
    received_ = 0;
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qDebug() << "DownloadJob: not an http(s) URL:" << maskSecrets(url);
        fail(QStringLiteral("Загружаются только адреса http и https"));
        return;
    }
    const QFileInfo folder(QFileInfo(filePath).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        fail(QStringLiteral("В папку для загрузок %1 нельзя записать").arg(QDir::toNativeSeparators(folder.absoluteFilePath())));
        return;
    }
    const QString part = partPath(filePath);
    qDebug().noquote() << "DownloadJob: start" << loggedText(url) << "to" << filePath;

    if (!watermark.isEmpty()) {
        if (!overlay_) {
            overlay_ = new OverlayThread(this);
            connect(overlay_, &OverlayThread::downloadProgress, this, &DownloadJob::downloadProgress);
            connect(overlay_, &OverlayThread::stateChanged, this, [this](const QString&, int state) {
                if (state == Loading && state_ != Stopped && state_ != Loading && !ended_)
                    setState(Loading);
            });
            connect(overlay_, &QThread::finished, this, &DownloadJob::overlayFinished);
        }
        overlay_->url = url;
        overlay_->output = part;
        overlay_->outputFormat = Mp4Format;
        overlay_->watermark = watermark;
        overlay_->inactivityMs = inactivityMs.load();
        overlay_->wait();  // the last try's thread has reported its end; let it return
        timer_.start();
        overlay_->start(QThread::InheritPriority);
        return;
    }

    if (mp4) {
        // Each request starts the file afresh: a piece sent again is not appended to a partial one.
        file_.setFileName(part);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qDebug() << "DownloadJob: could not open" << part << file_.errorString();
            fail(downloadreason::writeFailed(part, file_.error() == QFileDevice::ResourceError));
            return;
        }
    } else if (!parser_) {
        parser_ = new FlvParser(this);
        parser_->fileName = part;
        parser_->outputFormat = Mp4Format;
    }
    request();
}

void DownloadJob::request()
{
    if (!manager_)
        manager_ = new QNetworkAccessManager(this);
    reply_ = manager_->get(QNetworkRequest(QUrl(url)));
    reply_->setReadBufferSize(ReadBufferBytes);
    connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadJob::downloadProgress);
    connect(reply_, &QNetworkReply::readyRead, this, &DownloadJob::downloadReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &DownloadJob::downloadFinished);
    timer_.start();
    idle_->start(inactivityMs.load());
}

void DownloadJob::stop()
{
    if (ended_ || state_ == Stopped)
        return;
    state_ = Stopped;
    idle_->stop();
    if (reply_)
        reply_->abort();  // its finished() is ignored now
    if (overlay_)
        overlay_->requestStop();  // the partial file goes once the thread has ended
    delete parser_;
    parser_ = nullptr;
    file_.close();
    if (!overlay_ || !overlay_->isRunning())
        QFile::remove(partPath(filePath));
}

void DownloadJob::downloadProgress(qint64 bytesRecieved, qint64 bytesTotal)
{
    if (state_ == Stopped || ended_)
        return;
    // A few reports a second reach the download list; one held back goes out
    // a little later, so that a stall shows what came last.
    const bool last = bytesTotal > 0 && bytesRecieved >= bytesTotal;
    if (!last && progressShown_.isValid() && progressShown_.elapsed() < ProgressIntervalMs) {
        heldProgress_ = {bytesRecieved, bytesTotal};
        if (!progressLater_->isActive())
            progressLater_->start(int(ProgressIntervalMs - progressShown_.elapsed()) + 1);
        return;
    }
    progressLater_->stop();
    progressShown_.start();
    // A body without a length: its size follows from the share of the asked time received.
    if (bytesTotal <= 0 && parser_ && durationMs > 0 && parser_->receivedMs() > 0)
        bytesTotal = std::max(bytesRecieved, bytesRecieved * durationMs / parser_->receivedMs());
    const qint64 elapsed = timer_.isValid() ? timer_.elapsed() : 0;
    const double speed = elapsed > 0 ? double(bytesRecieved) * 1000.0 / double(elapsed) : 0.0;
    emit progress(filePath, bytesRecieved, bytesTotal, speed);
}

void DownloadJob::downloadReadyRead()
{
    if (!reply_ || state_ == Stopped || ended_ || !abortReason_.isEmpty())
        return;
    idle_->start(inactivityMs.load());
    const QByteArray chunk = reply_->readAll();
    // An error page is no piece; finished() reports the status.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (chunk.isEmpty() || status >= 400)
        return;
    if (const QString error = statusFailure(status); !error.isEmpty()) {
        abortWith(error);
        return;
    }
    received_ += chunk.size();
    if (mp4) {
        // The head of the body tells a piece from an error page.
        QByteArray data = chunk;
        if (written_ == 0) {
            head_ += chunk;
            if (head_.size() < 8 && !reply_->isFinished())
                return;
            const QString error = serviceError(head_, reply_->header(QNetworkRequest::ContentTypeHeader).toByteArray());
            if (!error.isEmpty()) {
                abortWith(downloadreason::refused(error));
                return;
            }
            if (!looksLikeMp4(head_)) {
                abortWith(downloadreason::noVideo());
                return;
            }
            data = head_;
            head_.clear();
        }
        if (file_.write(data) != data.size() || !file_.flush()) {
            qDebug() << "DownloadJob: write failed:" << file_.errorString();
            abortWith(downloadreason::writeFailed(filePath, file_.error() == QFileDevice::ResourceError));
            return;
        }
        written_ += data.size();
    } else {
        parser_->parseData(chunk, int(chunk.size()));
        if (parser_->failed()) {
            abortWith(parser_->errorString());
            return;
        }
    }
    if (state_ != Loading)
        setState(Loading);
}

void DownloadJob::abortWith(const QString& reason, bool retry)
{
    if (!abortReason_.isEmpty())
        return;
    abortReason_ = reason;
    abortRetry_ = retry;
    // finished() follows (at once when aborted) and reports the reason; a reply
    // that has failed already is not aborted again.
    if (reply_ && reply_->isRunning() && reply_->error() == QNetworkReply::NoError)
        reply_->abort();
}

void DownloadJob::downloadFinished()
{
    if (state_ == Stopped || ended_ || !reply_)
        return;
    idle_->stop();
    QNetworkReply* reply = reply_;
    if (!abortReason_.isEmpty()) {
        if (abortRetry_)
            retryOrFail(abortReason_);
        else
            fail(abortReason_);
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        const QString error = statusFailure(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        if (!error.isEmpty()) {
            fail(error);
            return;
        }
        if (mp4 && written_ == 0 && !head_.isEmpty()) {
            const QString refused = serviceError(head_, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
            fail(refused.isEmpty() ? downloadreason::noVideo() : downloadreason::refused(refused));
            return;
        }
    }
    // A body cut short of its announced length is no piece, however the
    // connection's end was reported.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool cutShort = (reply->error() == QNetworkReply::NoError
                           || reply->error() == QNetworkReply::RemoteHostClosedError)
                          && length.isValid() && reply->rawHeader("Content-Encoding").isEmpty()
                          && received_ < length.toLongLong();
    if (reply->error() != QNetworkReply::NoError || cutShort) {
        const QString text = cutShort ? downloadreason::closedAfter(received_, length.toLongLong())
                                      : networkFailure(reply);
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        qDebug().noquote() << "Failed: " << loggedText(reply->errorString()) << (name ? name : "");
        retryOrFail(text);
        return;
    }
    if (complete()) {
        releaseReply();
        ended_ = true;
        setState(Loaded);
        emit finished();
    }
}

// What the failed request left goes; the piece is asked again from its start.
void DownloadJob::dropAttempt()
{
    releaseReply();
    delete parser_;
    parser_ = nullptr;
    file_.close();
    QFile::remove(partPath(filePath));
}

void DownloadJob::retryOrFail(const QString& reason)
{
    if (ended_ || state_ == Stopped)
        return;
    if (tries_ >= MaxTries) {
        fail(tries_ > 1 ? downloadreason::tries(reason, tries_) : reason);
        return;
    }
    dropAttempt();
    setState(Preparing);
    const int pause = retryPauseMs.load() << std::min(tries_ - 1, 10);
    qDebug() << "DownloadJob: asked again in" << pause << "ms after" << reason;
    QTimer::singleShot(pause, this, [this] {
        if (state_ != Stopped && !ended_)
            start();
    });
}

// The partial file becomes the download's file; false (after fail) when it cannot.
bool DownloadJob::complete()
{
    const QString part = partPath(filePath);
    if (mp4) {
        const bool flushed = file_.flush();
        file_.close();
        if (!flushed) {
            fail(downloadreason::writeFailed(filePath, file_.error() == QFileDevice::ResourceError));
            return false;
        }
        if (written_ == 0) {
            fail(QStringLiteral("Сервис не прислал ничего"));
            return false;
        }
    } else if (parser_) {
        parser_->onStop();
        if (parser_->failed()) {
            fail(parser_->errorString());
            return false;
        }
        if (!parser_->outputOpened() || !QFile::exists(part)) {
            fail(downloadreason::noVideo());
            return false;
        }
    }
    // Whole and as long as asked, or no download.
    const Mp4Check check = checkMp4File(part);
    if (!check.error.isEmpty()) {
        retryOrFail(check.error);
        return false;
    }
    const qint64 received = parser_ ? parser_->receivedMs() : check.durationMs;
    if (pieceShort(received, durationMs)) {
        retryOrFail(downloadreason::tooShort(received, durationMs));
        return false;
    }
    if (QFile::exists(filePath)) {
        fail(QStringLiteral("Файл %1 уже есть").arg(QDir::toNativeSeparators(filePath)));
        return false;
    }
    QFile done(part);
    if (!done.rename(filePath)) {
        qDebug() << "DownloadJob: rename failed:" << done.errorString();
        fail(QStringLiteral("Файл %1 не удалось переименовать").arg(QDir::toNativeSeparators(part)));
        return false;
    }
    return true;
}

void DownloadJob::overlayFinished()
{
    if (!overlay_ || ended_)
        return;
    if (state_ == Stopped) {
        QFile::remove(partPath(filePath));
        return;
    }
    if (overlay_->result() != 0) {
        if (overlay_->retryable())
            retryOrFail(overlay_->failure());
        else
            fail(overlay_->failure());
        return;
    }
    if (complete()) {
        ended_ = true;
        setState(Loaded);
        emit finished();
    }
}

void DownloadJob::fail(const QString& reason)
{
    if (ended_)
        return;
    ended_ = true;
    idle_->stop();
    error_ = reason;
    qDebug() << "DownloadJob: failed" << filePath << reason;
    releaseReply();
    delete parser_;
    parser_ = nullptr;
    file_.close();
    QFile::remove(partPath(filePath));
    state_ = Error;
    emit failed(filePath, reason);
    emit stateChanged(filePath, Error);
    emit finished();
}

void DownloadJob::releaseReply()
{
    if (!reply_)
        return;
    reply_->disconnect(this);
    reply_->deleteLater();
    reply_ = nullptr;
}
