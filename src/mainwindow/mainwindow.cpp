#include "mainwindow/mainwindow.h"
#include "mainwindow/tileclosing.h"

#include "analytics/detectormap.h"

#include "analytics/relaysettings.h"
#include "app/updatedialog.h"
#include "app/updateinstaller.h"
#include "service/apicaller.h"
#include "service/apitransfer.h"
#include "service/serverclock.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/webapi.h"
#include "archive/archivepanel.h"
#include "counting/countingdetectors.h"
#include "events/eventsthread.h"
#include "mainwindow/camerarecord.h"
#include "mainwindow/camerasmap.h"
#include "mainwindow/camerapanel.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/fullscreenwidget.h"
#include "mainwindow/schemawidget.h"
#include "platform/restart.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"
#include "player/ffmpegplayer.h"
#include "player/streamcontroller.h"
#include "transport/threadnames.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The smallest part of a saved window rectangle that must still lie on a
// screen for the rectangle to be restored.
constexpr int MinVisiblePart = 50;

bool liesOnAScreen(const QRect& rect)
{
    const brenvik::platform::Screens& screens = brenvik::platform::screens();
    for (int i = 0; i < screens.count(); ++i) {
        const QRect visible = rect & screens.availableGeometry(i);
        if (visible.width() >= MinVisiblePart && visible.height() >= MinVisiblePart)
            return true;
    }
    return false;
}

// A flag stored by an older writer as an integer, or by ours as a bool.
int storedFlag(const QVariant& value)
{
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return 1;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return 0;
    return value.toInt();
}

} // namespace

MainWindow::MainWindow(CameraList::Fetch cameraFetch)
    : QMainWindow(nullptr)
    , cameraRecords_(std::move(cameraFetch))
{
    // The server's clock before the panels that show and ask by its time
    // start; nothing is asked when the start-up has read it already.
    ServerClock::readFirst();

    // The tiles' streams get the detectors of their cameras' modules (a test may have its own).
    if (!streamAnalyticsFactory())
        setStreamAnalyticsFactory(analytics::detectorMapFactory());
    // The registry makes the counting detectors, which live above it.
    counting::installCountingDetectors();

    // The PTZ information object answers the tiles from a thread of its own.
    apiCaller_ = new APICaller;
    apiCallerInstance = apiCaller_;
    apiCallerThread_ = new QThread;
    apiCallerThread_->setObjectName(QLatin1String(transport::threadname::ApiCaller));
    apiCaller_->moveToThread(apiCallerThread_);
    apiCallerThread_->start(QThread::InheritPriority);

    setMinimumSize(1000, 600);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    buildGridBar();

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);

    archivePanel_ = new ArchivePanel(this, this);
    archivePanel_->getMainLayout()->insertWidget(0, gridBar_);

    CameraScreen::setCurrent(0);

    if (brenvik::platform::screens().count() > 1) {
        buildScreenBar();
        archivePanel_->getMainLayout()->insertWidget(0, screenBar_);
    }

    connectArchivePanel();

    row->addWidget(archivePanel_, 0);

    auto* playerColumn = new QVBoxLayout;
    playerColumn->setSpacing(0);
    playerColumn->setContentsMargins(0, 0, 0, 0);
    playerArea_ = new QWidget;
    playerArea_->setStyleSheet(QStringLiteral("QWidget {background-color: #111926;}"));
    playerArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    playerColumn->addWidget(playerArea_);
    row->addLayout(playerColumn, 1);

    cameraPanel_ = new CameraPanel(cameraRecords_);
    connectCameraPanel();
    row->addWidget(cameraPanel_, 0);

    auto* central = new QWidget;
    central->setLayout(column);
    setCentralWidget(central);

    // No camera is loaded yet: an empty grid and camera panel.
    reloadGrid(0);

    // The server's clock as read above; this machine's when the service did
    // not answer in time, until a later reading.
    translationTimeChanged(serverNow());

    translationTimer_ = new QTimer;
    connect(translationTimer_, &QTimer::timeout, this, &MainWindow::translationTimerTimeout);
    translationTimer_->setInterval(TranslationInterval);
    currentTimeTimer_ = new QTimer;
    connect(currentTimeTimer_, &QTimer::timeout, this, &MainWindow::currentTimeTimerTimeout);
    currentTimeTimer_->setInterval(CurrentTimeInterval);
    sessionTimer_ = new QTimer;
    connect(sessionTimer_, &QTimer::timeout, this, &MainWindow::updateUserSession);
    sessionTimer_->setInterval(SessionInterval);
    syncTimer_ = new QTimer;
    connect(syncTimer_, &QTimer::timeout, this, &MainWindow::syncTime);
    syncTimer_->setInterval(SyncInterval);

    startRelay();

    restoreProfile();
    connect(&brenvik::platform::screenChanges(), &brenvik::platform::ScreenChanges::changed, this,
            &MainWindow::screensChanged);

    // The clocks tick once the window is whole: a tick inside the wait for
    // the camera list would ask for the server's time within that wait, and
    // hold the list's answer behind its own.
    for (QTimer* clock : {translationTimer_, currentTimeTimer_, sessionTimer_, syncTimer_})
        clock->start();

    // The wall opens once the event loop runs, not inside the constructor.
    if (getSettingString(keys::FullscreenIsEnabled, QStringLiteral("0")).toInt() == 1)
        QTimer::singleShot(0, this, &MainWindow::openCurrentFullscreen);
}

