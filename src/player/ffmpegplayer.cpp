#include "player/ffmpegplayer.h"
#include "player/popupframe.h"

#include "player/analyticsmode.h"

#include "service/apicaller.h"
#include "service/apitrace.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "platform/settingsstores.h"
#include "player/analyticsmodulesdialog.h"
#include "player/audiobutton.h"
#include "player/videoanalyticsclient.h"
#include "service/secretmask.h"
#include "service/webapi.h"
#include "player/ffmpegthread.h"
#include "player/playerbuttonswidget.h"
#include "player/playerhost.h"
#include "player/ptzbutton.h"
#include "player/playertexts.h"
#include "player/zoombutton.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDebug>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

std::atomic<int> threadStopWaitMs{FFmpegPlayer::DefaultThreadStopWaitMs};
// GUI thread only, like the tiles.
FFmpegPlayer::TimerIntervalMap timerIntervalMap;
// What is left of the stop wait shared by the closes of this pass of the event loop (-1: none yet).
int closeWaitLeftMs = -1;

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
constexpr int FirstRetryTextAttempt = 11;
constexpr int MinWatchdogMs = 1000;

const char* const LinkStyle = "text-decoration: underline; font-size: 10pt; color: #cccccc;";

constexpr int FisheyeAngle = 45;
constexpr int FisheyeViewAngle = 140;
constexpr int FisheyeTiltAngle = 35;
constexpr double ZoomStep = 0.5;
constexpr double MinZoom = 1.0;
constexpr double MaxZoom = 5.0;

const char* const VideoLabelStyle = "QLabel {color: #cccccc; font-size: 16pt;}";

// One style sheet for the bar, its title and its buttons, which take their
// rules by object name: a sheet of each child's own would be parsed, and get a
// style object of its own, in every tile of the grid. The icons are set on
// the buttons, not through the sheet: a style sheet icon is decoded again at
// every polish, 64 times over in an 8 x 8 grid.
const char* const BarStyle =
    "QWidget {color: #ffffff; background-color: rgba(0,0,0,50%); border: 0px;} "
    "QLabel#titleLabel {color: #ffffff; background-color: rgba(0,0,0,0%); border: 0px; padding-left: 5px; "
    "padding-right: 5px; font-size: 16px;} "
    "QPushButton#analyticsButton {background-color: rgba(0,0,0,0%);} "
    "QPushButton#analyticsButton:checked {background-color: #616c75;} "
    "QPushButton#analyticsButton:hover {background-color: #616c75;} "
    "QPushButton#audioButton {background-image: url(:/images/audio-button.png); "
    "background-position: center center; background-repeat: no-repeat; background-color: rgba(0,0,0,0%);} "
    "QPushButton#audioButton:checked {background-image: url(:/images/mute-button.png);} "
    "QPushButton#audioButton:hover {background-color: #616c75;} "
    "QPushButton#addButton, QPushButton#fullscreenButton, QPushButton#snapshotButton, QPushButton#devicesButton, "
    "QPushButton#tickerButton, QPushButton#renameButton {background-color: rgba(0,0,0,0%);} "
    "QPushButton#addButton:hover, QPushButton#fullscreenButton:hover, QPushButton#snapshotButton:hover, "
    "QPushButton#devicesButton:hover, QPushButton#tickerButton:hover, QPushButton#renameButton:hover "
    "{background-color: #616c75;} "
    "QPushButton#ptzButton, QPushButton#zoomButton {font-size: 12px; color: #ffffff; background: none;} "
    "QPushButton#ptzButton:hover, QPushButton#zoomButton:hover {background-color: #616c75;} "
    "QPushButton#ptzButton:checked, QPushButton#zoomButton:checked {background-color: #26333f;}";

QPushButton* withIcon(QPushButton* button, const char* icon)
{
    button->setIcon(resourceIcon(icon));
    return button;
}

int mainStoreInt(const QString& key, int defaultValue)
{
    return brenvik::platform::openMainStore()->value(key, defaultValue).toInt();
}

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

QString link(const QString& text)
{
    return QStringLiteral("<a href=\"#\" style=\"%1\">%2</a>").arg(QLatin1String(LinkStyle), text);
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

// The camera's name as the title bar shows it: a name from the service may be
// of any length, and the bar is painted again with every frame.
QString shownTitle(const QString& name)
{
    constexpr int MaxTitleChars = 200;
    return name.size() <= MaxTitleChars ? name : name.left(MaxTitleChars) + QChar(0x2026);
}

QSlider* makeFisheyeSlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setFixedWidth(150);
    slider->setRange(0, 180);
    return slider;
}

