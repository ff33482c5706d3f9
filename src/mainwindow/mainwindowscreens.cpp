// Monitors and views: restoring every screen's grid, switching screens, the
// single-camera view and the full-screen walls.

#include "mainwindow/mainwindow.h"

#include "service/apitrace.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "archive/archivepanel.h"
#include "events/eventswidget.h"
#include "events/onlineeventsthread.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/loadingwindow.h"
#include "mainwindow/screenprofiles.h"
#include "platform/messagebox.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"

#include <QDebug>
#include <QLayout>
#include <QMetaObject>
#include <QVBoxLayout>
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
    {
        // The list may take the whole request time-out: the operator sees it load.
        LoadingWindow loading;
        if (!cameraRecords_.loadCameras()) {
            // Told once the window is on the screen, with its empty list.
            const QString text = LoadingWindow::failureText(cameraRecords_.lastError());
            QTimer::singleShot(0, this, [this, text] {
                brenvik::platform::showWarningBox(this, QStringLiteral("Ошибка"), text);
            });
        }
    }

    if (entries.isEmpty()) {
        if (QPushButton* first = buttonAt(gridBar_, 0))
            first->setChecked(true);
        applyCheckedGrid();
        currentScreenChanged();
        return;
    }

    const bool newAccount = cameraRecords_.isNewAccount();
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

        // Another account's list, or a place past this list's end, starts at its first camera.
        const int firstCameraIndex = entry.value(QStringLiteral("FirstCameraIndex")).toInt(-1);
        if (newAccount || firstCameraIndex >= cameras().size())
            CameraScreen::current()->setFirstCameraIndex(cameras().isEmpty() ? -1 : 0);
        else
            CameraScreen::current()->setFirstCameraIndex(firstCameraIndex);

        if (entry.value(QStringLiteral("Fullscreen")).toBool()) {
            currentScreenChanged();
            // The wall goes on this entry's monitor, not on the one current
            // once every entry is handled.
            const int wallScreen = CameraScreen::currentIndex();
            QTimer::singleShot(0, this, [this, wallScreen] { openFullscreenOf(wallScreen); });
        }
    }
    CameraScreen::save();

    // The first entry on a wall: the window goes behind it, minimized.
    if (entries.first().toObject().value(QStringLiteral("Fullscreen")).toBool())
        showMinimized();
    else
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
    closeTiles(gridTiles());
    QLayout* layout = buildPlayersLayout(true);
    if (!layout) {
        // No wall follows: the cover must not stay black over the monitor.
        dropCoverWall();
        return;
    }
    showFullscreenWall(layout);
}

void MainWindow::openSingleCameraFullscreen(int cameraId)
{
    if (cameraId == 0) {
        dropCoverWall();
        return;
    }
    FFmpegPlayer* tile = createPlayer(true);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tile->setStyleSheet(QStringLiteral("QWidget {border: 0px;}"));
    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tile);
    showFullscreenWall(layout);
    const QJsonObject record = findCamera(cameraId);
    tile->open(cameraId, currentTranslationTime(), record.value(QStringLiteral("Name")).toString(), false, false,
               false, QJsonArray(), false, true, record.value(QStringLiteral("Analytics")).toObject(), 1.0);
}

// A restored wall of a monitor other than the window's: built from that
// monitor's state while the window goes on showing its own grid.
void MainWindow::openFullscreenOf(int screenIndex)
{
    const int windowScreen = CameraScreen::currentIndex();
    if (screenIndex == windowScreen) {
        openCurrentFullscreen();
        return;
    }
    CameraScreen::setCurrent(screenIndex);
    if (QLayout* layout = buildPlayersLayout(true))
        showFullscreenWall(layout, false);
    CameraScreen::setCurrent(windowScreen);
}

QWidget* MainWindow::showFullscreenWall(QLayout* layout, bool closeWindowTiles)
{
    closeFullscreen(false);
    if (closeWindowTiles)
        closeTiles(gridTiles());
    const int screenIndex = CameraScreen::currentIndex();
    auto* wall = new FullscreenWidget(nullptr, this);
    wall->setProperty("screenIndex", screenIndex);
    connect(wall, &FullscreenWidget::onClose, this, &MainWindow::fullscreenClosed);
    if (layout)
        wall->setLayout(layout);
    // The layer puts the wall on the monitor with the monitor's geometry.
    brenvik::platform::screens().showFullScreen(wall, screenIndex);
    CameraScreen::current()->setFullscreenWidget(wall);
    dropCoverWall();
    return wall;
}

void MainWindow::dropCoverWall()
{
    delete coverWall_;
    coverWall_ = nullptr;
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
    OnlineEventsThread* client = onlineEvents_.start(user);
    // What the client cannot keep is counted in the events panel.
    if (client && archivePanel_ && archivePanel_->eventsWidget())
        connect(client, &OnlineEventsThread::eventsDropped, archivePanel_->eventsWidget(),
                &EventsWidget::noteDroppedEvents, Qt::UniqueConnection);
    return client;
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
        const int screenIndex = CameraScreen::currentIndex();
        CameraScreen* screen = CameraScreen::current();
        if (screen->rows() != 1 || screen->columns() != 1) {
            // The layout-less cover hides the monitor while its wall is rebuilt;
            // the wall (with this tile) goes from the event loop.
            dropCoverWall();
            coverWall_ = new FullscreenWidget(nullptr, this);
            coverWall_->setProperty("screenIndex", screenIndex);
            brenvik::platform::screens().showFullScreen(coverWall_, screenIndex);
            QWidget* wall = screen->fullscreenWidget();
            const int wallTiles = wall && wall->layout() ? wall->layout()->count() : 0;
            if (wallTiles < 2)
                QMetaObject::invokeMethod(this, "openCurrentFullscreen", Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(this, "openSingleCameraFullscreen", Qt::QueuedConnection,
                                          Q_ARG(int, cameraId));
            return;
        }
        // One monitor has no monitor bar.
        if (QPushButton* button = buttonAt(screenBar_, screenIndex))
            button->setChecked(true);
        openSingleCamera(cameraId);
        closeFullscreen(true);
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
