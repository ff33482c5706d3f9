#include "player/h265thread.h"

#include "platform/threadpriority.h"
#include "service/apitrace.h"
#include "service/secretmask.h"
#include "service/startupvalues.h"
#include "player/frameconverter.h"
#include "player/gpuframedownloader.h"
#include "player/hardwaredecoding.h"
#include "player/playertexts.h"

#include "service/replyheaders.h"

#include <QAuthenticator>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr unsigned long WaitSliceMs = 10;
constexpr AVRational Milliseconds{1, 1000};  // FLV time stamps
constexpr int MaxRedirects = 8;  // libavformat's own limit

AVPacket* packetOf(const uint8_t* data, int size, int64_t timestampMs)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return nullptr;
    if (av_new_packet(packet, size) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    std::memcpy(packet->data, data, size_t(size));
    packet->pts = timestampMs;
    packet->dts = timestampMs;
    packet->pos = -1;
    return packet;
}

} // namespace

H265Thread::H265Thread(int cameraId, const QDateTime& start, int lightStream, QWidget* videoLabel, int hasSound,
                       const QJsonObject& analytics, double speed)
    : FFmpegThread(cameraId, start, lightStream, videoLabel, hasSound, analytics, speed),
      reader_(this)
{
    check_.setLive(!isArchive());
}

H265Thread::~H265Thread()
{
    stop();
    wait();
    {
        // No frame is in the converter while the GPU conversion goes.
        QMutexLocker lock(&frameMutex_);
        frameConverter()->setCudaDownloader(nullptr);
        gpuDownloader_.reset();
        gpu_.reset();
        av_frame_free(&gpuFrame_);
    }
}

void H265Thread::trace(const QString& text) const
{
    apiLog(QStringLiteral("H265Thread (CameraID=%1): %2").arg(QString::number(cameraId()), text));
}

void H265Thread::run()
{
    brenvik::platform::enterStreamThreadPriority();
    trace(QStringLiteral("run started"));
    frameConverter()->resetPlayedTime();
    QString error;
    const QString url = requestUrl(&error);
    if (isStopped())
        return;

    qDebug().noquote() << "path=" << loggedText(url);
    setUrl(url);
    if (!url.isEmpty()) {
        // A server that accepts and never sends a stream is given up on, as
        // the software thread gives up on an open.
        const qint64 openLimitMs = qint64(openInputTimeoutSeconds()) * 1000;
        QElapsedTimer opening;
        opening.start();
        bool timedOut = false;
        {
            // The request, its reply and the FLV reader are this thread's.
            QNetworkAccessManager manager;
            manager_ = &manager;
            connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
                    &H265Thread::slotAuthenticationRequired, Qt::DirectConnection);
            connect(&manager, &QNetworkAccessManager::sslErrors, this, &H265Thread::sslErrors, Qt::DirectConnection);
            QEventLoop loop;
            QTimer slice;
            slice.setInterval(int(WaitSliceMs));
            connect(&slice, &QTimer::timeout, &loop, [&] {
                if (isStopped() || isAborted() || transferEnded_.load()) {
                    loop.quit();
                } else if (!playStarted_.load() && opening.elapsed() >= openLimitMs) {
                    timedOut = true;
                    loop.quit();
                }
            });
            slice.start();
            emit httpConnect(url);
            onHttpConnect(url);
            if (!transferEnded_.load())
                loop.exec();
            slice.stop();
            {
                QMutexLocker lock(&feedMutex_);
                feedClosed_ = true;
            }
            if (reply_) {
                reply_->disconnect(this);
                abortReply();
                delete reply_.data();
            }
            manager_ = nullptr;
        }
        if (timedOut && !playStarted_.load()) {
            trace(QStringLiteral("open timed out"));
            error = player::NotConnected;
        } else if (playStarted_.load()) {
            if (!isStopped()) {
                trace(isAborted() ? QStringLiteral("stream aborted") : QStringLiteral("transfer ended"));
                // A stream that ended cleanly still shows what is queued.
                if (transferOk_.load() && !isAborted())
                    drainVideo();
                error = player::LostConnection;
            }
        } else if (error.isEmpty()) {
            error = player::NotConnected;
        }
    }

    {
        QMutexLocker lock(&feedMutex_);
        feedClosed_ = true;
    }

    if (!isStopped()) {
        trace(QStringLiteral("error: %1").arg(error));
        emit onError(cameraId(), error);
    }
    const bool stopped = isStopped();
    onThreadFinish();
    if (!stopped && isArchive())
        emit onFinished();
    trace(QStringLiteral("run finished"));
}

