/*
 * Runs one camera tile: a picture label, a button bar over it and small overlays, around a
 * StreamController that handles the stream thread. open() stores the camera's parameters, sets the
 * buttons and starts the stream; the controller's signals then bring pictures, errors and retry
 * offers back to the label. Properties on that label carry state from one step to a later one,
 * such as what a click on a message link means or whether the last picture is to stay. A reconnect
 * goes through open() again with the stored parameters. Analytics events come from a separate feed
 * client, started once the stream reports its path and stopped when the stream closes.
 */
#include "player/ffmpegplayer.h"
#include "player/popupframe.h"

#include "service/apicaller.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "player/analyticsmodulesdialog.h"
#include "player/audiobutton.h"
#include "player/videoanalyticsclient.h"
#include "service/secretmask.h"
#include "player/ffmpegthread.h"
#include "player/playerbuttonswidget.h"
#include "player/overlayview.h"
#include "player/picturelabel.h"
#include "player/playerhost.h"
#include "player/ptzbutton.h"
#include "player/tilepanels.h"
#include "player/titleelider.h"
#include "service/outsidetext.h"
#include "player/playertexts.h"
#include "player/zoombutton.h"

#include <QDialog>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const LinkStyle = "text-decoration: underline; font-size: 10pt; color: #cccccc;";

// The analytics keep their icons above the bar.
static_assert(FFmpegPlayer::BarHeight == OverlayView::BarRows, "the bar's height as the overlays know it");

// The fisheye view a stream starts with, within the sliders' range of 0 to 180. The sliders and
// each new stream thread are set from the same three values; if they differed, the sliders would
// show a view the picture does not have.
constexpr int FisheyeAngle = 45;
constexpr int FisheyeViewAngle = 140;
constexpr int FisheyeTiltAngle = 35;
// One click on the zoom button moves by this much, so going from MinZoom to MaxZoom takes (5.0 -
// 1.0) / 0.5 = 8 clicks.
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
    "QPushButton#ptzButton:checked, QPushButton#zoomButton:checked {background-color: #26333f;} "
    "QPushButton#moreButton {font-size: 16px; color: #ffffff; background-color: rgba(0,0,0,0%);} "
    "QPushButton#moreButton:hover {background-color: #616c75;}";

QPushButton* withIcon(QPushButton* button, const char* icon)
{
    button->setIcon(resourceIcon(icon));
    return button;
}

// The text becomes part of the markup unescaped, and the archive message relies on that for its
// line break. Text from outside must therefore not be passed here. Both places are filled by one
// arg() call, so a "%1" inside the text is not taken for a placeholder.
QString link(const QString& text)
{
    return QStringLiteral("<a href=\"#\" style=\"%1\">%2</a>").arg(QLatin1String(LinkStyle), text);
}

