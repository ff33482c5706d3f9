// Monitors and views: restoring every screen's grid, switching screens, the
// single-camera view and the full-screen walls.

#include "mainwindow/mainwindow.h"

#include "service/apitrace.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"

#include <QDebug>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

namespace {

QPushButton* buttonAt(QWidget* bar, int position)
{
    if (!bar || !bar->layout() || position < 0 || position >= bar->layout()->count())
        return nullptr;
    return qobject_cast<QPushButton*>(bar->layout()->itemAt(position)->widget());
}

} // namespace

void MainWindow::restoreProfile()
{
    const QJsonArray entries = loadCameraScreens();
    cameraRecords_.loadCameras();

    if (entries.isEmpty()) {
        if (QPushButton* first = buttonAt(gridBar_, 0))
            first->setChecked(true);
        applyCheckedGrid();
        currentScreenChanged();
        return;
    }

    const int screenCount = brenvik::platform::screens().count();
    for (int k = entries.size() - 1; k >= 0; --k) {
        const QJsonObject entry = entries.at(k).toObject();
        // An entry of a monitor that is gone applies to the current one.
        const int screenIndex = entry.value(QStringLiteral("ScreenIndex")).toInt(-1);
        if (screenIndex >= 0 && screenIndex < screenCount)
            CameraScreen::setCurrent(screenIndex);

        const int gridIndex = qMax(0, entry.value(QStringLiteral("GridIndex")).toInt());
        if (gridIndex < gridButtons_.size() && gridButtons_.at(gridIndex)->property("grid").isValid())
            CameraScreen::current()->setGrid(gridIndex, gridButtons_.at(gridIndex)->property("grid").toString());

        const int firstCameraIndex = entry.value(QStringLiteral("FirstCameraIndex")).toInt(-1);
        if (firstCameraIndex < cameras().size())
            CameraScreen::current()->setFirstCameraIndex(firstCameraIndex);

        if (entry.value(QStringLiteral("Fullscreen")).toBool()) {
            currentScreenChanged();
            QTimer::singleShot(0, this, &MainWindow::openCurrentFullscreen);
        }
    }
    CameraScreen::save();

    // A first entry on a wall would leave the window minimized behind it;
    // until there is a wall the window shows its grid either way.
    currentScreenChanged();
}

void MainWindow::currentScreenChanged()
{
    CameraScreen* screen = CameraScreen::current();
    if (screen->gridIndex() < 0 || screen->rows() < 1 || screen->columns() < 1 || screen->firstCameraIndex() < 0) {
        reloadGrid(0);
        return;
    }
    qDebug() << "gridIndex=" << screen->gridIndex() << ", firstCameraIndex=" << screen->firstCameraIndex();
    if (QPushButton* button = buttonAt(gridBar_, screen->gridIndex()))
        button->setChecked(true);

    buildCameraPanel(screen->firstCameraIndex(), -1);

    // The build may have moved the first camera to the panel's first button.
    const int firstCameraIndex = screen->firstCameraIndex();
    if (firstCameraIndex >= 0 && firstCameraIndex < cameras().size())
        cameraPanel_->selectPage(firstCameraIndex,
                                 cameraRecord::cameraId(cameras().at(firstCameraIndex).toObject()));
    reloadPlayersWidget();
}

void MainWindow::archivePanelFullscreenButtonClicked()
{
    openCurrentFullscreen();
}

void MainWindow::openCurrentFullscreen()
{
    apiLog(QStringLiteral("MainWindow::openCurrentFullscreen"));
    // Seam: the full-screen wall with the current screen's grid. Until it is
    // built the grid plays on: its tiles are the wall's to close.
    qDebug() << "full-screen wall: not available; the grid stays";
}

void MainWindow::openSingleCameraFullscreen(int cameraId)
{
    if (cameraId == 0)
        return;
    // Seam: the camera alone on a full-screen wall.
}

void MainWindow::openSingleCamera(int cameraId)
{
    if (getSettingBool(keys::UseCatTree, false)) {
        cameraPanel_->saveBackPoint(CameraScreen::current()->gridIndex());
    }
    if (cameraId == 0)
        return;
    if (oneCellGridButton_) {
        oneCellGridButton_->setChecked(true);
        reloadGrid(cameraId);
    }
}

bool MainWindow::closeFullscreen(bool reloadGridOnClose)
{
    apiLog(QStringLiteral("MainWindow::closeFullscreen"));
    QWidget* wall = CameraScreen::current()->fullscreenWidget();
    if (!wall)
        return false;
    wall->setProperty("reloadPlayersWidgetOnClose", reloadGridOnClose);
    return wall->close();
}

void MainWindow::fullscreenClosed()
{
    QWidget* wall = qobject_cast<QWidget*>(sender());
    if (!wall)
        return;
    const int screenIndex = wall->property("screenIndex").toInt();
    const QVariant reloadProperty = wall->property("reloadPlayersWidgetOnClose");
    const bool reload = reloadProperty.isValid() ? reloadProperty.toBool() : true;

    // The wall is still inside its own close: it goes once control returns.
    wall->deleteLater();
    const QMap<int, CameraScreen*> screens = CameraScreen::screens();
    for (auto it = screens.constBegin(); it != screens.constEnd(); ++it) {
        if (it.key() == screenIndex && it.value()->fullscreenWidget() == wall)
            it.value()->setFullscreenWidget(nullptr);
    }
    if (screenIndex == CameraScreen::currentIndex() && reload)
        reloadPlayersWidget();
}

void MainWindow::onCustomEventLoaded(QJsonObject* event)
{
    if (!event)
        return;
    const int cameraId = event->value(QStringLiteral("CameraID")).toInt();
    for (FFmpegPlayer* tile : gridTiles()) {
        if (tile->cameraId() == cameraId) {
            tile->showCustomEvent(*event);
            return;
        }
    }
}

void MainWindow::archivePanelEventOnSensorCamerasLoaded(QJsonObject* event)
{
    if (!event)
        return;
    qDebug() << "event:" << *event;
    const int cameraId = event->value(QStringLiteral("CameraID")).toInt();
    for (FFmpegPlayer* tile : gridTiles()) {
        if (tile->cameraId() == cameraId) {
            tile->showEventMessage(*event);
            return;
        }
    }
}

OnlineEventsThread* MainWindow::startOnlineEventsThread(const void* user)
{
    return onlineEvents_.start(user);
}

void MainWindow::stopOnlineEventsThread(const void* user)
{
    onlineEvents_.stop(user);
}

void MainWindow::playerMouseDoubleClickEvent()
{
    auto* tile = qobject_cast<FFmpegPlayer*>(sender());
    if (!tile)
        return;
    const int cameraId = tile->cameraId();
    CameraScreen::setCurrent(tile->property("screenIndex").toInt());
    CameraScreen::save();
    if (tile->property("isFullscreen").toBool()) {
        // Seam: a double click on a wall's tile rebuilds the wall.
        return;
    }
    if (oneCellGridButton_ && oneCellGridButton_->isChecked()) {
        openSingleCameraFullscreen(cameraId);
        return;
    }
    openSingleCamera(cameraId);
    closeFullscreen(true);
}

void MainWindow::playerFullscreenButtonClicked()
{
    if (auto* tile = qobject_cast<FFmpegPlayer*>(sender()))
        openSingleCameraFullscreen(tile->cameraId());
}
