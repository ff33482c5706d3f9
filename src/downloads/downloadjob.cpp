#include "downloads/downloadjob.h"


#include "downloads/downloadreasons.h"
#include "downloads/downloadtransfer.h"
#include "downloads/flvparser.h"
#include "downloads/mp4check.h"
#include "downloads/outputfile.h"
#include "downloads/overlaythread.h"
#include "downloads/piecefeed.h"
#include "service/networkerrors.h"
#include "service/secretmask.h"
#include "transport/maxima.h"
#include "transport/readers.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

std::atomic<int> retryPauseMs{1000};
std::atomic<int> inactivityMs{transport::bounds(transport::Reader::Download).idleMs};
std::atomic<qint64> largestRate{transport::maxima::StreamBitsPerSecond};
// Beside the asked length, a body may hold this much more media time.
constexpr qint64 BodySlackMs = 60000;
const QString Mp4Format = QStringLiteral("mp4");
// What the watermark way's copy holds before reading stops, and how often
// the download list hears of progress.
constexpr int64_t FeedBytes = 4 * 1024 * 1024;
constexpr int ProgressIntervalMs = 250;
// The head of a body that tells its kind; a JSON refusal is read whole, up to a bound.
constexpr int HeadBytes = 8;
constexpr int MaxRefusalBytes = 64 * 1024;
// What is read of an error page before its status is reported without the rest.
constexpr qint64 MaxErrorPageBytes = 64 * 1024;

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

// All of `size` bytes, unbuffered: a write the disk cuts short is written
// on until the system says why (a full disk says so on the next write, not
// on the short one).
bool writeAll(QFile& file, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 n = file.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool looksLikeJson(const QByteArray& head, const QByteArray& contentType)
{
    return head.trimmed().startsWith('{') || contentType.contains("json");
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

// Asking again does not mend a reply past its bounds.
bool retried(transport::Failure failure)
{
    return failure != transport::Failure::HeadTooLarge && failure != transport::Failure::BodyTooLarge;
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
}

DownloadJob::~DownloadJob()
{
    stopOverlay();
    if (!ended_) {
        delete parser_;
        parser_ = nullptr;
        file_.close();
        QFile::remove(partPath(filePath));
    }
}

void DownloadJob::setRetryPause(int ms) { retryPauseMs.store(std::max(0, ms)); }
void DownloadJob::setInactivityTimeout(int ms) { inactivityMs.store(std::max(1, ms)); }
void DownloadJob::setLargestRate(qint64 bitsPerSecond) { largestRate.store(std::max<qint64>(1, bitsPerSecond)); }

qint64 DownloadJob::bodyBound(qint64 askedMs)
{
    return askedMs > 0 ? (askedMs + BodySlackMs) * (largestRate.load() / 8) / 1000 : 0;
}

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
    headJudged_ = false;
    written_ = 0;
    received_ = 0;
    bodyDone_ = false;
    overlayDone_ = false;
    pieceWhole_ = false;
    walk_ = Mp4BoxWalk();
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
        startOverlay(part);
    } else if (mp4) {
        // Each request starts the file afresh: a piece sent again is not appended to a partial one.
        file_.setFileName(part);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            qDebug() << "DownloadJob: could not open" << part << file_.errorString();
            fail(downloadreason::writeFailed(part, downloadreason::diskFull(file_)));
            return;
        }
    } else if (!parser_) {
        parser_ = new FlvParser(this);
        parser_->fileName = part;
        parser_->outputFormat = Mp4Format;
        parser_->setEndMs(durationMs);
    }
    request();
}

void DownloadJob::request()
{
    // The silence bound holds from the request on, before the head as after it.
    limits_ = transport::TransferLimits::of(transport::Reader::Download);
    const int silence = inactivityMs.load();
    limits_.headMs = silence;
    limits_.idleMs = silence;
    limits_.connectMs = std::min(limits_.connectMs, silence);
    if (const qint64 bound = bodyBound(durationMs); bound > 0)
        limits_.bodyBytes = bound;
    reply_ = new DownloadTransfer(url, limits_, this);
    connect(reply_, &DownloadTransfer::downloadProgress, this, &DownloadJob::downloadProgress);
    connect(reply_, &DownloadTransfer::readyRead, this, &DownloadJob::downloadReadyRead);
    connect(reply_, &DownloadTransfer::finished, this, &DownloadJob::downloadFinished);
    timer_.start();
}