// Showing a widget that is not hidden still polishes it and lays it out: a
// tile being built leaves that to its first show.
void setShown(QWidget* widget, bool shown)
{
    // isHidden() is the widget's own flag. isVisible() would not do here: it is false for every
    // child of a tile that is not on screen yet, so a call with true would show the widget again
    // each time.
    if (widget->isHidden() == shown)
        widget->setVisible(shown);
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

// Builds the tile's widgets in stacking order: the picture label comes first, so that the bar and
// the overlays made after it lie above it. connectStream() comes last because it connects the
// controller to widgets made here, such as the zoom button.
FFmpegPlayer::FFmpegPlayer(PlayerHost* mainWindow, QWidget* parent)
    : QWidget(parent)
    , host_(mainWindow)
    , stream_(new StreamController(this))
{
    videoLabel_ = new PictureLabel(this);
    videoLabel_->setStyleSheet(QLatin1String(VideoLabelStyle));
    static_cast<PictureLabel*>(videoLabel_)->showMessage(tr("Нет сигнала"));
    videoLabel_->setAlignment(Qt::AlignCenter);
    videoLabel_->setOpenExternalLinks(false);
    videoLabel_->setFixedSize(size());

    bar_ = new PlayerButtonsWidget(this);
    bar_->setStyleSheet(QLatin1String(BarStyle));
    bar_->setFixedHeight(BarHeight);
    // The layout has to exist before the first makeBarButton() call, which adds its button through
    // bar_->layout().
    auto* barLayout = new BarLayout(bar_);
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
    audioButton_->setToolTip(tr("Звук"));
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
    zoomButton_->setToolTip(tr("Масштаб"));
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

    // The buttons the bar has no room for: the least used leave first. An
    // empty cell is there to offer its add button, which stays; its sound and
    // PTZ, of no camera, may leave. A camera's sound, PTZ and devices stay
    // (prepareOpen).
    auto* more = new QPushButton(bar_);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setFixedSize(BarHeight, BarHeight);
    more->setText(QString(QChar(0x2026)));
    more->setToolTip(tr("Ещё"));
    connect(more, &QPushButton::clicked, this, &FFmpegPlayer::showLeftOutButtons);
    barLayout->setMoreButton(more);
    barLayout->setLeaveOrder({renameButton_, tickerButton_, analyticsButton_, zoomButton_, snapshotButton_,
                              audioButton_, ptzButton_, fullscreenButton_});
    // The name ends in "…" within the bar; the whole tile shows it in its tool tip.
    TitleElider::install(titleLabel_);
    // The analytics panels keep clear of the bar and within the tile.
    TilePanels::install(this, bar_);

    eventLabel_ = new QLabel(this);
    eventLabel_->setStyleSheet(QStringLiteral("QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); "
                                              "color: red; font-size: 20px; padding: 10px;}"));
    eventLabel_->setText(tr("новое событие HH:mm : ss dd.MM.yyyy"));
    eventLabel_->hide();

    // The setting is read once, when the tile is made. With it off there is no label, which
    // onStreamInfo() checks for; turning it on affects only tiles made afterwards.
    if (getSettingBool(keys::ShowFps, false)) {
        streamInfoLabel_ = new QLabel(this);
        streamInfoLabel_->setStyleSheet(QStringLiteral("QLabel {border-radius: 5px;background-color: rgba(0, 0, 0, "
                                                       "0.5); color: white; font-size: 20px; padding: 3px;}"));
        streamInfoLabel_->setTextFormat(Qt::PlainText);
        streamInfoLabel_->setText(QStringLiteral(" "));
        streamInfoLabel_->hide();
    }

    // Without mouse tracking Qt sends move events only while a button is held. The children cover
    // the tile and would receive the moves in its place, so each one needs tracking and the tile's
    // event filter.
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

    // Each tile is connected to the one shared caller and so hears the PTZ replies of all tiles;
    // onGetPtz() picks out its own by camera id. Without a caller no reply comes and the PTZ
    // button stays hidden.
    if (apiCallerInstance) {
        connect(this, &FFmpegPlayer::needPtzInfo, apiCallerInstance, &APICaller::getPTZ);
        connect(apiCallerInstance, &APICaller::onGetPtz, this, &FFmpegPlayer::onGetPtz);
    }
    connectStream();
}

FFmpegPlayer::~FFmpegPlayer()
{
    // A dialog whose modal loop is still running ends with its loop.
    for (QDialog* dialog : {renameDialog_.data(), tickerDialog_.data(), modulesDialog_.data()}) {
        if (dialog)
            dialog->deleteLater();
    }
    // The stream is closed while the label, the bar and this object's slots still exist, as any
    // signal the controller sends while closing lands in them.
    close();
    // Qt drops the bar's parsed sheet from its cache, as the bar goes, only
    // once its style has polished the bar; a tile may go before it is shown.
    if (!bar_->testAttribute(Qt::WA_WState_Polished))
        bar_->style()->polish(bar_);
    qDebug() << "FFmpegPlayer: destructor: cameraid=" << cameraId();
}

// Gives a button its name, size and place in the bar. The button must end up in the bar's layout,
// since hideButtons() finds the buttons by walking that layout.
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

    // The sliders get their values before they are connected, so this sends nothing to a running
    // thread, which already had the same values from onStreamOpened().
    resetFisheyeSliders();
    if (streamThread())
        connectFisheyeSliders(streamThread());
    fisheyeFrame_->hide();
}

