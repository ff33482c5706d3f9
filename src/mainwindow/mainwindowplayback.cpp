// Playback shared by the tiles of the grid: live or archive, the playback
// position and its clock, pause, speed, and the clock of the server's time.

#include "mainwindow/mainwindow.h"

#include "service/apitrace.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivepanel.h"
#include "mainwindow/camerarecord.h"
#include "player/ffmpegplayer.h"
#include "player/playbacksync.h"
#include "player/streamcontroller.h"
#include "platform/memoryarenas.h"

#include <QDebug>
#include <QLayout>
#include <QTimer>

namespace {

constexpr double MinSpeed = 0.0625;
constexpr double MaxSpeed = 16.0;

// What the grid's old streams held goes back to the system, as after a
// rebuild: each jump, speed change or pause of a grid retires all its streams.
void releaseRetiredStreams(QObject* context)
{
    QTimer::singleShot(0, context, [] { brenvik::platform::releaseFreeMemory(); });
}

} // namespace

bool MainWindow::fetchServerTime(QDateTime* time)
{
    if (serverTimeFetching_)
        return false;
    serverTimeFetching_ = true;
    *time = getCurrentTime();
    serverTimeFetching_ = false;
    return true;
}

QDateTime MainWindow::freshServerNow()
{
    // Read again where it can be; the session's clock either way, which also
    // goes on from its last reading when this one fails.
    QDateTime ignored;
    fetchServerTime(&ignored);
    return serverNow();
}

QDateTime MainWindow::currentTranslationTime() const
{
    return live_ ? QDateTime() : translationTime_;
}

void MainWindow::returnToLive()
{
    if (live_)
        return;
    live_ = true;
    translationTimeChanged(freshServerNow());
    translationSpeedChanged(1.0, true);
}

void MainWindow::translationTimeChanged(QDateTime time)
{
    // Live, the position is the server's running clock, shown to the second:
    // a pause from live holds the second the panel shows.
    translationTime_ = live_ ? shownSecond(time) : time;
    archivePanel_->translationTimeChanged(singleTileCameraId(), translationTime_, live_);
}

void MainWindow::translationSpeedChanged(double speed, bool applyToTiles)
{
    speed_ = speed;
    if (translationTimer_ && speed > 0)
        translationTimer_->setInterval(int(1000 / speed));
    archivePanel_->translationSpeedChanged(speed);
    if (!applyToTiles)
        return;
    // Playing archive: every tile goes on from where the grid's pictures
    // stand, on one new schedule.
    const bool together = !live_ && !paused_;
    const std::shared_ptr<PlaybackSync> sync = together ? gridPlayback_.restart(true, speed) : nullptr;
    const QDateTime from = together ? translationTime_ : QDateTime();
    for (FFmpegPlayer* tile : gridTiles()) {
        if (together)
            tile->streamController()->setPlaybackSync(sync);
        tile->setSpeed(speed, from);
    }
}

void MainWindow::translationSpeedChanged(double speed)
{
    translationSpeedChanged(speed, true);
}

void MainWindow::archivePanelSpeedDownButtonClicked()
{
    const double speed = speed_ * 0.5;
    if (speed >= MinSpeed && speed <= MaxSpeed)
        translationSpeedChanged(speed, true);
}

void MainWindow::archivePanelSpeedUpButtonClicked()
{
    const double speed = speed_ * 2;
    if (speed >= MinSpeed && speed <= MaxSpeed)
        translationSpeedChanged(speed, true);
}

void MainWindow::translationTimerTimeout()
{
    if (paused_)
        return;
    // Live follows the server's clock itself, not a count of the ticks; the
    // archive, the picture shown, at every speed and grid size (it stands
    // while no tile plays).
    QDateTime time = live_ ? serverNow() : gridPlayback_.pictureTime(gridTiles());
    if (!time.isValid())
        time = translationTime_;
    translationTimeChanged(time);
}

void MainWindow::currentTimeTimerTimeout()
{
    const QDateTime now = QDateTime::currentDateTime();
    const bool due = serverTimeFetchedAt_.isNull() || serverTimeFetchedAt_.secsTo(now) > ServerTimeRefetchSecs;
    QDateTime fetched;
    if (due && fetchServerTime(&fetched))
        serverTimeFetchedAt_ = QDateTime::currentDateTime();
    // The session's clock: the last reading moved on by the monotonic time
    // since, so no tick's lateness adds up (also while a fetch still waits).
    serverTime_ = serverNow();
    archivePanel_->updateCurrentTime(serverTime_);

    int depth = 0;
    if (FFmpegPlayer* tile = singleTile()) {
        // Every second: through the list's index, not along the list.
        const QJsonObject record = cameraRecords_.camera(tile->cameraId());
        if (!record.isEmpty()) {
            const int quota = cameraRecord::quota(record);
            if (cameraRecord::permanentRecord(record) && quota > 0)
                depth = quota;
        }
    }
    archiveDepth_ = depth;
    archivePanel_->setArchiveDepth(depth);
}