// A copy of its own for this try, reading what this try's reply brings.
void DownloadJob::startOverlay(const QString& part)
{
    stopOverlay();
    feed_ = std::make_shared<PieceFeed>(FeedBytes);
    feed_->setOnRoom([this] { QMetaObject::invokeMethod(this, &DownloadJob::readBody, Qt::QueuedConnection); });
    overlay_ = new OverlayThread(this);
    overlay_->input = feed_;
    overlay_->output = part;
    overlay_->outputFormat = Mp4Format;
    overlay_->watermark = watermark;
    overlay_->endMs = durationMs;
    const int attempt = tries_;
    connect(overlay_, &QThread::finished, this, [this, attempt] {
        if (attempt == tries_)
            overlayFinished();
    });
    overlay_->start(QThread::InheritPriority);
}

// The copy ends (at its next packet) and is gone; its file is left as it is.
void DownloadJob::stopOverlay()
{
    if (!overlay_)
        return;
    feed_->detach();
    feed_->cut();
    overlay_->disconnect(this);
    overlay_->requestStop();
    overlay_->wait();
    delete overlay_;
    overlay_ = nullptr;
    feed_.reset();
}

void DownloadJob::stop()
{
    if (ended_ || state_ == Stopped)
        return;
    state_ = Stopped;
    if (reply_)
        reply_->abort();  // its finished() is ignored now
    stopOverlay();
    delete parser_;
    parser_ = nullptr;
    file_.close();
    QFile::remove(partPath(filePath));
}

int64_t DownloadJob::receivedMs() const
{
    return parser_ ? parser_->receivedMs() : overlay_ ? overlay_->receivedMs() : 0;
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
    // A body without a length: its size follows from its file's boxes, or
    // from the share of the asked time received.
    const int64_t media = receivedMs();
    if (bytesTotal <= 0 && mp4 && !feed_)
        bytesTotal = walk_.expectedBytes();
    if (bytesTotal <= 0 && durationMs > 0 && media > 0)
        bytesTotal = std::max(bytesRecieved, bytesRecieved * durationMs / media);
    // All of it is loaded only once the file is checked and named.
    if (bytesTotal > 0 && bytesRecieved >= bytesTotal)
        bytesTotal = bytesRecieved + 1;
    const qint64 elapsed = timer_.isValid() ? timer_.elapsed() : 0;
    const double speed = elapsed > 0 ? double(bytesRecieved) * 1000.0 / double(elapsed) : 0.0;
    emit progress(filePath, bytesRecieved, bytesTotal, speed);
}

void DownloadJob::downloadReadyRead()
{
    if (!reply_ || state_ == Stopped || ended_ || !abortReason_.isEmpty())
        return;
    // An error page is no piece; finished() reports the status.
    const int status = reply_->status();
    if (status >= 400) {
        received_ += reply_->skip(reply_->bytesAvailable());
        if (received_ > MaxErrorPageBytes)
            abortWith(downloadreason::httpError(status), true);
        return;
    }
    if (const QString error = statusFailure(status); !error.isEmpty()) {
        abortWith(error);
        return;
    }
    readBody();
}

void DownloadJob::readBody()
{
    if (!reply_ || state_ == Stopped || ended_ || !abortReason_.isEmpty())
        return;
    bool took = false;
    for (;;) {
        // The copy holds the service back, not the other way round.
        qint64 room = limits_.readBufferBytes;
        if (feed_ && (room = feed_->room()) <= 0)
            return;
        const QByteArray chunk = reply_->read(room);
        if (chunk.isEmpty())
            break;
        took = true;
        if (!take(chunk))
            return;
        if (pieceWhole_) {
            endPiece();
            return;
        }
    }
    if (took && headJudged_ && state_ != Loading)
        setState(Loading);
    // The watermark way: the whole body handed on, the copy ends with it.
    if (bodyDone_ && reply_->bytesAvailable() == 0) {
        feed_->finish();
        releaseReply();
        if (overlayDone_)
            finishCopy();
    }
}