// Called from ensureFisheyeFrame() when the frame is made while a stream runs, and from
// onStreamOpened() when the frame was there first. onStreamClosing() undoes it.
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

// Asking for the frame or one of its sliders creates them all. Code that only wants to know
// whether they exist tests fisheyeFrame_ itself, as onStreamOpened() and onStreamClosing() do.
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
    stream_->setStreamThreadFactory(std::move(factory));
}

// Passed to a static function of StreamController, as is the timer map below: it applies to the
// streams of all tiles, not to this one alone.
void FFmpegPlayer::setThreadStopWait(int ms)
{
    StreamController::setThreadStopWait(ms);
}

void FFmpegPlayer::setTimerIntervalMap(TimerIntervalMap map)
{
    StreamController::setTimerIntervalMap(std::move(map));
}

// Ties the controller to the tile: two callbacks it asks or runs, and the signals that report on
// the stream. Called once, from the constructor; a second call would connect every signal twice.
void FFmpegPlayer::connectStream()
{
    // A hidden tile starts its stream on its first show.
    stream_->setStartAllowed([this] { return isVisible(); });
    // A reconnect or a new speed opens the camera again: PTZ, rename and analytics included.
    stream_->setReopenHook([this] {
        // Set for the whole of reopen(), because prepareOpen() looks at it before replacing the
        // picture with the connecting message. It is cleared right after, so that a later open of
        // another camera does show that message.
        videoLabel_->setProperty(player::ReconnectProperty, true);
        reopen();
        videoLabel_->setProperty(player::ReconnectProperty, false);
    });
    connect(stream_, &StreamController::opened, this, &FFmpegPlayer::onStreamOpened);
    connect(stream_, &StreamController::closing, this, &FFmpegPlayer::onStreamClosing);
    connect(stream_, &StreamController::started, this, [this](int, int, int, int audioSampleRate, int) {
        // The stream is back: no retry is offered any more.
        videoLabel_->setProperty(player::LostConnectionProperty, QString());
        // open() has hidden the button. A stream that reports a sample rate below 1 leaves it
        // hidden, whatever the camera's record said about sound.
        if (audioSampleRate >= 1)
            audioButton_->show();
    });
    connect(stream_, &StreamController::picture, this, [this](int, const QPixmap& pixmap) { showPicture(pixmap); });
    connect(stream_, &StreamController::error, this, &FFmpegPlayer::showError);
    connect(stream_, &StreamController::archiveNotFound, this, &FFmpegPlayer::showArchiveNotFound);
    connect(stream_, &StreamController::retryOffered, this, &FFmpegPlayer::showRetryOffer);
    connect(stream_, &StreamController::finished, this, &FFmpegPlayer::onFinished);
    connect(stream_, &StreamController::zoomChanged, zoomButton_, &ZoomButton::zoomChanged);
    connect(stream_, &StreamController::streamInfo, this, &FFmpegPlayer::onStreamInfo);
    connect(stream_, &StreamController::connected, this, &FFmpegPlayer::onThreadConnected);
    connect(stream_, &StreamController::detectorUpdated, this, &FFmpegPlayer::onVaDetectorUpdateFrame);
    connect(stream_, &StreamController::demoTimeout, this, &FFmpegPlayer::onDemoTimer);
}

