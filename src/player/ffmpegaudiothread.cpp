#include "player/ffmpegaudiothread.h"

#include "platform/threadpriority.h"
#include "service/startupvalues.h"
#include "player/ffmpegvideothread.h"
#include "player/streamclock.h"
#include "transport/threadnames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

using brenvik::platform::PcmFormat;

namespace {

Q_LOGGING_CATEGORY(lcAudio, "brenvik.player.audio")
// A line per audio frame: off unless the logging rules turn it on.
Q_LOGGING_CATEGORY(lcAudioFrames, "brenvik.player.audio.frames", QtInfoMsg)

std::atomic<int> idleIntervalMs{100};

// While bytes wait for the device, the queue is looked at this often.
constexpr int PendingPollMs = 10;

} // namespace

void FFmpegAudioThread::setIdleInterval(int ms)
{
    idleIntervalMs.store(std::max(1, ms));
}

int FFmpegAudioThread::pendingLimitBytes(const PcmFormat& format)
{
    if (!format.isValid())
        return 0;
    const qint64 second = qint64(format.bytesPerSecond()) * PendingLimitMs / 1000;
    const qint64 aligned = second - second % format.bytesPerFrame();
    return int(std::max<qint64>(aligned, qint64(BlockSamples) * format.bytesPerFrame()));
}

int FFmpegAudioThread::deviceBufferBytes(const PcmFormat& format)
{
    if (!format.isValid())
        return 0;
    const qint64 bytes = qint64(format.bytesPerSecond()) * DeviceBufferMs / 1000;
    const qint64 capped = std::min<qint64>(bytes, MaxDeviceBufferBytes);
    return int(std::max<qint64>(capped - capped % format.bytesPerFrame(), format.bytesPerFrame()));
}

FFmpegAudioThread::FFmpegAudioThread(AVCodecContext* decoder, AVRational timeBase)
    : decoder_(decoder), timeBase_(timeBase), frame_(av_frame_alloc()), clock_(PacingClock::monotonic())
{
    setObjectName(QLatin1String(transport::threadname::AudioDecoding));
}

FFmpegAudioThread::~FFmpegAudioThread()
{
    stop();
    wait();
    queue_.clear();
    sink_.reset();
    releaseResampler();
    av_frame_free(&frame_);
    if (ownsDecoder_)
        avcodec_free_context(&decoder_);
}

void FFmpegAudioThread::setClock(std::shared_ptr<PacingClock> clock)
{
    if (!clock)
        return;
    clock_ = std::move(clock);
    ownClock_ = false;
}

void FFmpegAudioThread::setStreamClock(std::shared_ptr<StreamClock> clock)
{
    streamClock_ = std::move(clock);
}

void FFmpegAudioThread::setSinkFactory(brenvik::platform::AudioSinkFactory factory)
{
    sinkFactory_ = std::move(factory);
}

void FFmpegAudioThread::enqueuePacket(AVPacket* packet)
{
    if (!packet)
        return;
    // The stream's first packet, of either kind, fixes its clock.
    if (streamClock_ && packet->pts != AV_NOPTS_VALUE && timeBase_.den != 0)
        streamClock_->noteArrival(double(packet->pts) * timeBase_.num / timeBase_.den * 1000.0,
                                  clock_->nowMicroseconds());
    int dropped = 0;
    if (stop_.load() || !queue_.push(packet, &dropped)) {
        av_packet_free(&packet);
        return;
    }
    if (dropped > 0)
        droppedPackets_.fetch_add(dropped);
}

int FFmpegAudioThread::queuedPackets() const
{
    return queue_.packets();
}

void FFmpegAudioThread::setEnabled(bool enabled)
{
    enabled_.store(enabled);
}

PcmFormat FFmpegAudioThread::outputFormat() const
{
    QMutexLocker lock(&formatMutex_);
    return outputFormat_;
}

void FFmpegAudioThread::stop()
{
    queue_.close();
    stop_.store(true);
    QMutexLocker stopLock(&stopMutex_);
    stopped_.wakeAll();
}

bool FFmpegAudioThread::finish(int waitMs)
{
    stop();
    quit();
    if (wait(static_cast<unsigned long>(std::max(0, waitMs))))
        return true;
    qDebug() << "audio thread still running, released";
    release();
    return false;
}

void FFmpegAudioThread::release()
{
    QMutexLocker lock(&releaseMutex_);
    ownsDecoder_ = true;
    // The thread that made this object may end before this one does; its
    // deferred deletion then runs on the GUI thread.
    if (QCoreApplication::instance() && thread() == QThread::currentThread())
        moveToThread(QCoreApplication::instance()->thread());
    if (runEnded_)
        deleteLater();
}

