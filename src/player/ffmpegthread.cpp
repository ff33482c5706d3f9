/*
 * Plays one camera stream: run() gets an address, opens and probes the input, then reads packets
 * in a loop and hands them to a video and an audio decoding thread, whose results leave through
 * signals. Decoded pictures come back through handOverDecodedFrame() to the converter, which also
 * lets the analytics detectors draw on them. Setters for sources, clocks and hooks must come
 * before the start, as run() reads them without a lock. The stop and abort flags are atomic and
 * checked after each wait; frameMutex_ guards the decoders and their threads, vaMutex_ the
 * detectors, urlMutex_ the address. After the loop the input is closed first, then the decoding
 * threads are stopped with a bounded wait, and one that does not end in time is released with its
 * decoder.
 */
#include "player/ffmpegthread.h"

#include "player/ffmpegaudiothread.h"

#include "service/apitrace.h"
#include "service/apitransfer.h"
#include "service/secretmask.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/webapi.h"
#include "platform/threadpriority.h"
#include "platform/trustfile.h"
#include "player/ffmpegvideothread.h"
#include "player/fisheyedewarper.h"
#include "player/flvsound.h"
#include "player/frameconverter.h"
#include "player/opencvthreads.h"
#include "player/parametersets.h"
#include "player/picturesizeguard.h"
#include "player/playbacksync.h"
#include "player/playertexts.h"
#include "player/streamclock.h"
#include "transport/threadnames.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>

#include <algorithm>
#include <limits>
#include <cstdio>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

// libavformat refuses any protocol that is not in this list, also for addresses a stream makes it
// open in turn, so a local file is not among what it can reach. The constructor copies it, and
// setProtocolWhitelist() replaces the copy of one object.
const char* const FFmpegThread::ProtocolWhitelist = "tcp,tls,rtmp,crypto";

namespace {

// A rectangle of a picture in 64 bits, each of its numbers within 0..65535.
quint64 packedArea(const QRect& area)
{
    // One number can be stored and loaded in one atomic step, so warningsArea() never sees the x
    // of one frame with the width of another. QRect(10, 20, 300, 40) becomes 10, 20, 300 and 40
    // from the top 16 bits down. An empty area is 0, which unpacks to an empty rectangle again.
    if (area.isEmpty())
        return 0;
    // The clamp keeps each part in its own 16 bits: a negative x becomes 0 and does not set bits
    // of its neighbours.
    const auto part = [](int value, int at) { return quint64(std::clamp(value, 0, 0xffff)) << at; };
    return part(area.x(), 48) | part(area.y(), 32) | part(area.width(), 16) | part(area.height(), 0);
}

std::atomic<qint64> instanceCounter{0};
// One value for all streams, used for the video and for the audio thread in turn, so ending a
// stream can take up to twice this long.
std::atomic<int> decoderStopWaitMs{1000};

constexpr unsigned long DrainPollMs = 10;

QString errorText(int code)
{
    char text[1024] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void initNetwork()
{
    // Several streams may open at the same moment on their own threads; call_once lets one
    // initialise and makes the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { avformat_network_init(); });
}

} // namespace

FFmpegThread::FFmpegThread(int cameraId, const QDateTime& start, int lightStream, QWidget* videoLabel, int hasSound,
                           const QJsonObject& analytics, double speed)
    : cameraId_(cameraId),
      start_(start),
      lightStream_(lightStream != 0),
      videoLabel_(videoLabel),
      hasSound_(hasSound != 0),
      analytics_(analytics),
      speed_(speed),
      instanceNumber_(++instanceCounter),
      clock_(PacingClock::monotonic()),
      streamClock_(std::make_shared<StreamClock>()),
      protocolWhitelist_(ProtocolWhitelist),
      converter_(std::make_unique<FrameConverter>(cameraId, getSettingBool(keys::ShowFps, false)))
{
    setObjectName(QLatin1String(transport::threadname::SoftwareStream));
    keepOpenCvOnCallingThreads();
    // Pictures leave on the decoding thread; the tile's connection queues them.
    connect(converter_.get(), &FrameConverter::onFrame, this, &FFmpegThread::onFrame, Qt::DirectConnection);
    connect(converter_.get(), &FrameConverter::zoomChanged, this, &FFmpegThread::zoomChanged, Qt::DirectConnection);
    connect(converter_.get(), &FrameConverter::onStreamInfo, this, &FFmpegThread::onStreamInfo,
            Qt::DirectConnection);
    converter_->setFisheyeViewFactory(FisheyeDewarper::factory());
    // Comes last because it hands its drawing function to the converter, which must exist by then.
    // It also makes the panels, which are widgets, so this object has to be constructed on the GUI
    // thread.
    buildDetectors();
}

// The analytics panels are made after the tile's own overlays (its bar,
// messages, popups) and would cover them: a panel taller than a small tile
// hid the bar's buttons. Those overlays go back on top, in their order; the
// panels stay above the picture.
void FFmpegThread::keepTileOverlaysAbovePanels(QWidget* tile)
{
    if (!tile || !videoLabel_)
        return;
    bool aboveVideo = false;
    // A copy of the list: raise() moves a widget to the end of the tile's own list, which would
    // disturb a walk over it. From video, bar, message, va-frame the order becomes video,
    // va-frame, bar, message.
    const QObjectList children = tile->children();
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Top-level windows such as dialogs are children too, but they are not stacked inside the
        // tile.
        if (!widget || widget->isWindow())
            continue;
        if (widget == videoLabel_)
            aboveVideo = true;
        else if (aboveVideo && widget->objectName() != QLatin1String("va-frame"))
            widget->raise();
    }
}

void FFmpegThread::buildDetectors()
{
    // onVaDetectorUpdateFrame() carries this pointer type across threads, and a queued connection
    // can pass only types known to Qt's meta system.
    qRegisterMetaType<analytics::VideoAnalyticsDetector*>();
    if (!getSettingBool(keys::ShowVA, false))
        return;
    qDebug().noquote() << "cameraID=" << cameraId_ << ", analytics="
                       << QJsonDocument(analytics_).toJson(QJsonDocument::Compact);
    const StreamAnalyticsFactory factory = streamAnalyticsFactory();
    if (!factory)
        return;
    QWidget* panelParent = videoLabel_ ? videoLabel_->parentWidget() : nullptr;
    std::unique_ptr<StreamAnalytics> detectors = factory(cameraId_, analytics_, panelParent);
    // Without detectors no overlay is set, so the frames pass the converter without taking
    // vaMutex_ for drawing.
    if (!detectors || detectors->detectorCount() == 0)
        return;
    detectors_ = std::move(detectors);
    keepTileOverlaysAbovePanels(panelParent);
    // Drawing runs under the converter's lock (inside the frame mutex) and this mutex.
    converter_->setFrameOverlay(
        [this](const OverlayView& view, int streamWidth, int streamHeight, double timestamp) {
            // Draws on the frame, and a detector that wants its panel renewed gets one signal
            // until updateAnalyticsPanel() has taken it out of refreshPending_. If ten frames are
            // drawn before the GUI thread answers, it finds one request in its queue and not ten.
            detectors_->draw(view, streamWidth, streamHeight, timestamp,
                             [this](analytics::VideoAnalyticsDetector* detector) {
                                 // Under vaMutex_, held around the drawing.
                                 if (!refreshPending_.contains(detector)) {
                                     refreshPending_.insert(detector);
                                     emit onVaDetectorUpdateFrame(detector);
                                 }
                             });
            warningsArea_.store(packedArea(detectors_->warningsArea()));
        },
        &vaMutex_);
}

