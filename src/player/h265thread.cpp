#include "player/h265thread.h"

#include "service/apitrace.h"
#include "service/secretmask.h"
#include "service/startupvalues.h"
#include "player/frameconverter.h"
#include "player/gpuframedownloader.h"
#include "player/hardwaredecoding.h"
#include "player/playertexts.h"

#include "player/streamtransfer.h"

#include <QDebug>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

constexpr AVRational Milliseconds{1, 1000};  // FLV time stamps
constexpr int FlvAac = 10;
// What one read hands the FLV reader at most.
constexpr int ReadChunkBytes = 256 * 1024;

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
    av_parser_close(audioParser_);
    audioParser_ = nullptr;
}

void H265Thread::trace(const QString& text) const
{
    apiLog(QStringLiteral("H265Thread (CameraID=%1): %2").arg(QString::number(cameraId()), text));
}

void H265Thread::run()
{
    trace(QStringLiteral("run started"));
    frameConverter()->resetPlayedTime();
    QString error;
    const QString url = requestUrl(&error);
    if (isStopped())
        return;

    qDebug().noquote() << "path=" << loggedText(url);
    setUrl(url);
    if (!url.isEmpty()) {
        readStream(url);
        if (playStarted_.load()) {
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

void H265Thread::readStream(const QString& url)
{
    // A server that accepts and never sends a stream is given up on, as the
    // software thread gives up on an open: play must start within the open's bound.
    StreamTransfer http(transport::Reader::GpuStream, openInputTimeoutSeconds() * 1000, streamIdleTimeoutMs());
    useTransfer(&http);
    if (http.start(url)) {
        emit onConnected(url);
        if (http.waitForStream()) {
            QByteArray chunk(ReadChunkBytes, Qt::Uninitialized);
            for (;;) {
                const qint64 n = http.read(chunk.data(), chunk.size());
                if (n <= 0) {
                    transferOk_.store(n == 0 && !streamFailed_);
                    break;
                }
                reader_.parse(chunk.constData(), int(n));
                check_.bytesRead(n);
                if (check_.refused() && !checkReported_) {
                    checkReported_ = true;
                    flvFailed(check_.reason());
                }
                if (streamFailed_)
                    break;
                if (playStarted_.load())
                    http.opened();
            }
        }
    }
    reader_.finish();  // the last access unit; the sink checks the feed
    {
        QMutexLocker lock(&feedMutex_);
        feedClosed_ = true;
    }
    if (!isStopped() && !streamFailed_) {
        if (const QString problem = http.problem(); !problem.isEmpty())
            trace(problem);
    }
    useTransfer(nullptr);
    transferEnded_.store(true);
}

void H265Thread::flvFailed(const QString& error)
{
    trace(QStringLiteral("FLV: %1").arg(error));
    // Ends the transfer: run() reports it.
    streamFailed_ = true;
    transferOk_.store(false);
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
    QMutexLocker lock(&feedMutex_);
    if (!feeding() || audioOpened_)
        return;
    audioOpened_ = true;
    const bool aac = audioCodecId == FlvAac;
    const AVCodec* codec = avcodec_find_decoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3);
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder) {
        qDebug() << "avcodec_find_decoder: error (audio)";
        return;
    }
    av_channel_layout_uninit(&decoder->ch_layout);
    av_channel_layout_default(&decoder->ch_layout, 1);
    decoder->sample_rate = reader_.metadata().audioSampleRate;
    decoder->pkt_timebase = Milliseconds;
    qDebug() << "avcodec_find_decoder: supported audio codec=" << codec->name << ", sample_rate=" << decoder->sample_rate
             << ", sample_fmt=" << decoder->sample_fmt << ", channels=" << decoder->ch_layout.nb_channels;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        qDebug() << "avcodec_open2: error (audio)";
        avcodec_free_context(&decoder);
        return;
    }
    if (!aac) {
        audioParser_ = av_parser_init(AV_CODEC_ID_MP3);
        if (audioParser_)
            audioParser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    aac_ = aac;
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
    if (!feeding() || !audioDecoder_ || size <= 0)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (aac_) {
        // The AAC sequence header is the decoder's configuration, not a frame.
        if (bytes[0] == 0)
            aacConfig_ = QByteArray(data + 1, size - 1);
        else if (size > 1)
            sendAudio(bytes + 1, size - 1, timestampMs);
        return;
    }
    if (!audioParser_)
        return;
    while (size > 0) {
        uint8_t* frame = nullptr;
        int frameSize = 0;
        const int used = av_parser_parse2(audioParser_, audioDecoder_, &frame, &frameSize, bytes, size, timestampMs,
                                          timestampMs, -1);
        if (used < 0)
            break;
        bytes += used;
        size -= used;
        if (frameSize > 0)
            sendAudio(frame, frameSize, timestampMs);
        if (used == 0 && frameSize == 0)
            break;
    }
}

void H265Thread::sendAudio(const uint8_t* data, int size, int64_t timestampMs)
{
    AVPacket* packet = packetOf(data, size, timestampMs);
    if (!packet)
        return;
    if (!aacConfig_.isEmpty()) {
        uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, size_t(aacConfig_.size()));
        if (side)
            std::memcpy(side, aacConfig_.constData(), size_t(aacConfig_.size()));
        aacConfig_.clear();
    }
    enqueueAudioPacket(packet);
}
