#pragma once

// The video decoding thread of one stream: a bounded packet queue, an
// optional pre-buffer, send/receive decoding, pacing by the frames' time
// stamps, the catch-up of live streams that fell behind and the
// key-frames-only fallback of lagging archive streams.

#include <QMutex>
#include <QThread>

#include "player/analyticsmode.h"
#include "player/packetqueue.h"
#include "player/picturecounts.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
class FFmpegThread;
class PlaybackSync;
class StreamClock;

// Monotonic time and sleeping for the pacing; tests put a clock of their own.
class PacingClock
{
public:
    virtual ~PacingClock() = default;
    virtual qint64 nowMicroseconds() = 0;
    // Sleeps that long or until `stop` is set, whichever comes first.
    virtual void sleepMicroseconds(qint64 micros, const std::atomic<bool>& stop) = 0;

    // The steady clock; sleeps are cut into slices that check the stop flag.
    static std::shared_ptr<PacingClock> monotonic();
};

// The first time-stamped frame is due now; later frames are due by their time
// stamps relative to it. A step between two time stamps of more than
// DiscontinuityMs either way (a camera's clock jump, a 32-bit wrap) makes the
// frame after it the new base: it is due at once and pacing goes on from it.
class PacingBase
{
public:
    static constexpr double DiscontinuityMs = 5000.0;

    // The longest step forward that is time passing, not a clock jump. An
    // archive on a grid's schedule skips seconds of stream between its key
    // frames at slow speeds: only a step as long as PlayedTime's counts.
    void setMaxStepForwardMs(double ms) { maxStepForwardMs_ = ms; }

    // Milliseconds until `frame` is due (negative: late). None for a frame
    // without a time stamp: it is shown at once and never becomes the base.
    std::optional<double> delayMs(const AVFrame* frame, AVRational timeBase, PacingClock& clock);
    // The same for a time stamp in milliseconds.
    double delayMs(double stampMs, PacingClock& clock);
    // Times the base was moved by a discontinuity.
    int reanchors() const { return reanchors_; }
    // The next time-stamped frame becomes the base.
    void restart() { haveBase_ = false; }
    // The frame of `stampMs` is due at `wallUs`; later frames are paced from it.
    void anchor(double stampMs, qint64 wallUs);
    // Every frame is due `deltaUs` later.
    void shiftWall(qint64 deltaUs) { baseWallUs_ += deltaUs; }
    bool hasBase() const { return haveBase_; }
    double baseDueMs() const { return baseDueMs_; }
    qint64 baseWallUs() const { return baseWallUs_; }
    // The time stamp of the last frame paced (ms).
    double lastDueMs() const { return lastDueMs_; }

private:
    double maxStepForwardMs_ = DiscontinuityMs;
    bool haveBase_ = false;
    double baseDueMs_ = 0;
    qint64 baseWallUs_ = 0;
    double lastDueMs_ = 0;
    int reanchors_ = 0;
};

class FFmpegVideoThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int MaxQueuedPackets = 100;
    // What a stream may make wait in the queue, whatever the sizes its packets claim.
    static constexpr qint64 MaxQueuedBytes = 64 * 1024 * 1024;
    static constexpr double LagLimitMs = 1000.0;
    // What may wait in the queue once a lagging archive stream has caught up
    // (what arrives with a key frame while it is decoded).
    static constexpr int CaughtUpPackets = 5;

    // A live picture this late means the stream is behind live (after the
    // probe, a stall, a short CPU). It catches up: when a later key frame is
    // queued, every packet in front of it is dropped and decoding goes on
    // from it, paced from now if it is late itself; when none is, what is
    // queued is decoded at once, and a queue that has run dry with nothing
    // left unread re-anchors the pacing at the picture shown. Every picture
    // after that is shown; nothing is thinned for good.
    static constexpr double CatchUpLateMs = 1000.0;

    // The decoder is opened by the owner; frames are received into `frame`,
    // which is handed to the owner for each frame to show.
    FFmpegVideoThread(AVCodecContext* decoder, AVRational timeBase, AVFrame* frame, FFmpegThread* owner);
    ~FFmpegVideoThread() override;

    // Takes the packet when the queue has room; false leaves it to the caller.
    bool enqueuePacket(AVPacket* packet);
    // Always takes the packet: queued, or freed when the queue is full, and
    // then every later one up to the next key frame, so that the decoder never
    // sees a broken reference chain. false when it was freed. `bytesBehind`:
    // what the demuxer's buffer holds behind this packet; more than the next
    // packet or two is a burst (after a stall) still being read.
    bool feedPacket(AVPacket* packet, qint64 bytesBehind = 0);
    // The stream has ended: decode what is queued, drain the decoder, then idle.
    void enqueueEndOfStream();
    bool endOfStreamDecoded() const { return endOfStreamDone_.load(); }

    void setArchive(bool archive);
    bool isArchive() const { return archive_.load(); }
    bool keyFramesOnly() const { return keyFramesOnly_.load(); }
    int queuedPackets() const;
    qint64 queuedBytes() const;
    int decodedFrames() const { return decodedFrames_.load(); }
    // Times a live stream behind dropped to its newest key frame.
    int catchUps() const { return catchUps_.load(); }
    VideoPictureCounts pictureCounts() const;

    // Once: sets the stop flag and frees every queued packet.
    void stop();
    bool isStopped() const { return stop_.load(); }

    // The owner no longer waits for this thread: from now on the thread owns
    // the decoder and the frame, frees them when it ends and deletes itself.
    void release();

    void setClock(std::shared_ptr<PacingClock> clock);
    // Live: the stream's one clock with its sound (the first packet of either
    // kind, and the sound output's latency the pictures wait for). Set before start().
    void setStreamClock(std::shared_ptr<StreamClock> clock);
    // Archive: the grid's schedule and the archive moment of the stream's
    // first frame (ms since the epoch). Set before start().
    void setPlaybackSync(std::shared_ptr<PlaybackSync> sync, qint64 startMs);
    // The longest a stream's first picture waits for the grid's schedule;
    // one due later starts at once, on a schedule of its own.
    static constexpr qint64 MaxSyncWaitUs = 1000000;
    // A picture later than this (a frame of 25 a second) is behind the grid's schedule.
    static constexpr qint64 SyncSlackUs = 40000;

    // How long an empty queue is waited on before the stop flag is looked at again.
    static void setIdleInterval(int ms);
    static int idleInterval();