void FFmpegThread::stopAnalyticsDrawing()
{
    converter_->setFrameOverlay(FrameOverlay(), nullptr);
    warningsArea_.store(0);
}

// Takes no lock, so the GUI thread can ask while a frame is being drawn. The area is that of the
// last drawn frame, or empty once the drawing has been stopped.
QRect FFmpegThread::warningsArea() const
{
    const quint64 packed = warningsArea_.load();
    const auto part = [packed](int at) { return int((packed >> at) & 0xffff); };
    return QRect(part(48), part(32), part(16), part(0));
}

void FFmpegThread::releaseAnalytics()
{
    // Done before vaMutex_ is taken. Drawing holds the converter's lock and then vaMutex_; calling
    // into the converter with vaMutex_ held would take the two in the opposite order and could
    // deadlock.
    stopAnalyticsDrawing();
    std::unique_ptr<StreamAnalytics> released;
    {
        QMutexLocker lock(&vaMutex_);
        // Moved to a local declared outside the locked block, so the detectors and their panels
        // are destroyed after the mutex has been given back.
        released = std::move(detectors_);
        refreshPending_.clear();
    }
}

int FFmpegThread::analyticsDetectorCount() const
{
    QMutexLocker lock(&vaMutex_);
    return detectors_ ? detectors_->detectorCount() : 0;
}

void FFmpegThread::dispatchAnalyticsEvent(const QJsonObject& event)
{
    if (event.isEmpty() || stop_.load())
        return;
    QMutexLocker lock(&vaMutex_);
    if (detectors_)
        detectors_->dispatch(event);
}

void FFmpegThread::analyticsResultsLost(int events, int replies)
{
    if (stop_.load())
        return;
    QMutexLocker lock(&vaMutex_);
    if (detectors_)
        detectors_->resultsLost(events, replies);
}

bool FFmpegThread::updateAnalyticsPanel(analytics::VideoAnalyticsDetector* detector)
{
    if (!detector)
        return false;
    QMutexLocker lock(&vaMutex_);
    // The mark goes first, even when there are no detectors any more, so the next drawn frame may
    // ask again. The pointer comes from a queued signal and may be out of date: here it serves as
    // a key and is handed on only while detectors_ exists.
    refreshPending_.remove(detector);
    return detectors_ && detectors_->refresh(detector);
}

void FFmpegThread::keepLocalDetectors()
{
    if (localDetectors_)
        return;
    if (const LocalCountingFactory factory = localCountingFactory())
        localDetectors_ = factory(cameraId_);
    // An item that arrived before the local detectors existed was kept by applyVAData() and is
    // given to them now. Later calls return at the top, so it is applied once here.
    QMutexLocker lock(&vaMutex_);
    if (localDetectors_ && !vaData_.isEmpty())
        localDetectors_->applyRelayItem(vaData_);
}

void FFmpegThread::applyVAData(const QJsonObject& item)
{
    QMutexLocker lock(&vaMutex_);
    // Kept even without local detectors: keepLocalDetectors() and remakeLocalDetectors() feed the
    // last item to the ones they make.
    vaData_ = item;
    if (localDetectors_)
        localDetectors_->applyRelayItem(item);
}

QJsonObject FFmpegThread::vaData() const
{
    QMutexLocker lock(&vaMutex_);
    return vaData_;
}

FFmpegThread::~FFmpegThread()
{
    // The flag and the two interrupts come before wait(), since run() may be in a web call or a
    // conversion and would otherwise hold up the destructor.
    stop_.store(true);
    converter_->stop();
    service::interruptApiCalls(this);
    wait();
    // run() has ended, so nothing feeds the decoding threads any more. They go before the frame
    // and the contexts they work on. If onThreadFinish() or stopAudioDecoding() released a thread
    // that was still running, these pointers are null and its decoder is not freed a second time.
    delete videoThread_;
    videoThread_ = nullptr;
    delete audioThread_;
    audioThread_ = nullptr;
    av_frame_free(&decodedFrame_);
    avcodec_free_context(&videoDecoder_);
    avcodec_free_context(&audioDecoder_);
    closeInput();
    // No frame draws once the overlay is gone; then the detectors and their panels go.
    stopAnalyticsDrawing();
    detectors_.reset();
    localDetectors_.reset();
}

QString FFmpegThread::url() const
{
    QMutexLocker lock(&urlMutex_);
    return url_;
}

void FFmpegThread::setAudioEnabled(bool enabled)
{
    // Stored before the lock is taken. If the audio thread is not there yet, startAudioDecoding()
    // reads this value under the same mutex when it publishes the thread; if it is, it is switched
    // directly. A change made during the start is therefore not lost.
    audioEnabled_.store(enabled);
    QMutexLocker lock(&frameMutex_);
    if (audioThread_)
        audioThread_->setEnabled(enabled);
}

QSize FFmpegThread::streamSize() const
{
    QMutexLocker lock(&frameMutex_);
    // Before the decoder is published the result is an invalid QSize, which a caller can tell from
    // a real size.
    return videoDecoder_ ? QSize(streamWidth_, streamHeight_) : QSize();
}

AVRational FFmpegThread::videoTimeBase() const
{
    QMutexLocker lock(&frameMutex_);
    return videoTimeBase_;
}

FFmpegVideoThread* FFmpegThread::videoDecodingThread() const
{
    QMutexLocker lock(&frameMutex_);
    return videoThread_;
}

brenvik::platform::PcmFormat FFmpegThread::audioOutputFormat() const
{
    QMutexLocker lock(&frameMutex_);
    return audioThread_ ? audioThread_->outputFormat() : brenvik::platform::PcmFormat();
}