void FFmpegAudioThread::run()
{
    brenvik::platform::enterStreamThreadPriority();
    const int prebuffer = std::min(prebufferFrames, int(MaxQueuedPackets));
    bool prebuffering = true;

    if (decoder_) {
        const PcmFormat format{decoder_->sample_rate, decoder_->ch_layout.nb_channels};
        // Without a rate or a channel count yet, the first frame gives them.
        if (format.isValid())
            openOutput(format);
    }

    while (!stop_.load()) {
        const int waitMs = pending_.isEmpty() ? idleIntervalMs.load() : std::min(idleIntervalMs.load(), PendingPollMs);
        AVPacket* packet = queue_.take(prebuffering, prebuffer, static_cast<unsigned long>(waitMs)).packet;
        processOutputEvents(!packet);
        if (!packet) {
            flushPending();
            continue;
        }
        if (enabled_.load() && decoder_) {
            decodePacket(packet);
        } else {
            // Muted sound is dropped, not delayed.
            clearPending();
            publishLatency();
        }
        av_packet_free(&packet);
        takenPackets_.fetch_add(1);
    }

    clearPending();
    if (sink_)
        sink_->stop();
    sink_.reset();
    hasOutput_.store(false);
    publishLatency();
    releaseResampler();
    if (frame_)
        av_frame_unref(frame_);
    qDebug() << "audio thread is finished";
    QMutexLocker lock(&releaseMutex_);
    runEnded_ = true;
    if (ownsDecoder_)
        deleteLater();
}

void FFmpegAudioThread::decodePacket(AVPacket* packet)
{
    // A packet the decoder refuses ends here.
    if (avcodec_send_packet(decoder_, packet) < 0)
        return;
    bool gotFrame = false;
    while (!stop_.load()) {
        const int rc = avcodec_receive_frame(decoder_, frame_);
        if (rc < 0)
            break;   // try again, end of stream, or an error: next packet
        gotFrame = true;
        decodedFrames_.fetch_add(1);
        const bool onTime = pace();
        if (!stop_.load() && onTime) {
            qCDebug(lcAudioFrames) << "audio frame, data_size="
                                   << av_samples_get_buffer_size(nullptr, frame_->ch_layout.nb_channels,
                                                                 frame_->nb_samples, AVSampleFormat(frame_->format), 1)
                                   << ", len=" << packet->size;
            play(int(packet->duration));
        }
        av_frame_unref(frame_);
    }
    if (!gotFrame)
        qCDebug(lcAudioFrames) << "audio frame not finished";
}

// Each frame is written when it is due, not ahead of time: once playing, the
// output's buffer is full at every due time (room for about one frame), so a
// frame written ahead would only wait in the backlog for a later flush.
bool FFmpegAudioThread::pace()
{
    // Live: due on the stream's clock, as its picture is (and moved with it).
    if (streamClock_) {
        if (const std::optional<StreamClock::Anchor> anchor = streamClock_->current();
            anchor && anchor->generation != anchorGeneration_) {
            anchorGeneration_ = anchor->generation;
            pacing_.anchor(anchor->stampMs, anchor->wallUs);
        }
    }
    const std::optional<double> delay = pacing_.delayMs(frame_, timeBase_, *clock_);
    if (!delay)
        return true;
    const double delayMs = *delay;
    qCDebug(lcAudioFrames) << "audio sleep=" << delayMs;
    if (delayMs > 0)
        sleepMicroseconds(qint64(delayMs * 1000.0));
    return !streamClock_ || delayMs >= -LiveLateDropMs;
}

void FFmpegAudioThread::sleepMicroseconds(qint64 micros)
{
    if (!ownClock_) {
        clock_->sleepMicroseconds(micros, stop_);
        return;
    }
    const QDeadlineTimer deadline(std::chrono::microseconds(micros), Qt::PreciseTimer);
    QMutexLocker lock(&stopMutex_);
    while (!stop_.load() && !deadline.hasExpired())
        stopped_.wait(&stopMutex_, deadline);
}

// Events of the output (its timers and state changes) belong to this thread.
void FFmpegAudioThread::processOutputEvents(bool idle)
{
    if (!idle && sinceEvents_.isValid() && sinceEvents_.elapsed() < EventPassMs)
        return;
    QCoreApplication::processEvents();
    sinceEvents_.start();
}

void FFmpegAudioThread::play(int packetDuration)
{
    const int channels = frame_->ch_layout.nb_channels;
    const int rate = frame_->sample_rate > 0 ? frame_->sample_rate : decoder_->sample_rate;
    if (channels <= 0 || rate <= 0 || frame_->nb_samples <= 0)
        return;

    PcmFormat out = outputFormat();
    if (!out.isValid()) {
        out = PcmFormat{rate, channels};
        openOutput(out);
    }

    // Interleaved 16-bit in the output's rate and channels goes out as it is.
    if (frame_->format == AV_SAMPLE_FMT_S16 && channels == out.channelCount && rate == out.sampleRate) {
        writeAudio(reinterpret_cast<const char*>(frame_->data[0]), frame_->nb_samples * out.bytesPerFrame(),
                   packetDuration);
        return;
    }

    // Everything else (planar, float, other rates or layouts) is converted.
    if (!ensureResampler())
        return;
    const auto** input = const_cast<const uint8_t**>(frame_->extended_data);
    int n = swr_convert(resampler_, &block_, BlockSamples, input, frame_->nb_samples);
    while (n > 0 && !stop_.load()) {
        writeAudio(reinterpret_cast<const char*>(block_), n * out.bytesPerFrame(), packetDuration);
        if (n < BlockSamples)
            break;
        // What did not fit in one block comes out now, in blocks of its own.
        n = swr_convert(resampler_, &block_, BlockSamples, input, 0);
    }
}