// Styled by the frame's sheet.
QLabel* makeFisheyeLabel(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

} // namespace

FFmpegPlayer::FFmpegPlayer(PlayerHost* mainWindow, QWidget* parent)
    : QWidget(parent)
    , host_(mainWindow)
{
    videoLabel_ = new QLabel(this);
    videoLabel_->setStyleSheet(QLatin1String(VideoLabelStyle));
    videoLabel_->setText(tr("Нет сигнала"));
    videoLabel_->setAlignment(Qt::AlignCenter);
    videoLabel_->setOpenExternalLinks(false);
    videoLabel_->setFixedSize(size());

    bar_ = new PlayerButtonsWidget(this);
    bar_->setStyleSheet(QLatin1String(BarStyle));
    bar_->setFixedHeight(BarHeight);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);

    titleLabel_ = new QLabel(bar_);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setTextFormat(Qt::PlainText);
    barLayout->addWidget(titleLabel_);
    barLayout->addStretch();

    analyticsButton_ = withIcon(makeBarButton(new QPushButton(bar_), "analyticsButton"), "analytics-button.png");
    analyticsButton_->setToolTip(tr("Видеоаналитика"));
    connect(analyticsButton_, &QPushButton::clicked, this, &FFmpegPlayer::analyticsButtonClicked);

    audioButton_ = new AudioButton(bar_);
    makeBarButton(audioButton_, "audioButton");
    audioButton_->setCheckable(true);
    connect(audioButton_, &QPushButton::clicked, this, &FFmpegPlayer::audioButtonClicked);

    addButton_ = withIcon(makeBarButton(new QPushButton(bar_), "addButton"), "list-button.png");
    addButton_->setToolTip(tr("Выбрать камеру"));
    connect(addButton_, &QPushButton::clicked, this, &FFmpegPlayer::addButtonClicked);

    fullscreenButton_ = withIcon(makeBarButton(new QPushButton(bar_), "fullscreenButton"), "fullscreen-button.png");
    fullscreenButton_->setToolTip(tr("На весь экран"));
    connect(fullscreenButton_, &QPushButton::clicked, this, &FFmpegPlayer::fullscreenButtonClicked);

    ptzButton_ = new PtzButton(bar_);
    makeBarButton(ptzButton_, "ptzButton");
    ptzButton_->setText(QStringLiteral("PTZ"));
    ptzButton_->setCheckable(true);

    snapshotButton_ = withIcon(makeBarButton(new QPushButton(bar_), "snapshotButton"), "snapshot-button.png");
    snapshotButton_->setToolTip(tr("Сделать снимок"));

    zoomButton_ = new ZoomButton(bar_);
    makeBarButton(zoomButton_, "zoomButton");
    zoomButton_->setCheckable(true);
    zoomButton_->setText(QStringLiteral("x1.0"));
    connect(zoomButton_, &ZoomButton::zoomed, this, &FFmpegPlayer::zoomButtonClicked);

    devicesButton_ = withIcon(makeBarButton(new QPushButton(bar_), "devicesButton"), "key-button.png");
    devicesButton_->setToolTip(tr("Открыть"));
    devicesButton_->hide();

    tickerButton_ = withIcon(makeBarButton(new QPushButton(bar_), "tickerButton"), "ticker-button.png");
    tickerButton_->setToolTip(tr("Текст бегущей строки"));
    tickerButton_->hide();

    renameButton_ = withIcon(makeBarButton(new QPushButton(bar_), "renameButton"), "edit-button.png");
    renameButton_->setToolTip(tr("Переименовать"));
    renameButton_->hide();

    eventLabel_ = new QLabel(this);
    eventLabel_->setStyleSheet(QStringLiteral("QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); "
                                              "color: red; font-size: 20px; padding: 10px;}"));
    eventLabel_->setText(tr("новое событие HH:mm : ss dd.MM.yyyy"));
    eventLabel_->hide();

    if (getSettingBool(keys::ShowFps, false)) {
        streamInfoLabel_ = new QLabel(this);
        streamInfoLabel_->setStyleSheet(QStringLiteral("QLabel {border-radius: 5px;background-color: rgba(0, 0, 0, "
                                                       "0.5); color: white; font-size: 20px; padding: 3px;}"));
        streamInfoLabel_->setTextFormat(Qt::PlainText);
        streamInfoLabel_->setText(QStringLiteral(" "));
        streamInfoLabel_->hide();
    }

    for (QWidget* widget : {static_cast<QWidget*>(videoLabel_), static_cast<QWidget*>(bar_),
                            static_cast<QWidget*>(titleLabel_)}) {
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &FFmpegPlayer::showContextMenu);
    connect(snapshotButton_, &QPushButton::clicked, this, &FFmpegPlayer::snapshotButtonClicked);
    connect(devicesButton_, &QPushButton::clicked, this, &FFmpegPlayer::devicesButtonClicked);
    connect(tickerButton_, &QPushButton::clicked, this, &FFmpegPlayer::tickerButtonClicked);
    connect(renameButton_, &QPushButton::clicked, this, &FFmpegPlayer::editNameButtonClicked);
    connect(videoLabel_, &QLabel::linkActivated, this, &FFmpegPlayer::videoLabelClicked);

    if (apiCallerInstance) {
        connect(this, &FFmpegPlayer::needPtzInfo, apiCallerInstance, &APICaller::getPTZ);
        connect(apiCallerInstance, &APICaller::onGetPtz, this, &FFmpegPlayer::onGetPtz);
    }
}