StreamPictureCounts FFmpegThread::pictureCounts() const
{
    StreamPictureCounts counts;
    counts.droppedPackets = droppedVideoPackets_.load();
    counts.conversion = converter_->pictureCounts();
    QMutexLocker lock(&frameMutex_);
    if (videoThread_)
        counts.decoding = videoThread_->pictureCounts();
    return counts;
}

// This function, the frame hook, the pacing clock, the playback sync and the protocol list are
// read on the stream's threads without a lock, so they have to be set before the thread is
// started.
void FFmpegThread::setUrlSource(UrlSource source) { urlSource_ = std::move(source); }
void FFmpegThread::setDecodedFrameHook(DecodedFrameHook hook) { frameHook_ = std::move(hook); }

void FFmpegThread::setPacingClock(std::shared_ptr<PacingClock> clock)
{
    // A null clock is ignored and the monotonic one from the constructor stays, so clock_ is never
    // empty.
    if (clock)
        clock_ = std::move(clock);
}

void FFmpegThread::setPlaybackSync(std::shared_ptr<PlaybackSync> sync) { sync_ = std::move(sync); }

void FFmpegThread::setProtocolWhitelist(const QByteArray& protocols) { protocolWhitelist_ = protocols; }

// A negative time counts as 0: the decoding threads are then given no time to end and are released
// if they still run.
void FFmpegThread::setDecoderStopWait(int ms) { decoderStopWaitMs.store(std::max(0, ms)); }

void FFmpegThread::setTrustFile(const QString& path) { brenvik::platform::setTrustFile(path); }

QString FFmpegThread::trustFile() { return brenvik::platform::trustFile(); }

// Asks for the end and returns without waiting; wait() or the destructor does that. The flag is
// set first, so whatever the interrupts wake finds it and leaves without reporting an error.
void FFmpegThread::stop()
{
    qDebug() << "FFmpegThread::stop";
    stop_.store(true);
    // The stream's connection closes now, whatever its read waits for.
    transferSlot_.abort();
    converter_->stop();
    // Gives up a web API call that is waiting on this thread.
    service::interruptApiCalls(this);
}

void FFmpegThread::abortStream()
{
    // Differs from stop() in what follows: run() leaves its loop, does not show what is still
    // queued, and reports the lost connection through onError(). The flag is not reset, so the
    // object cannot play again after it.
    aborted_.store(true);
    transferSlot_.abort();
}

void FFmpegThread::useTransfer(StreamTransfer* transfer)
{
    // Put into the slot first and checked afterwards. A stop() that ran just before found no
    // transfer to abort; its flag is seen here and the new transfer is aborted at once. In the
    // other order a stop between the two steps would be missed.
    transferSlot_.set(transfer);
    if (transfer && (stop_.load() || aborted_.load()))
        transfer->abort();
}

void FFmpegThread::logMessage(const QString& text) const
{
    // With two strings, arg() fills the lowest-numbered markers in order: %2 gets the camera id
    // and %3 the text. Both go in with one pass, so a percent sign in the text, as in "%20", is
    // left alone.
    apiLog(QStringLiteral("FFmpegThread (CameraID=%2): %3").arg(QString::number(cameraId_), text));
}

// May wait for the web API, so its callers check stop_ right after it. It is called again for each
// new probe in onThreadStart(), so each of these opens uses an address of its own.
QString FFmpegThread::requestUrl(QString* error)
{
    if (urlSource_)
        return urlSource_(error);
    return getTranslationURL(cameraId_, start_, QStringLiteral("H264"), lightStream_, speed_, error);
}

// Start, reading and end of the stream, in that order. Unless it was stopped, each end is reported
// through onError(), also that of a recording played to its last picture; onFinished() then
// follows for a recording. A stop during the request for the address returns without any signal.
void FFmpegThread::run()
{
    // Reading and the decoders' own threads give way to the GUI thread.
    brenvik::platform::enterStreamThreadPriority();
    logMessage(QStringLiteral("run started"));
    converter_->resetPlayedTime();
    QString error;
    const QString url = requestUrl(&error);
    if (stop_.load())
        return;

    qDebug().noquote() << "path=" << loggedText(url);
    setUrl(url);
    bool opened = false;
    // An empty address skips the open, and the text requestUrl() put into error is what onError()
    // reports.
    if (!url.isEmpty()) {
        opened = onThreadStart();
        if (!opened) {
            // A codec this thread cannot play is said so, not taken for a camera that does not answer.
            error = unplayable_.isEmpty() ? QString(player::NotConnected) : unplayable_;
            logMessage(QStringLiteral("onThreadStart failed"));
        }
    }

    if (opened && !stop_.load()) {
        logMessage(QStringLiteral("cycle started"));
        bool announced = false;
        while (!stop_.load()) {
            AVPacket* packet = nullptr;
            qint64 bytesBehind = 0;
            const int rc = nextPacket(&packet, &bytesBehind);
            // An abort can arrive together with a good packet. The packet is then not decoded but
            // freed below, as after a failed read, where nextPacket() may have left an empty one.
            if (rc < 0 || aborted_.load()) {
                qDebug() << "av_read_frame:" << rc << errorText(rc);
                logMessage(QStringLiteral("av_read_frame falied"));
                if (sizeGuard_ && !sizeGuard_->refusal().isEmpty())
                    logMessage(sizeGuard_->refusal());
                error = player::LostConnection;
                av_packet_free(&packet);
                // The stream ended, cleanly or with an I/O error (an HTTP reply
                // without a length ends so): what is queued is still shown.
                if (!stop_.load() && !aborted_.load())
                    drainVideo();
                break;
            }
            // Announced with the first packet and not right after the open, once per run. Rate and
            // channels are 0 when no audio decoder is open by then; sound found later does not
            // announce the stream again.
            if (!announced && !stop_.load()) {
                announced = true;
                const int rate = audioDecoder_ ? audioDecoder_->sample_rate : 0;
                const int channels = audioDecoder_ ? audioDecoder_->ch_layout.nb_channels : 0;
                emit onStarted(cameraId_, streamWidth_, streamHeight_, rate, channels);
            }
            // Sound that came after the open (the camera's record or the
            // metadata did not make the probe wait for it) is played too.
            if (audioStreamIndex_ < 0 && packet->stream_index >= 0
                && unsigned(packet->stream_index) < format_->nb_streams
                && format_->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                // Set even if openAudio() fails, so a codec without a decoder is tried once and
                // not for each packet. Its packets then fall through to the last branch, where
                // they are freed.
                audioStreamIndex_ = packet->stream_index;
                openAudio();
            }
            if (packet->stream_index == videoStreamIndex_ && videoThread_) {
                enqueueVideoPacket(packet, bytesBehind);
            } else if (packet->stream_index == audioStreamIndex_ && audioDecoder_) {
                enqueueAudioPacket(packet);
            } else {
                av_packet_free(&packet);
            }
        }
    }

    // The stream's connection goes with its end, not with this object.
    if (streamTransfer_ && !stop_.load()) {
        // Asked before closeInput(), which destroys the transfer. After a stop it is left out,
        // because the connection was then cut on purpose.
        if (const QString problem = streamTransfer_->problem(); !problem.isEmpty())
            logMessage(problem);
    }
    closeInput();

    if (!stop_.load()) {
        logMessage(QStringLiteral("error: %1").arg(error));
        emit onError(cameraId_, error);
    }
    freeProbedPackets();
    // Read before onThreadFinish(), which may wait for the decoding threads. A stop that comes
    // during this wait does not take away the onFinished() of a recording that had already ended.
    const bool stopped = stop_.load();
    onThreadFinish();
    if (!stopped && isArchive())
        emit onFinished();
    logMessage(QStringLiteral("run finished"));
}

