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

#include <QDebug>
#include <QLayout>
#include <QTimer>

namespace {

constexpr double MinSpeed = 0.0625;
constexpr double MaxSpeed = 16.0;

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
    translationTime_ = time;
    archivePanel_->translationTimeChanged(singleTileCameraId(), time, live_);
}

void MainWindow::translationSpeedChanged(double speed, bool applyToTiles)
{
    speed_ = speed;
    if (translationTimer_ && speed > 0)
        translationTimer_->setInterval(int(1000 / speed));
    archivePanel_->translationSpeedChanged(speed);
    if (applyToTiles) {
        for (FFmpegPlayer* tile : gridTiles())
            tile->setSpeed(speed);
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
    QDateTime time;
    if (speed_ == 1.0) {
        // Live follows the server's clock itself, not a count of the ticks.
        time = live_ ? serverNow() : translationTime_.addSecs(1);
    } else {
        FFmpegPlayer* tile = singleTile();
        time = tile ? tile->currentPlaybackTime() : translationTime_;
    }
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
    for (FFmpegPlayer* tile : tilesOf(layout)) {
        if (tile->cameraId() < 1)
            continue;
        tile->open(tile->cameraId(), currentTranslationTime(), tile->cameraName(),
                   lightStreamOf(lightStreams, tile->cameraId(), tile->isLightStream()), fullscreen ? false : tile->isMuted(),
                   fullscreen ? false : tile->hasPtz(), fullscreen ? QJsonArray() : tile->devices(),
                   fullscreen ? false : tile->hasSound(), fullscreen, tile->cameraAnalytics(), speed_);
    }
    openSensorCategoryOfSingleTile(layout);
}

void MainWindow::pausePlayers()
{
    paused_ = true;
    archivePanel_->translationPaused(true);
    closeTiles(gridTiles());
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
    tile->open(tile->cameraId(), currentTranslationTime(), tile->cameraName(),
               getLightStream(tile->cameraId(), tile->isLightStream()), false, false, QJsonArray(), false,
               tile->isFullscreenView(), tile->cameraAnalytics(), speed_);
}

void MainWindow::playerConnectionLost()
{
    // The tile opens again at the current position.
    playerDateTimeSelected(currentTranslationTime());
}

void MainWindow::playerFinished()
{
    archivePanel_->nextEvent(translationTime_);
}
