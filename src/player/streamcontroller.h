#pragma once

// Which stream a camera tile plays and how it recovers, without the widget:
// the stream thread and the check that drops what a closed thread still
// queued, open, close and reopen, the reconnect schedule with the hourly
// reopen of live streams, the picture watchdog, the demo timer and the
// reopen at a new speed. Its signals speak of the current stream only.

#include "player/streamthreadfactory.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

class FFmpegThread;
class PlaybackSync;
class QTimer;

namespace analytics {
class VideoAnalyticsDetector;
}

class StreamController : public QObject
{
    Q_OBJECT

public:
    // The GUI thread's wait for stopping stream threads: per close, and at
    // most once for all the closes of one pass of the event loop.
    static constexpr int DefaultThreadStopWaitMs = 500;
    // A live stream whose picture has not changed for this long goes through
    // its error path; archive allows this much of stream time (longer when slowed).
    static constexpr int PictureWatchdogMs = 10000;
    // From this error in a row on, the retry is offered to the operator.
    static constexpr int FirstRetryOfferAttempt = 11;

    explicit StreamController(QObject* parent = nullptr);
    ~StreamController() override;

    // Closes the stream and takes the parameters of the next open. A camera
    // with analytics modules always gets the full stream.
    void prepare(const StreamThreadParams& params, bool muted);
    // prepare(), then a new stream thread: started at once when it may start
    // (see setStartAllowed), else on startDeferred().
    void open(const StreamThreadParams& params, bool muted);
    // Opens again with the stored parameters.
    void reopen();
    // The owner's whole open with its stored arguments, which ends in
    // reopen(); the reconnects and the speed change go through it (null:
    // reopen() alone).
    void setReopenHook(std::function<void()> hook) { reopenHook_ = std::move(hook); }
    // Stops the stream thread; the parameters stay. Bounded: waits for the
    // thread within the close wait the closes of one turn share. Released:
    // does not wait; the thread ends on its own and deletes itself.
    enum class CloseWait { Bounded, Released };
    void close(CloseWait wait = CloseWait::Bounded);
    // Waits for the threads closed without a wait that still run, within one
    // close wait in all, and deletes those that end; for an end of the program.
    static void endReleasedThreads();
    // Reopens at the new speed from the current playback time (or from
    // `from`, when valid: the grid's); without a stream only the speed is
    // stored. A live stream stays live.
    void setSpeed(double speed, const QDateTime& from = QDateTime());
    // Live: the server's clock. Archive: the moment of the picture shown
    // (counted from the whole second the request asks for), the start
    // before the stream's first one.
    QDateTime currentPlaybackTime() const;
    bool isArchive() const { return params_.start.isValid(); }
    // The current stream has shown a picture and not ended.
    bool isPlaying() const { return thread_ && shownPicture_ && !ended_; }
    // The current stream is on its way to its first picture.
    bool isStarting() const { return thread_ && !shownPicture_ && !ended_; }
    // The schedule the next archive streams keep with the grid's other tiles (null: their own).
    void setPlaybackSync(std::shared_ptr<PlaybackSync> sync) { sync_ = std::move(sync); }
    const std::shared_ptr<PlaybackSync>& playbackSync() const { return sync_; }

    const StreamThreadParams& params() const { return params_; }
    int cameraId() const { return params_.cameraId; }
    bool isMuted() const { return muted_; }
    void setLightStream(bool lightStream) { params_.lightStream = lightStream; }
    void setAnalytics(const QJsonObject& analytics) { params_.analytics = analytics; }

    // The open stream thread, null while closed.
    FFmpegThread* thread() const { return thread_; }
    bool isStartDeferred() const { return deferredStart_; }
    // Whether a new thread may start now (null: always); a tile starts only while shown.
    void setStartAllowed(std::function<bool()> allowed) { startAllowed_ = std::move(allowed); }
    // Starts a thread whose start was deferred.
    void startDeferred();