// Opens the input, finds the video decoder and starts the decoding threads. On false the input may
// still be open, and run() closes it. unplayable_ is filled only when there is no decoder for the
// video, which lets run() tell this from a camera that does not answer.
bool FFmpegThread::onThreadStart()
{
    if (!openInput(hasSound_ ? ProbeSizeWithSound : ProbeSizeWithoutSound)) {
        clearVideoLabel();
        logMessage(QStringLiteral("openInput failed"));
        return false;
    }

    // A camera with sound whose probe found no sample rate: ask again with other probe sizes.
    static constexpr int reprobeSizes[AudioReprobeCount] = {0, 102400, 204800, 307200, 409600};
    // Runs while there is an audio stream with no sample rate, each time with a new address and a
    // full reopen. The first size, 0, leaves libavformat's own probe size in place. If no try
    // finds a rate, the loop simply ends and the video is played with what was found.
    for (int i = 0; i < AudioReprobeCount && audioStreamIndex_ >= 0
                    && format_->streams[audioStreamIndex_]->codecpar->sample_rate <= 0;
         ++i) {
        if (stop_.load())
            return false;
        closeInput();
        QString error;
        const QString next = requestUrl(&error);
        if (stop_.load())
            return false;
        {
            QMutexLocker lock(&urlMutex_);
            url_ = next;
        }
        if (!openInput(reprobeSizes[i])) {
            logMessage(QStringLiteral("openInput2 failed"));
            return false;
        }
    }

    AVStream* stream = format_->streams[videoStreamIndex_];
    const int width = stream->codecpar->width;
    const int height = stream->codecpar->height;
    // A size of 0 x 0 means that the probe did not learn it and is let through, since the decoder
    // will find it in the stream. A single zero is still checked.
    if ((width != 0 || height != 0) && !pictureSizeWithinBound(width, height, MaxPicturePixels)) {
        logMessage(QStringLiteral("picture too large: %1x%2").arg(width).arg(height));
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        qDebug() << "avcodec_find_decoder: unsupported codec";
        logMessage(QStringLiteral("avcodec_find_decoder: unsupported codec"));
        unplayable_ = player::unplayableVideo(sizeGuard_ ? sizeGuard_->firstVideoCodecId() : -1);
        return false;
    }
    qDebug() << "avcodec_find_decoder: supported codec=" << codec->name;
    logMessage(QStringLiteral("avcodec_find_decoder: supported codec=%1").arg(QString::fromLatin1(codec->name)));

    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    int rc = decoder ? avcodec_parameters_to_context(decoder, stream->codecpar) : AVERROR(ENOMEM);
    if (rc >= 0) {
        decoder->pkt_timebase = stream->time_base;
        // Holds for the whole stream: a later picture above this bound is refused by the decoder,
        // also when the size was unknown or smaller at the open.
        decoder->max_pixels = MaxPicturePixels;
        rc = avcodec_open2(decoder, codec, nullptr);
    }
    if (rc < 0) {
        std::printf("avcodec_open2: error\n");
        std::fflush(stdout);
        logMessage(QStringLiteral("avcodec_open2: error=%1").arg(rc));
        avcodec_free_context(&decoder);
        return false;
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        logMessage(QStringLiteral("avcodec_alloc_frame returned null"));
        avcodec_free_context(&decoder);
        return false;
    }

    // From here the decoder and the frame belong to the members and the video thread, so none of
    // the later paths frees them here.
    publishVideoDecoding(decoder, frame, stream->time_base, decoder->width, decoder->height);

    // The result is not looked at: a stream whose sound cannot be decoded is still played as
    // pictures.
    if (audioStreamIndex_ >= 0)
        openAudio();

    emit onConnected(url());
    return true;
}

void FFmpegThread::setUrl(const QString& url)
{
    QMutexLocker lock(&urlMutex_);
    url_ = url;
}

void FFmpegThread::publishVideoDecoding(AVCodecContext* decoder, AVFrame* frame, AVRational timeBase, int width,
                                        int height)
{
    auto* thread = new FFmpegVideoThread(decoder, timeBase, frame, this);
    // Lives on the GUI thread, so that it can delete itself there if it is ever released.
    if (QCoreApplication::instance())
        thread->moveToThread(QCoreApplication::instance()->thread());
    // Clocks, sync and archive mode are handed over before start(), so the thread has them from
    // its first packet.
    thread->setClock(clock_);
    if (!isArchive())
        thread->setStreamClock(streamClock_);
    // A shared playback position fits only recordings running at the same speed. Milliseconds of
    // the start are dropped: a start at 12:00:05.700 is passed on as 12:00:05.000.
    if (sync_ && isArchive() && sync_->speed() == speed_)
        thread->setPlaybackSync(sync_, start_.toSecsSinceEpoch() * 1000); // the second the request asks for
    thread->setArchive(isArchive());
    {
        // Published in one step: the GUI thread and the frame path see all or nothing.
        QMutexLocker lock(&frameMutex_);
        videoDecoder_ = decoder;
        decodedFrame_ = frame;
        streamWidth_ = width;
        streamHeight_ = height;
        videoTimeBase_ = timeBase;
        videoThread_ = thread;
    }
    converter_->setStreamSize(width, height);
    converter_->setTimeBase(timeBase);
    // Inherits the priority run() has taken for itself, so the decoding gives way to the GUI
    // thread as the reading does.
    thread->start(QThread::InheritPriority);
}

// Takes the packet over from the caller. Both losses, a missing thread and a refusal by
// feedPacket(), raise the same counter that pictureCounts() reports; without a thread the packet
// is freed here.
void FFmpegThread::enqueueVideoPacket(AVPacket* packet, qint64 bytesBehind)
{
    if (!videoThread_) {
        droppedVideoPackets_.fetch_add(1);
        av_packet_free(&packet);
    } else if (!videoThread_->feedPacket(packet, bytesBehind)) {
        droppedVideoPackets_.fetch_add(1);
    }
}