// One chunk of the body: its head tells a piece from a refusal or an error
// page, on every way alike.
bool DownloadJob::take(const QByteArray& chunk)
{
    received_ += chunk.size();
    if (headJudged_)
        return pass(chunk);
    head_ += chunk;
    const QByteArray type = reply_->header("Content-Type");
    const bool refusal = looksLikeJson(head_, type) && head_.size() < MaxRefusalBytes;
    if ((head_.size() < HeadBytes || refusal) && !reply_->isFinished())
        return true;
    if (const QString error = headFailure(); !error.isEmpty()) {
        abortWith(error);
        return false;
    }
    headJudged_ = true;
    const QByteArray data = head_;
    head_.clear();
    return pass(data);
}

QString DownloadJob::transferFailure() const
{
    const int status = reply_->status();
    switch (reply_->failure()) {
    case transport::Failure::None:
        return downloadreason::httpError(status);
    case transport::Failure::HeadTooLarge:
        return downloadreason::headersTooLarge();
    case transport::Failure::ConnectTimeout:
        return downloadreason::nothingCame(limits_.connectMs);
    case transport::Failure::HeadTimeout:
    case transport::Failure::IdleTimeout:
        return downloadreason::nothingCame(limits_.idleMs);
    case transport::Failure::BodyTooLarge:
        return downloadreason::tooLarge(limits_.bodyBytes, durationMs);
    case transport::Failure::BodyCut: {
        // Of the announced length, where the bytes counted are the ones announced.
        const qint64 length = reply_->contentLength();
        if (length >= 0 && reply_->header("Content-Encoding").isEmpty())
            return downloadreason::closedAfter(reply_->bodyBytes(), length);
        break;
    }
    default:
        break;
    }
    return service::transferErrorMessage(reply_->failure(), status);
}

// Empty when the head is that of the piece asked: FLV, or MP4 where asked.
QString DownloadJob::headFailure() const
{
    if (head_.isEmpty())
        return QStringLiteral("Сервис не прислал ничего");
    const QString refused = serviceError(head_, reply_->header("Content-Type"));
    if (!refused.isEmpty())
        return downloadreason::refused(refused);
    if (mp4 ? !looksLikeMp4(head_) : !head_.startsWith("FLV"))
        return downloadreason::noVideo();
    return {};
}

// Body bytes to the way: the file, the remuxer or the copy.
bool DownloadJob::pass(const QByteArray& data)
{
    if (feed_) {
        feed_->push(data);
    } else if (mp4) {
        // Up to the end of the file; what runs on past it is not stored.
        const qint64 n = walk_.feed(data.constData(), data.size());
        if (!writeAll(file_, data.constData(), n)) {
            qDebug() << "DownloadJob: write failed:" << file_.errorString();
            abortWith(downloadreason::writeFailed(filePath, downloadreason::diskFull(file_)));
            return false;
        }
        written_ += n;
        pieceWhole_ = walk_.whole();
    } else if (parser_) {
        parser_->parseData(data, int(data.size()));
        if (parser_->failed()) {
            abortWith(parser_->errorString());
            return false;
        }
        pieceWhole_ = parser_->reachedEnd();
    }
    return true;
}

void DownloadJob::abortWith(const QString& reason, bool retry)
{
    if (!abortReason_.isEmpty())
        return;
    abortReason_ = reason;
    abortRetry_ = retry;
    // finished() follows (at once when aborted) and reports the reason; a reply
    // that has ended already is not aborted again.
    if (reply_ && reply_->isRunning())
        reply_->abort();
}

