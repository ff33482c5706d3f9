#include "player/streamcontroller.h"

#include "platform/settingsstores.h"
#include "player/analyticsmode.h"
#include "player/ffmpegthread.h"
#include "player/playertexts.h"
#include "service/apitrace.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

namespace {

std::atomic<int> threadStopWaitMs{StreamController::DefaultThreadStopWaitMs};
// GUI thread only, like the tiles.
StreamController::TimerIntervalMap timerIntervalMap;
// What is left of the stop wait shared by the closes of this pass of the event loop (-1: none yet).
int closeWaitLeftMs = -1;
// Threads closed without being waited for that may still run (GUI thread only).
QList<QPointer<FFmpegThread>> releasedThreads;

// The wait one close may spend; the first close of a pass opens the shared budget.
int takeCloseWait()
{
    if (closeWaitLeftMs < 0) {
        closeWaitLeftMs = threadStopWaitMs.load();
        if (QCoreApplication::instance())
            QTimer::singleShot(0, QCoreApplication::instance(), [] { closeWaitLeftMs = -1; });
    }
    return std::min(closeWaitLeftMs, threadStopWaitMs.load());
}

void spendCloseWait(qint64 ms)
{
    closeWaitLeftMs = int(std::max<qint64>(0, closeWaitLeftMs - ms));
}

constexpr int HourlyReopenMs = 3600000;
constexpr int DefaultDemoModeTimeout = 60; // seconds
constexpr int MinWatchdogMs = 1000;

int realInterval(int ms)
{
    return timerIntervalMap ? std::max(0, timerIntervalMap(ms)) : ms;
}

// The back-off delay of the n-th error in a row; 0: no more retries.
int reconnectDelay(int attempt)
{
    if (attempt <= 3)
        return attempt * 1000;
    if (attempt <= 6)
        return 5000;
    if (attempt <= 10)
        return 30000;
    if (attempt <= 20)
        return 60000;
    return 0;
}

// What an archive request asks for: TS counts whole seconds.
QDateTime wholeSecond(const QDateTime& time)
{
    return time.isValid() ? time.addMSecs(-time.time().msec()) : time;
}

// The service's nearest archive time, when the whole error text is one.
QDateTime archiveTimeOf(const QString& error)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
    if (!pattern.match(error).hasMatch())
        return {};
    return QDateTime::fromString(error, player::ArchiveTimeFormat);
}

} // namespace

StreamController::StreamController(QObject* parent)
    : QObject(parent)
{
}

StreamController::~StreamController()
{
    delete reconnectTimer_;
    reconnectTimer_ = nullptr;
    delete demoTimer_;
    demoTimer_ = nullptr;
    close();
}

void StreamController::setThreadStopWait(int ms)
{
    threadStopWaitMs.store(std::max(0, ms));
}

void StreamController::setTimerIntervalMap(TimerIntervalMap map)
{
    timerIntervalMap = std::move(map);
}

void StreamController::prepare(const StreamThreadParams& params, bool muted)
{
    // The tile goes on with another stream: the old one ends on its own.
    close(CloseWait::Released);
    params_ = params;
    // Cameras with analytics modules always get the full stream.
    const QJsonValue modules = params.analytics.value(QLatin1String("Modules"));
    if (modules.isArray() && !modules.toArray().isEmpty())
        params_.lightStream = false;
    muted_ = muted;
}

void StreamController::open(const StreamThreadParams& params, bool muted)
{
    prepare(params, muted);
    reopen();
}

void StreamController::reopen()
{
    apiLog(QStringLiteral("FFmpegPlayer::open: cameraID=%1").arg(params_.cameraId));
    close(CloseWait::Released);
    const StreamThreadKind kind = chooseStreamThreadKind(decoderType);
    thread_ = factory_ ? factory_(kind, params_) : createStreamThread(kind, params_);
    if (!thread_)
        thread_ = createStreamThread(kind, params_);
    currentInstance_ = thread_->instanceNumber();
    shownPicture_ = false;
    ended_ = false;
    archiveRetry_ = false;
    thread_->setPlaybackSync(sync_);

    thread_->setAudioEnabled(!muted_ && getSettingBool(keys::Audio, false));
    connectThread(thread_);
    if (localAnalyticsMode)
        thread_->keepLocalDetectors();
    emit opened(thread_);

    if (!startAllowed_ || startAllowed_())
        thread_->start(QThread::TimeCriticalPriority);
    else
        deferredStart_ = true;

    startReconnectTimer(0);
}

void StreamController::startDeferred()
{
    if (deferredStart_ && thread_) {
        thread_->start(QThread::InheritPriority);
        deferredStart_ = false;
    }
}

