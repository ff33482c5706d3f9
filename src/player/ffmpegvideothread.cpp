#include "player/ffmpegvideothread.h"

#include "platform/threadpriority.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "player/ffmpegthread.h"
#include "player/playbacksync.h"
#include "player/streamclock.h"
#include "transport/threadnames.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

std::atomic<int> idleIntervalMs{100};

constexpr qint64 SleepSliceUs = 20000;

class MonotonicClock : public PacingClock
{
public:
    MonotonicClock() { timer_.start(); }
    qint64 nowMicroseconds() override { return timer_.nsecsElapsed() / 1000; }
    void sleepMicroseconds(qint64 micros, const std::atomic<bool>& stop) override
    {
        const qint64 end = nowMicroseconds() + micros;
        for (qint64 left = micros; left > 0 && !stop.load(); left = end - nowMicroseconds())
            QThread::usleep(static_cast<unsigned long>(std::min(left, SleepSliceUs)));
    }

private:
    QElapsedTimer timer_;
};

} // namespace

std::shared_ptr<PacingClock> PacingClock::monotonic()
{
    // One clock for every stream: the tiles of a grid share a schedule on it.
    static const std::shared_ptr<PacingClock> clock = std::make_shared<MonotonicClock>();
    return clock;
}

void FFmpegVideoThread::setIdleInterval(int ms)
{
    idleIntervalMs.store(std::max(1, ms));
}

int FFmpegVideoThread::idleInterval()
{
    return idleIntervalMs.load();
}

FFmpegVideoThread::FFmpegVideoThread(AVCodecContext* decoder, AVRational timeBase, AVFrame* frame,
                                     FFmpegThread* owner)
    : decoder_(decoder), timeBase_(timeBase), frame_(frame), clock_(PacingClock::monotonic()), owner_(owner)
{
    setObjectName(QLatin1String(transport::threadname::VideoDecoding));
}

FFmpegVideoThread::~FFmpegVideoThread()
{
    stop();
    wait();
    queue_.clear();
    if (ownsResources_) {
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
    }
}

void FFmpegVideoThread::setClock(std::shared_ptr<PacingClock> clock)
{
    if (clock)
        clock_ = std::move(clock);
}

void FFmpegVideoThread::setStreamClock(std::shared_ptr<StreamClock> clock)
{
    streamClock_ = std::move(clock);
}

void FFmpegVideoThread::setPlaybackSync(std::shared_ptr<PlaybackSync> sync, qint64 startMs)
{
    sync_ = std::move(sync);
    syncStartMs_ = startMs;
    pacing_.setMaxStepForwardMs(sync_ ? PlayedTime::MaxStepForwardMs : PacingBase::DiscontinuityMs);
}

bool FFmpegVideoThread::enqueuePacket(AVPacket* packet)
{
    if (stop_.load())
        return false;
    // Noted before the push: once queued, the packet is the decoder's.
    if (packet)
        noteArrival(packet);
    return queue_.push(packet);
}

void FFmpegVideoThread::noteArrival(const AVPacket* packet)
{
    QMutexLocker lock(&arrivalMutex_);
    if (firstArrivalSeen_)
        return;
    firstArrivalSeen_ = true;
    firstArrivalUs_ = clock_->nowMicroseconds();
    firstStampValid_ = packet->pts != AV_NOPTS_VALUE && timeBase_.den != 0;
    if (firstStampValid_)
        firstStampMs_ = double(packet->pts) * timeBase_.num / timeBase_.den * 1000.0;
    if (firstStampValid_ && streamClock_)
        streamClock_->noteArrival(firstStampMs_, firstArrivalUs_);
}

