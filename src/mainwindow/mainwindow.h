#pragma once

// The program's main window: the archive panel on the left (with the grid bar
// and, with several monitors, the screen bar at the top of its column), the
// player area in the middle and the camera panel on the right. It owns the
// client session's long-lived objects: the camera lists, the PTZ information
// object and its thread, the analytics relay's server and client, and the
// window's clocks. GUI thread only, except the PTZ thread and the relay
// server's thread.

#include "analytics/vaclient.h"
#include "analytics/vaserver.h"
#include "archive/archivepanelhost.h"
#include "events/onlineeventsusers.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/gridplayback.h"
#include "player/playerhost.h"
#include "player/streamthreadfactory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>

#include <functional>

class APICaller;
class ArchivePanel;
class CameraPanel;
class EventsThread;
class FFmpegPlayer;
class QAction;
class QDialog;
class QLayout;
class QMenu;
class QPushButton;
class QThread;
class QTimer;
class TileBatches;
class UpdateDialog;

class MainWindow : public QMainWindow, public PlayerHost, public ArchivePanelHost
{
    Q_OBJECT

public:
    // Periods of the window's clocks, in ms.
    static constexpr int TranslationInterval = 1000;
    static constexpr int CurrentTimeInterval = 1000;
    static constexpr int SessionInterval = 300000;
    static constexpr int SyncInterval = 900000;
    static constexpr int UpdateCheckInterval = 3600000;
    // The current-time clock asks the service again after this long.
    static constexpr int ServerTimeRefetchSecs = 60;
    // A pending grid rebuild retries this often (by default).
    static constexpr int PendingReloadInterval = 500;
    // How long the destructor waits for the PTZ thread.
    static constexpr int ApiCallerStopWaitMs = 5000;

    // `cameraFetch` replaces the service's camera list (tests); empty: the service.
    explicit MainWindow(CameraList::Fetch cameraFetch = CameraList::Fetch());
    ~MainWindow() override;

    // The entry point calls this before show().
    void loadWindowGeometry();
    void saveWindowGeometry();
    // The monitor the window lies on: the one the desktop says, else the
    // one holding the rectangle's centre, else the first.
    int monitorOf(const QRect& rect) const;
    bool isRestartRequired() const { return restartRequired_; }
    // The online event client of the walls' tours, shared: each user starts and lets go under its own key.
    OnlineEventsThread* startOnlineEventsThread(const void* user);
    void stopOnlineEventsThread(const void* user);
    bool isOnlineEventsThreadRunning() const { return onlineEvents_.isRunning(); }
    OnlineEventsUsers& onlineEvents() { return onlineEvents_; }

    // The complete camera list (a copy).
    QJsonArray currentCameras() const override;
    QJsonObject listedCamera(int cameraId) const override { return cameraRecords_.listedCamera(cameraId); }
    QString cameraName(int cameraId) const override;
    void activateMainWindow() override;
    void replaceCamera(FFmpegPlayer* tile, int cameraId, const QString& name) override;
    bool getCameraLightStream(int cameraId) const override;
    void setLightStream(int cameraId, bool on) override;
    bool getLightStream(int cameraId, bool defaultValue) const;
    // The current grid's light-stream choices, read once for many cameras.
    QJsonObject lightStreamChoices() const;
    static bool lightStreamOf(const QJsonObject& choices, int cameraId, bool defaultValue);
    void restoreProfile() override;
    // The screen profiles, for the archive panel's menu (mainwindowprofiles.cpp).
    int currentScreenProfileIndex() const override;
    QStringList screenProfileNames() const override;
    QJsonObject screenProfile(int index) const override;
    int addScreenProfile(const QString& name) override;
    void updateScreenProfile(int index, const QString& name, const QJsonArray& cameraScreens,
                             const QJsonArray& cameras) override;
    void removeScreenProfile(int index) override;
    void setCurrentScreenProfileIndex(int index) override;
    void execIntercomDialog(const QJsonArray& cameras) override;
    void updateCameraAnalytics(int cameraId, const QJsonArray& modules) override;

    // Playback state shared by every tile of the grid.
    QDateTime currentTranslationTime() const;
    void returnToLive();
    void reopenPlayers(QLayout* layout, bool fullscreen, bool resetSpeed);
    void pausePlayers();

    // Grid.
    QPushButton* currentGridButton() const;
    void applyCheckedGrid();
    void reloadPlayersWidget();
    void swapCameras(int cameraIdA, int cameraIdB);

    // Camera panel. Rebuilds the list (filterIndex -1: no category chosen).
    void buildCameraPanel(int firstCameraIndex, int filterIndex);
    CameraPanel* cameraPanel() const { return cameraPanel_; }

