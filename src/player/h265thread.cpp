/*
 * Plays one camera's HTTP-FLV stream: run() fetches the URL, readStream() pulls chunks and hands
 * them to reader_, which calls back the flv* methods on the same thread. Those open the decoders,
 * wrap access units and sound in packets and queue them for the decoding threads, while check_ can
 * refuse the stream as its tags arrive. A failure inside a callback only sets streamFailed_, which
 * the read loop tests after the parser returns. Packets are accepted while feedClosed_ is false,
 * so the feed closes after the reader's last unit and before the decoding threads are stopped.
 */
#include "player/h265thread.h"

#include "platform/threadpriority.h"
#include "service/apitrace.h"
#include "service/secretmask.h"
#include "service/startupvalues.h"
#include "player/frameconverter.h"
#include "player/gpuframedownloader.h"
#include "player/hardwaredecoding.h"
#include "player/playertexts.h"
#include "transport/threadnames.h"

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
// What one read hands the FLV reader at most.
constexpr int ReadChunkBytes = 256 * 1024;

// Copies the bytes, so the caller's buffer may go as soon as this returns. The caller owns the
// packet; null means out of memory and leaves nothing to free.
AVPacket* packetOf(const uint8_t* data, int size, int64_t timestampMs)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return nullptr;
    // av_new_packet adds zeroed padding behind the size bytes, which FFmpeg's decoders need
    // because they may read past the end of the data.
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
    setObjectName(QLatin1String(transport::threadname::GpuStream));
    check_.setLive(!isArchive());
}

H265Thread::~H265Thread()
{
    // run() uses this class's members, so the thread must have ended before they are destroyed;
    // leaving this to the base destructor would be too late.
    stop();
    wait();
    {
        // No frame is in the converter while the GPU conversion goes.
        QMutexLocker lock(&frameMutex_);
        // The converter was given a plain pointer, so it has to let go of the downloader before
        // the next line destroys it.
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
        readStream(url);
        // playStarted_ tells the two failures apart: once play has started the end is a lost
        // connection, even when the transfer finished cleanly. Before that, an error from
        // requestUrl() wins over the general text, and a codec that cannot be played replaces
        // either.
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
        if (!unplayable_.isEmpty())
            error = unplayable_;
    }

    {
        // Repeats what readStream() does at its end, for the case of an empty URL, where
        // readStream() is not called.
        QMutexLocker lock(&feedMutex_);
        feedClosed_ = true;
    }

    if (!isStopped()) {
        trace(QStringLiteral("error: %1").arg(error));
        emit onError(cameraId(), error);
    }
    // Read before the clean-up, so a stop that arrives during onThreadFinish() does not hold back
    // onFinished() for an archive that ended by itself.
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
                    // Zero is the regular end of the stream and a negative count an error. Only
                    // the former, with no complaint from the reader or the check, lets run() play
                    // out the queued video.
                    transferOk_.store(n == 0 && !streamFailed_);
                    break;
                }
                // The callbacks run inside this call and may set streamFailed_ or make check_
                // refuse, which is why both are looked at only afterwards.
                reader_.parse(chunk.constData(), int(n));
                check_.bytesRead(n);
                if (check_.refused() && !checkReported_) {
                    checkReported_ = true;
                    flvFailed(check_.reason());
                }
                if (streamFailed_)
                    break;
                // Bytes alone do not count as an open stream: until a script tag has started play,
                // the transfer stays under its opening time limit.
                if (playStarted_.load())
                    http.opened();
            }
        }
    }
    reader_.finish();  // the last access unit; the sink checks the feed
    {
        // Must follow finish(): with the feed closed, flvAccessUnit() would drop the last unit
        // that finish() delivers.
        QMutexLocker lock(&feedMutex_);
        feedClosed_ = true;
    }
    // After a stop or a failure found in the stream itself, the transfer's own message would only
    // describe the consequence.
    if (!isStopped() && !streamFailed_) {
        if (const QString problem = http.problem(); !problem.isEmpty())
            trace(problem);
    }
    // http lives on this function's stack, so the pointer handed over above is withdrawn before it
    // goes out of scope.
    useTransfer(nullptr);
    transferEnded_.store(true);
}

