#pragma once

// The transfer of one archive download, on the download's own thread (made
// by DownloadThread): fetches the URL the service handed out and makes the
// MP4 file the download list named. Three ways: the FLV stream remuxed as it
// arrives (the default), an MP4 body stored as it comes, or a watermarked
// copy made by the re-encoder on a thread of its own from the body this job
// receives. The three share one request, its bounds, its checks of the reply
// (status, the service's refusal, the kind of body, a cut or a silence) and
// its schedule of new tries with a growing pause. The reply is read as it
// arrives, so memory holds a few chunks whatever the length; the re-encoder,
// when slower than the network, holds the reading back. The file is written
// as "<filePath>.part" (the name reserved by the list) and renamed when
// complete; a failure or a stop removes it, a new try empties it. The file is
// checked (a media body, whole, as long as asked) before it takes its name.
// A body that runs on past the asked piece ends there: once its media time
// passes the asked length (the MP4 way: once its file is whole) the piece is
// complete and the rest is not read; a body past what the asked length can
// hold at the largest rate a camera sends fails. No failure is reported as
// success.

#include "downloads/downloadorder.h"
#include "downloads/mp4check.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <utility>

class FlvParser;
class OverlayThread;
class PieceFeed;
class QNetworkReply;

class DownloadJob : public QObject, public DownloadOrder
{
    Q_OBJECT
public:
    DownloadJob();
    // Unfinished: the transfer ends and its partial file goes.
    ~DownloadJob() override;


    int state() const { return state_; }
    QString errorString() const { return error_; }

public slots:
    // Begins the transfer (and begins it afresh after a failed request).
    void start();
    // State 4; the transfer ends, its partial file goes; no finished() follows.
    void stop();

public:

    // The pause before the first new request after an error (1 s, doubled
    // for each further one); tests shorten it.
    static void setRetryPause(int ms);
    // How long a transfer may receive nothing before it is dropped (120 s).
    static void setInactivityTimeout(int ms);
    // The largest rate a piece is sent at, in bits a second of media time
    // (the largest a camera sends); tests lower it.
    static void setLargestRate(qint64 bitsPerSecond);
    // The most body bytes a piece of `askedMs` may have (0: not bounded).
    static qint64 bodyBound(qint64 askedMs);

signals:
    void finished();
    void progress(const QString& outputFile, qint64 recieved, qint64 total, double speed);
    void stateChanged(const QString& fileName, int state);
    // The reason of a failure, before stateChanged(fileName, 0).
    void failed(const QString& fileName, const QString& reason);

private slots:
    void downloadProgress(qint64 bytesRecieved, qint64 bytesTotal);
    void downloadReadyRead();
    void downloadFinished();
    void overlayFinished();

private:
    void request();
    void startOverlay(const QString& part);
    void stopOverlay();
    // Takes what the reply holds, as far as the way has room for it.
    void readBody();
    bool take(const QByteArray& chunk);
    bool pass(const QByteArray& data);
    QString headFailure() const;
    int64_t receivedMs() const;
    void finishCopy();
    void fail(const QString& reason);
    // A failure that asking again may mend: a new request after a pause, or
    // the failed state once the tries are spent.
    void retryOrFail(const QString& reason);
    void dropAttempt();
    void abortWith(const QString& reason, bool retry = false);
    bool complete();
    // The piece is whole before its body ends: the rest is not read.
    void endPiece();
    void setState(int state);
    void releaseReply();

    QFile file_;
    QElapsedTimer timer_;
    QNetworkReply* reply_ = nullptr;
    FlvParser* parser_ = nullptr;
    OverlayThread* overlay_ = nullptr;    // the watermark way: this try's copy
    std::shared_ptr<PieceFeed> feed_;     // and the body it reads
    int state_ = Preparing;
    QString error_;
    QString abortReason_;
    bool abortRetry_ = false;
    int tries_ = 0;
    QTimer* idle_ = nullptr;
    QNetworkAccessManager* manager_ = nullptr;   // made on the job's thread
    QElapsedTimer progressShown_;
    QTimer* progressLater_ = nullptr;
    std::pair<qint64, qint64> heldProgress_{0, 0};
    QByteArray head_;     // the first bytes, until the body is known to be a piece
    bool headJudged_ = false;
    qint64 written_ = 0;
    qint64 received_ = 0; // body bytes of the current reply taken so far
    bool bodyDone_ = false;     // the watermark way: the reply is whole and handed on
    bool overlayDone_ = false;  // the copy has ended well
    bool pieceWhole_ = false;   // the asked piece has come; the rest of the body is not wanted
    Mp4BoxWalk walk_;           // the MP4 way: where the file ends
    bool ended_ = false;
};