FFmpegPlayer::~FFmpegPlayer()
{
    delete reconnectTimer_;
    reconnectTimer_ = nullptr;
    delete demoTimer_;
    demoTimer_ = nullptr;
    // A dialog whose modal loop is still running ends with its loop.
    for (QDialog* dialog : {renameDialog_.data(), tickerDialog_.data(), modulesDialog_.data()}) {
        if (dialog)
            dialog->deleteLater();
    }
    close();
    qDebug() << "FFmpegPlayer: destructor: cameraid=" << cameraId_;
}

QPushButton* FFmpegPlayer::makeBarButton(QPushButton* button, const char* name)
{
    // Styled by the bar's sheet, by this name.
    button->setObjectName(QLatin1String(name));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(BarHeight, BarHeight);
    button->setAutoExclusive(false);
    bar_->layout()->addWidget(button);
    return button;
}

// The fisheye sliders are made when first needed: few cameras have a fisheye lens.
void FFmpegPlayer::ensureFisheyeFrame()
{
    if (fisheyeFrame_)
        return;
    fisheyeFrame_ = new QFrame(this);
    fisheyeFrame_->setObjectName(QStringLiteral("fisheye"));
    fisheyeFrame_->setStyleSheet(QStringLiteral("QFrame#fisheye {border-radius: 5px; background-color: rgba(0, 0, "
                                                "0, 0.5);} QLabel {color: #ffffff; background-color: transparent;}"));
    auto* fisheyeLayout = new QVBoxLayout(fisheyeFrame_);
    fisheyeLayout->setSpacing(10);
    angleSlider_ = makeFisheyeSlider(fisheyeFrame_);
    viewSlider_ = makeFisheyeSlider(fisheyeFrame_);
    tiltSlider_ = makeFisheyeSlider(fisheyeFrame_);
    fisheyeLayout->addWidget(makeFisheyeLabel(tr("Направление:"), fisheyeFrame_));
    fisheyeLayout->addWidget(angleSlider_);
    fisheyeLayout->addWidget(makeFisheyeLabel(tr("Обзор:"), fisheyeFrame_));
    fisheyeLayout->addWidget(viewSlider_);
    fisheyeLayout->addWidget(makeFisheyeLabel(tr("Наклон:"), fisheyeFrame_));
    fisheyeLayout->addWidget(tiltSlider_);

    resetFisheyeSliders();
    if (thread_)
        connectFisheyeSliders(thread_);
    fisheyeFrame_->hide();
}

void FFmpegPlayer::connectFisheyeSliders(FFmpegThread* thread)
{
    connect(angleSlider_, &QSlider::valueChanged, thread, &FFmpegThread::setFishEyeAngle);
    connect(viewSlider_, &QSlider::valueChanged, thread, &FFmpegThread::setFishEyeViewAngle);
    connect(tiltSlider_, &QSlider::valueChanged, thread, &FFmpegThread::setFishEyeTiltAngle);
}