bool FFmpegAudioThread::ensureResampler()
{
    AVChannelLayout inLayout{};
    // A stream without a channel layout (FLV's AAC, raw PCM) gets the usual one for its count.
    if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&frame_->ch_layout))
        av_channel_layout_default(&inLayout, frame_->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&inLayout, &frame_->ch_layout) < 0)
        return false;

    const auto inFormat = AVSampleFormat(frame_->format);
    const int inRate = frame_->sample_rate > 0 ? frame_->sample_rate : decoder_->sample_rate;
    const bool same = inFormat == resamplerFormat_ && inRate == resamplerRate_
                      && av_channel_layout_compare(&inLayout, &resamplerLayout_) == 0;
    if (same) {
        av_channel_layout_uninit(&inLayout);
        return resampler_ != nullptr;
    }

    releaseResampler();
    resamplerFormat_ = inFormat;
    resamplerRate_ = inRate;
    resamplerLayout_ = inLayout;   // takes it over

    const PcmFormat out = outputFormat();
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, out.channelCount);
    int rc = swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, out.sampleRate, &resamplerLayout_,
                                 inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (rc >= 0)
        rc = swr_init(resampler_);
    if (rc < 0) {
        qCDebug(lcAudio) << "SWR_INIT ERROR";
        swr_free(&resampler_);
        return false;
    }
    if (!block_ || blockChannels_ != out.channelCount) {
        av_freep(&block_);
        block_ = static_cast<uint8_t*>(av_malloc(size_t(BlockSamples) * size_t(out.bytesPerFrame())));
        blockChannels_ = block_ ? out.channelCount : 0;
    }
    if (!block_) {
        swr_free(&resampler_);
        return false;
    }
    return true;
}

void FFmpegAudioThread::releaseResampler()
{
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    resamplerFormat_ = AV_SAMPLE_FMT_NONE;
    resamplerRate_ = 0;
    av_freep(&block_);
    blockChannels_ = 0;
}

bool FFmpegAudioThread::openOutput(const PcmFormat& format)
{
    {
        QMutexLocker lock(&formatMutex_);
        outputFormat_ = format;
    }
    if (outputTried_)
        return sink_ != nullptr;
    outputTried_ = true;
    sink_ = sinkFactory_ ? sinkFactory_() : brenvik::platform::createAudioSink();
    if (!sink_ || !sink_->start(format, deviceBufferBytes(format))) {
        // Decoding goes on; nothing is played.
        sink_.reset();
        return false;
    }
    hasOutput_.store(true);
    return true;
}

void FFmpegAudioThread::writeAudio(const char* data, int size, int packetDuration)
{
    if (sink_) {
        // The first sample of this block is heard after what is ahead of it.
        publishLatency();
        pending_.append(data, size);
        const PcmFormat format = outputFormat();
        const int limit = pendingLimitBytes(format);
        if (pending_.size() > limit) {
            int drop = pending_.size() - limit;
            drop += (format.bytesPerFrame() - drop % format.bytesPerFrame()) % format.bytesPerFrame();
            drop = std::min(drop, int(pending_.size()));
            pending_.remove(0, drop);
            droppedPendingBytes_.fetch_add(drop);
        }
        if (pending_.size() > maxPendingBytes_.load())
            maxPendingBytes_.store(pending_.size());
        flushPending();
    }
    emit onAudioFrame(const_cast<char*>(data), size, packetDuration);
}

void FFmpegAudioThread::flushPending()
{
    if (!sink_ || pending_.isEmpty())
        return;
    const int frameBytes = outputFormat().bytesPerFrame();
    qint64 n = std::min<qint64>(sink_->bytesFree(), pending_.size());
    n -= n % frameBytes;
    if (n > 0) {
        const qint64 written = sink_->write(pending_.constData(), n);
        if (written > 0)
            pending_.remove(0, int(written));
    }
    pendingBytes_.store(pending_.size());
}

void FFmpegAudioThread::clearPending()
{
    pending_.clear();
    pendingBytes_.store(0);
}

void FFmpegAudioThread::publishLatency()
{
    if (!streamClock_)
        return;
    const PcmFormat format = outputFormat();
    if (!sink_ || !enabled_.load() || stop_.load() || !format.isValid()) {
        latencyUs_ = -1;
        streamClock_->setSoundLatencyUs(0);
        return;
    }
    // What the output holds, and the backlog in front of it; smoothed over
    // a few blocks, as the output drains between two writes.
    const double now = double(sink_->latencyUs()) + double(pending_.size()) * 1e6 / format.bytesPerSecond();
    latencyUs_ = latencyUs_ < 0 ? now : latencyUs_ + (now - latencyUs_) / 8;
    streamClock_->setSoundLatencyUs(qint64(latencyUs_));
}