MainWindow::~MainWindow()
{
    dropCoverWall();
    delete cameraChooserDialog_;
    cameraChooserDialog_ = nullptr;
    delete findCameraDialog_;
    findCameraDialog_ = nullptr;

    delete translationTimer_;
    translationTimer_ = nullptr;
    delete currentTimeTimer_;
    currentTimeTimer_ = nullptr;
    delete sessionTimer_;
    sessionTimer_ = nullptr;
    delete syncTimer_;
    syncTimer_ = nullptr;
    delete relaySendTimer_;
    relaySendTimer_ = nullptr;

    vaServer_.stop();
    vaClient_.stop();

    delete updateCheckTimer_;
    updateCheckTimer_ = nullptr;

    saveWindowGeometry();

    // The tiles and the archive panel call back into the window: they go
    // while it is still whole, the tiles' streams all stopping at once;
    // walls still open (the window goes without a close, as at a log-out)
    // go with it.
    QList<FFmpegPlayer*> tiles = gridTiles();
    QList<QWidget*> walls;
    for (CameraScreen* screen : CameraScreen::screens()) {
        if (QWidget* wall = screen->fullscreenWidget()) {
            screen->setFullscreenWidget(nullptr);
            walls << wall;
            if (auto* full = qobject_cast<FullscreenWidget*>(wall))
                tiles += full->tiles();
        }
    }
    closeTilesTogether(tiles, TileStreams::Waited);
    qDeleteAll(walls);
    // And those of grids rebuilt shortly before.
    StreamController::endReleasedThreads();
    delete takeCentralWidget();
    archivePanel_ = nullptr;
    playerArea_ = nullptr;
    cameraPanel_ = nullptr;

    stopApiCallerThread();
}

void MainWindow::connectArchivePanel()
{
    ArchivePanel* panel = archivePanel_;
    connect(panel, &ArchivePanel::dateTimeSelected, this, &MainWindow::archivePanelDateTimeSelected);
    connect(panel, &ArchivePanel::playButtonClicked, this, &MainWindow::archivePanelPlayButtonClicked);
    connect(panel, qOverload<bool>(&ArchivePanel::ratioButtonClicked), this,
            &MainWindow::archivePanelRatioButtonClicked);
    connect(panel, &ArchivePanel::fullscreen, this, &MainWindow::archivePanelFullscreenButtonClicked);
    connect(panel, &ArchivePanel::speedDownButtonClicked, this, &MainWindow::archivePanelSpeedDownButtonClicked);
    connect(panel, &ArchivePanel::speedUpButtonClicked, this, &MainWindow::archivePanelSpeedUpButtonClicked);
    connect(panel, &ArchivePanel::cameraDateTimeSelected, this, &MainWindow::archivePanelCameraDateTimeSelected);
    connect(panel, &ArchivePanel::motionOnSensorCamerasLoaded, this,
            &MainWindow::archivePanelMotionOnSensorCamerasLoaded);
    // The event records live only during the emission.
    connect(panel, &ArchivePanel::eventOnSensorCamerasLoaded, this,
            &MainWindow::archivePanelEventOnSensorCamerasLoaded, Qt::DirectConnection);
    connect(panel, &ArchivePanel::customEventLoaded, this, &MainWindow::onCustomEventLoaded,
            Qt::DirectConnection);
    connect(panel, &ArchivePanel::mapRequested, this, &MainWindow::openCamerasMap);
}