void FFmpegPlayer::resetFisheyeSliders()
{
    angleSlider_->setValue(FisheyeAngle);
    viewSlider_->setValue(FisheyeViewAngle);
    tiltSlider_->setValue(FisheyeTiltAngle);
}

QFrame* FFmpegPlayer::fisheyeFrame()
{
    ensureFisheyeFrame();
    return fisheyeFrame_;
}

QSlider* FFmpegPlayer::fisheyeAngleSlider()
{
    ensureFisheyeFrame();
    return angleSlider_;
}

QSlider* FFmpegPlayer::fisheyeViewSlider()
{
    ensureFisheyeFrame();
    return viewSlider_;
}

QSlider* FFmpegPlayer::fisheyeTiltSlider()
{
    ensureFisheyeFrame();
    return tiltSlider_;
}

void FFmpegPlayer::setStreamThreadFactory(StreamThreadFactory factory)
{
    factory_ = std::move(factory);
}

void FFmpegPlayer::setThreadStopWait(int ms)
{
    threadStopWaitMs.store(std::max(0, ms));
}

void FFmpegPlayer::setTimerIntervalMap(TimerIntervalMap map)
{
    timerIntervalMap = std::move(map);
}

void FFmpegPlayer::prepareOpen(int cameraId, QDateTime start, QString cameraName, bool lightStream, bool muted,
                               bool hasPtz, QJsonArray devices, bool hasSound, bool fullscreen,
                               QJsonObject analytics, double speed)
{
    close();
    // A reopen of the same camera keeps the last picture until the new stream delivers.
    if (!videoLabel_->property(player::ReconnectProperty).toBool() && cameraId != cameraId_)
        videoLabel_->setText(tr("Подключение..."));

    cameraId_ = cameraId;
    start_ = start;
    cameraName_ = cameraName;
    // Cameras with analytics modules always get the full stream.
    const QJsonValue modules = analytics.value(QLatin1String("Modules"));
    lightStream_ = modules.isArray() && !modules.toArray().isEmpty() ? false : lightStream;
    muted_ = muted;
    hasPtz_ = hasPtz;
    devices_ = devices;
    hasSound_ = hasSound;
    fullscreen_ = fullscreen;
    analytics_ = analytics;
    speed_ = speed;

    const bool withDevices = !devices_.isEmpty();
    devicesButton_->setVisible(withDevices);
    tickerButton_->setVisible(withDevices);

    bar_->setVisible(!cameraName_.isEmpty());
    bar_->raise();
}

bool FFmpegPlayer::open(int cameraId, QDateTime start, QString cameraName, bool lightStream, bool muted,
                        bool hasPtz, QJsonArray devices, bool hasSound, bool fullscreen, QJsonObject analytics,
                        double speed)
{
    apiLog(QStringLiteral("FFmpegPlayer::open: cameraID=%1").arg(cameraId));
    prepareOpen(cameraId, start, cameraName, lightStream, muted, hasPtz, devices, hasSound, fullscreen, analytics,
                speed);

    audioButton_->hide();
    ptzButton_->hide();
    renameButton_->hide();
    if (host_) {
        const QJsonArray cameras = host_->currentCameras();
        for (const QJsonValue& value : cameras) {
            const QJsonObject record = value.toObject();
            if (record.value(QLatin1String("CameraID")).toVariant().toInt() == cameraId_) {
                renameButton_->setVisible(record.value(QLatin1String("IsEditable")).toVariant().toInt() != 0);
                break;
            }
        }
    }

    if (!cameraName_.isEmpty()) {
        titleLabel_->setText(shownTitle(cameraName_));
        bar_->show();
        if (fullscreen_) {
            if (mainStoreInt(keys::ShowCameraNamesInFullscreen, 0) < 1)
                bar_->hide();
            else
                hideButtons();
        }
    } else {
        bar_->hide();
    }

    StreamThreadParams params;
    params.cameraId = cameraId_;
    params.start = start_;
    params.lightStream = lightStream_;
    params.videoLabel = videoLabel_;
    params.hasSound = hasSound_;
    params.analytics = analytics_;
    params.speed = speed_;
    const StreamThreadKind kind = chooseStreamThreadKind(decoderType);
    thread_ = factory_ ? factory_(kind, params) : createStreamThread(kind, params);
    if (!thread_)
        thread_ = createStreamThread(kind, params);
    currentInstance_ = thread_->instanceNumber();

    if (fisheyeFrame_) {
        connectFisheyeSliders(thread_);
        resetFisheyeSliders();
    }
    // A slider passes a value on only when it changes it: every new thread gets all three.
    thread_->setFishEyeAngle(FisheyeAngle);
    thread_->setFishEyeViewAngle(FisheyeViewAngle);
    thread_->setFishEyeTiltAngle(FisheyeTiltAngle);

    const bool soundOn = !muted_ && getSettingBool(keys::Audio, false);
    thread_->setAudioEnabled(soundOn);
    audioButton_->setChecked(!soundOn);

    connectThread(thread_);
    if (localAnalyticsMode)
        thread_->keepLocalDetectors();

    if (isVisible()) {
        thread_->start(QThread::TimeCriticalPriority);
    } else {
        deferredStart_ = true;
    }

    onResize();

    if (hasPtz_)
        emit needPtzInfo(cameraId_);

    const QJsonValue ro = analytics_.value(QLatin1String("RO"));
    analyticsButton_->setVisible(!analytics_.isEmpty() && analytics_.contains(QLatin1String("RO"))
                                 && !(ro.isBool() && ro.toBool())
                                 && analytics_.contains(QLatin1String("AllowedModules")));

    startReconnectTimer(0);

    eventLabel_->hide();
    return true;
}

