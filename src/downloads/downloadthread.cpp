#include "downloads/downloadthread.h"

#include "downloads/flvparser.h"
#include "downloads/overlaythread.h"
#include "service/secretmask.h"

#include <QDebug>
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
const QString Mp4Format = QStringLiteral("mp4");

// The service's JSON error in place of the piece: its "Error" text, or empty.
QString serviceError(const QByteArray& body, const QByteArray& contentType)
{
    const QByteArray start = body.trimmed().left(1);
    if (start != "{" && !contentType.contains("json"))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (o.contains(QStringLiteral("Error")) || o.contains(QStringLiteral("ErrorCode")))
        return o.value(QStringLiteral("Error")).toString(QStringLiteral("ErrorCode %1").arg(o.value("ErrorCode").toInt()));
    return contentType.contains("json") ? QStringLiteral("the service answered with JSON, not a video") : QString();
}

} // namespace

DownloadThread::DownloadThread() = default;

DownloadThread::~DownloadThread()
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

void DownloadThread::setRetryPause(int ms) { retryPauseMs.store(std::max(0, ms)); }

void DownloadThread::setState(int state)
{
    state_ = state;
    emit stateChanged(filePath, state);
}

void DownloadThread::start()
{
    if (state_ == Stopped || ended_)
        return;
    abortReason_.clear();
    written_ = 0;
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        fail(QStringLiteral("Only http and https downloads are fetched: %1").arg(maskSecrets(url)));
        return;
    }
    const QFileInfo folder(QFileInfo(filePath).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        fail(QStringLiteral("The folder %1 cannot be written").arg(folder.absoluteFilePath()));
        return;
    }
    const QString part = partPath(filePath);
    qDebug() << "DownloadThread: start" << maskSecrets(url) << "to" << filePath;

    if (!watermark.isEmpty()) {
        if (!overlay_) {
            overlay_ = new OverlayThread(this);
            connect(overlay_, &OverlayThread::downloadProgress, this, &DownloadThread::downloadProgress);
            connect(overlay_, &OverlayThread::stateChanged, this, [this](const QString&, int state) {
                if (state == Loading && state_ != Stopped && !ended_) {
                    state_ = Loading;
                    emit stateChanged(filePath, Loading);
                }
            });
            connect(overlay_, &QThread::finished, this, &DownloadThread::overlayFinished);
        }
        overlay_->url = url;
        overlay_->output = part;
        overlay_->outputFormat = Mp4Format;
        overlay_->watermark = watermark;
        timer_.start();
        overlay_->start(QThread::InheritPriority);
        return;
    }

    if (mp4) {
        // Each request starts the file afresh: a piece sent again is not appended to a partial one.
        file_.setFileName(part);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("Could not open %1 for writing: %2").arg(part, file_.errorString()));
            return;
        }
    } else if (!parser_) {
        parser_ = new FlvParser(this);
        parser_->fileName = part;
        parser_->outputFormat = Mp4Format;
    }
    request();
}

void DownloadThread::request()
{
    reply_ = manager_.get(QNetworkRequest(QUrl(url)));
    connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadThread::downloadProgress);
    connect(reply_, &QNetworkReply::readyRead, this, &DownloadThread::downloadReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &DownloadThread::downloadFinished);
    timer_.start();
}