void MainWindow::followPicture(FFmpegPlayer* tile)
{
    if (live_ || paused_ || tile != gridPlayback_.positionTile(gridTiles()))
        return;
    // The panel shows it at the next tick; a reopen starts from it at once.
    translationTime_ = tile->currentPlaybackTime();
}

void MainWindow::syncTime()
{
    QDateTime now;
    if (live_ && !paused_ && fetchServerTime(&now))
        translationTimeChanged(serverNow());
}

void MainWindow::reopenPlayers(QLayout* layout, bool fullscreen, bool resetSpeed)
{
    if (resetSpeed) {
        speed_ = 1.0;
        if (translationTimer_)
            translationTimer_->setInterval(TranslationInterval);
        archivePanel_->translationSpeedChanged(1.0);
    }
    paused_ = false;
    archivePanel_->translationPaused(false);
    if (!layout || layout->count() == 0)
        return;
    const SettingsReadScope settings;
    const QJsonObject lightStreams = lightStreamChoices();
    // The tiles open together: their pictures keep one schedule.
    const std::shared_ptr<PlaybackSync> sync = gridPlayback_.restart(!live_, speed_);
    for (FFmpegPlayer* tile : tilesOf(layout)) {
        if (tile->cameraId() < 1)
            continue;
        tile->streamController()->setPlaybackSync(sync);
        tile->open(tile->cameraId(), currentTranslationTime(), tile->cameraName(),
                   lightStreamOf(lightStreams, tile->cameraId(), tile->isLightStream()), fullscreen ? false : tile->isMuted(),
                   fullscreen ? false : tile->hasPtz(), fullscreen ? QJsonArray() : tile->devices(),
                   fullscreen ? false : tile->hasSound(), fullscreen, tile->cameraAnalytics(), speed_);
    }
    openSensorCategoryOfSingleTile(layout);
    releaseRetiredStreams(this);
}

void MainWindow::pausePlayers()
{
    paused_ = true;
    archivePanel_->translationPaused(true);
    closeTiles(gridTiles());
    releaseRetiredStreams(this);
    live_ = false;
    archivePanel_->translationTimeChanged(singleTileCameraId(), translationTime_, false);
}

void MainWindow::archivePanelDateTimeSelected(QDateTime dateTime)
{
    if (!dateTime.isNull()) {
        live_ = false;
        translationTimeChanged(dateTime);
    } else if (!live_) {
        // As returnToLive, but the tiles are not told the speed: each would
        // reopen at once, only to be reopened live below.
        live_ = true;
        translationTimeChanged(freshServerNow());
        translationSpeedChanged(1.0, false);
    }
    reopenPlayers(playerArea_->layout(), false, false);
}

void MainWindow::archivePanelCameraDateTimeSelected(int cameraId, QDateTime dateTime)
{
    qDebug() << "dateTime=" << dateTime;
    if (!dateTime.isNull())
        live_ = false;
    translationTime_ = dateTime;
    archivePanel_->translationTimeChanged(cameraId, dateTime, false);
    openSingleCamera(cameraId);
    closeFullscreen(true);
}

void MainWindow::archivePanelPlayButtonClicked()
{
    if (!paused_)
        pausePlayers();
    else
        reopenPlayers(playerArea_->layout(), false, false);
}

void MainWindow::archivePanelRatioButtonClicked(bool keepRatio)
{
    setSettingBool(keys::Ratio, keepRatio);
    for (FFmpegPlayer* tile : gridTiles()) {
        if (tile->cameraId() > 0)
            tile->onResize();
    }
}

void MainWindow::playerDateTimeSelected(QDateTime dateTime)
{
    reopenSender(dateTime, false);
}

void MainWindow::reopenSender(QDateTime dateTime, bool joinGrid)
{
    apiLog(QStringLiteral("MainWindow::playerDateTimeSelected"));
    if (!dateTime.isNull()) {
        live_ = false;
        translationTimeChanged(dateTime);
    } else if (!live_) {
        returnToLive();
    }
    auto* tile = qobject_cast<FFmpegPlayer*>(sender());
    if (!tile)
        return;
    // At another moment than the grid's the tile plays alone and gives the
    // position; at the grid's it takes up the grid's schedule.
    if (joinGrid) {
        tile->streamController()->setPlaybackSync(live_ ? nullptr : gridPlayback_.schedule());
    } else {
        tile->streamController()->setPlaybackSync(live_ ? nullptr : std::make_shared<PlaybackSync>(speed_));
        gridPlayback_.setAnchor(live_ ? nullptr : tile);
    }
    tile->open(tile->cameraId(), currentTranslationTime(), tile->cameraName(),
               getLightStream(tile->cameraId(), tile->isLightStream()), false, false, QJsonArray(), false,
               tile->isFullscreenView(), tile->cameraAnalytics(), speed_);
}

void MainWindow::playerConnectionLost()
{
    // The tile opens again at the current position.
    reopenSender(currentTranslationTime(), true);
}

void MainWindow::playerFinished()
{
    archivePanel_->nextEvent(translationTime_);
}