// Every signal of the thread passes the instance check first: a signal that
// was queued before close() arrives afterwards and is dropped.
void FFmpegPlayer::connectThread(FFmpegThread* thread)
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
            if (isCurrentThread(instance))
                emit onFinished();
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::zoomChanged, this,
        [this, instance](double zoom) {
            if (isCurrentThread(instance))
                zoomButton_->zoomChanged(zoom);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onStreamInfo, this,
        [this, instance](const QString& info) {
            if (isCurrentThread(instance))
                onStreamInfo(info);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onConnected, this,
        [this, instance](const QString& path) {
            if (isCurrentThread(instance))
                onThreadConnected(path);
        },
        Qt::QueuedConnection);
    connect(
        thread, &FFmpegThread::onVaDetectorUpdateFrame, this,
        [this, instance](analytics::VideoAnalyticsDetector* detector) {
            if (isCurrentThread(instance))
                onVaDetectorUpdateFrame(detector);
        },
        Qt::QueuedConnection);
}

void FFmpegPlayer::onThreadConnected(QString path)
{
    qDebug().noquote() << "onThreadConnected: path=" << maskSecrets(path);
    qDebug().noquote() << "analytics=" << QJsonDocument(analytics_).toJson(QJsonDocument::Compact);
    if (analytics_.isEmpty() || !getSettingBool(keys::ShowVA, true)
        || analytics_.value(QLatin1String("Modules")).toArray().isEmpty())
        return;
    stopFeed();
    feedClient_ = new VideoAnalyticsClient;
    connect(feedClient_, &VideoAnalyticsClient::dataReceived, this, &FFmpegPlayer::onVideoAnalyticsDataReceived);
    feedClient_->start(path);
}

void FFmpegPlayer::stopFeed()
{
    if (!feedClient_)
        return;
    VideoAnalyticsClient* client = std::exchange(feedClient_, nullptr);
    client->stop();
    // Its own signal may be what is running now.
    client->deleteLater();
}