    // Makes the stream threads of the tiles every window creates (null: the program's own).
    static void setStreamThreadFactory(StreamThreadFactory factory);
    // Runs a popup menu at a global position and returns the chosen action
    // (null: QMenu::exec); tests choose without a modal loop.
    using MenuExec = std::function<QAction*(QMenu* menu, const QPoint& globalPos)>;
    void setMenuExec(MenuExec exec) { menuExec_ = std::move(exec); }
    // Runs the chooser and the find dialog modally (null: QDialog::exec).
    using DialogExec = std::function<void(QDialog* dialog)>;
    void setDialogExec(DialogExec exec) { dialogExec_ = std::move(exec); }
    // The interval of a deferred grid rebuild, in ms.
    static void setPendingReloadInterval(int ms);

    // Full-screen walls: false when the current screen has none.
    bool closeFullscreen(bool reloadGridOnClose);
    // A wall with the layout on the current monitor, recorded as its wall;
    // the window's tiles stop unless they show another monitor.
    QWidget* showFullscreenWall(QLayout* layout, bool closeWindowTiles = true);

    // Parts of the window, for the code that fills them and for tests.
    QWidget* gridBar() const { return gridBar_; }
    QWidget* screenBar() const { return screenBar_; }
    QWidget* playerArea() const { return playerArea_; }
    ArchivePanel* archivePanel() const { return archivePanel_; }
    const QList<QPushButton*>& gridButtons() const { return gridButtons_; }
    QPushButton* oneCellGridButton() const { return oneCellGridButton_; }
    const QJsonArray& cameras() const { return cameraRecords_.cameras(); }
    const QJsonArray& unfilteredCameras() const { return cameraRecords_.unfilteredCameras(); }

    QTimer* translationTimer() const { return translationTimer_; }
    QTimer* currentTimeTimer() const { return currentTimeTimer_; }
    QTimer* sessionTimer() const { return sessionTimer_; }
    QTimer* syncTimer() const { return syncTimer_; }
    QTimer* relaySendTimer() const { return relaySendTimer_; }
    QTimer* updateCheckTimer() const { return updateCheckTimer_; }
    const VAServer& vaServer() const { return vaServer_; }
    const VAClient& vaClient() const { return vaClient_; }
    QThread* apiCallerThread() const { return apiCallerThread_; }

    bool isLive() const { return live_; }
    bool isPaused() const { return paused_; }
    double speed() const { return speed_; }
    QDateTime translationTime() const { return translationTime_; }
    QDateTime serverTime() const { return serverTime_; }
    // The archive depth last given to the archive panel, in seconds.
    int archiveDepth() const { return archiveDepth_; }
    // Where the grid's pictures stand, and the schedule its tiles keep.
    const GridPlayback& gridPlayback() const { return gridPlayback_; }

public slots:
    void updateUserSession();
    void checkUpdate();
    void startCheckUpdateTimer();
    void onUpdate();
    void sendVAData();
    void onVADataReceived(QJsonDocument& document);

    // Playback.
    void translationTimeChanged(QDateTime time);
    void translationSpeedChanged(double speed, bool applyToTiles);
    void translationSpeedChanged(double speed);
    void translationTimerTimeout();
    void currentTimeTimerTimeout();
    void syncTime();

    // Archive panel.
    void archivePanelDateTimeSelected(QDateTime dateTime);
    void archivePanelPlayButtonClicked();
    void archivePanelRatioButtonClicked(bool keepRatio);
    void archivePanelFullscreenButtonClicked();
    void archivePanelSpeedDownButtonClicked();
    void archivePanelSpeedUpButtonClicked();
    void archivePanelCameraDateTimeSelected(int cameraId, QDateTime dateTime);
    void archivePanelMotionOnSensorCamerasLoaded(EventsThread* eventsThread);
    void archivePanelEventOnSensorCamerasLoaded(QJsonObject* event);
    void onCustomEventLoaded(QJsonObject* event);

    // Tiles (the sender is the tile).
    void playerDateTimeSelected(QDateTime dateTime);
    void playerConnectionLost();
    void playerFinished();
    void playerMouseDoubleClickEvent();
    void playerFullscreenButtonClicked();
    void addButtonClicked();

    // Grid.
    void reloadGrid(int cameraId);
    void reloadGrid();
    void reloadGridTimeout();
    void gridButtonClicked();
    void gridButtonCustomContextMenuRequested(const QPoint& pos);
    // Pages of the camera list: a page's first camera index, a page of the tree's combo.
    void cameraScreenButtonClicked(int firstCameraIndex);
    void screenFilterCurrentIndexChanged(int page);

    // Screens and walls.
    void screenButtonClicked();
    void currentScreenChanged();
    void openCurrentFullscreen();
    void openSingleCamera(int cameraId);
    void openSingleCameraFullscreen(int cameraId);
    // Connected to a wall's close signal; the sender is the wall.
    void fullscreenClosed();

