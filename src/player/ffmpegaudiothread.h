#pragma once

// The audio decoding thread of one stream: a packet queue, an optional
// pre-buffer, send/receive decoding while sound is on, conversion to signed
// 16-bit interleaved samples, pacing by the frames' time stamps and playback
// through an output of its own in push mode. The output is made and
// destroyed on this thread; what it cannot take yet waits in a bounded
// backlog whose oldest bytes are dropped. A live stream's sound is paced on
// the stream's one clock (StreamClock) with its picture, and the clock
// hears how long the output holds what is written.

#include "platform/audiosink.h"
#include "player/ffmpegvideothread.h"
#include "player/packetqueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class StreamClock;

class FFmpegAudioThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int BlockSamples = 4096;           // per channel, one converted block at most
    // The device buffer: 200 ms of sound, at most 102400 bytes. A sound server
    // starts a stream only once its buffer is full, so the buffer is also the
    // delay of the sound behind the picture.
    static constexpr int DeviceBufferMs = 200;
    static constexpr int MaxDeviceBufferBytes = 102400;
    static constexpr int PendingLimitMs = 1000;
    // The stream thread never waits for room, so a stalled thread must not
    // collect packets without end; the oldest go first.
    static constexpr int MaxQueuedPackets = 500;
    static constexpr qint64 MaxQueuedBytes = 8 * 1024 * 1024;
    // While packets come, the output's events are handled this often.
    static constexpr int EventPassMs = 50;

    // The decoder is opened by the owner and stays the owner's (see release()).
    FFmpegAudioThread(AVCodecContext* decoder, AVRational timeBase);
    ~FFmpegAudioThread() override;

    // Takes the packet. A full queue (by packets or bytes) frees its oldest packets.
    void enqueuePacket(AVPacket* packet);
    // Sound on or off: while off, packets are freed undecoded.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_.load(); }

    // Frees every queued packet and sets the stop flag.
    void stop();
    bool isStopped() const { return stop_.load(); }
    // stop(), quit() and a wait of up to `waitMs`. false when the thread is
    // still running: it has then been released (see below).
    bool finish(int waitMs);
    // The owner no longer waits for this thread: from now on the thread owns
    // the decoder, frees it when it ends and deletes itself.
    void release();

    // A late live frame past this is not played: the sound catches up with
    // its picture (after a backlog, or a move of the picture's pacing).
    static constexpr double LiveLateDropMs = 250.0;

    // Seams, set before start().
    void setClock(std::shared_ptr<PacingClock> clock);
    // Live: the stream's clock, shared with its picture.
    void setStreamClock(std::shared_ptr<StreamClock> clock);
    // Makes the output on this thread; default: brenvik::platform::createAudioSink.
    void setSinkFactory(brenvik::platform::AudioSinkFactory factory);
    // How long an empty queue is waited on before the stop flag is looked at again.
    static void setIdleInterval(int ms);

    int queuedPackets() const;
    int takenPackets() const { return takenPackets_.load(); }     // decoded or dropped after the queue
    int droppedPackets() const { return droppedPackets_.load(); } // freed by a full queue
    int decodedFrames() const { return decodedFrames_.load(); }
    bool hasOutput() const { return hasOutput_.load(); }
    // The format of the blocks handed out and played (invalid before the first).
    brenvik::platform::PcmFormat outputFormat() const;
    int pendingBytes() const { return pendingBytes_.load(); }
    int maxPendingBytes() const { return maxPendingBytes_.load(); }
    qint64 droppedPendingBytes() const { return droppedPendingBytes_.load(); }
    // The backlog bound for a format: about one second, never less than one block.
    static int pendingLimitBytes(const brenvik::platform::PcmFormat& format);
    static int deviceBufferBytes(const brenvik::platform::PcmFormat& format);

signals:
    // Each converted block; `data` is valid only during a direct delivery.
    // `packetDuration` is the packet's duration in the stream's time base.
    void onAudioFrame(void* data, int size, int packetDuration);

protected:
    void run() override;

private:
    void decodePacket(AVPacket* packet);
    // Sleeps until the frame is due; false for a live frame too late to be played.
    bool pace();
    // Sleeps that long or until stop(); in one wait unless a clock was set.
    void sleepMicroseconds(qint64 micros);
    // The output's events, at most every EventPassMs while packets come.
    void processOutputEvents(bool idle);
    void play(int packetDuration);
    bool ensureResampler();
    void releaseResampler();
    bool openOutput(const brenvik::platform::PcmFormat& format);
    void writeAudio(const char* data, int size, int packetDuration);
    void flushPending();
    void clearPending();
    // What the output and the backlog hold, told to the stream's clock.
    void publishLatency();

    AVCodecContext* decoder_;
    AVRational timeBase_;
    AVFrame* frame_;
    std::shared_ptr<PacingClock> clock_;
    bool ownClock_ = true;
    std::shared_ptr<StreamClock> streamClock_;
    int anchorGeneration_ = 0;   // of the stream clock's anchor the pacing follows
    double latencyUs_ = -1;      // smoothed, as published
    brenvik::platform::AudioSinkFactory sinkFactory_;

    PacketQueue queue_{MaxQueuedPackets, MaxQueuedBytes, PacketQueue::FullPolicy::DropOldest};

    // Wakes a pacing sleep when the thread stops.
    QMutex stopMutex_;
    QWaitCondition stopped_;

    QMutex releaseMutex_;
    bool ownsDecoder_ = false;
    bool runEnded_ = false;

    std::atomic<bool> stop_{false};
    std::atomic<bool> enabled_{true};
    std::atomic<bool> hasOutput_{false};
    std::atomic<int> takenPackets_{0};
    std::atomic<int> droppedPackets_{0};
    std::atomic<int> decodedFrames_{0};
    std::atomic<int> pendingBytes_{0};
    std::atomic<int> maxPendingBytes_{0};
    std::atomic<qint64> droppedPendingBytes_{0};
    mutable QMutex formatMutex_;
    brenvik::platform::PcmFormat outputFormat_;

    // Decoding thread only.
    std::unique_ptr<brenvik::platform::AudioSink> sink_;
    bool outputTried_ = false;
    QByteArray pending_;
    SwrContext* resampler_ = nullptr;
    AVSampleFormat resamplerFormat_ = AV_SAMPLE_FMT_NONE;
    int resamplerRate_ = 0;
    AVChannelLayout resamplerLayout_{};
    uint8_t* block_ = nullptr;          // BlockSamples x channels of 16-bit samples
    int blockChannels_ = 0;
    PacingBase pacing_;
    QElapsedTimer sinceEvents_;
};