void FFmpegPlayer::onVideoAnalyticsDataReceived(QString text)
{
    if (!thread_ || text.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (text.startsWith(QLatin1Char('{'))) {
        thread_->dispatchAnalyticsEvent(document.object());
        return;
    }
    const QJsonArray events = document.array();
    for (const QJsonValue& event : events) {
        if (!thread_)
            return;
        thread_->dispatchAnalyticsEvent(event.toObject());
    }
}

void FFmpegPlayer::onVaDetectorUpdateFrame(analytics::VideoAnalyticsDetector* detector)
{
    // The panel reads what the drawing writes: refreshed under the analytics mutex.
    if (detector && thread_)
        thread_->updateAnalyticsPanel(detector);
}

QJsonObject FFmpegPlayer::collectVAData() const
{
    if (!thread_)
        return {};
    LocalCountingDetectors* local = thread_->localDetectors();
    if (!local)
        return {};
    QMutexLocker lock(thread_->analyticsMutex());
    return local->relayItem();
}

void FFmpegPlayer::applyVAData(const QJsonObject& item)
{
    if (thread_)
        thread_->applyVAData(item);
}

void FFmpegPlayer::close()
{
    FFmpegThread* thread = thread_;
    if (!thread)
        return;
    thread_ = nullptr;
    currentInstance_ = 0;
    deferredStart_ = false;

    disconnect(thread, nullptr, this, nullptr);
    if (fisheyeFrame_) {
        for (QSlider* slider : {angleSlider_, viewSlider_, tiltSlider_})
            disconnect(slider, nullptr, thread, nullptr);
    }
    if (watchdog_)
        watchdog_->stop();
    stopFeed();
    // A released thread draws no more on panels the tile may delete.
    thread->stopAnalyticsDrawing();
    thread->stop();
    thread->quit();
    QElapsedTimer waited;
    waited.start();
    const bool ended = thread->wait(static_cast<unsigned long>(takeCloseWait()));
    spendCloseWait(waited.elapsed());
    if (ended) {
        delete thread;
        return;
    }
    // Never terminated and never waited for again: it deletes itself once it ends.
    qDebug() << "FFmpegPlayer: stream thread still running, released: cameraID=" << thread->cameraId();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void FFmpegPlayer::reopen()
{
    open(cameraId_, start_, cameraName_, lightStream_, muted_, hasPtz_, devices_, hasSound_, fullscreen_,
         analytics_, speed_);
}

void FFmpegPlayer::setSpeed(double speed)
{
    if (!thread_) {
        speed_ = speed;
        return;
    }
    thread_->stop();
    const QDateTime time = currentPlaybackTime();
    videoLabel_->setProperty(player::ReconnectProperty, true);
    close();
    start_ = time;
    speed_ = speed;
    reopen();
    videoLabel_->setProperty(player::ReconnectProperty, false);
}

QDateTime FFmpegPlayer::currentPlaybackTime() const
{
    if (start_.isNull())
        return QDateTime::currentDateTime();
    if (!thread_)
        return start_;
    return start_.addMSecs(qint64(thread_->playedMilliseconds() * speed_));
}

void FFmpegPlayer::setLightStream(bool lightStream)
{
    lightStream_ = lightStream;
}

void FFmpegPlayer::hideButtons()
{
    QLayout* layout = bar_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            button->hide();
    }
}

void FFmpegPlayer::onResize()
{
    if (!videoLabel_ || !thread_)
        return;
    // A label under 2 px leaves no picture rather than a negative size.
    thread_->setOutputSize(std::max(0, videoLabel_->width() - 2), std::max(0, videoLabel_->height() - 2),
                           getSettingBool(keys::Ratio, false));
}

void FFmpegPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    videoLabel_->setFixedSize(size());
    const int barHeight = bar_->height();
    bar_->setGeometry(1, height() - barHeight - 1, width() - 2, barHeight);
    onResize();
}

void FFmpegPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (deferredStart_ && thread_) {
        thread_->start(QThread::InheritPriority);
        deferredStart_ = false;
    }
}

void FFmpegPlayer::onStarted(int cameraID, int, int, int audioSampleRate, int)
{
    if (cameraID != cameraId_)
        return;
    reconnectAttempts_ = 0;
    armWatchdog();
    // The stream is back: no retry is offered any more.
    videoLabel_->setProperty(player::LostConnectionProperty, QString());
    if (audioSampleRate >= 1)
        audioButton_->show();
}

void FFmpegPlayer::onFrame(int cameraID, const QPixmap& pixmap)
{
    if (cameraID != cameraId_ || !thread_ || thread_->isStopped())
        return;
    videoLabel_->setPixmap(pixmap);
    videoLabel_->repaint();
    thread_->frameShown();
    armWatchdog();
}

void FFmpegPlayer::armWatchdog()
{
    if (!watchdog_) {
        watchdog_ = new QTimer(this);
        watchdog_->setSingleShot(true);
        connect(watchdog_, &QTimer::timeout, this, &FFmpegPlayer::onWatchdog);
    }
    // Slowed archive shows its pictures that much further apart.
    const double slowdown = start_.isNull() || speed_ >= 1.0 || speed_ <= 0.0 ? 1.0 : 1.0 / speed_;
    // Whatever the timer map makes of it, a pause under a second is never a stall.
    watchdog_->start(std::max(MinWatchdogMs, realInterval(int(PictureWatchdogMs * std::min(slowdown, 100.0)))));
}