bool FFmpegVideoThread::feedPacket(AVPacket* packet, qint64 bytesBehind)
{
    if (packet && packet->size > 0)
        meanPacketBytes_ = meanPacketBytes_ > 0 ? (meanPacketBytes_ * 15 + packet->size) / 16 : packet->size;
    // The demuxer reads a packet ahead: up to two packets behind is what a paced stream leaves.
    const bool drained = bytesBehind <= 2 * meanPacketBytes_;
    lastFeedDrained_.store(drained);
    if (drained)
        demuxerDrained_.store(true);
    const bool key = packet && (packet->flags & AV_PKT_FLAG_KEY);
    if (dropUntilKeyFrame_.load() && !key) {
        av_packet_free(&packet);
        return false;
    }
    const bool taken = enqueuePacket(packet);
    dropUntilKeyFrame_.store(!taken);
    if (!taken)
        av_packet_free(&packet);
    return taken;
}

VideoPictureCounts FFmpegVideoThread::pictureCounts() const
{
    VideoPictureCounts counts;
    counts.packets = packetsTaken_.load();
    counts.decoded = decodedFrames_.load();
    counts.droppedToKeyFrame = droppedToKeyFrame_.load();
    counts.droppedByPacing = droppedByPacing_.load();
    counts.handedOver = handedOver_.load();
    return counts;
}

void FFmpegVideoThread::enqueueEndOfStream()
{
    queue_.pushEndOfStream();
}

qint64 FFmpegVideoThread::queuedBytes() const
{
    return queue_.bytes();
}

int FFmpegVideoThread::queuedPackets() const
{
    return queue_.packets();
}

void FFmpegVideoThread::setArchive(bool archive)
{
    archive_.store(archive);
    archivePlaybackFlag.store(archive);
}

void FFmpegVideoThread::stop()
{
    if (stop_.exchange(true))
        return;
    queue_.close();
}

void FFmpegVideoThread::release()
{
    QMutexLocker lock(&ownerMutex_);
    owner_ = nullptr;
    ownsResources_ = true;
    // Deleted on the thread it lives in; the destructor waits for the last steps of run().
    if (runEnded_)
        deleteLater();
}

void FFmpegVideoThread::run()
{
    // Decoding and conversion give way to the GUI thread.
    brenvik::platform::enterStreamThreadPriority();
    const int frameIndexFreq = std::max(1, mainStoreInt(keys::FrameIndexFreq, 1));
    const int prebuffer = std::min(prebufferFrames, int(MaxQueuedPackets));
    bool prebuffering = true;

    while (!stop_.load()) {
        if (behind_)
            catchUp();
        const bool wasPrebuffering = prebuffering;
        const PacketQueue::Taken taken =
            queue_.take(prebuffering, prebuffer, static_cast<unsigned long>(idleIntervalMs.load()));
        if (wasPrebuffering && !prebuffering && prebuffer > 0)
            prebufferEndUs_ = clock_->nowMicroseconds();
        if (!taken.got)
            continue;
        AVPacket* packet = taken.packet;
        const bool endOfStream = packet == nullptr;
        caughtUp_ = taken.entriesLeft <= CaughtUpPackets && demuxerDrained_.load();
        queuedAfterTake_ = taken.entriesLeft;
        if (packet)
            packetsTaken_.fetch_add(1);

        if (endOfStream) {
            if (avcodec_send_packet(decoder_, nullptr) >= 0)
                receiveFrames(frameIndexFreq);
            avcodec_flush_buffers(decoder_);
            endOfStreamDone_.store(true);
            continue;
        }
        decodePacket(packet, frameIndexFreq);
        av_packet_free(&packet);
    }
    if (frame_)
        av_frame_unref(frame_);
    qDebug() << "video thread is finished";
    QMutexLocker lock(&ownerMutex_);
    runEnded_ = true;
    if (ownsResources_)
        deleteLater();
}

void FFmpegVideoThread::catchUp()
{
    behind_ = false;
    if (archive_.load())
        return;
    const int dropped = queue_.dropToNewestKeyFrame();
    if (dropped <= 0)
        return;
    // The pictures in the decoder refer to what was dropped.
    avcodec_flush_buffers(decoder_);
    droppedToKeyFrame_.fetch_add(dropped);
    catchUps_.fetch_add(1);
    reanchorIfLate_ = true;
    qDebug() << "video thread: behind live, dropped" << dropped << "packets to the newest key frame";
}

