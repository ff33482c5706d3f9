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
#include "mainwindow/camerasmap.h"
#include "mainwindow/schemawidget.h"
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
    // Nothing of the state before stays in sight, nor is saved into the new
    // one: another account's cameras are not this one's to see.
    closeEveryView();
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
    const auto present = [screenCount](int screenIndex) { return screenIndex >= 0 && screenIndex < screenCount; };
    bool walls = false;
    {
        CameraScreen::SaveHold hold;
        for (int k = entries.size() - 1; k >= 0; --k) {
            const QJsonObject entry = entries.at(k).toObject();
            // A monitor that is not there keeps its entry as it is, for its
            // return; an entry without a monitor applies to the current one.
            const int screenIndex = entry.value(QStringLiteral("ScreenIndex")).toInt(-1);
            if (present(screenIndex))
                CameraScreen::setCurrent(screenIndex);
            CameraScreen* screen = screenIndex >= 0 ? CameraScreen::of(screenIndex) : CameraScreen::current();

            const int gridIndex = qMax(0, entry.value(QStringLiteral("GridIndex")).toInt());
            if (gridIndex < gridButtons_.size() && gridButtons_.at(gridIndex)->property("grid").isValid())
                screen->setGrid(gridIndex, gridButtons_.at(gridIndex)->property("grid").toString());

            // Another account's list, or a place past this list's end, starts at its first camera.
            const int firstCameraIndex = entry.value(QStringLiteral("FirstCameraIndex")).toInt(-1);
            if (newAccount || firstCameraIndex >= cameras().size())
                screen->setFirstCameraIndex(cameras().isEmpty() ? -1 : 0);
            else
                screen->setFirstCameraIndex(firstCameraIndex);

            const bool wall = entry.value(QStringLiteral("Fullscreen")).toBool();
            screen->setKeptFullscreen(wall);
            if (wall && present(screenIndex)) {
                currentScreenChanged();
                walls = true;
            }
            screen->restoredFrom(entry, screenIndex >= 0 ? screenIndex : CameraScreen::currentIndex());
        }
    }
    CameraScreen::save();
    // The walls open once the event loop runs, each on its own monitor.
    if (walls)
        QTimer::singleShot(0, this, &MainWindow::openKeptWalls);

    // The first entry on a wall: the window goes behind it, minimized.
    const QJsonObject first = entries.first().toObject();
    const int firstScreen = first.value(QStringLiteral("ScreenIndex")).toInt(-1);
    if (first.value(QStringLiteral("Fullscreen")).toBool() && (firstScreen < 0 || present(firstScreen)))
        showMinimized();
    else
        currentScreenChanged();
}

void MainWindow::closeEveryView()
{
    CameraScreen::SaveHold hold;
    for (CameraScreen* screen : CameraScreen::screens()) {
        screen->setKeptFullscreen(false);
        if (QWidget* wall = screen->fullscreenWidget()) {
            wall->setProperty("reloadPlayersWidgetOnClose", false);
            wall->close();
        }
    }
    dropCoverWall();
    closePages();
    closeTiles(gridTiles());
    for (FFmpegPlayer* tile : gridTiles())
        tile->hide();
    // What the new state does not name is not carried into it.
    CameraScreen::clear();
}

void MainWindow::closePages()
{
    // The camera map and the site schema are windows of their own.
    for (QWidget* page : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<CamerasMap*>(page) || qobject_cast<SchemaWidget*>(page)) {
            page->close();
            page->deleteLater();
        }
    }
}

void MainWindow::openKeptWalls()
{
    if (closing_)
        return;
    const int screenCount = brenvik::platform::screens().count();
    const QMap<int, CameraScreen*> screens = CameraScreen::screens();
    for (auto it = screens.constBegin(); it != screens.constEnd(); ++it) {
        CameraScreen* screen = it.value();
        if (it.key() < 0 || it.key() >= screenCount || !screen->keptFullscreen())
            continue;
        screen->setKeptFullscreen(false);
        if (!screen->fullscreenWidget())
            openFullscreenOf(it.key());
    }
}

void MainWindow::screensChanged()
{
    if (closing_)
        return;
    const int screenCount = brenvik::platform::screens().count();
    {
        CameraScreen::SaveHold hold;
        // The wall of a monitor that went is not shown on another: it is
        // kept, and comes back with its monitor.
        for (auto [index, screen] : CameraScreen::screens().toStdMap()) {
            QWidget* wall = screen->fullscreenWidget();
            if (index < screenCount || !wall)
                continue;
            screen->setKeptFullscreen(true);
            wall->setProperty("reloadPlayersWidgetOnClose", false);
            wall->close();
        }
    }
    if (CameraScreen::currentIndex() >= screenCount) {
        CameraScreen::setCurrent(0);
        if (QPushButton* button = buttonAt(screenBar_, 0))
            button->setChecked(true);
        currentScreenChanged();
    }
    openKeptWalls();
    CameraScreen::save();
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
    CameraScreen::current()->setKeptFullscreen(false);
    dropCoverWall();
    CameraScreen::save();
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
    CameraScreen::save();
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
