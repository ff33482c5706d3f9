#pragma once

// The camera tile: one camera's live or archive picture in a video label,
// a bar with the camera's name and the tile's buttons along the bottom edge,
// and the overlays. Its stream controller plays the camera's stream and
// recovers it after errors.

#include "player/streamanalytics.h"
#include "player/streamcontroller.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AnalyticsModulesDialog;
class AudioButton;
class FFmpegThread;
class PlayerButtonsWidget;
class PlayerHost;
class PtzButton;
class QAction;
class QDialog;
class QDrag;
class QEvent;
class QFrame;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QSlider;
class QTimer;
class VideoAnalyticsClient;
class ZoomButton;

class FFmpegPlayer : public QWidget
{
    Q_OBJECT

public:
    static constexpr int BarHeight = 30;
    static constexpr int DefaultThreadStopWaitMs = StreamController::DefaultThreadStopWaitMs;
    static constexpr int PictureWatchdogMs = StreamController::PictureWatchdogMs;

    // `mainWindow` may be null: no camera list, no callbacks.
    explicit FFmpegPlayer(PlayerHost* mainWindow, QWidget* parent = nullptr);
    ~FFmpegPlayer() override;

    // Opens the camera in the tile, replacing whatever was open; always true.
    bool open(int cameraId, QDateTime start, QString cameraName, bool lightStream, bool muted, bool hasPtz,
              QJsonArray devices, bool hasSound, bool fullscreen, QJsonObject analytics, double speed);
    // The first half of open: the new camera's parameters, without a stream.
    void prepareOpen(int cameraId, QDateTime start, QString cameraName, bool lightStream, bool muted, bool hasPtz,
                     QJsonArray devices, bool hasSound, bool fullscreen, QJsonObject analytics, double speed);
    // Stops the stream; the tile keeps its parameters, its text and its last picture.
    void close();
    // close() without waiting for the stream thread: it ends on its own.
    void closeReleasingStream();
    void reopen();
    // Reopens at the new speed from the current playback time (or from `from`).
    void setSpeed(double speed, const QDateTime& from = QDateTime());
    QDateTime currentPlaybackTime() const;
    void setLightStream(bool lightStream);
    // Hides every push button of the bar; the title stays.
    void hideButtons();

    int cameraId() const { return stream_->cameraId(); }
    QString cameraName() const { return cameraName_; }
    bool isLightStream() const { return stream_->params().lightStream; }
    bool isMuted() const { return stream_->isMuted(); }
    bool hasPtz() const { return hasPtz_; }
    QJsonArray devices() const { return devices_; }
    bool hasSound() const { return stream_->params().hasSound; }
    bool isFullscreenView() const { return fullscreen_; }
    QJsonObject cameraAnalytics() const { return stream_->params().analytics; }
    QDateTime startTime() const { return stream_->params().start; }
    double speed() const { return stream_->params().speed; }
    QLabel* videoLabel() const { return videoLabel_; }

    // The stream: which one plays, and how it recovers.
    StreamController* streamController() const { return stream_; }
    // The open stream thread, null while closed.
    FFmpegThread* streamThread() const { return stream_->thread(); }
    bool isStartDeferred() const { return stream_->isStartDeferred(); }