void FFmpegPlayer::prepareOpen(int cameraId, QDateTime start, QString cameraName, bool lightStream, bool muted,
                               bool hasPtz, QJsonArray devices, bool hasSound, bool fullscreen,
                               QJsonObject analytics, double speed)
{
    // Taken before prepare() replaces the stream's parameters: the comparison below needs the
    // camera the tile has shown until now.
    const int shownCamera = this->cameraId();
    StreamThreadParams params;
    params.cameraId = cameraId;
    params.start = start;
    params.lightStream = lightStream;
    params.videoLabel = videoLabel_;
    params.hasSound = hasSound;
    params.analytics = analytics;
    params.speed = speed;
    stream_->prepare(params, muted);
    bar_->barLayout()->setLeaveOrder({renameButton_, tickerButton_, analyticsButton_, addButton_, zoomButton_,
                                      snapshotButton_, fullscreenButton_});
    // A reopen of the same camera keeps the last picture until the new stream delivers.
    if (!videoLabel_->property(player::ReconnectProperty).toBool() && cameraId != shownCamera)
        static_cast<PictureLabel*>(videoLabel_)->showMessage(tr("Подключение..."));

    cameraName_ = cameraName;
    hasPtz_ = hasPtz;
    devices_ = devices;
    fullscreen_ = fullscreen;

    const bool withDevices = !devices_.isEmpty();
    setShown(devicesButton_, withDevices);
    setShown(tickerButton_, withDevices);

    // An empty name stands for a tile without a bar. open() decides by the same test, and
    // onDemoTimer() passes an empty name on to keep such a tile as it is.
    setShown(bar_, !cameraName_.isEmpty());
    // Puts the bar back above overlays that were created after it, such as the fisheye frame.
    bar_->raise();
}

// Opens a camera in steps that depend on their order: prepareOpen() stores the parameters, the
// buttons are set from the camera's record, the stream is started, and then the PTZ details are
// requested. It returns true in every case; trouble with the stream shows up later through
// showError() and showRetryOffer().
bool FFmpegPlayer::open(int cameraId, QDateTime start, QString cameraName, bool lightStream, bool muted,
                        bool hasPtz, QJsonArray devices, bool hasSound, bool fullscreen, QJsonObject analytics,
                        double speed)
{
    prepareOpen(cameraId, start, cameraName, lightStream, muted, hasPtz, devices, hasSound, fullscreen, analytics,
                speed);

    // Both buttons wait for proof: sound returns when the started stream reports a sample rate,
    // PTZ when onGetPtz() receives details that are not empty.
    audioButton_->hide();
    ptzButton_->hide();
    // Hidden unless the camera's record says it may be renamed; shown once, not hidden and shown again.
    const QJsonObject record = host_ ? host_->listedCamera(cameraId) : QJsonObject();
    // Going through toVariant() accepts a number, a bool or a numeric string alike. A missing
    // entry, or a tile without a host, gives 0 and so no rename button.
    setShown(renameButton_, record.value(QLatin1String("IsEditable")).toVariant().toInt() != 0);

    if (!cameraName_.isEmpty()) {
        titleLabel_->setText(shownName(cameraName_));
        setShown(bar_, true);
        // In fullscreen the bar is hidden unless the setting is at least 1. With the setting on,
        // the bar keeps its title and the buttons are hidden at this point.
        if (fullscreen_) {
            if (mainStoreInt(keys::ShowCameraNamesInFullscreen, 0) < 1)
                bar_->hide();
            else
                hideButtons();
        }
    } else {
        bar_->hide();
    }

    stream_->reopen();

    // Asked for only after the parameters are in place, since onGetPtz() compares the reply's
    // camera id with the tile's current one.
    if (hasPtz_)
        emit needPtzInfo(cameraId);

    const QJsonObject shown = cameraAnalytics();
    const QJsonValue ro = shown.value(QLatin1String("RO"));
    // Both entries have to be present and "RO" must not be true. A record with "RO": false and
    // "AllowedModules" shows the button; one with "AllowedModules" alone does not.
    setShown(analyticsButton_, !shown.isEmpty() && shown.contains(QLatin1String("RO"))
                                 && !(ro.isBool() && ro.toBool()) && shown.contains(QLatin1String("AllowedModules")));

    eventLabel_->hide();
    return true;
}