void FFmpegPlayer::onWatchdog()
{
    if (!thread_ || thread_->isStopped())
        return;
    // A tile too small for a picture is shown none: nothing to miss.
    if (thread_->outputWidth() <= 0 || thread_->outputHeight() <= 0) {
        armWatchdog();
        return;
    }
    // A stalled read, a frozen decoder or a clock gone astray: the thread ends
    // the stream as lost, and its error takes the tile's usual way.
    qDebug() << "FFmpegPlayer: no picture for too long, cameraID=" << cameraId_;
    apiLog(QStringLiteral("FFmpegPlayer: no picture for too long: cameraID=%1").arg(cameraId_));
    thread_->abortStream();
}

void FFmpegPlayer::onGetPtz(int cameraID, const QJsonObject& ptzInfo)
{
    if (cameraID != cameraId_ || !hasPtz_)
        return;
    if (!ptzInfo.isEmpty())
        ptzButton_->show();
    ptzInfo_ = ptzInfo;
    ptzButton_->setPtzInfo(ptzInfo, cameraID);
}

void FFmpegPlayer::onAudioFrame(int, void* data, int size, int)
{
    // The stream's audio decoding thread plays the sound itself; a settings
    // wizard may listen too.
    if (setupDetector_)
        setupDetector_->onAudioFrame(data, size);
}

void FFmpegPlayer::onError(int cameraID, QString error)
{
    videoLabel_->setProperty(player::DateTimeProperty, QDateTime());
    if (cameraID != cameraId_)
        return;
    // The thread has ended: its reconnect follows the schedule, not the watchdog.
    if (watchdog_)
        watchdog_->stop();
    if (error != player::NotConnected)
        videoLabel_->clear();

    const QDateTime nearest = archiveTimeOf(error);
    if (nearest.isValid()) {
        videoLabel_->setProperty(player::DateTimeProperty, nearest);
        // Its link offers the archive, not a retry.
        videoLabel_->setProperty(player::LostConnectionProperty, QString());
        videoLabel_->setText(
            tr("Архив не найден") + QStringLiteral("<br/>")
            + link(tr("Нажмите, чтобы открыть ближайший архив в<br/>%1")
                       .arg(nearest.toString(QStringLiteral("HH:mm:ss dd.MM.yyyy")))));
        return;
    }
    scheduleReconnect(error);
}

void FFmpegPlayer::scheduleReconnect(QString error)
{
    const int attempt = ++reconnectAttempts_;
    const int delay = reconnectDelay(attempt);
    qDebug() << "reconnectOnErrorAttempts=" << attempt << ", timeout=" << delay;
    if (delay == 0)
        return;

    if (attempt >= FirstRetryTextAttempt) {
        const QString retry = link(tr("Нажмите, чтобы повторить попытку"));
        if (error == player::LostConnection) {
            videoLabel_->setText(tr("Ошибка получения данных от сервера") + QStringLiteral("<br/>") + retry);
            videoLabel_->setProperty(player::LostConnectionProperty, QString(player::LostConnection));
        } else {
            // The service's own text is shown as text, never as markup.
            videoLabel_->setText((error.isEmpty() ? tr("Камера не отвечает") : error.toHtmlEscaped())
                                 + QStringLiteral("<br/>") + retry);
        }
    }

    if (reconnectTimer_)
        reconnectTimer_->stop();
    startReconnectTimer(delay);
}

void FFmpegPlayer::startReconnectTimer(int milliseconds)
{
    if (milliseconds == 0)
        milliseconds = HourlyReopenMs + (std::rand() % 60) * 1000;
    if (!reconnectTimer_) {
        reconnectTimer_ = new QTimer(this);
        connect(reconnectTimer_, &QTimer::timeout, this, &FFmpegPlayer::onReconnectTimer);
    }
    reconnectInterval_ = milliseconds;
    reconnectTimer_->start(realInterval(milliseconds));
}