void DownloadThread::stop()
{
    if (ended_ || state_ == Stopped)
        return;
    state_ = Stopped;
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

void DownloadThread::downloadProgress(qint64 bytesRecieved, qint64 bytesTotal)
{
    if (state_ == Stopped || ended_)
        return;
    const qint64 elapsed = timer_.isValid() ? timer_.elapsed() : 0;
    const double speed = elapsed > 0 ? double(bytesRecieved) * 1000.0 / double(elapsed) : 0.0;
    emit progress(filePath, bytesRecieved, bytesTotal, speed);
}

void DownloadThread::downloadReadyRead()
{
    if (!reply_ || state_ == Stopped || ended_ || !abortReason_.isEmpty())
        return;
    const QByteArray chunk = reply_->readAll();
    // An error page is no piece; finished() reports the status.
    if (chunk.isEmpty() || reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400)
        return;
    if (mp4) {
        if (written_ == 0) {
            const QString error = serviceError(chunk, reply_->header(QNetworkRequest::ContentTypeHeader).toByteArray());
            if (!error.isEmpty()) {
                abortWith(QStringLiteral("The service refused the download: %1").arg(error));
                return;
            }
        }
        if (file_.write(chunk) != chunk.size() || !file_.flush()) {
            abortWith(file_.errorString());
            return;
        }
        written_ += chunk.size();
    } else {
        parser_->parseData(chunk, int(chunk.size()));
        if (parser_->failed()) {
            abortWith(parser_->errorString());
            return;
        }
    }
    if (state_ != Loading)
        setState(Loading);
    else
        emit stateChanged(filePath, Loading);
}

void DownloadThread::abortWith(const QString& reason)
{
    abortReason_ = reason;
    // finished() follows (at once when aborted) and reports the reason; a reply
    // that has failed already is not aborted again.
    if (reply_ && reply_->isRunning() && reply_->error() == QNetworkReply::NoError)
        reply_->abort();
}

void DownloadThread::downloadFinished()
{
    if (state_ == Stopped || ended_ || !reply_)
        return;
    QNetworkReply* reply = reply_;
    if (!abortReason_.isEmpty()) {
        fail(abortReason_);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString text = maskSecrets(reply->errorString());
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        qDebug() << "Failed: " << text << (name ? name : "");
        if (mp4) {
            // Asked again after a pause; the partial file starts afresh then.
            file_.close();
            QFile::remove(partPath(filePath));
            releaseReply();
            setState(Preparing);
            QTimer::singleShot(retryPauseMs.load(), this, [this] {
                if (state_ != Stopped && !ended_)
                    start();
            });
            return;
        }
        fail(text);
        return;
    }
    if (complete()) {
        releaseReply();
        ended_ = true;
        setState(Loaded);
        emit finished(this);
    }
}

// The partial file becomes the download's file; false (after fail) when it cannot.
bool DownloadThread::complete()
{
    const QString part = partPath(filePath);
    if (mp4) {
        const bool flushed = file_.flush();
        file_.close();
        if (!flushed) {
            fail(file_.errorString());
            return false;
        }
        if (written_ == 0) {
            fail(QStringLiteral("The service sent nothing"));
            return false;
        }
    } else if (parser_) {
        parser_->onStop();
        if (parser_->failed()) {
            fail(parser_->errorString());
            return false;
        }
        if (!parser_->outputOpened() || !QFile::exists(part)) {
            fail(QStringLiteral("The service sent no video"));
            return false;
        }
    }
    if (QFile::exists(filePath)) {
        fail(QStringLiteral("%1 exists already").arg(filePath));
        return false;
    }
    QFile done(part);
    if (!done.rename(filePath)) {
        fail(QStringLiteral("Could not rename %1: %2").arg(part, done.errorString()));
        return false;
    }
    return true;
}

void DownloadThread::overlayFinished()
{
    if (!overlay_ || ended_)
        return;
    if (state_ == Stopped) {
        QFile::remove(partPath(filePath));
        return;
    }
    const int result = overlay_->result();
    if (result != 0) {
        fail(QStringLiteral("The watermarked copy failed (%1)").arg(result));
        return;
    }
    if (complete()) {
        ended_ = true;
        setState(Loaded);
        emit finished(this);
    }
}

void DownloadThread::fail(const QString& reason)
{
    if (ended_)
        return;
    ended_ = true;
    error_ = reason;
    qDebug() << "DownloadThread: failed" << filePath << reason;
    releaseReply();
    delete parser_;
    parser_ = nullptr;
    file_.close();
    QFile::remove(partPath(filePath));
    state_ = Error;
    emit failed(filePath, reason);
    emit stateChanged(filePath, Error);
    emit finished(this);
}

void DownloadThread::releaseReply()
{
    if (!reply_)
        return;
    reply_->disconnect(this);
    reply_->deleteLater();
    reply_ = nullptr;
}