// Each new stream thread gets the tile's fisheye sliders, sound state and output size.
void FFmpegPlayer::onStreamOpened(FFmpegThread* thread)
{
    if (fisheyeFrame_) {
        connectFisheyeSliders(thread);
        resetFisheyeSliders();
    }
    // A slider passes a value on only when it changes it: every new thread gets all three.
    thread->setFishEyeAngle(FisheyeAngle);
    thread->setFishEyeViewAngle(FisheyeViewAngle);
    thread->setFishEyeTiltAngle(FisheyeTiltAngle);
    // A checked button means muted, the same reading as in audioButtonClicked(). setChecked()
    // emits no clicked(), so setting the state here does not write the sound setting.
    audioButton_->setChecked(!thread->isAudioEnabled());
    onResize();
}

void FFmpegPlayer::onStreamClosing(FFmpegThread* thread)
{
    if (fisheyeFrame_) {
        // The sliders outlive the thread. Only the connections to this thread are cut; left in
        // place, they would go on sending values to a stream that is being closed.
        for (QSlider* slider : {angleSlider_, viewSlider_, tiltSlider_})
            disconnect(slider, nullptr, thread, nullptr);
    }
    stopFeed();
}

// Starts the analytics feed for the path the stream has connected to. There is no feed when the
// camera has no analytics, when the ShowVA setting is off, or when the list of modules is empty or
// missing.
void FFmpegPlayer::onThreadConnected(QString path)
{
    const QJsonObject analytics = cameraAnalytics();
    qDebug().noquote() << "onThreadConnected: path=" << loggedText(path);
    qDebug().noquote() << "analytics=" << loggedText(QString::fromUtf8(QJsonDocument(analytics).toJson(QJsonDocument::Compact)));
    if (analytics.isEmpty() || !getSettingBool(keys::ShowVA, true)
        || analytics.value(QLatin1String("Modules")).toArray().isEmpty())
        return;
    // If the stream reports a connection again, the old client is replaced. Two clients side by
    // side would deliver the same events twice.
    stopFeed();
    feedClient_ = new VideoAnalyticsClient;
    connect(feedClient_, &VideoAnalyticsClient::eventsReceived, this, &FFmpegPlayer::onVideoAnalyticsEvents);
    connect(feedClient_, &VideoAnalyticsClient::resultsLost, this, [this](int events, int replies) {
        if (streamThread())
            streamThread()->analyticsResultsLost(events, replies);
    });
    feedClient_->start(path);
}

void FFmpegPlayer::stopFeed()
{
    if (!feedClient_)
        return;
    // The member is cleared before stop() is called, so that anything stop() sets off, including
    // another stopFeed(), already finds no client.
    VideoAnalyticsClient* client = std::exchange(feedClient_, nullptr);
    client->stop();
    // Its own signal may be what is running now.
    client->deleteLater();
}

// Text handed in directly is turned into events and then goes the same way as events from the feed
// client. Empty text, or text arriving while no stream runs, is dropped.
void FFmpegPlayer::onVideoAnalyticsDataReceived(QString text)
{
    if (streamThread() && !text.isEmpty())
        onVideoAnalyticsEvents(AnalyticsFeedReader::readBody(text.toUtf8(), nullptr));
}

void FFmpegPlayer::onVideoAnalyticsEvents(QList<QJsonObject> events)
{
    for (const QJsonObject& event : events) {
        // Looked up again for each event, not once before the loop: if handling one event ends the
        // stream, the rest are dropped instead of going to a thread that is gone.
        if (!streamThread())
            return;
        streamThread()->dispatchAnalyticsEvent(event);
    }
}