    // Camera panel: a camera chosen in the list (opened in the first tile, or
    // alone in the tree), a camera an object row chose (in the first tile).
    void cameraButtonClicked(int cameraId);
    void cameraObjectButtonClicked(int cameraId);
    void objectTitleClicked(const QString& category);
    void planLabelClicked(int accountGroupId);
    void camerasFilterCurrentIndexChanged(int index);
    void objectFilterCameraButtonClicked();
    void applyObjectFilterButtonClicked();
    // The chooser's and the find dialog's choices (mainwindowdialogs.cpp).
    void chooseCameraButtonClicked(int cameraId, const QString& name);
    void chooseFoundCameraButtonClicked(int cameraId);
    void backButtonClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildGridBar();
    void buildScreenBar();
    void connectCameraPanel();
    void connectArchivePanel();
    void startRelay();
    void stopApiCallerThread();

    // Sensor mode: the category of the only tile's camera opens in the panel.
    void openSensorCategoryOfSingleTile(QLayout* layout);
    // The end of a rebuild: the grid, or the shown category through the combo.
    void showGridOrCategory();
    // Sensor mode: the first object row holding the camera opens with it.
    void openCameraInObjectRow(int cameraId);
    // A new grid layout of new tiles for the current screen; the caller installs it.
    QLayout* buildPlayersLayout(bool fullscreen);
    // A new tile wired to the window.
    FFmpegPlayer* createPlayer(bool fullscreen);
    // The tile gets the camera with the camera's own controls; an empty cell replaces a tile.
    void prepareCameraOf(FFmpegPlayer* tile, int cameraId, const QString& name);
    void makeEmptyCell(QLayout* layout, FFmpegPlayer* tile, bool fullscreen);
    // Closes the tiles, their streams told to stop first and left to end on their own.
    static void closeTiles(const QList<FFmpegPlayer*>& tiles);
    void openFindCameraDialog();
    void openCamerasMap();
    void dropCoverWall();
    void openFullscreenOf(int screenIndex);
    // Every wall, the cover, the map and schema pages and the window's tiles
    // close, and the screens' states go, nothing saved on the way.
    void closeEveryView();
    void closePages();
    // The walls the screens keep, each on its monitor where it is there.
    void openKeptWalls();
    // Monitors came or went.
    void screensChanged();

    // The tiles of a layout, in order.
    static QList<FFmpegPlayer*> tilesOf(QLayout* layout);
    QList<FFmpegPlayer*> gridTiles() const;
    // The tile of the grid when the grid holds exactly one item, else null.
    FFmpegPlayer* singleTile() const;
    int singleTileCameraId() const;
    QJsonObject findCamera(int cameraId) const;
    // getCurrentTime() unless a fetch is already waiting (the wait runs a
    // nested event loop in which the clocks tick on): then false.
    bool fetchServerTime(QDateTime* time);
    // The server's clock after a fresh reading where none waits already.
    QDateTime freshServerNow();
    // A tile showed a picture: while the archive plays, the position moves with the grid's.
    void followPicture(FFmpegPlayer* tile);
    // The sender tile opens at the time (null: live), alone or, at the grid's
    // position, back in step with the grid.
    void reopenSender(QDateTime dateTime, bool joinGrid);

    QWidget* gridBar_ = nullptr;
    QWidget* screenBar_ = nullptr;
    QWidget* playerArea_ = nullptr;
    ArchivePanel* archivePanel_ = nullptr;
    CameraPanel* cameraPanel_ = nullptr;
    QList<QPushButton*> gridButtons_;
    QPushButton* oneCellGridButton_ = nullptr;

    CameraList cameraRecords_;

    QDateTime translationTime_;
    GridPlayback gridPlayback_;
    QDateTime serverTime_;
    QDateTime serverTimeFetchedAt_;
    bool serverTimeFetching_ = false;
    int archiveDepth_ = 0;
    double speed_ = 1.0;
    bool live_ = true;
    bool paused_ = false;
    bool restartRequired_ = false;
    bool reloadBusy_ = false;
    // Set by closeEvent: nothing rebuilds the grid on the way out.
    bool closing_ = false;
    QTimer* pendingReloadTimer_ = nullptr;
    TileBatches* tileBatches_ = nullptr; // the rebuild's tiles still to show or delete
    int pendingReloadCameraId_ = 0;
    QWidget* coverWall_ = nullptr;

    QTimer* translationTimer_ = nullptr;
    QTimer* currentTimeTimer_ = nullptr;
    QTimer* sessionTimer_ = nullptr;
    QTimer* syncTimer_ = nullptr;
    QTimer* relaySendTimer_ = nullptr;
    QTimer* updateCheckTimer_ = nullptr;
    UpdateDialog* updateDialog_ = nullptr;
    OnlineEventsUsers onlineEvents_;

    VAServer vaServer_;
    VAClient vaClient_;

    APICaller* apiCaller_ = nullptr;
    QThread* apiCallerThread_ = nullptr;

    QDialog* cameraChooserDialog_ = nullptr;
    QDialog* findCameraDialog_ = nullptr;
    QDialog* objectFilterDialog_ = nullptr;

    MenuExec menuExec_;
    DialogExec dialogExec_;
};
