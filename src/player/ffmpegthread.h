#pragma once

// The stream thread of one camera tile: asks the web API for the stream URL,
// opens the stream with libavformat, starts the decoding threads and routes
// the packets it reads into their queues. An http or https stream is read
// through the program's HTTP transport (StreamTransfer), which libavformat
// reads as its input; other protocols (rtmp) are libavformat's own. Its
// frame converter turns the decoded frames into the tile's pictures.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWidget>

#include "platform/audiosink.h"
#include "player/parametersets.h"
#include "player/picturecounts.h"
#include "player/streamanalytics.h"
#include "player/streamtransfer.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
class FFmpegAudioThread;
class FFmpegVideoThread;
class FrameConverter;
class PacingClock;
class PlaybackSync;
class PictureSizeGuard;
class StreamClock;

class FFmpegThread : public QThread
{
    Q_OBJECT

public:
    // Fills `error` and returns an empty text when there is no URL.
    using UrlSource = std::function<QString(QString* error)>;
    // Sees every decoded frame handed over, on the decoding thread, under the frame mutex.
    using DecodedFrameHook = std::function<void(const AVFrame* frame)>;

    static constexpr int ProbeSizeWithSound = 512000;
    static constexpr int ProbeSizeWithoutSound = 1024;
    static constexpr int AudioReprobeCount = 5;
    // FLV (HTTP-FLV, RTMP) makes its streams as their first tags come: they
    // are read until the decoders have what they need (the video's
    // configuration record; the sound's format when sound is expected),
    // waiting for the sound at most this much of the stream's own time and
    // of wall time, or the probe size. The packets read meanwhile are
    // decoded first. (libavformat's analysis waits for seconds of stream
    // time: 5 s on a low-rate stream without sound, 40 s at x1/8.)
    static constexpr int ProbeMediaMs = 500;
    static constexpr int ProbeWallMs = 1000;
    // What the probe keeps at most; a stream that gives no video by then is refused.
    static constexpr int MaxProbePackets = 600;
    static constexpr int DefaultOpenInputTimeout = 25; // seconds
    // "OpenInputTimeout": how long a stream may take to open.
    static int openInputTimeoutSeconds();
    // Both stream threads: a stream that sends nothing for this long has
    // ended (the open time-out). What a reply may hold unread is the
    // stream's row of the readers' table.
    static int streamIdleTimeoutMs() { return openInputTimeoutSeconds() * 1000; }
    // Pictures above 8K UHD are refused: the stream is not opened, and the
    // decoder drops larger frames of a stream that grows later.
    static constexpr qint64 MaxPicturePixels = MaxPicturePixelCount;
    // What libavformat may open itself: streams come over the network only,
    // never from a local file, pipe or device, and HTTP only through the
    // program's transport.
    static const char* const ProtocolWhitelist;

    FFmpegThread(int cameraId, const QDateTime& start, int lightStream, QWidget* videoLabel, int hasSound,
                 const QJsonObject& analytics, double speed);
    ~FFmpegThread() override;

    int cameraId() const { return cameraId_; }
    QDateTime startTime() const { return start_; }
    bool isArchive() const { return start_.isValid(); }
    qint64 instanceNumber() const { return instanceNumber_; }
    QString url() const;

    void setAudioEnabled(bool enabled);
    bool isAudioEnabled() const { return audioEnabled_.load(); }
    bool isStopped() const { return stop_.load(); }
    bool isAborted() const { return aborted_.load(); }

    // The video stream's size once it is open, else empty.
    QSize streamSize() const;
    // The demuxed video stream's time base (0/1 before it is open).
    AVRational videoTimeBase() const;

    // Called directly by the video decoding thread for each frame it hands over.
    void handOverDecodedFrame(AVFrame* frame);

    int droppedVideoPackets() const { return droppedVideoPackets_.load(); }
    // What the sound is played as (invalid without sound, or before its first block).
    brenvik::platform::PcmFormat audioOutputFormat() const;
    FFmpegVideoThread* videoDecodingThread() const;
    // Where this stream's pictures went: decoding, pacing, conversion, the tile.
    StreamPictureCounts pictureCounts() const;