// Every signal of the thread passes the instance check first: a signal that
// was queued before close() arrives afterwards and is dropped.
void StreamController::connectThread(FFmpegThread* thread)
{
    const qint64 instance = thread->instanceNumber();
    connect(
        thread, &FFmpegThread::onStarted, this,
        [this, instance](int id, int width, int height, int rate, int channels) {
            if (isCurrentThread(instance))
                onStarted(id, width, height, rate, channels);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onFrame, this,
        [this, instance](int id, const QPixmap& pixmap) {
            if (isCurrentThread(instance))
                onFrame(id, pixmap);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onError, this,
        [this, instance](int id, const QString& error) {
            if (isCurrentThread(instance))
                onError(id, error);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onFinished, this,
        [this, instance] {
            // A stream that never played has failed (its error says how), not ended.
            if (isCurrentThread(instance) && shownPicture_)
                emit finished();
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::zoomChanged, this,
        [this, instance](double zoom) {
            if (isCurrentThread(instance))
                emit zoomChanged(zoom);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onStreamInfo, this,
        [this, instance](const QString& info) {
            if (isCurrentThread(instance))
                emit streamInfo(info);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onConnected, this,
        [this, instance](const QString& path) {
            if (isCurrentThread(instance))
                emit connected(path);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onVaDetectorUpdateFrame, this,
        [this, instance](analytics::VideoAnalyticsDetector* detector) {
            if (isCurrentThread(instance))
                emit detectorUpdated(detector);
        },
        Qt::QueuedConnection);
}

void StreamController::close(CloseWait wait)
{
    FFmpegThread* thread = thread_;
    if (!thread)
        return;
    thread_ = nullptr;
    currentInstance_ = 0;
    deferredStart_ = false;
    archiveRetry_ = false;

    disconnect(thread, nullptr, this, nullptr);
    emit closing(thread);
    if (watchdog_)
        watchdog_->stop();
    // Its panels leave the tile now: the next stream's are placed beside
    // those still there, and a thread released below may end much later.
    thread->releaseAnalytics();
    thread->stop();
    thread->quit();
    // Ended, or never started (a tile not yet shown).
    bool ended = !thread->isRunning();
    if (wait == CloseWait::Bounded) {
        QElapsedTimer waited;
        waited.start();
        ended = thread->wait(static_cast<unsigned long>(takeCloseWait()));
        spendCloseWait(waited.elapsed());
    }
    if (ended) {
        delete thread;
        return;
    }
    // Never terminated: it deletes itself once it ends, or is waited for at
    // the end (endReleasedThreads).
    if (wait == CloseWait::Bounded)
        qDebug() << "FFmpegPlayer: stream thread still running, released: cameraID=" << thread->cameraId();
    releasedThreads.removeAll(nullptr);
    releasedThreads.append(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void StreamController::endReleasedThreads()
{
    const QList<QPointer<FFmpegThread>> threads = std::exchange(releasedThreads, {});
    QElapsedTimer waited;
    waited.start();
    const qint64 bound = threadStopWaitMs.load();
    for (const QPointer<FFmpegThread>& thread : threads) {
        if (!thread)
            continue;
        if (thread->wait(static_cast<unsigned long>(std::max<qint64>(0, bound - waited.elapsed()))))
            delete thread.data();
        else
            releasedThreads.append(thread);
    }
}

void StreamController::setSpeed(double speed, const QDateTime& from)
{
    if (!thread_) {
        params_.speed = speed;
        return;
    }
    // Taken before the stop: from the picture shown.
    const QDateTime time = isArchive() ? (from.isValid() ? from : currentPlaybackTime()) : QDateTime();
    thread_->stop();
    close(CloseWait::Released);
    params_.start = time;
    params_.speed = speed;
    reopenThroughOwner();
}

void StreamController::reopenThroughOwner()
{
    if (reopenHook_)
        reopenHook_();
    else
        reopen();
}

QDateTime StreamController::currentPlaybackTime() const
{
    // Live: the server's clock, the clock of the program's date-times.
    if (params_.start.isNull())
        return serverNow();
    const std::optional<double> played = thread_ ? thread_->shownPlayedMilliseconds() : std::nullopt;
    if (!played)
        return params_.start;
    // The stream starts at the whole second its request asks for; its time
    // runs at the wall's pace, the archive's at the speed.
    return wholeSecond(params_.start).addMSecs(qint64(std::llround(*played * params_.speed)));
}

void StreamController::onStarted(int cameraID, int width, int height, int audioSampleRate, int channels)
{
    if (cameraID != params_.cameraId)
        return;
    // A stream may still be refused before its first picture: the attempts count on.
    armWatchdog();
    emit started(cameraID, width, height, audioSampleRate, channels);
}

void StreamController::onFrame(int cameraID, const QPixmap& pixmap)
{
    if (cameraID != params_.cameraId || !thread_ || thread_->isStopped())
        return;
    reconnectAttempts_ = 0;
    shownPicture_ = true;
    // Acknowledged first: while the owner shows it, the played time is this picture's.
    thread_->frameShown();
    emit picture(cameraID, pixmap);
    // The owner may have closed the stream while it showed the picture.
    if (!thread_)
        return;
    armWatchdog();
}

void StreamController::armWatchdog()
{
    if (!watchdog_) {
        watchdog_ = new QTimer(this);
        watchdog_->setSingleShot(true);
        connect(watchdog_, &QTimer::timeout, this, &StreamController::onWatchdog);
    }
    // Slowed archive shows its pictures that much further apart.
    const double speed = params_.speed;
    const double slowdown = params_.start.isNull() || speed >= 1.0 || speed <= 0.0 ? 1.0 : 1.0 / speed;
    // Whatever the timer map makes of it, a pause under a second is never a stall.
    watchdog_->start(std::max(MinWatchdogMs, realInterval(int(PictureWatchdogMs * std::min(slowdown, 100.0)))));
}

void StreamController::onWatchdog()
{
    if (!thread_ || thread_->isStopped())
        return;
    // An owner too small for a picture is shown none: nothing to miss.
    if (thread_->outputWidth() <= 0 || thread_->outputHeight() <= 0) {
        armWatchdog();
        return;
    }
    // A stalled read, a frozen decoder or a clock gone astray: the thread ends
    // the stream as lost, and its error takes the usual way.
    qDebug() << "FFmpegPlayer: no picture for too long, cameraID=" << params_.cameraId;
    apiLog(QStringLiteral("FFmpegPlayer: no picture for too long: cameraID=%1").arg(params_.cameraId));
    thread_->abortStream();
}

void StreamController::onError(int cameraID, const QString& error)
{
    emit this->error(cameraID, error);
    if (cameraID != params_.cameraId)
        return;
    // The thread has ended: its reconnect follows the schedule, not the watchdog.
    if (watchdog_)
        watchdog_->stop();
    ended_ = true;
    const QDateTime nearest = archiveTimeOf(error);
    if (nearest.isValid()) {
        emit archiveNotFound(nearest);
        return;
    }
    // An archive that could not be opened (refused, not found, nothing read)
    // is tried again at the same moment, and the tile says why meanwhile.
    archiveRetry_ = isArchive() && !shownPicture_;
    scheduleReconnect(error);
}

void StreamController::scheduleReconnect(const QString& error)
{
    const int attempt = ++reconnectAttempts_;
    const int delay = reconnectDelay(attempt);
    qDebug() << "reconnectOnErrorAttempts=" << attempt << ", timeout=" << delay;
    if (delay == 0)
        return;
    // A codec the thread cannot play does not mend by waiting: said at once.
    if (attempt >= FirstRetryOfferAttempt || archiveRetry_ || player::isUnplayableVideo(error))
        emit retryOffered(error);
    if (reconnectTimer_)
        reconnectTimer_->stop();
    startReconnectTimer(delay);
}

void StreamController::startReconnectTimer(int milliseconds)
{
    if (milliseconds == 0)
        milliseconds = HourlyReopenMs + (std::rand() % 60) * 1000;
    if (!reconnectTimer_) {
        reconnectTimer_ = new QTimer(this);
        connect(reconnectTimer_, &QTimer::timeout, this, &StreamController::onReconnectTimer);
    }
    reconnectInterval_ = milliseconds;
    reconnectTimer_->start(realInterval(milliseconds));
}

void StreamController::onReconnectTimer()
{
    qDebug() << "onReconnectTimer cameraID:" << params_.cameraId;
    if (reconnectTimer_)
        reconnectTimer_->stop();
    // Archive is reopened here only when it failed to open; a closed stream stays closed.
    if ((params_.start.isNull() || archiveRetry_) && thread_ && !thread_->isStopped()) {
        // The local counts survive the reconnect.
        std::optional<LocalCountingDetectors::CarriedState> counts;
        if (const LocalCountingDetectors* local = thread_->localDetectors()) {
            QMutexLocker lock(thread_->analyticsMutex());
            counts = local->carriedState();
        }
        close(CloseWait::Released);
        reopenThroughOwner();
        if (counts && thread_ && thread_->localDetectors()) {
            QMutexLocker lock(thread_->analyticsMutex());
            thread_->localDetectors()->carryOver(*counts, false);
        }
    }
    startReconnectTimer(0);
}

void StreamController::startDemoTimer()
{
    if (demoTimer_) {
        demoTimer_->start();
        return;
    }
    demoTimer_ = new QTimer(this);
    connect(demoTimer_, &QTimer::timeout, this, &StreamController::demoTimeout);
    int seconds = brenvik::platform::openMainStore()->value(keys::DemoModeTimeout, DefaultDemoModeTimeout).toInt();
    // No interval at all would switch cameras on every pass of the event loop.
    if (seconds < 1)
        seconds = DefaultDemoModeTimeout;
    demoTimer_->start(realInterval(std::min(seconds, std::numeric_limits<int>::max() / 1000) * 1000));
}

void StreamController::stopDemoTimer()
{
    // The menu that switches it off may run inside the timer's own delivery.
    if (demoTimer_) {
        demoTimer_->stop();
        demoTimer_->deleteLater();
        demoTimer_ = nullptr;
    }
}