void H265Thread::onHttpConnect(const QString& path)
{
    {
        QMutexLocker lock(&feedMutex_);
        if (!feeding() || isStopped() || !manager_)
            return;
    }
    QNetworkRequest request{QUrl(path)};
    // Followed as libavformat follows them, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    // A stream that sends nothing for this long has ended, as libavformat's read time-out ends it.
    request.setTransferTimeout(streamIdleTimeoutMs());
    QNetworkReply* reply = manager_->get(request);
    if (!reply) {
        trace(QStringLiteral("onThreadStart failed"));
        endTransfer(false);
        return;
    }
    // A fast server is held back by TCP, not by memory.
    reply->setReadBufferSize(StreamReadBufferBytes);
    reply_ = reply;
    emit onConnected(path);
    connect(reply, &QNetworkReply::metaDataChanged, this, &H265Thread::onHttpHeaders, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, &H265Thread::onHttpFinished, Qt::DirectConnection);
    connect(reply, &QNetworkReply::readyRead, this, &H265Thread::onHttpReadyRead, Qt::DirectConnection);
}

void H265Thread::onHttpHeaders()
{
    // Called directly on the stream thread, where sender() is not set: the one reply there is.
    QNetworkReply* reply = reply_.data();
    if (!reply || reply != reply_ || refused_ || service::readReplyHeaders(reply).withinBounds)
        return;
    refuseReply(QStringLiteral("http headers past %1 lines or %2 bytes")
                    .arg(service::MaxReplyHeaderLines)
                    .arg(service::MaxReplyHeaderBytes));
}

void H265Thread::refuseReply(const QString& reason)
{
    if (refused_ || !reply_)
        return;
    refused_ = true;
    trace(reason);
    // After the network classes have taken the reply's own error.
    QMetaObject::invokeMethod(reply_.data(), [this] { abortReply(); }, Qt::QueuedConnection);
}

void H265Thread::onHttpFinished()
{
    qDebug() << "HTTP finished";
    // Called directly on the stream thread, where sender() is not set: the one reply there is.
    QNetworkReply* reply = reply_.data();
    bool ok = !reader_.failed() && !refused_;
    if (reply) {
        if (reply->error() != QNetworkReply::NoError) {
            ok = false;
            trace(QStringLiteral("http error: %1").arg(maskSecrets(reply->errorString())));
        }
        reply->deleteLater();
    }
    endTransfer(ok);
}

void H265Thread::onHttpReadyRead()
{
    // Called directly on the stream thread, where sender() is not set: the one reply there is.
    QNetworkReply* reply = reply_.data();
    if (!reply || reply != reply_)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 || refused_) {
        // Not a stream (an error page, a redirect past the limit): the transfer fails.
        reply->skip(reply->bytesAvailable());
        refuseReply(QStringLiteral("http status %1").arg(status));
        return;
    }
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty() || checkReported_)
        return;
    reader_.parse(bytes);
    check_.bytesRead(bytes.size());
    if (check_.refused()) {
        checkReported_ = true;
        flvFailed(check_.reason());
    }
}

void H265Thread::slotAuthenticationRequired(QNetworkReply*, QAuthenticator*)
{
    qDebug() << "HTTP slotAuthenticationRequired";
}

void H265Thread::sslErrors(QNetworkReply*, const QList<QSslError>& errors)
{
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    qDebug().noquote() << "http ssl errors: " << loggedText(texts.join(QStringLiteral(", ")));
    trace(QStringLiteral("http ssl errors: %1").arg(texts.join(QStringLiteral(", "))));
}

void H265Thread::endTransfer(bool ok)
{
    reader_.finish();  // the last access unit; the sink checks the feed
    transferOk_.store(ok);
    transferEnded_.store(true);
}

void H265Thread::abortReply()
{
    if (reply_ && reply_->isRunning()) {
        reply_->close();
        reply_->abort();
    }
}

void H265Thread::flvFailed(const QString& error)
{
    trace(QStringLiteral("FLV: %1").arg(error));
    transferOk_.store(false);
    // Ends the transfer; finished() arrives and reports it.
    if (reply_ && reply_->isRunning() && reply_->error() == QNetworkReply::NoError)
        reply_->abort();
    else if (!reply_ || !reply_->isRunning())
        endTransfer(false);
}

void H265Thread::flvScriptTag(const QByteArray& name)
{
    qDebug().noquote() << "script Data recieved" << loggedText(name);
    const FlvMetadata& meta = reader_.metadata();
    check_.metadata(meta);
    if (playStarted_.load() || check_.refused())
        return;
    playStarted_.store(true);
    qDebug() << "play started: true httpReady: " << (transferEnded_.load() ? "true" : "false");
    if (isStopped())
        return;
    qDebug() << "emit started";
    int rate = 0;
    int channels = 0;
    {
        QMutexLocker lock(&frameMutex_);
        if (audioDecoder_) {
            rate = audioDecoder_->sample_rate;
            channels = audioDecoder_->ch_layout.nb_channels;
        }
    }
    // The decoder opens at the first audio tag; the metadata tells what comes.
    const FlvSound named = meta.audioCodecId >= 0 && meta.audioCodecId < 16
                               ? flvSound(std::uint8_t(meta.audioCodecId << 4))
                               : FlvSound();
    if (rate == 0 && named.known()) {
        rate = meta.audioSampleRate > 0 ? meta.audioSampleRate : named.sampleRate;
        channels = named.channels;
    }
    // A size the decoder does not take from the metadata is not passed on past its bound.
    const QSize size = check_.metadataSize();
    emit onStarted(cameraId(), size.width(), size.height(), rate, channels);
}