    // Makes the stream threads (null: the program's own).
    void setStreamThreadFactory(StreamThreadFactory factory) { factory_ = std::move(factory); }
    static void setThreadStopWait(int ms);
    // Turns the intervals of the reconnect, watchdog and demo timers into the
    // time the timers really run (null: as they are); tests shrink them.
    using TimerIntervalMap = std::function<int(int ms)>;
    static void setTimerIntervalMap(TimerIntervalMap map);

    // What the stream thread reported, also callable directly. Signals of
    // another camera are ignored.
    void onStarted(int cameraID, int width, int height, int audioSampleRate, int channels);
    void onFrame(int cameraID, const QPixmap& pixmap);
    void onError(int cameraID, const QString& error);

    // Errors since the last picture shown.
    int reconnectAttempts() const { return reconnectAttempts_; }
    // The interval of the reconnect timer's last start, before the map (0: never started).
    int reconnectInterval() const { return reconnectInterval_; }
    // Null until the first start.
    QTimer* reconnectTimer() const { return reconnectTimer_; }
    // Runs while a started stream is open; restarted by every picture.
    QTimer* pictureWatchdog() const { return watchdog_; }
    // Exists while the demo mode is on.
    QTimer* demoTimer() const { return demoTimer_; }
    bool isDemoMode() const { return demoTimer_ != nullptr; }

    // Starts the reconnect timer; 0 means the hourly reopen (an hour plus 0 to 59 s).
    void startReconnectTimer(int milliseconds);
    // Counts the error and sets the back-off delay (none from the 21st on).
    void scheduleReconnect(const QString& error);
    // The reconnect timer's due: a live stream that is open is reopened, and
    // an archive stream that failed before its first picture.
    void onReconnectTimer();
    // Demo mode on (or its interval restarted); "DemoModeTimeout" is read when the timer is made.
    void startDemoTimer();
    void stopDemoTimer();

signals:
    // A new thread, wired and not yet started: the owner adds its own connections.
    void opened(FFmpegThread* thread);
    // The thread is about to be stopped: the owner drops its connections to it.
    void closing(FFmpegThread* thread);

    void started(int cameraID, int width, int height, int audioSampleRate, int channels);
    void picture(int cameraID, const QPixmap& pixmap);
    // Every error of the current camera, before it is acted on.
    void error(int cameraID, const QString& error);
    // The service names the nearest archive: no reconnect follows.
    void archiveNotFound(const QDateTime& nearest);
    // The error of an attempt from FirstRetryOfferAttempt to the last one
    // with a retry; for an archive stream that failed before its first
    // picture, of every attempt with a retry.
    void retryOffered(const QString& error);
    // An archive stream that showed pictures reached its end.
    void finished();

    void zoomChanged(double zoom);
    void streamInfo(const QString& info);
    void connected(const QString& path);
    void detectorUpdated(analytics::VideoAnalyticsDetector* detector);
    // The demo interval is over; the owner stops the timer, moves on and calls startDemoTimer().
    void demoTimeout();

private:
    void connectThread(FFmpegThread* thread);
    // Signals queued by a thread already closed are dropped here.
    bool isCurrentThread(qint64 instance) const { return thread_ && instance == currentInstance_; }
    void armWatchdog();
    void onWatchdog();
    void reopenThroughOwner();

    StreamThreadFactory factory_;
    std::function<bool()> startAllowed_;
    std::function<void()> reopenHook_;
    StreamThreadParams params_;
    bool muted_ = false;
    FFmpegThread* thread_ = nullptr;
    qint64 currentInstance_ = 0;
    std::shared_ptr<PlaybackSync> sync_;
    // Of the current stream: a picture shown, an error reported, and an
    // archive that failed before its first picture (the timer opens it again).
    bool shownPicture_ = false;
    bool ended_ = false;
    bool archiveRetry_ = false;
    bool deferredStart_ = false;
    int reconnectAttempts_ = 0;
    int reconnectInterval_ = 0;
    QTimer* reconnectTimer_ = nullptr;
    QTimer* demoTimer_ = nullptr;
    QTimer* watchdog_ = nullptr;
};