void FFmpegVideoThread::decodePacket(AVPacket* packet, int frameIndexFreq)
{
    if (keyFramesOnly_.load() && !(packet->flags & AV_PKT_FLAG_KEY))
        return;
    const int rc = avcodec_send_packet(decoder_, packet);
    if (rc < 0) {
        qDebug() << "Error during decoding: " << rc;
        return;
    }
    receiveFrames(frameIndexFreq);
}

void FFmpegVideoThread::receiveFrames(int frameIndexFreq)
{
    while (!stop_.load()) {
        const int rc = avcodec_receive_frame(decoder_, frame_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0) {
            qDebug() << "Error while decoding";
            return;
        }
        decodedFrames_.fetch_add(1);
        if (frame_->format < 0 && !seenPixelFormat_)
            continue;
        if (frame_->format >= 0)
            seenPixelFormat_ = true;

        pace();
        if (stop_.load())
            return;
        if (keyFramesOnly_.load() || frameCounter_ % frameIndexFreq == 0)
            handOver();
        else
            droppedByPacing_.fetch_add(1);
        ++frameCounter_;
    }
}

std::optional<double> PacingBase::delayMs(const AVFrame* frame, AVRational timeBase, PacingClock& clock)
{
    qint64 stamp = frame->pts;
    if (stamp == AV_NOPTS_VALUE)
        stamp = frame->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE || timeBase.den == 0)
        return std::nullopt;
    return delayMs(double(stamp) * timeBase.num / timeBase.den * 1000.0, clock);
}

double PacingBase::delayMs(double due, PacingClock& clock)
{
    const qint64 now = clock.nowMicroseconds();
    const bool jumped = haveBase_ && (due - lastDueMs_ > maxStepForwardMs_ || lastDueMs_ - due > DiscontinuityMs);
    if (jumped)
        ++reanchors_;
    if (!haveBase_ || jumped) {
        haveBase_ = true;
        baseDueMs_ = due;
        baseWallUs_ = now;
    }
    lastDueMs_ = due;
    return (due - baseDueMs_) - double(now - baseWallUs_) / 1000.0;
}

void PacingBase::anchor(double stampMs, qint64 wallUs)
{
    haveBase_ = true;
    baseDueMs_ = stampMs;
    baseWallUs_ = wallUs;
    lastDueMs_ = stampMs;
}

void FFmpegVideoThread::anchorLivePacing()
{
    QMutexLocker lock(&arrivalMutex_);
    // With sound: the first packet of either kind, shared with the sound.
    const std::optional<StreamClock::Anchor> shared = streamClock_ ? streamClock_->current() : std::nullopt;
    if (shared) {
        pacing_.anchor(shared->stampMs, std::max(shared->wallUs, prebufferEndUs_));
        if (prebufferEndUs_ > shared->wallUs)
            publishAnchor();
    } else if (firstStampValid_) {
        pacing_.anchor(firstStampMs_, std::max(firstArrivalUs_, prebufferEndUs_));
    }
    publishedReanchors_ = pacing_.reanchors();
}

void FFmpegVideoThread::publishAnchor()
{
    publishedReanchors_ = pacing_.reanchors();
    if (streamClock_ && pacing_.hasBase())
        streamClock_->anchor(pacing_.baseDueMs(), pacing_.baseWallUs());
}

void FFmpegVideoThread::anchorToSync()
{
    qint64 stamp = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE || timeBase_.den == 0)
        return;
    const double stampMs = double(stamp) * timeBase_.num / timeBase_.den * 1000.0;
    const qint64 now = clock_->nowMicroseconds();
    if (!syncBase_) {
        qint64 due = sync_->dueAt(syncStartMs_, now, &syncHeldBackUs_);
        // Ahead of the grid by more than a moment (it lags, or this tile was
        // opened elsewhere in time): this stream keeps a schedule of its own.
        ownSchedule_ = due > now + MaxSyncWaitUs;
        if (ownSchedule_)
            due = now;
        holdBackFor(due, now);
        syncBase_ = std::make_pair(stampMs, due);
        syncReanchors_ = pacing_.reanchors();
        pacing_.anchor(stampMs, due);
        return;
    }
    // The stamps stepped since: the schedule no longer maps them.
    if (pacing_.reanchors() != syncReanchors_)
        return;
    followSync();
    // The stream's time runs at the pace of the wall, whatever the speed.
    qint64 due = syncBase_->second + qint64((stampMs - syncBase_->first) * 1000.0);
    holdBackFor(due, now);
    // Still late with all it has read, beyond what the grid waits for: the
    // stream is slower than the grid, and plays on from now.
    pacing_.anchor(stampMs, due < now - SyncSlackUs ? now : due);
}