    // Output geometry and hand-off, GUI thread; the converter has its own lock.
    void setOutputSize(int width, int height, bool keepRatio);
    void panTo(int x, int y);
    void zoomAt(double zoom, int x, int y);
    QPoint panOffset() const;
    double zoomFactor() const;
    int outputWidth() const;
    int outputHeight() const;
    // The tile has shown one picture.
    void frameShown();
    double playedMilliseconds() const;
    // The stream time played up to the picture the tile shows, from the
    // stream's first frame; none before the tile has shown one.
    std::optional<double> shownPlayedMilliseconds() const;
    double speed() const { return speed_; }
    bool isFisheyeEnabled() const;
    void setFisheyeEnabled(int mode);
    // The last angles given to the fisheye slots (degrees).
    int fishEyeAngle() const { return fishEyeAngle_.load(); }
    int fishEyeViewAngle() const { return fishEyeViewAngle_.load(); }
    int fishEyeTiltAngle() const { return fishEyeTiltAngle_.load(); }
    // Where detectors, the dewarper and the GPU download plug in.
    FrameConverter* frameConverter() const { return converter_.get(); }

    // Analytics detectors of the camera's modules (only with "ShowVA" on),
    // built by the constructor through the installed factory. The mutex
    // guards them; the drawing holds it inside the frame mutex.
    QMutex* analyticsMutex() const { return &vaMutex_; }
    int analyticsDetectorCount() const;
    // One event of the analytics feed (GUI thread): to its first detector.
    void dispatchAnalyticsEvent(const QJsonObject& event);
    // Feed results lost before they were dispatched (GUI thread).
    void analyticsResultsLost(int events, int replies);
    // Where the last picture drawn on shows the camera's warnings (the
    // detectors' status icons), in its pixels; empty for none. Any thread,
    // without a lock.
    QRect warningsArea() const;
    // Refreshes one of this stream's panels under the analytics mutex (GUI thread).
    bool updateAnalyticsPanel(analytics::VideoAnalyticsDetector* detector);
    // Waits for a frame being drawn on, then draws on none (GUI thread).
    void stopAnalyticsDrawing();
    // Draws on none and deletes the detectors with their panels now (GUI
    // thread): a thread that outlives its close leaves no panels behind.
    void releaseAnalytics();
    // Local analytics mode: the local counting detectors, made once (GUI thread).
    void keepLocalDetectors();
    // A new output size makes them again, counts and debug switch kept, the
    // size capped to the picture their settings were made on.
    LocalCountingDetectors* localDetectors() const { return localDetectors_.get(); }
    // The last relay item for this camera; handed to the local detectors too.
    void applyVAData(const QJsonObject& item);
    QJsonObject vaData() const;

    // Seams, set before start().
    void setUrlSource(UrlSource source);
    void setDecodedFrameHook(DecodedFrameHook hook);
    void setPacingClock(std::shared_ptr<PacingClock> clock);
    // Archive: the schedule this stream's pictures keep with the other tiles of the grid.
    void setPlaybackSync(std::shared_ptr<PlaybackSync> sync);
    // The protocols libavformat may open (default ProtocolWhitelist); tests
    // that read the fixtures from disk add "file".
    void setProtocolWhitelist(const QByteArray& protocols);
    // How long a decoding thread is waited for at the end of run() (default 1000 ms).
    static void setDecoderStopWait(int ms);
    // The trust store handed to TLS (default: the system's CA file).
    static void setTrustFile(const QString& path);
    static QString trustFile();

public slots:
    void stop();
    // Ends the stream as a lost connection (onError, and onFinished for
    // archive): the tile's watchdog calls it when the picture stops.
    void abortStream();
    // The decoded frame is ready (the frame shared with the video decoding thread).
    void onVideoFrameDecoded();
    void onAudioFrameDecoded(void* data, int size, int packetDuration);
    void setFishEyeAngle(int angle);
    void setFishEyeViewAngle(int angle);
    void setFishEyeTiltAngle(int angle);

signals:
    void onStarted(int cameraID, int width, int height, int audioSampleRate, int channels);
    // Emitted on the video decoding thread with the frame mutex held: a direct
    // receiver must not call back into this object.
    void onFrame(int cameraID, const QPixmap& picture);
    // Emitted on the audio decoding thread; `data` is valid only during the
    // emission, so receivers connect directly.
    void onAudioFrame(int cameraID, void* data, int size, int packetDuration);
    void onError(int cameraID, QString error);
    void zoomChanged(double zoom);
    void onConnected(QString path);
    void onFinished();
    void onStreamInfo(const QString& infoString);
    // Emitted on the video decoding thread after a detector with a visible
    // panel has drawn, unless its refresh is still pending; queued to the tile.
    void onVaDetectorUpdateFrame(analytics::VideoAnalyticsDetector* detector);

protected:
    void run() override;

    // One decoded frame, on the video decoding thread with the frame mutex held.
    virtual void processDecodedFrame(AVFrame* frame);

    // Audio decoding. Without an audio thread the packets are dropped.
    virtual bool startAudioDecoding(AVCodecContext* decoder, AVRational timeBase);
    virtual void enqueueAudioPacket(AVPacket* packet); // takes the packet
    virtual void stopAudioDecoding();