    PlayerButtonsWidget* buttonsWidget() const { return bar_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* analyticsButton() const { return analyticsButton_; }
    AudioButton* audioButton() const { return audioButton_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* fullscreenButton() const { return fullscreenButton_; }
    PtzButton* ptzButton() const { return ptzButton_; }
    QPushButton* snapshotButton() const { return snapshotButton_; }
    ZoomButton* zoomButton() const { return zoomButton_; }
    QPushButton* devicesButton() const { return devicesButton_; }
    QPushButton* tickerButton() const { return tickerButton_; }
    QPushButton* renameButton() const { return renameButton_; }
    // Made when first asked for.
    QFrame* fisheyeFrame();
    QSlider* fisheyeAngleSlider();
    QSlider* fisheyeViewSlider();
    QSlider* fisheyeTiltSlider();
    QLabel* eventLabel() const { return eventLabel_; }
    // Exists only when "show-fps" was on at construction.
    QLabel* streamInfoLabel() const { return streamInfoLabel_; }

    // The analytics feed of the current stream (null: none).
    VideoAnalyticsClient* analyticsClient() const { return feedClient_; }
    // The modules dialog of the last click of the analytics button (null: none).
    AnalyticsModulesDialog* modulesDialog() const;

    // The detector whose settings wizard gets the video's mouse, wheel and
    // sound; null (nothing sets it yet). Not owned.
    void setSetupDetector(SetupDetectorInput* detector) { setupDetector_ = detector; }
    SetupDetectorInput* setupDetector() const { return setupDetector_; }
    // The tile's relay item from its stream's local detectors (empty without).
    QJsonObject collectVAData() const;
    // One relay item of this camera for the stream thread.
    void applyVAData(const QJsonObject& item);

    // Makes this tile's stream threads (null: the program's own).
    void setStreamThreadFactory(StreamThreadFactory factory);
    // How long close() waits for a stream thread (default 500 ms).
    static void setThreadStopWait(int ms);

    // Turns the intervals of the tiles' reconnect and demo timers into the
    // time the timers really run (null: as they are); tests shrink them.
    using TimerIntervalMap = StreamController::TimerIntervalMap;
    static void setTimerIntervalMap(TimerIntervalMap map);

    // The stream controller's schedule and timers (see StreamController).
    int reconnectAttempts() const { return stream_->reconnectAttempts(); }
    int reconnectInterval() const { return stream_->reconnectInterval(); }
    QTimer* reconnectTimer() const { return stream_->reconnectTimer(); }
    QTimer* pictureWatchdog() const { return stream_->pictureWatchdog(); }
    QTimer* demoTimer() const { return stream_->demoTimer(); }
    bool isDemoMode() const { return stream_->isDemoMode(); }
    void startReconnectTimer(int milliseconds) { stream_->startReconnectTimer(milliseconds); }
    // Counts the error and sets the back-off delay and, from the 11th on, the retry text.
    void scheduleReconnect(QString error) { stream_->scheduleReconnect(error); }
    void startDemoTimer() { stream_->startDemoTimer(); }
    void stopDemoTimer() { stream_->stopDemoTimer(); }

    // How the tiles run their modal loops (null: as Qt runs them); tests answer
    // in place of the operator. Each loop may outlive the tile.
    using MenuExec = std::function<QAction*(QMenu* menu, const QPoint& globalPos)>;
    using DialogExec = std::function<int(QDialog* dialog)>;
    using DragExec = std::function<Qt::DropAction(QDrag* drag)>;
    static void setMenuExec(MenuExec exec);
    static void setDialogExec(DialogExec exec);
    static void setDragExec(DragExec exec);

    // What a drag of this tile carries: its camera name and "cameraID".
    QMimeData* createDragData() const;
    // The open rename and ticker dialogs (null when none).
    QDialog* renameDialog() const;
    QDialog* tickerDialog() const;
    // Null until the first appendDebugText.
    QLabel* debugTextLabel() const { return debugLabel_; }
    // The label of the last event message (null when none).
    QLabel* eventMessageLabel() const;

signals:
// The signal has the name of QWidget's handler, which it hides on purpose (clang warns).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    void mouseDoubleClickEvent();
#pragma GCC diagnostic pop
    void fullscreenButtonClicked();
    void addButtonClicked();
    void dateTimeSelected(QDateTime dateTime);
    void connectionLost();
    void eventFilterSignal(QEvent* event);
    void onFinished();
    void needPtzInfo(int cameraID);

public slots:
    void onStarted(int cameraID, int width, int height, int audioSampleRate, int channels);
    void onFrame(int cameraID, const QPixmap& pixmap);
    void onGetPtz(int cameraID, const QJsonObject& ptzInfo);
    void onAudioFrame(int cameraID, void* data, int size, int packetDuration);
    void onError(int cameraID, QString error);
    void videoLabelClicked(const QString& link);
    void onResize();
    void audioButtonClicked();
    void zoomButtonClicked(bool plus);
    void onReconnectTimer();
    void onDemoTimer();
    void onStreamInfo(const QString& infoString);
    void showContextMenu(const QPoint& pos);
    void devicesButtonClicked();
    void editNameButtonClicked();
    void onOkButtonEditNameDialog();
    void tickerButtonClicked();
    void onOkButtonEditTickerDialog();
    void snapshotButtonClicked();
    void showCustomEvent(QJsonObject event);
    void showEventMessage(QJsonObject event);
    void showTourEvent(QJsonObject onlineEvent);
    void appendDebugText(QString line);
    // The stream is open: its analytics feed starts.
    void onThreadConnected(QString path);
    // One text of the feed: an event object, or an array of them.
    void onVideoAnalyticsDataReceived(QString text);
    // The feed's events, read off the GUI thread.
    void onVideoAnalyticsEvents(QList<QJsonObject> events);
    void analyticsButtonClicked();
    void vaSettingsLabelClicked(const QString& link);
    void vaDialogSaveButtonClicked();
    // A detector of the current stream has drawn with its panel visible.
    void onVaDetectorUpdateFrame(analytics::VideoAnalyticsDetector* detector);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A double click is taken here: the name of its handler is the tile's signal.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPushButton* makeBarButton(QPushButton* button, const char* name);
    void connectStream();
    void onStreamOpened(FFmpegThread* thread);
    void onStreamClosing(FFmpegThread* thread);
    void showPicture(const QPixmap& pixmap);
    void showError(int cameraID, const QString& error);
    void showArchiveNotFound(const QDateTime& nearest);
    void showRetryOffer(const QString& error);
    void stopFeed();
    void actOnMenuChoice(int data);
    void toggleFisheye();
    void ensureFisheyeFrame();
    void connectFisheyeSliders(FFmpegThread* thread);
    void resetFisheyeSliders();
    void startDrag();
    // The bar's buttons left out of it, in a menu at its more button.
    void showLeftOutButtons();
    // The camera's "Name" in the host's list ("" when absent).
    QString listedCameraName() const;

    PlayerHost* const host_;
    StreamController* const stream_;

    QString cameraName_;
    bool hasPtz_ = false;
    QJsonArray devices_;
    bool fullscreen_ = false;
    QJsonObject ptzInfo_;
    QPoint pressOffset_;
    QPoint pressPos_;
    QPointer<QDialog> renameDialog_;
    QPointer<QDialog> tickerDialog_;

    QLabel* videoLabel_ = nullptr;
    PlayerButtonsWidget* bar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QPushButton* analyticsButton_ = nullptr;
    AudioButton* audioButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* fullscreenButton_ = nullptr;
    PtzButton* ptzButton_ = nullptr;
    QPushButton* snapshotButton_ = nullptr;
    ZoomButton* zoomButton_ = nullptr;
    QPushButton* devicesButton_ = nullptr;
    QPushButton* tickerButton_ = nullptr;
    QPushButton* renameButton_ = nullptr;
    QFrame* fisheyeFrame_ = nullptr;
    QSlider* angleSlider_ = nullptr;
    QSlider* viewSlider_ = nullptr;
    QSlider* tiltSlider_ = nullptr;
    QLabel* eventLabel_ = nullptr;
    QLabel* streamInfoLabel_ = nullptr;
    QLabel* debugLabel_ = nullptr;
    QPointer<QLabel> messageLabel_;
    SetupDetectorInput* setupDetector_ = nullptr;
    VideoAnalyticsClient* feedClient_ = nullptr;
    QPointer<QDialog> modulesDialog_; // an AnalyticsModulesDialog
};