void FFmpegPlayer::onVaDetectorUpdateFrame(analytics::VideoAnalyticsDetector* detector)
{
    // The panel reads what the drawing writes: refreshed under the analytics mutex.
    if (detector && streamThread())
        streamThread()->updateAnalyticsPanel(detector);
}

QJsonObject FFmpegPlayer::collectVAData() const
{
    if (!streamThread())
        return {};
    LocalCountingDetectors* local = streamThread()->localDetectors();
    if (!local)
        return {};
    // Held until the return value is built, so the item describes one state of the detectors and
    // not a mix of two. Without a stream or local detectors the result is an empty object.
    QMutexLocker lock(streamThread()->analyticsMutex());
    return local->relayItem();
}

void FFmpegPlayer::applyVAData(const QJsonObject& item)
{
    if (streamThread())
        streamThread()->applyVAData(item);
}

void FFmpegPlayer::close()
{
    stream_->close();
    // With the stream closed there are no warnings in the picture for the panels to avoid;
    // showPicture() sets the area again with the next picture.
    TilePanels::keepClear(this, QRect());
}

void FFmpegPlayer::closeReleasingStream()
{
    stream_->close(StreamController::CloseWait::Released);
}

// Opens the same camera again with everything it was opened with. p may refer to the controller's
// own parameters, which prepare() replaces on the way. That works because open() takes its
// arguments by value, so they are copied first; with reference parameters they could change during
// the call.
void FFmpegPlayer::reopen()
{
    const StreamThreadParams& p = stream_->params();
    open(p.cameraId, p.start, cameraName_, p.lightStream, stream_->isMuted(), hasPtz_, devices_, p.hasSound,
         fullscreen_, p.analytics, p.speed);
}

void FFmpegPlayer::setSpeed(double speed, const QDateTime& from)
{
    stream_->setSpeed(speed, from);
}

QDateTime FFmpegPlayer::currentPlaybackTime() const
{
    return stream_->currentPlaybackTime();
}

void FFmpegPlayer::setLightStream(bool lightStream)
{
    stream_->setLightStream(lightStream);
}

// Hides the buttons and leaves the title, which is no QPushButton. The stretch in the layout has
// no widget, and the cast turns that null into null, so it is passed over.
void FFmpegPlayer::hideButtons()
{
    QLayout* layout = bar_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            button->hide();
    }
}

// Tells the stream thread how large a picture to make: the label's size less 2 pixels each way, so
// 640 x 360 gives 638 x 358. Without a thread nothing is lost, because onStreamOpened() calls this
// for each new one.
void FFmpegPlayer::onResize()
{
    if (!videoLabel_ || !streamThread())
        return;
    // A label under 2 px leaves no picture rather than a negative size.
    streamThread()->setOutputSize(std::max(0, videoLabel_->width() - 2), std::max(0, videoLabel_->height() - 2),
                            getSettingBool(keys::Ratio, false));
}

void FFmpegPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Set before onResize(), which reads the label's size and would otherwise pass on the old one.
    videoLabel_->setFixedSize(size());
    const int barHeight = bar_->height();
    // The bar sits at the bottom with a margin of one pixel. In a tile 360 high, a bar of 30
    // starts at 360 - 30 - 1 = 329 and ends one pixel above the edge.
    bar_->setGeometry(1, height() - barHeight - 1, width() - 2, barHeight);
    onResize();
}

void FFmpegPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // By now isVisible() is true, so the start check set in connectStream() passes. Qt also sends
    // this event when a minimized window is restored, so the call can come with nothing left to
    // start.
    stream_->startDeferred();
}

void FFmpegPlayer::onStarted(int cameraID, int width, int height, int audioSampleRate, int channels)
{
    stream_->onStarted(cameraID, width, height, audioSampleRate, channels);
}

void FFmpegPlayer::onFrame(int cameraID, const QPixmap& pixmap)
{
    stream_->onFrame(cameraID, pixmap);
}