void MainWindow::startRelay()
{
    const analytics::RelaySettings relay = analytics::readRelaySettings();
    if (relay.listenPort > 0 && relay.listenAddress.isNull())
        qDebug() << "relay server not started: VAServerListenAddress is not an IP address";
    if (relay.startServer()) {
        if (vaServer_.listen(relay.listenPort, relay.listenAddress)) {
            relaySendTimer_ = new QTimer;
            connect(relaySendTimer_, &QTimer::timeout, this, &MainWindow::sendVAData);
            relaySendTimer_->start(relay.sendIntervalMs);
            vaServer_.start(QThread::InheritPriority);
        } else {
            qDebug() << "relay server not started on port" << relay.listenPort;
        }
    }
    if (relay.startClient()) {
        connect(&vaClient_, &VAClient::vaDataReceived, this, &MainWindow::onVADataReceived);
        vaClient_.start(relay.connectAddress);
    }
}

void MainWindow::stopApiCallerThread()
{
    if (!apiCallerThread_)
        return;
    if (apiCallerInstance == apiCaller_)
        apiCallerInstance = nullptr;
    QPointer<APICaller> caller(apiCaller_);
    QThread* thread = apiCallerThread_;
    apiCaller_ = nullptr;
    apiCallerThread_ = nullptr;

    // Deleted in its own thread as the thread ends, whenever that is.
    connect(thread, &QThread::finished, caller.data(), &QObject::deleteLater, Qt::DirectConnection);
    // A web API wait of the thread is given up at once.
    service::interruptApiCalls(thread);
    thread->quit();
    if (thread->wait(ApiCallerStopWaitMs)) {
        delete caller.data();
        delete thread;
        return;
    }
    qDebug() << "APICaller thread still running after" << ApiCallerStopWaitMs << "ms; it ends on its own";
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    qDebug() << "closeEvent";
    closing_ = true;
    CameraScreen::save();
    // The walls close without bringing the window's grid back, nor saving
    // that they did: the window is going.
    CameraScreen::SaveHold hold;
    const QMap<int, CameraScreen*> screens = CameraScreen::screens();
    for (CameraScreen* screen : screens) {
        if (QWidget* wall = screen->fullscreenWidget()) {
            wall->setProperty("reloadPlayersWidgetOnClose", false);
            wall->close();
        }
    }
    dropCoverWall();
    // The camera map and the site schema go with this window.
    closePages();
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return;
    if (event->key() == Qt::Key_F)
        openFindCameraDialog();
    else if (event->key() == Qt::Key_M)
        openCamerasMap();
}

void MainWindow::saveWindowGeometry()
{
    auto store = brenvik::platform::openMainStore();
    store->setValue(keys::MainWindowGeometry, geometry());
    store->setValue(keys::MainWindowIsMaximized, isMaximized());
    store->setValue(keys::MainWindowScreen, monitorOf(geometry()));
}

int MainWindow::monitorOf(const QRect& rect) const
{
    const brenvik::platform::Screens& screens = brenvik::platform::screens();
    const int known = screens.screenOf(this);
    if (known >= 0 && known < screens.count())
        return known;
    for (int i = 0; i < screens.count(); ++i)
        if (screens.geometry(i).contains(rect.center()))
            return i;
    return 0;
}