void H265Thread::openVideoDecoder(int videoCodecId)
{
    QMutexLocker lock(&feedMutex_);
    if (!feeding() || videoOpened_)
        return;
    videoOpened_ = true;
    // The size read so far decides before a decoder exists; the transfer ends once the tag is read.
    check_.metadata(reader_.metadata());
    if (check_.refused())
        return;
    hwdecoding::OpenedDecoder opened = hwdecoding::openVideoDecoder(
        videoCodecId, hwdecoding::isWanted(decoderType), [this](const QString& line) { trace(line); });
    if (!opened.context) {
        if (opened.error == QLatin1String("unsupported codec")) {
            qDebug() << "avcodec_find_decoder: unsupported codec";
            trace(QStringLiteral("avcodec_find_decoder: unsupported codec"));
        } else {
            std::printf("avcodec_open2: error\n");
            std::fflush(stdout);
            trace(QStringLiteral("avcodec_open2: error=%1").arg(opened.error));
        }
        return;
    }
    qDebug() << "avcodec_find_decoder: supported codec=" << opened.name;
    trace(QStringLiteral("avcodec_find_decoder: supported codec=%1").arg(opened.name));
    AVCodecContext* decoder = opened.context;
    decoder->pkt_timebase = Milliseconds;
    const QSize size = check_.metadataSize();
    qDebug() << "videoCodecCtx: codec_name=" << opened.name << ", codec_id=" << decoder->codec_id
             << ", pix_fmt=" << decoder->pix_fmt << ", width=" << size.width() << ", height=" << size.height();
    qDebug() << "avcodec_open2: ok=" << opened.name;
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        trace(QStringLiteral("ffmpeg::avcodec_alloc_frame returned null"));
        avcodec_free_context(&decoder);
        return;
    }
    if (opened.gpu) {
        // Before the decoding thread starts: its first frame finds them.
        gpuFrame_ = av_frame_alloc();
        gpuDownloader_ = std::make_unique<GpuFrameDownloader>(opened.backend,
                                                              [this](const QString& line) { trace(line); });
        gpu_ = opened.backend;
        frameConverter()->setCudaDownloader(gpuDownloader_.get());
        qDebug() << "GPU conversion:" << gpu_->name();
    }
    publishVideoDecoding(decoder, frame, Milliseconds, size.width(), size.height());
}

void H265Thread::processDecodedFrame(AVFrame* frame)
{
    if (!gpu_ || !gpuFrame_) {
        FFmpegThread::processDecodedFrame(frame);
        return;
    }
    AVFrame* converted = gpu_->converterFrame(frame, gpuFrame_);
    if (converted)
        FFmpegThread::processDecodedFrame(converted);
    if (converted == gpuFrame_)
        av_frame_unref(gpuFrame_);
}

void H265Thread::openAudioDecoder(int audioCodecId)
{
    (void)audioCodecId;
    QMutexLocker lock(&feedMutex_);
    // Which decoder is up to the first audio tag: its format byte is the stream's own word.
    audioNamed_ = true;
}

void H265Thread::openSoundDecoder(uint8_t format, const char* data, int size)
{
    audioOpened_ = true;
    QString error;
    AVCodecContext* decoder = sound_.openDecoder(format, data, size, &error);
    if (!decoder) {
        qDebug() << "avcodec_find_decoder: error (audio)" << error;
        trace(error);
        return;
    }
    qDebug() << "avcodec_find_decoder: supported audio codec=" << decoder->codec->name
             << ", sample_rate=" << decoder->sample_rate << ", sample_fmt=" << decoder->sample_fmt
             << ", channels=" << decoder->ch_layout.nb_channels << "FLV sound"
             << flvSoundName(sound_.sound().format);
    {
        QMutexLocker frameLock(&frameMutex_);
        audioDecoder_ = decoder;
    }
    startAudioDecoding(decoder, Milliseconds);
}

void H265Thread::flvAccessUnit(QByteArray&& annexB, int64_t timestampMs, bool keyFrame)
{
    QMutexLocker lock(&feedMutex_);
    // Its tags have been checked as they came: a refused stream feeds nothing more.
    if (!feeding() || !videoDecoder_ || check_.refused())
        return;
    AVPacket* packet = packetOf(reinterpret_cast<const uint8_t*>(annexB.constData()), int(annexB.size()), timestampMs);
    if (!packet)
        return;
    if (keyFrame)
        packet->flags |= AV_PKT_FLAG_KEY;
    enqueueVideoPacket(packet);
}

void H265Thread::flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs)
{
    check_.audioTag(format, data, size, timestampMs);
    QMutexLocker lock(&feedMutex_);
    if (!feeding() || size <= 0 || check_.refused())
        return;
    if (!audioOpened_ && audioNamed_)
        openSoundDecoder(format, data, size);
    if (!audioDecoder_)
        return;
    sound_.packetsOf(data, size, timestampMs, [this](AVPacket* packet) { enqueueAudioPacket(packet); });
}