void DownloadJob::downloadFinished()
{
    if (state_ == Stopped || ended_ || !reply_ || bodyDone_)
        return;
    DownloadTransfer* reply = reply_;
    qDebug() << "DownloadJob: try" << tries_ << (reply->requestsSent() > 0 ? "reached" : "did not reach") << "the service";
    if (!abortReason_.isEmpty()) {
        if (abortRetry_)
            retryOrFail(abortReason_);
        else
            fail(abortReason_);
        return;
    }
    const bool failed = reply->failure() != transport::Failure::None || reply->status() >= 400;
    if (!failed) {
        const QString error = statusFailure(reply->status());
        if (!error.isEmpty()) {
            fail(error);
            return;
        }
        // What was held as the head is all there is.
        if (!headJudged_ && reply->bytesAvailable() == 0) {
            if (const QString refused = headFailure(); !refused.isEmpty()) {
                fail(refused);
                return;
            }
            headJudged_ = true;
            const QByteArray data = head_;
            head_.clear();
            if (!pass(data)) {
                fail(abortReason_);
                return;
            }
            if (pieceWhole_) {
                endPiece();
                return;
            }
        }
    }
    if (failed) {
        const QString text = transferFailure();
        qDebug().noquote() << "Failed: " << loggedText(reply->detail()) << transport::failureName(reply->failure());
        if (retried(reply->failure()))
            retryOrFail(text);
        else
            fail(text);
        return;
    }
    if (feed_) {
        // The rest of the body goes to the copy; the download ends with the copy.
        bodyDone_ = true;
        readBody();
        return;
    }
    if (complete()) {
        releaseReply();
        ended_ = true;
        setState(Loaded);
        emit finished();
    }
}

// What the failed request left goes (the reserved name stays, empty); the
// piece is asked again from its start.
void DownloadJob::dropAttempt()
{
    releaseReply();
    stopOverlay();
    delete parser_;
    parser_ = nullptr;
    file_.close();
    discardOutput(partPath(filePath), QFile::exists(partPath(filePath)));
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
    if (mp4 && !feed_) {
        const bool flushed = file_.flush();
        file_.close();
        if (!flushed) {
            fail(downloadreason::writeFailed(filePath, downloadreason::diskFull(file_)));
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
    // Whole and as long as asked, or no download. A body that ends inside
    // its samples says how much of the piece came, as on the other ways.
    const Mp4Check check = checkMp4File(part);
    if (!check.error.isEmpty()) {
        const bool short_ = check.wholeMs >= 0 && pieceShort(check.wholeMs, durationMs);
        retryOrFail(short_ ? downloadreason::tooShort(check.wholeMs, durationMs) : check.error);
        return false;
    }
    const qint64 received = parser_ ? parser_->receivedMs() : check.durationMs + (overlay_ ? overlay_->skippedMs() : 0);
    if (pieceShort(received, durationMs)) {
        retryOrFail(downloadreason::tooShort(received, durationMs));
        return false;
    }
    if (QFile::exists(filePath)) {
        fail(QStringLiteral("Файл %1 уже есть").arg(QDir::toNativeSeparators(filePath)));
        return false;
    }
    // Never over a file: the rename refuses an existing name.
    QFile done(part);
    if (!done.rename(filePath)) {
        qDebug() << "DownloadJob: rename failed:" << done.errorString();
        fail(QStringLiteral("Файл %1 не удалось переименовать").arg(QDir::toNativeSeparators(part)));
        return false;
    }
    return true;
}

// The copy has ended: its own failure ends the download (the body came
// whole, or the network's failure would have ended the copy first); a copy
// that has reached the asked end needs no more of the body.
void DownloadJob::overlayFinished()
{
    if (!overlay_ || ended_ || state_ == Stopped)
        return;
    overlay_->wait();
    if (overlay_->result() != 0) {
        fail(overlay_->failure());
        return;
    }
    overlayDone_ = true;
    if (overlay_->reachedEnd() && !bodyDone_) {
        bodyDone_ = true;
        feed_->cut();
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
        releaseReply();
    }
    if (bodyDone_ && !reply_)
        finishCopy();
}

void DownloadJob::endPiece()
{
    if (ended_ || state_ == Stopped)
        return;
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    releaseReply();
    qDebug() << "DownloadJob: the asked piece has come whole:" << filePath;
    if (complete()) {
        ended_ = true;
        setState(Loaded);
        emit finished();
    }
}

void DownloadJob::finishCopy()
{
    if (ended_ || state_ == Stopped)
        return;
    if (complete()) {
        stopOverlay();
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
    error_ = reason;
    qDebug() << "DownloadJob: failed" << filePath << reason;
    releaseReply();
    stopOverlay();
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