bool FFmpegThread::openAudio()
{
    AVStream* stream = format_->streams[audioStreamIndex_];
    // FLV: the sound format of the first audio tag chooses the decoder and
    // gives what its parameters lack, as on the GPU thread.
    const FlvSound sound = sizeGuard_ && sizeGuard_->firstSoundFlags() >= 0
                               ? flvSound(std::uint8_t(sizeGuard_->firstSoundFlags()))
                               : FlvSound();
    // The codec from the tag always wins over the one in the parameters, while rate, channels and
    // bits are filled in only where they are missing. A stream that states 44100 Hz keeps it
    // whatever the tag says; one with 0 gets the tag's rate.
    if (sound.known()) {
        AVCodecParameters* par = stream->codecpar;
        if (par->codec_id != sound.codec)
            qDebug() << "FLV sound" << flvSoundName(sound.format) << "decoded as" << avcodec_get_name(sound.codec)
                     << "not" << avcodec_get_name(par->codec_id);
        par->codec_id = sound.codec;
        if (par->sample_rate <= 0)
            par->sample_rate = sound.sampleRate;
        if (par->ch_layout.nb_channels <= 0) {
            av_channel_layout_uninit(&par->ch_layout);
            av_channel_layout_default(&par->ch_layout, sound.channels);
        }
        if (sound.bitsPerSample > 0 && par->bits_per_coded_sample <= 0)
            par->bits_per_coded_sample = sound.bitsPerSample;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // On each failure audioDecoder_ stays null, which is what run() tests: the sound packets are
    // freed there and the pictures go on.
    if (!codec) {
        qDebug() << "avcodec_find_decoder: error (audio)";
        return false;
    }
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        avcodec_free_context(&decoder);
        return false;
    }
    decoder->pkt_timebase = stream->time_base;
    qDebug() << "avcodec_find_decoder: supported audio codec=" << codec->name << ", sample_rate=" << decoder->sample_rate
             << ", sample_fmt=" << decoder->sample_fmt << ", channels=" << decoder->ch_layout.nb_channels;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        qDebug() << "avcodec_open2: error (audio)";
        avcodec_free_context(&decoder);
        return false;
    }
    {
        // The context is published under the mutex only after it has been opened, so no reader
        // meets a half-made decoder.
        QMutexLocker lock(&frameMutex_);
        audioDecoder_ = decoder;
    }
    return startAudioDecoding(decoder, stream->time_base);
}

int FFmpegThread::openInputTimeoutSeconds()
{
    const int timeout = mainStoreInt(keys::OpenInputTimeout, DefaultOpenInputTimeout);
    // A stored value of 0 or less would give up each open at once, so the default takes its place.
    return timeout < 1 ? DefaultOpenInputTimeout : timeout;
}

// Opens the address in url_ and probes it within one time limit. The members are filled at the
// very end, so a failure before that leaves them as they were and frees what was made here. A
// stream without video also returns false, but with the members set; the later closeInput() frees
// them.
bool FFmpegThread::openInput(int probeSize)
{
    initNetwork();
    const QString url = this->url();
    logMessage(QStringLiteral("openInput: begin %1").arg(maskSecrets(url)));

    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return false;
    // Set before the open, since connecting and reading the header already block and need a way
    // out.
    format->interrupt_callback.callback = &FFmpegThread::openInputInterruptCallback;
    format->interrupt_callback.opaque = this;

    // Read once per open; the callback runs on every blocking step.
    openTimeoutUs_.store(qint64(openInputTimeoutSeconds()) * 1000000);
    openTimedOut_.store(false);
    // Stored last, because a start other than 0 arms the time limit in interrupted(), which needs
    // openTimeoutUs_ and a cleared openTimedOut_. At least 1, because 0 stands for no open in
    // progress.
    openStartedUs_.store(std::max<qint64>(1, av_gettime_relative()));

    AVDictionary* options = nullptr;
    std::unique_ptr<StreamTransfer> http;
    // A failed open: what the transfer met goes to the trace, and its connection goes.
    // The open's bound gives the transfer up by an abort: that is the open's time-out.
    const auto dropTransfer = [&] {
        const QString problem = http ? http->problem() : QString();
        if (!problem.isEmpty())
            logMessage(problem);
        else if (http && openTimedOut_.load() && !stop_.load())
            logMessage(QStringLiteral("open timed out"));
        // The slot is emptied before the transfer is destroyed, so a stop() on another thread
        // cannot abort an object that is gone.
        useTransfer(nullptr);
        http.reset();
    };
    if (StreamTransfer::takes(url)) {
        // Through the transport, bounded as the bytes come; libavformat reads its body.
        http = std::make_unique<StreamTransfer>(transport::Reader::SoftwareStream, openInputTimeoutSeconds() * 1000,
                                                streamIdleTimeoutMs());
        http->setInterrupt([this] { return interrupted(); });
        useTransfer(http.get());
        // The three steps end at the first failure and leave a null pb. libavformat has opened
        // nothing at that point, so freeing the bare context is enough.
        format->pb = http->start(url) && http->waitForStream() ? http->ioContext() : nullptr;
        if (!format->pb) {
            openStartedUs_.store(0);
            avformat_free_context(format);
            dropTransfer();
            return false;
        }
    } else {
        const QString proxy = getSettingString(keys::HttpProxy);
        if (!proxy.isEmpty())
            av_dict_set(&options, "http_proxy", proxy.toUtf8().constData(), 0);
        av_dict_set(&options, "tls_verify", "1", 0);
        // libavformat counts this limit in microseconds: 5000 ms become 5000000. It bounds a
        // single wait for data, while the open as a whole is bounded by the interrupt callback.
        av_dict_set_int(&options, "rw_timeout", int64_t(streamIdleTimeoutMs()) * 1000, 0);
        const QString trust = trustFile();
        if (!trust.isEmpty())
            av_dict_set(&options, "ca_file", QFile::encodeName(trust).constData(), 0);
    }
    av_dict_set(&options, "protocol_whitelist", protocolWhitelist_.constData(), 0);

    // On failure libavformat frees the context itself and sets the pointer to null, but leaves an
    // I/O context it was given. That is why the error path below drops the transfer and not the
    // format.
    int rc = avformat_open_input(&format, url.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        openStartedUs_.store(0);
        dropTransfer();
        qDebug() << "avformat_open_input: error=" << rc << ", stopped=" << (stop_.load() ? "true" : "false");
        const QString text = errorText(rc);
        qDebug() << text;
        logMessage(QStringLiteral("avformat_open_input: error=%1").arg(text));
        return false;
    }
    qDebug() << "avformat_open_input: ok";
    logMessage(QStringLiteral("openInput: avformat_open_input=%1").arg(maskSecrets(url)));
    // The stream's own size is read from its bytes before the analysis decodes a picture.
    std::unique_ptr<PictureSizeGuard> guard = PictureSizeGuard::install(format, MaxPicturePixels);
    if (guard)
        guard->setLive(!isArchive());
    if (probeSize != 0) {
        qDebug() << "max_analyze_duration=" << format->max_analyze_duration << ", probesize=" << format->probesize;
        format->probesize = probeSize;
        qDebug() << "max_analyze_duration=" << format->max_analyze_duration << ", probesize=" << format->probesize;
    }

    // The stream analysis is part of the open: a server that stalls here is given up on too.
    if (guard) {
        // With a guard the streams are found by reading packets here, which are kept for playing;
        // otherwise libavformat analyses the input. Both run while the open's time limit is still
        // armed.
        rc = probeFlvStreams(format, probeSize) ? 0 : AVERROR_INVALIDDATA;
    } else {
        // Its probing decoders are bounded like the real one.
        std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
        // libavformat takes one dictionary for each stream known before the call. Entries it uses
        // are taken out, but what remains is still owned here and is freed after the call.
        for (AVDictionary*& o : streamOptions)
            av_dict_set_int(&o, "max_pixels", MaxPicturePixels, 0);
        rc = avformat_find_stream_info(format, streamOptions.empty() ? nullptr : streamOptions.data());
        for (AVDictionary*& o : streamOptions)
            av_dict_free(&o);
    }
    // Ends the time limit. From now on the callback gives up only for a stop or an abort, so
    // playing may go on for longer than an open may take.
    openStartedUs_.store(0);
    // The guard goes on reading every tag: a size past the bound later in
    // the stream, or more bytes than its media time carries, ends it too.
    const QString refused = guard ? guard->refusal() : QString();
    if (rc < 0 || !refused.isEmpty()) {
        if (!refused.isEmpty()) {
            logMessage(refused);
        } else {
            qDebug() << "avformat_find_stream_info: error";
            logMessage(QStringLiteral("avformat_find_stream_info: error"));
        }
        // The order matters as in closeInput(): packets and guard go while the context still
        // exists, then the context, and last the transfer it reads through.
        freeProbedPackets();
        guard.reset();
        avformat_close_input(&format);
        dropTransfer();
        return false;
    }
    logMessage(QStringLiteral("openInput: avformat_find_stream_info=%1").arg(maskSecrets(url)));
    if (http)
        http->opened();

    // The first stream of each kind is played. Packets of further ones match neither index and are
    // freed in run().
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && video < 0)
            video = int(i);
        else if (type == AVMEDIA_TYPE_AUDIO && audio < 0)
            audio = int(i);
    }
    format_ = format;
    streamTransfer_ = std::move(http);
    sizeGuard_ = std::move(guard);
    videoStreamIndex_ = video;
    audioStreamIndex_ = audio;
    return video >= 0;
}