    void logMessage(const QString& text) const;

    // Steps of run() that stream threads of other transports share.
    QString requestUrl(QString* error);
    void setUrl(const QString& url);
    // Starts the video decoding thread over an opened decoder and publishes
    // decoder, frame and thread together under the frame mutex.
    void publishVideoDecoding(AVCodecContext* decoder, AVFrame* frame, AVRational timeBase, int width, int height);
    // Takes the packet: queued, or freed and counted when there is no room or no thread.
    void enqueueVideoPacket(AVPacket* packet, qint64 bytesBehind = 0);
    // The stream has ended: what is queued is still shown (until a stop).
    void drainVideo();
    // Stops the decoding threads (a thread that outlives its wait is released).
    void onThreadFinish();
    // The HTTP transfer this thread runs now (null: none); a stop or an abort
    // of the stream gives it up at once, also one that came before.
    void useTransfer(StreamTransfer* transfer);

    mutable QMutex frameMutex_;
    AVFrame* decodedFrame_ = nullptr;      // shared with the video decoding thread
    AVCodecContext* videoDecoder_ = nullptr;
    AVCodecContext* audioDecoder_ = nullptr;
    int streamWidth_ = 0;
    int streamHeight_ = 0;
    // Stream thread: why the stream's video cannot be played here (a codec
    // this thread does not decode); reported in place of a connection error.
    QString unplayable_;

private:
    void remakeLocalDetectors();
    bool onThreadStart();
    void buildDetectors();
    void keepTileOverlaysAbovePanels(QWidget* tile);
    bool openInput(int probeSize);
    // The FLV probe above; false (with a trace line) when no video came.
    bool probeFlvStreams(AVFormatContext* format, int probeSize);
    // The next packet to route: one the probe read, else a new one from the input.
    int nextPacket(AVPacket** packet, qint64* bytesBehind);
    void freeProbedPackets();
    void closeInput();
    bool openAudio();
    void clearVideoLabel();
    static int openInputInterruptCallback(void* object);
    bool interrupted() const;

    const int cameraId_;
    const QDateTime start_;
    const bool lightStream_;
    const QPointer<QWidget> videoLabel_;
    const bool hasSound_;
    const QJsonObject analytics_;
    const double speed_;
    const qint64 instanceNumber_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> audioEnabled_{true};
    std::atomic<qint64> openStartedUs_{0}; // 0 while no open is in progress
    std::atomic<qint64> openTimeoutUs_{0};
    mutable std::atomic<bool> openTimedOut_{false}; // the open's bound has given this open up
    std::atomic<int> droppedVideoPackets_{0};
    std::atomic<int> fishEyeAngle_{0};
    std::atomic<int> fishEyeViewAngle_{0};
    std::atomic<int> fishEyeTiltAngle_{0};

    UrlSource urlSource_;
    DecodedFrameHook frameHook_;
    std::shared_ptr<PacingClock> clock_;
    std::shared_ptr<StreamClock> streamClock_;  // live: the picture's and the sound's
    std::shared_ptr<PlaybackSync> sync_;
    QByteArray protocolWhitelist_;
    const std::unique_ptr<FrameConverter> converter_;

    mutable QMutex vaMutex_;
    std::unique_ptr<StreamAnalytics> detectors_; // null when the stream has none
    std::unique_ptr<LocalCountingDetectors> localDetectors_;
    QSize localOutputSize_; // the output size the local detectors were made for
    QJsonObject vaData_; // under vaMutex_
    // Detectors whose panel refresh is posted and has not run: at most one
    // each, however far the GUI thread falls behind. Under vaMutex_.
    QSet<analytics::VideoAnalyticsDetector*> refreshPending_;
    // warningsArea() packed (x, y, width, height: 16 bits each).
    std::atomic<quint64> warningsArea_{0};

    mutable QMutex urlMutex_;
    QString url_;

    StreamTransferSlot transferSlot_;

    // Stream thread only, published under the frame mutex.
    AVFormatContext* format_ = nullptr;
    std::unique_ptr<StreamTransfer> streamTransfer_; // format_'s input, for http and https
    std::unique_ptr<PictureSizeGuard> sizeGuard_; // in front of format_'s input
    int videoStreamIndex_ = -1;
    int audioStreamIndex_ = -1;
    AVRational videoTimeBase_{0, 1};
    std::deque<AVPacket*> probed_;          // read by the FLV probe, not routed yet
    FFmpegVideoThread* videoThread_ = nullptr;
    FFmpegAudioThread* audioThread_ = nullptr; // set under frameMutex_
};