void FFmpegPlayer::showPicture(const QPixmap& pixmap)
{
    auto* label = static_cast<PictureLabel*>(videoLabel_);
    label->showPicture(pixmap);
    // The panels and texts keep off the camera's warnings in the picture.
    const FFmpegThread* thread = streamThread();
    TilePanels::followWarnings(this, label->pictureToParent(thread ? thread->warningsArea() : QRect()));
}

void FFmpegPlayer::onGetPtz(int cameraID, const QJsonObject& ptzInfo)
{
    // Replies for other tiles arrive here too, as can a late one for the camera this tile showed
    // before. Both are dropped by their id.
    if (cameraID != cameraId() || !hasPtz_)
        return;
    if (!ptzInfo.isEmpty())
        ptzButton_->show();
    // An empty reply is stored as well, so that the details of an earlier camera do not remain;
    // the button simply stays hidden.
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
    stream_->onError(cameraID, error);
}

void FFmpegPlayer::showError(int cameraID, const QString& error)
{
    // Forgets the archive time of an earlier message. Otherwise a click on a later retry link
    // would make videoLabelClicked() send that old time.
    videoLabel_->setProperty(player::DateTimeProperty, QDateTime());
    if (cameraID != cameraId())
        return;
    ptzButton_->endPress();
    // NotConnected leaves the label as it is. Any other error clears the picture, and with it the
    // area the panels were keeping clear of.
    if (error != player::NotConnected) {
        videoLabel_->clear();
        TilePanels::keepClear(this, QRect());
    }
}

void FFmpegPlayer::showArchiveNotFound(const QDateTime& nearest)
{
    // Kept on the label until its link is clicked; videoLabelClicked() then sends this time with
    // dateTimeSelected().
    videoLabel_->setProperty(player::DateTimeProperty, nearest);
    // Its link offers the archive, not a retry.
    videoLabel_->setProperty(player::LostConnectionProperty, QString());
    static_cast<PictureLabel*>(videoLabel_)
        ->showMessage(tr("Архив не найден"), link(tr("Нажмите, чтобы открыть ближайший архив в<br/>%1")
                                                      .arg(nearest.toString(QStringLiteral("HH:mm:ss dd.MM.yyyy")))));
}

// Shows the reason together with a retry link. What the click does depends on
// LostConnectionProperty: if it holds LostConnection, the click emits connectionLost(), otherwise
// dateTimeSelected(). Lost connections and all archive tiles take the first way.
void FFmpegPlayer::showRetryOffer(const QString& error)
{
    const QString retry = link(tr("Нажмите, чтобы повторить попытку"));
    if (error == player::LostConnection) {
        static_cast<PictureLabel*>(videoLabel_)->showMessage(tr("Ошибка получения данных от сервера"), retry);
        videoLabel_->setProperty(player::LostConnectionProperty, QString(player::LostConnection));
    } else {
        // The service's own text is shown as text, never as markup.
        static_cast<PictureLabel*>(videoLabel_)->showMessage(error.isEmpty() ? tr("Камера не отвечает") : shownText(error),
                                                             retry);
    }
    // An archive tile tries again where the grid stands, not live.
    if (stream_->isArchive())
        videoLabel_->setProperty(player::LostConnectionProperty, QString(player::LostConnection));
}

void FFmpegPlayer::onReconnectTimer()
{
    stream_->onReconnectTimer();
}

void FFmpegPlayer::videoLabelClicked(const QString&)
{
    const QVariant lost = videoLabel_->property(player::LostConnectionProperty);
    if (lost.isValid() && lost.toString() == player::LostConnection) {
        // Cleared before the signal goes out, so that one offer gives one retry and a value set
        // again by a receiver is not wiped afterwards.
        videoLabel_->setProperty(player::LostConnectionProperty, QString());
        emit connectionLost();
        return;
    }
    // A valid time was left by showArchiveNotFound(). After showError() has cleared it, the signal
    // carries a null QDateTime.
    const QDateTime nearest = videoLabel_->property(player::DateTimeProperty).toDateTime();
    emit dateTimeSelected(nearest.isValid() ? nearest : QDateTime());
}