namespace {

const AVStream* firstStreamOf(const AVFormatContext* format, AVMediaType type)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == type)
            return format->streams[i];
    }
    return nullptr;
}

// The decoder can start: H.264 and HEVC once their configuration record came.
bool videoReady(const AVStream* stream)
{
    if (!stream)
        return false;
    const AVCodecParameters* par = stream->codecpar;
    const bool needsRecord = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC;
    return !needsRecord || par->extradata_size > 0;
}

// AAC needs its configuration record besides rate and channels; for other codecs the two numbers
// are enough.
bool soundReady(const AVStream* stream)
{
    if (!stream)
        return false;
    const AVCodecParameters* par = stream->codecpar;
    const bool needsConfig = par->codec_id == AV_CODEC_ID_AAC;
    return par->sample_rate > 0 && par->ch_layout.nb_channels > 0 && (!needsConfig || par->extradata_size > 0);
}

// The picture size the parameter sets give, read by the codec's parser from the first packets.
void parsePictureSize(AVStream* stream, const std::deque<AVPacket*>& packets)
{
    AVCodecParameters* par = stream->codecpar;
    // A size already known is kept. Otherwise the parser looks at the probe's packets without
    // consuming them, so they are still there to be played.
    if (par->width > 0 && par->height > 0)
        return;
    AVCodecParserContext* parser = av_parser_init(par->codec_id);
    AVCodecContext* context = parser ? avcodec_alloc_context3(nullptr) : nullptr;
    if (context && avcodec_parameters_to_context(context, par) >= 0) {
        // Each packet holds a whole picture. Without this flag the parser would hold data back
        // until it saw the start of the next one.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        for (const AVPacket* packet : packets) {
            if (packet->stream_index != stream->index)
                continue;
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, context, &out, &outSize, packet->data, packet->size, packet->pts, packet->dts,
                             packet->pos);
            if (parser->width > 0 && parser->height > 0) {
                par->width = parser->width;
                par->height = parser->height;
                break;
            }
        }
    }
    avcodec_free_context(&context);
    av_parser_close(parser);
}

} // namespace