void FFmpegPlayer::onReconnectTimer()
{
    qDebug() << "onReconnectTimer cameraID:" << cameraId_;
    if (reconnectTimer_)
        reconnectTimer_->stop();
    // Archive tiles are never reopened here; a closed tile stays closed.
    if (start_.isNull() && thread_ && !thread_->isStopped()) {
        videoLabel_->setProperty(player::ReconnectProperty, true);
        // The local counts survive the reconnect.
        std::optional<LocalCountingDetectors::CarriedState> counts;
        if (const LocalCountingDetectors* local = thread_->localDetectors()) {
            QMutexLocker lock(thread_->analyticsMutex());
            counts = local->carriedState();
        }
        close();
        reopen();
        if (counts && thread_ && thread_->localDetectors()) {
            QMutexLocker lock(thread_->analyticsMutex());
            thread_->localDetectors()->carryOver(*counts, false);
        }
        videoLabel_->setProperty(player::ReconnectProperty, false);
    }
    startReconnectTimer(0);
}

void FFmpegPlayer::videoLabelClicked(const QString&)
{
    const QVariant lost = videoLabel_->property(player::LostConnectionProperty);
    if (lost.isValid() && lost.toString() == player::LostConnection) {
        videoLabel_->setProperty(player::LostConnectionProperty, QString());
        emit connectionLost();
        return;
    }
    const QDateTime nearest = videoLabel_->property(player::DateTimeProperty).toDateTime();
    emit dateTimeSelected(nearest.isValid() ? nearest : QDateTime());
}

void FFmpegPlayer::startDemoTimer()
{
    if (demoTimer_) {
        demoTimer_->start();
        return;
    }
    demoTimer_ = new QTimer(this);
    connect(demoTimer_, &QTimer::timeout, this, &FFmpegPlayer::onDemoTimer);
    int seconds = mainStoreInt(keys::DemoModeTimeout, DefaultDemoModeTimeout);
    // No interval at all would switch cameras on every pass of the event loop.
    if (seconds < 1)
        seconds = DefaultDemoModeTimeout;
    demoTimer_->start(realInterval(std::min(seconds, std::numeric_limits<int>::max() / 1000) * 1000));
}

void FFmpegPlayer::stopDemoTimer()
{
    // The menu that switches it off may run inside the timer's own delivery.
    if (demoTimer_) {
        demoTimer_->stop();
        demoTimer_->deleteLater();
        demoTimer_ = nullptr;
    }
}

void FFmpegPlayer::onDemoTimer()
{
    if (!demoTimer_)
        return;
    demoTimer_->stop();

    const QJsonArray cameras = host_ ? host_->currentCameras() : QJsonArray();
    for (int i = 0; i < cameras.size(); ++i) {
        if (cameras.at(i).toObject().value(QLatin1String("CameraID")).toVariant().toInt() != cameraId_)
            continue;
        const QJsonObject next = cameras.at((i + 1) % cameras.size()).toObject();
        const int nextId = next.value(QLatin1String("CameraID")).toVariant().toInt();
        if (nextId < 1)
            break;
        // The next camera's own PTZ, devices, sound and analytics; the tile's view settings.
        const QString name = cameraName_.isEmpty() ? QString() : next.value(QLatin1String("Name")).toString();
        videoLabel_->setProperty(player::ReconnectProperty, true);
        close();
        open(nextId, start_, name, lightStream_, muted_, next.value(QLatin1String("PTZ")).toVariant().toInt() != 0,
             next.value(QLatin1String("Devices")).toArray(),
             next.value(QLatin1String("Sound")).toVariant().toInt() != 0 || !next.contains(QLatin1String("Sound")),
             fullscreen_, next.value(QLatin1String("Analytics")).toObject(), 1.0);
        videoLabel_->setProperty(player::ReconnectProperty, false);
        break;
    }
    startDemoTimer();
}

void FFmpegPlayer::audioButtonClicked()
{
    const bool soundOn = !audioButton_->isChecked();
    setSettingBool(keys::Audio, soundOn);
    if (thread_)
        thread_->setAudioEnabled(soundOn);
}

void FFmpegPlayer::zoomButtonClicked(bool plus)
{
    if (!thread_)
        return;
    const double zoom = std::clamp(thread_->zoomFactor() + (plus ? ZoomStep : -ZoomStep), MinZoom, MaxZoom);
    thread_->zoomAt(zoom, thread_->outputWidth() / 2, thread_->outputHeight() / 2);
}

void FFmpegPlayer::onStreamInfo(const QString& infoString)
{
    if (!streamInfoLabel_)
        return;
    streamInfoLabel_->show();
    streamInfoLabel_->setText(infoString);
    streamInfoLabel_->adjustSize();
    streamInfoLabel_->move(width() - streamInfoLabel_->width(), 1);
}