void MainWindow::loadWindowGeometry()
{
    auto store = brenvik::platform::openMainStore();
    brenvik::platform::Screens& screens = brenvik::platform::screens();
    // Back on the monitor it was left on, where that monitor is there.
    const int monitor = screens.validIndex(store->value(keys::MainWindowScreen, 0).toInt());
    screens.place(this, monitor);
    const QRect available = screens.availableGeometry(monitor);
    const auto maximize = [this, available] {
        // Covers the screen also where no window manager applies the state.
        if (available.isValid())
            setGeometry(available);
        setWindowState((windowState() & ~Qt::WindowFullScreen) | Qt::WindowMaximized);
    };
    if (storedFlag(store->value(keys::MainWindowIsMaximized, 1)) == 1) {
        maximize();
        return;
    }
    const QRect fallback(available.x() + (available.width() - width()) / 2,
                         available.y() + (available.height() - height()) / 2, width(), height());
    const QRect saved = store->value(keys::MainWindowGeometry, fallback).toRect();
    // A rectangle left on a monitor that is gone would open out of sight.
    if (saved.width() < available.width() && saved.height() < available.height() && liesOnAScreen(saved))
        setGeometry(saved);
    else
        maximize();
}

QJsonArray MainWindow::currentCameras() const
{
    return cameraRecords_.currentCameras();
}

QString MainWindow::cameraName(int cameraId) const
{
    const QJsonObject camera = cameraRecords_.listedCamera(cameraId);
    if (camera.isEmpty())
        return QString();
    return camera.value(QLatin1String("Name")).toString(QLatin1String(""));
}

void MainWindow::activateMainWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindow::updateCameraAnalytics(int cameraId, const QJsonArray& modules)
{
    cameraPanel_->setCameraAnalytics(cameraId, cameraRecords_.updateCameraAnalytics(cameraId, modules));
}

void MainWindow::swapCameras(int cameraIdA, int cameraIdB)
{
    // Also moves a single cell's first camera with it and stores the order.
    cameraRecords_.swapCameras(cameraIdA, cameraIdB);
}

QJsonObject MainWindow::findCamera(int cameraId) const
{
    return cameraRecords_.camera(cameraId);
}

void MainWindow::updateUserSession()
{
    // The keep-alive is a server-time request; none while another one waits.
    QDateTime time;
    fetchServerTime(&time);
}

void MainWindow::checkUpdate()
{
    if (updateCheckTimer_)
        updateCheckTimer_->stop();
    const QJsonObject info = checkClientUpdate();
    if (info.isEmpty() || !info.contains(QStringLiteral("DownloadUrl"))) {
        startCheckUpdateTimer();
        return;
    }
    if (!updateDialog_) {
        updateDialog_ = new UpdateDialog(this);
        connect(updateDialog_, &QDialog::accepted, this, &MainWindow::onUpdate);
    }
    // A dialog already open is left as it is; the timer starts again from onUpdate.
    if (updateDialog_->isVisible())
        startCheckUpdateTimer();
    else
        updateDialog_->setUpdateInfo(info);
}

void MainWindow::onUpdate()
{
    if (updateDialog_ && updateDialog_->isUpdateDownloaded()
        && UpdateInstaller::install(updateDialog_->downloadedFilePath(), brenvik::platform::programPath())) {
        restartRequired_ = true;
        close();
        return;
    }
    startCheckUpdateTimer();
}

void MainWindow::startCheckUpdateTimer()
{
    if (updateCheckTimer_) {
        updateCheckTimer_->start();
        return;
    }
    updateCheckTimer_ = new QTimer(this);
    connect(updateCheckTimer_, &QTimer::timeout, this, &MainWindow::checkUpdate);
    updateCheckTimer_->start(UpdateCheckInterval);
}

void MainWindow::sendVAData()
{
    // One item per tile with local detectors: "[]" while there are none.
    QJsonArray items;
    for (FFmpegPlayer* tile : gridTiles()) {
        QJsonObject item = tile->collectVAData();
        if (item.isEmpty())
            continue;
        item.insert(QStringLiteral("CameraID"), tile->cameraId());
        items.append(item);
    }
    vaServer_.send(QJsonDocument(items));
}

void MainWindow::onVADataReceived(QJsonDocument& document)
{
    const QJsonArray items = document.array();
    for (FFmpegPlayer* tile : gridTiles()) {
        for (const QJsonValue& value : items) {
            const QJsonObject item = value.toObject();
            if (item.value(QLatin1String("CameraID")).toInt() == tile->cameraId()) {
                tile->applyVAData(item);
                break;
            }
        }
    }
}

void MainWindow::openCamerasMap()
{
    // A window of its own on the first screen; it deletes itself when closed.
    auto* map = new CamerasMap(this);
    map->open(this);
}