// Reads packets until the video can be decoded and one picture has come and, if sound is expected,
// until that is ready or a limit is reached. What it reads is kept in probed_, from where
// nextPacket() plays it, so the probe loses nothing. False means a stop, an abort, or no usable
// video.
bool FFmpegThread::probeFlvStreams(AVFormatContext* format, int probeSize)
{
    const qint64 startedUs = av_gettime_relative();
    qint64 firstMs = AV_NOPTS_VALUE;
    qint64 lastMs = AV_NOPTS_VALUE;
    int videoPackets = 0;  // the first picture tells the size
    while (!stop_.load() && !aborted_.load()) {
        // Looked up anew in each round, because an FLV stream can gain its audio or video stream
        // only when the first packet of that kind is read.
        const AVStream* video = firstStreamOf(format, AVMEDIA_TYPE_VIDEO);
        const AVStream* audio = firstStreamOf(format, AVMEDIA_TYPE_AUDIO);
        if (videoReady(video) && videoPackets > 0) {
            if (!hasSound_ || soundReady(audio))
                break;
            // Sound is expected: waited for a bounded time only.
            const bool mediaBound = firstMs != AV_NOPTS_VALUE && lastMs - firstMs >= ProbeMediaMs;
            const bool wallBound = av_gettime_relative() - startedUs >= qint64(ProbeWallMs) * 1000;
            // Counts the bytes read from the input so far. With a probe size of 0 this limit is
            // off and the time limits and the packet count remain.
            const bool bytesBound = probeSize > 0 && format->pb && avio_tell(format->pb) >= probeSize;
            if (mediaBound || wallBound || bytesBound)
                break;
        } else if (int(probed_.size()) >= MaxProbePackets) {
            logMessage(QStringLiteral("no video in the first %1 packets").arg(MaxProbePackets));
            return false;
        }
        // Reached with the video ready and the sound still missing: the stream is played without
        // waiting further, and run() opens the sound if it comes later.
        if (int(probed_.size()) >= MaxProbePackets)
            break;
        AVPacket* packet = av_packet_alloc();
        const int rc = packet ? av_read_frame(format, packet) : AVERROR(ENOMEM);
        if (rc < 0) {
            av_packet_free(&packet);
            // A stream that ends within the probe still plays what it gave.
            if (videoReady(video) && videoPackets > 0)
                break;
            logMessage(QStringLiteral("probe: %1").arg(errorText(rc)));
            return false;
        }
        const AVStream* stream = format->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++videoPackets;
        // The decoding time is preferred because it rises from packet to packet, while the
        // presentation time can jump back where pictures are reordered.
        const qint64 stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (stamp != AV_NOPTS_VALUE) {
            const qint64 ms = av_rescale_q(stamp, stream->time_base, AVRational{1, 1000});
            if (firstMs == AV_NOPTS_VALUE)
                firstMs = ms;
            // Keeps the largest time seen, so a packet with an earlier stamp does not shrink the
            // span. Stamps of 1000, 1040 and 1020 ms give a span of 40 ms.
            lastMs = std::max(lastMs == AV_NOPTS_VALUE ? ms : lastMs, ms);
        }
        probed_.push_back(packet);
    }
    // The loop also ends on a stop or an abort, and what was found by then must not pass for a
    // finished probe.
    if (stop_.load() || aborted_.load())
        return false;
    AVStream* video = const_cast<AVStream*>(firstStreamOf(format, AVMEDIA_TYPE_VIDEO));
    if (video)
        parsePictureSize(video, probed_);
    qDebug() << "FLV probe:" << probed_.size() << "packets in" << (av_gettime_relative() - startedUs) / 1000 << "ms";
    return video != nullptr;
}

int FFmpegThread::nextPacket(AVPacket** packet, qint64* bytesBehind)
{
    const AVIOContext* io = format_->pb;
    // The probe's packets go out first, in the order they were read. With three kept, the first
    // two report a huge backlog and the third none. Half of the largest value is used so that
    // adding to it does not overflow.
    if (!probed_.empty()) {
        *packet = probed_.front();
        probed_.pop_front();
        // A backlog: the probe's packets came before the ones still to read.
        *bytesBehind = probed_.empty() ? 0 : std::numeric_limits<qint64>::max() / 2;
        return 0;
    }
    *packet = av_packet_alloc();
    // Bytes left in the reading buffer came behind this packet.
    *bytesBehind = io ? qint64(io->buf_end - io->buf_ptr) : 0;
    // The caller owns the packet. When the read fails, *packet still points to an empty packet
    // that has to be freed.
    return *packet ? av_read_frame(format_, *packet) : AVERROR(ENOMEM);
}

void FFmpegThread::freeProbedPackets()
{
    for (AVPacket*& packet : probed_)
        av_packet_free(&packet);
    probed_.clear();
}

// Can be called with nothing open and more than once: the members are then null and the steps do
// nothing. run(), each new probe and the destructor rely on this.
void FFmpegThread::closeInput()
{
    freeProbedPackets();
    sizeGuard_.reset();
    avformat_close_input(&format_);
    // The transfer's I/O goes after the context that reads through it.
    useTransfer(nullptr);
    streamTransfer_.reset();
    videoStreamIndex_ = -1;
    audioStreamIndex_ = -1;
}

// libavformat asks this during each blocking step, and a result other than 0 makes it give up.
// Besides a stop, an open that has run too long ends here.
int FFmpegThread::openInputInterruptCallback(void* object)
{
    auto* self = static_cast<FFmpegThread*>(object);
    if (!self || !self->interrupted())
        return 0;
    // What libavformat gives up, the transport gives up too: its connection closes now.
    self->transferSlot_.abort();
    return 1;
}

bool FFmpegThread::interrupted() const
{
    if (stop_.load() || aborted_.load())
        return true;
    const qint64 started = openStartedUs_.load();
    // The limit is passed only when more than the allowed time has gone by: with a start at
    // 5000000 and 10000000 allowed, 15000000 is still in time and 15000001 is not. A start of 0
    // means no open is running, so no limit applies.
    if (started == 0 || av_gettime_relative() - started <= openTimeoutUs_.load())
        return false;
    // Remembered so that dropTransfer in openInput() can write a time-out to the trace when the
    // transfer itself names no problem.
    openTimedOut_.store(true);
    return true;
}

void FFmpegThread::drainVideo()
{
    if (!videoThread_)
        return;
    // The mark goes behind the queued packets, and its being decoded tells that all before it
    // were. The loop also watches isRunning(), because a thread that ended early would never reach
    // the mark and the wait would not end.
    videoThread_->enqueueEndOfStream();
    while (!stop_.load() && !aborted_.load() && !videoThread_->endOfStreamDecoded() && videoThread_->isRunning())
        QThread::msleep(DrainPollMs);
}

// Ends both decoding threads within the bounded wait. Threads that ended in time stay in the
// members, with their decoders, until the destructor deletes them.
void FFmpegThread::onThreadFinish()
{
    qDebug() << "onThreadFinish: start";
    if (videoThread_) {
        qDebug() << "before stop videoThread: cameraID=" << cameraId_;
        videoThread_->stop();
        videoThread_->quit();
        if (!videoThread_->wait(static_cast<unsigned long>(decoderStopWaitMs.load()))) {
            // Never terminated: it ends on its own and takes its decoder with it.
            qDebug() << "video thread still running, released: cameraID=" << cameraId_;
            videoThread_->release();
            // The released thread now owns the decoder and the frame. The members are cleared
            // under the mutex so that the destructor does not free what the thread still uses, and
            // the getters answer as if there were none.
            QMutexLocker lock(&frameMutex_);
            videoThread_ = nullptr;
            videoDecoder_ = nullptr;
            decodedFrame_ = nullptr;
        }
        qDebug() << "after stop videoThread: cameraID=" << cameraId_;
    }
    stopAudioDecoding();
    qDebug() << "onThreadFinish: stop";
}