// Moves the tile on to the next camera of the host's list. If the tile's camera is not in the
// list, or the next record has no id above 0, the camera stays and only the timer starts again.
void FFmpegPlayer::onDemoTimer()
{
    QTimer* timer = demoTimer();
    if (!timer)
        return;
    // Stopped first and started again at the end, so the time for the next camera counts from when
    // its opening was done and not from this timeout.
    timer->stop();

    const QJsonArray cameras = host_ ? host_->currentCameras() : QJsonArray();
    for (int i = 0; i < cameras.size(); ++i) {
        if (cameras.at(i).toObject().value(QLatin1String("CameraID")).toVariant().toInt() != cameraId())
            continue;
        // The list wraps around: of 4 cameras, index 3 is followed by (3 + 1) % 4 = 0. A list of
        // one camera opens that same camera again.
        const QJsonObject next = cameras.at((i + 1) % cameras.size()).toObject();
        const int nextId = next.value(QLatin1String("CameraID")).toVariant().toInt();
        if (nextId < 1)
            break;
        // The next camera's own PTZ, devices, sound and analytics; the tile's view settings.
        const QString name = cameraName_.isEmpty() ? QString() : next.value(QLatin1String("Name")).toString();
        // The next camera has another id, so without this prepareOpen() would put the connecting
        // message in place of the last picture at every change.
        videoLabel_->setProperty(player::ReconnectProperty, true);
        close();
        // A record without a "Sound" entry counts as having sound; an entry that reads as 0 turns
        // it off. Playback goes back to normal speed.
        open(nextId, startTime(), name, isLightStream(), isMuted(),
             next.value(QLatin1String("PTZ")).toVariant().toInt() != 0, next.value(QLatin1String("Devices")).toArray(),
             next.value(QLatin1String("Sound")).toVariant().toInt() != 0 || !next.contains(QLatin1String("Sound")),
             fullscreen_, next.value(QLatin1String("Analytics")).toObject(), 1.0);
        videoLabel_->setProperty(player::ReconnectProperty, false);
        break;
    }
    startDemoTimer();
}

void FFmpegPlayer::audioButtonClicked()
{
    // The click has already toggled the button, so this is the new state, and checked means muted.
    // The choice is saved even when no stream is running.
    const bool soundOn = !audioButton_->isChecked();
    setSettingBool(keys::Audio, soundOn);
    if (streamThread())
        streamThread()->setAudioEnabled(soundOn);
}

void FFmpegPlayer::zoomButtonClicked(bool plus)
{
    FFmpegThread* stream = streamThread();
    if (!stream)
        return;
    // The clamp ends the steps at the limits: 4.5 goes to 5.0, and another step up stays at 5.0.
    const double zoom = std::clamp(stream->zoomFactor() + (plus ? ZoomStep : -ZoomStep), MinZoom, MaxZoom);
    // Zooms about the middle of the output: 638 x 358 gives the point 319, 179. The button's text
    // is not set here; it follows the controller's zoomChanged signal.
    stream->zoomAt(zoom, stream->outputWidth() / 2, stream->outputHeight() / 2);
}

void FFmpegPlayer::onStreamInfo(const QString& infoString)
{
    if (!streamInfoLabel_)
        return;
    streamInfoLabel_->show();
    streamInfoLabel_->setText(infoString);
    // The label takes the size of its new text before it is moved, because the position depends on
    // its width: in a tile 640 wide, a label of 120 starts at 520 and ends at the right edge.
    streamInfoLabel_->adjustSize();
    streamInfoLabel_->move(width() - streamInfoLabel_->width(), 1);
}