void H265Thread::flvVideoTag(const char* data, int size)
{
    check_.videoTag(data, size, reader_.tagTimestampMs());
    // Only H.264 and HEVC are decoded here: other video ends the stream with its reason.
    const int codec = size > 0 ? data[0] & 0x0f : -1;
    // The low four bits of a video tag's first byte are the codec id: 0x17 gives 7, H.264, and
    // passes, while 0x12 gives 2 and ends the stream. An empty tag gives -1 and is left alone.
    // Testing unplayable_ keeps the report to the first such tag.
    if (codec >= 0 && codec != FlvTagReader::CodecAvc && codec != FlvTagReader::CodecHevc
        && codec != FlvTagReader::CodecHevcAlt && unplayable_.isEmpty()) {
        unplayable_ = player::unplayableVideo(codec);
        flvFailed(QStringLiteral("video codec id %1 is not played").arg(codec));
    }
}

// Does not interrupt the parser; readStream() leaves its loop once parse() returns. Clearing
// transferOk_ also covers a failure raised by finish(), after the loop has already stored its
// result.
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
    // Later script tags still reach check_, but play starts once. A refused stream does not start,
    // so run() reports it as not connected unless a more exact reason is known.
    if (playStarted_.load() || check_.refused())
        return;
    playStarted_.store(true);
    qDebug() << "play started: true httpReady: " << (transferEnded_.load() ? "true" : "false");
    if (isStopped())
        return;
    qDebug() << "emit started";
    // An open decoder's values come first, then the metadata. A metadata codec id is shifted into
    // the upper half of a sound format byte, as in an audio tag: 10 becomes 0xA0. Ids outside 0 to
    // 15 do not fit there and count as unknown; rate and channels then stay 0.
    int rate = 0;
    int channels = 0;
    {
        // audioDecoder_ is set under this mutex in openSoundDecoder().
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
    // Set before the attempt, so a failed opening is not repeated. Without a video decoder
    // flvAccessUnit() drops its units, while sound can still play.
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
    // Packets carry FLV milliseconds in pts and dts, so the decoder has to be told that unit.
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
    // The earlier exits free the decoder themselves; from here on this method leaves both decoder
    // and frame alone. The size comes from the metadata because the decoder has not seen a packet
    // yet.
    publishVideoDecoding(decoder, frame, Milliseconds, size.width(), size.height());
}

void H265Thread::processDecodedFrame(AVFrame* frame)
{
    if (!gpu_ || !gpuFrame_) {
        FFmpegThread::processDecodedFrame(frame);
        return;
    }
    // The back end returns the frame itself, gpuFrame_ filled as a wrapper, or null when wrapping
    // failed, in which case this picture is skipped.
    AVFrame* converted = gpu_->converterFrame(frame, gpuFrame_);
    if (converted)
        FFmpegThread::processDecodedFrame(converted);
    // The wrapper holds a reference to the decoded picture. Releasing it after each frame lets the
    // decoder reuse that buffer; a frame passed straight through stays the caller's to release.
    if (converted == gpuFrame_)
        av_frame_unref(gpuFrame_);
}

void H265Thread::openAudioDecoder(int audioCodecId)
{
    // Which decoder is up to the first audio tag, whether or not the
    // metadata names one: its format byte is the stream's own word.
    (void)audioCodecId;
}

void H265Thread::openSoundDecoder(uint8_t format, const char* data, int size)
{
    // Set even if the opening fails, so that later audio tags do not try again.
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
        // flvAudio() already holds feedMutex_ here, so the order is feedMutex_ first, then
        // frameMutex_. Taking them the other way round elsewhere could deadlock.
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
    // The packet has its own copy of the data, so annexB can be released on return.
    AVPacket* packet = packetOf(reinterpret_cast<const uint8_t*>(annexB.constData()), int(annexB.size()), timestampMs);
    if (!packet)
        return;
    if (keyFrame)
        packet->flags |= AV_PKT_FLAG_KEY;
    enqueueVideoPacket(packet);
}

void H265Thread::flvAudio(uint8_t format, const char* data, int size, int64_t timestampMs)
{
    // The check sees the tag before the feed is tested, so this very tag can already be the one
    // that gets the stream refused.
    check_.audioTag(format, data, size, timestampMs);
    QMutexLocker lock(&feedMutex_);
    if (!feeding() || size <= 0 || check_.refused())
        return;
    // The tag that chooses the decoder is not used up by it: it goes on to packetsOf() below like
    // the ones after it. An empty tag has returned above and chooses nothing.
    if (!audioOpened_)
        openSoundDecoder(format, data, size);
    if (!audioDecoder_)
        return;
    sound_.packetsOf(data, size, timestampMs, [this](AVPacket* packet) { enqueueAudioPacket(packet); });
}