void FFmpegThread::clearVideoLabel()
{
    if (!qApp || stop_.load())
        return;
    // Runs where this object lives (the GUI thread), and not at all once it is
    // gone or stopped: a reopen of the same camera keeps its picture.
    QMetaObject::invokeMethod(
        this,
        [this, label = videoLabel_] {
            // Checked again because a stop may have come between the queuing and this call. The
            // label is held by a guarded pointer, so one deleted meanwhile is skipped.
            if (stop_.load())
                return;
            if (auto* l = qobject_cast<QLabel*>(label.data()))
                l->clear();
        },
        Qt::QueuedConnection);
}

void FFmpegThread::onVideoFrameDecoded()
{
    handOverDecodedFrame(decodedFrame_);
}

void FFmpegThread::handOverDecodedFrame(AVFrame* frame)
{
    if (stop_.load() || !frame)
        return;
    // Held through the hook and the converter, so the size and the decoder cannot change under a
    // frame being processed. The lock order is frameMutex_, then the converter's lock, then
    // vaMutex_ for the drawing.
    QMutexLocker lock(&frameMutex_);
    processDecodedFrame(frame);
}

void FFmpegThread::processDecodedFrame(AVFrame* frame)
{
    if (frameHook_)
        frameHook_(frame);
    // A new sequence header changed the picture size: the geometry follows it.
    if (frame->format >= 0 && frame->format != AV_PIX_FMT_CUDA && frame->width > 0 && frame->height > 0
        && (frame->width != streamWidth_ || frame->height != streamHeight_)) {
        // The converter learns the new size before it gets the frame. A change from 1920 x 1080 to
        // 1280 x 720 is therefore already in force for the first smaller picture, and streamSize()
        // reports it from then on.
        streamWidth_ = frame->width;
        streamHeight_ = frame->height;
        converter_->setStreamSize(frame->width, frame->height);
    }
    converter_->onVideoFrameDecoded(frame);
}

void FFmpegThread::setOutputSize(int width, int height, bool keepRatio)
{
    if (localDetectors_) {
        const QSize capped = localDetectors_->clampToImageSize(QSize(width, height));
        width = capped.width();
        height = capped.height();
        // The capped sizes are compared, so two requests cut down to the same size do not remake
        // the detectors. The first call only records its size; going from 640 x 360 to 800 x 450
        // later makes new ones.
        if (localOutputSize_.isValid() && localOutputSize_ != capped)
            remakeLocalDetectors();
        localOutputSize_ = capped;
    }
    converter_->setOutputSize(width, height, keepRatio);
}

void FFmpegThread::remakeLocalDetectors()
{
    const LocalCountingFactory factory = localCountingFactory();
    if (!factory || stop_.load())
        return;
    // Made before the lock is taken, and the old detectors stay in use if the factory gives none.
    // Under the lock the new ones get the old state and the last relay item before they take over,
    // so no caller sees them without either.
    std::unique_ptr<LocalCountingDetectors> fresh = factory(cameraId_);
    if (!fresh)
        return;
    QMutexLocker lock(&vaMutex_);
    fresh->carryOver(localDetectors_->carriedState(), true);
    if (!vaData_.isEmpty())
        fresh->applyRelayItem(vaData_);
    localDetectors_ = std::move(fresh);
}

void FFmpegThread::panTo(int x, int y) { converter_->panTo(x, y); }
void FFmpegThread::zoomAt(double zoom, int x, int y) { converter_->zoomAt(zoom, x, y); }
QPoint FFmpegThread::panOffset() const { return converter_->panOffset(); }
double FFmpegThread::zoomFactor() const { return converter_->zoomFactor(); }
int FFmpegThread::outputWidth() const { return converter_->outputWidth(); }
int FFmpegThread::outputHeight() const { return converter_->outputHeight(); }
void FFmpegThread::frameShown() { converter_->frameShown(); }
double FFmpegThread::playedMilliseconds() const { return converter_->playedMilliseconds(); }
std::optional<double> FFmpegThread::shownPlayedMilliseconds() const { return converter_->shownPlayedMilliseconds(); }
bool FFmpegThread::isFisheyeEnabled() const { return converter_->isFisheyeEnabled(); }
void FFmpegThread::setFisheyeEnabled(int mode) { converter_->setFisheyeEnabled(mode); }

void FFmpegThread::setFishEyeAngle(int angle)
{
    fishEyeAngle_.store(angle);
    converter_->setFishEyeAngle(angle);
}

void FFmpegThread::setFishEyeViewAngle(int angle)
{
    fishEyeViewAngle_.store(angle);
    converter_->setFishEyeViewAngle(angle);
}

void FFmpegThread::setFishEyeTiltAngle(int angle)
{
    fishEyeTiltAngle_.store(angle);
    converter_->setFishEyeTiltAngle(angle);
}

void FFmpegThread::onAudioFrameDecoded(void* data, int size, int packetDuration)
{
    // Still inside the audio thread's call, so the data pointer is good for receivers connected
    // directly; a queued one would read it after its time.
    emit onAudioFrame(cameraId_, data, size, packetDuration);
}

bool FFmpegThread::startAudioDecoding(AVCodecContext* decoder, AVRational timeBase)
{
    auto* thread = new FFmpegAudioThread(decoder, timeBase);
    // Live sound keeps to its picture's clock. A clock of the tests' own
    // moves as its sleepers sleep, so it paces the pictures alone.
    if (!isArchive() && clock_ == PacingClock::monotonic())
        thread->setStreamClock(streamClock_);
    // The block is valid only while the signal runs: never queued.
    connect(thread, &FFmpegAudioThread::onAudioFrame, this, &FFmpegThread::onAudioFrameDecoded,
            Qt::DirectConnection);
    {
        // Publishing the thread and giving it the current setting form one step, which pairs with
        // setAudioEnabled() taking the same mutex.
        QMutexLocker lock(&frameMutex_);
        audioThread_ = thread;
        thread->setEnabled(audioEnabled_.load());
    }
    thread->start(QThread::InheritPriority);
    return true;
}

// Takes the packet over: it goes to the audio thread's queue, or is freed when the decoder is open
// but there is no thread.
void FFmpegThread::enqueueAudioPacket(AVPacket* packet)
{
    if (audioThread_)
        audioThread_->enqueuePacket(packet);
    else
        av_packet_free(&packet);
}

void FFmpegThread::stopAudioDecoding()
{
    // A false result means that the thread did not end within the wait. The pointers are then
    // dropped, as for the video, so that the destructor leaves it and its decoder alone; after a
    // true result both are kept for the destructor to free.
    if (audioThread_ && !audioThread_->finish(decoderStopWaitMs.load())) {
        // Still running: it ends on its own and frees its decoder.
        QMutexLocker lock(&frameMutex_);
        audioThread_ = nullptr;
        audioDecoder_ = nullptr;
    }
}