void FFmpegVideoThread::holdBackFor(qint64& dueUs, qint64 nowUs)
{
    const qint64 lateUs = nowUs - dueUs;
    // Far behind (a long probe): key frames only catch up with what was read.
    if (ownSchedule_ || lateUs <= SyncSlackUs || lateUs > PlaybackSync::MaxHoldBackUs)
        return;
    if (queuedPackets() > CaughtUpPackets || !demuxerDrained_.load())
        return;
    const qint64 heldBack = sync_->holdBackTo(syncHeldBackUs_ + lateUs);
    const qint64 moved = heldBack - syncHeldBackUs_;
    syncHeldBackUs_ = heldBack;
    dueUs += moved;
    if (syncBase_)
        syncBase_->second += moved;
}

void FFmpegVideoThread::followSync()
{
    if (!sync_ || !syncBase_ || ownSchedule_ || pacing_.reanchors() != syncReanchors_)
        return;
    const qint64 delta = sync_->heldBackUs() - syncHeldBackUs_;
    if (delta == 0)
        return;
    syncHeldBackUs_ += delta;
    syncBase_->second += delta;
    if (pacing_.hasBase())
        pacing_.shiftWall(delta);
}

void FFmpegVideoThread::pace()
{
    // Key frames only: once the demuxer has read what came with the late picture
    // and the decoder has taken (nearly) all of it, the stream is as current as
    // it gets. Full decoding resumes at this key frame, paced from now on.
    if (keyFramesOnly_.load() && caughtUp_) {
        keyFramesOnly_.store(false);
        pacing_.restart();
    }
    const bool live = !archive_.load();
    if (live && !liveAnchored_) {
        liveAnchored_ = true;
        anchorLivePacing();
    } else if (!live && sync_ && !pacing_.hasBase()) {
        anchorToSync();
    } else if (!live && sync_) {
        followSync();
    }
    const std::optional<double> delay = pacing_.delayMs(frame_, timeBase_, *clock_);
    if (!delay)
        return;
    double delayMs = *delay;
    if (live) {
        // A step of the stamps moved the pacing: the sound moves with it.
        if (pacing_.reanchors() != publishedReanchors_)
            publishAnchor();
        // The sound this picture goes with is heard that much after it is due.
        if (streamClock_)
            delayMs += double(streamClock_->soundLatencyUs()) / 1000.0;
        const bool resumed = std::exchange(reanchorIfLate_, false);
        // As current as it gets: resumed at a key frame, or nothing left to catch up with.
        const bool current = resumed || (queuedAfterTake_ == 0 && lastFeedDrained_.load());
        if (delayMs < 0 && (resumed || (delayMs < -CatchUpLateMs && current))) {
            pacing_.anchor(pacing_.lastDueMs(), clock_->nowMicroseconds());
            publishAnchor();
            delayMs = 0;
        }
        behind_ = delayMs < -CatchUpLateMs;
    }
    if (delayMs > 0) {
        clock_->sleepMicroseconds(qint64(delayMs * 1000.0), stop_);
    } else if (delayMs < -LagLimitMs && archive_.load() && !keyFramesOnly_.load()) {
        if (mainStoreInt(keys::DisableKeyFramesOnly, 0) != 1) {
            demuxerDrained_.store(false);
            keyFramesOnly_.store(true);
        }
    }
}

void FFmpegVideoThread::handOver()
{
    QMutexLocker lock(&ownerMutex_);
    if (owner_ && !stop_.load()) {
        handedOver_.fetch_add(1);
        owner_->handOverDecodedFrame(frame_);
    }
}