protected:
    void run() override;

private:
    void decodePacket(AVPacket* packet, int frameIndexFreq);
    void receiveFrames(int frameIndexFreq);
    // The feeding thread: when the first packet came, for live pacing.
    void noteArrival(const AVPacket* packet);
    // Live and behind: drops what stands in front of the newest queued key frame.
    void catchUp();
    // A live stream's first picture is due when its first packet came (or
    // when the pre-buffer was full): a decoder that starts late catches up.
    void anchorLivePacing();
    // Archive with a grid's schedule: the stream's first frame is due when
    // the grid shows its moment; after key frames only, back on that
    // schedule. A stream that has read all it was sent and is still behind
    // the schedule holds the grid back (PlaybackSync::holdBackTo); one
    // further behind than that plays on from now.
    void anchorToSync();
    // Moves this stream's pacing with the grid's schedule when a tile held it back.
    void followSync();
    // Holds the grid back for a frame due at `dueUs`, late at `nowUs`, when the
    // stream has nothing more read; `dueUs` moves with it.
    void holdBackFor(qint64& dueUs, qint64 nowUs);
    void pace();
    // Live: the pacing's anchor, now, is the stream's (the sound follows it).
    void publishAnchor();
    void handOver();

    AVCodecContext* decoder_;
    AVRational timeBase_;
    AVFrame* frame_;
    std::shared_ptr<PacingClock> clock_;

    PacketQueue queue_{MaxQueuedPackets, MaxQueuedBytes, PacketQueue::FullPolicy::RefuseNew};
    std::atomic<bool> dropUntilKeyFrame_{false}; // the feeding thread's

    QMutex ownerMutex_;        // held while the owner is called
    FFmpegThread* owner_;
    bool ownsResources_ = false;
    bool runEnded_ = false;

    std::atomic<bool> stop_{false};
    std::atomic<bool> archive_{false};
    // Lagging archive: only key frames are decoded until the queue has caught up.
    std::atomic<bool> keyFramesOnly_{false};
    std::atomic<bool> demuxerDrained_{true}; // a packet came with little behind it in the demuxer's buffer
    std::atomic<bool> lastFeedDrained_{true}; // the last packet fed had little behind it
    qint64 meanPacketBytes_ = 0;              // of the packets fed (feeding thread only)
    std::atomic<bool> endOfStreamDone_{false};
    std::atomic<int> decodedFrames_{0};
    std::atomic<int> catchUps_{0};
    std::atomic<qint64> droppedToKeyFrame_{0};
    std::atomic<qint64> packetsTaken_{0};
    std::atomic<qint64> droppedByPacing_{0};
    std::atomic<qint64> handedOver_{0};

    // When the first packet came and its time stamp.
    QMutex arrivalMutex_;
    bool firstArrivalSeen_ = false;
    qint64 firstArrivalUs_ = 0;
    double firstStampMs_ = 0;
    bool firstStampValid_ = false;
    qint64 prebufferEndUs_ = 0;
    int queuedAfterTake_ = 0;  // packets left when the current one was taken

    std::shared_ptr<PlaybackSync> sync_;
    qint64 syncStartMs_ = 0;
    std::shared_ptr<StreamClock> streamClock_;
    int publishedReanchors_ = 0;

    // Pacing state (decoding thread only).
    PacingBase pacing_;
    bool liveAnchored_ = false; // the first live picture was anchored at its packet's arrival
    bool behind_ = false;       // the last live picture came CatchUpLateMs late or more
    bool reanchorIfLate_ = false; // decoding resumed at a key frame: late, it is due now
    // Where the grid's schedule put the first frame (stamp ms, wall us), and
    // the pacing's re-anchors then: a later discontinuity leaves the schedule.
    std::optional<std::pair<double, qint64>> syncBase_;
    int syncReanchors_ = 0;
    qint64 syncHeldBackUs_ = 0; // the grid's hold-back that this stream's pacing follows
    bool ownSchedule_ = false;  // the first frame was too far ahead of the grid's schedule
    bool caughtUp_ = false;    // the queue was (nearly) empty, and the demuxer had read all it received
                               // since key frames only began, when the last packet was taken
    bool seenPixelFormat_ = false;
    int frameCounter_ = 0;
};
