/*
 * Drives a full-screen wall of camera tiles and the tour that changes their cameras. Tour steps
 * come from a timer, from the applied settings or from batches of online events, and all pass
 * through step(), which refuses nested calls and restarts the timer, and runTourStep(), which
 * plans the step and reopens only the tiles that must change. Events that arrive while a dwell is
 * active are only flagged, and the end of the dwell then leads a step. The stored settings are
 * read again whenever they are needed, so the dialog stores its values before calling
 * updateTour(). The layout with its tiles must be in place before the first show, where the tiles'
 * mouse events are connected.
 */
#include "mainwindow/fullscreenwidget.h"

#include "mainwindow/tileclosing.h"
#include "mainwindow/tourdwell.h"
#include "player/ffmpegplayer.h"
#include "service/settings.h"
#include "service/settingskeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QHash>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace {

constexpr int ToolsWidth = 400;
constexpr int ToolsHeight = 75;
constexpr int ToolsTop = 50;

// Shared by all walls; a new value takes effect the next time showTools starts a timer.
int& hideToolsMs()
{
    static int ms = FullscreenWidget::DefaultHideToolsMs;
    return ms;
}

// While this is empty, the settings dialog runs modally through exec.
FullscreenWidget::DialogExec& dialogExec()
{
    static FullscreenWidget::DialogExec exec;
    return exec;
}

// The label needs a link to emit linkActivated; the text is escaped so that it cannot add markup
// of its own.
QString linkText(const QString& text)
{
    return QStringLiteral("<a href=\"#\" style=\"color: #ffffff; font-size: 20px;\">%1</a>").arg(text.toHtmlEscaped());
}

QString tourText(qint64 interval)
{
    return linkText(QObject::tr("Тур: %1").arg(interval > 0 ? QObject::tr("включен") : QObject::tr("выключен")));
}

const char* const LinkStyle = "QLabel {color: #ffffff; background-color: transparent;}";

} // namespace

FullscreenWidget::FullscreenWidget(QWidget* parent, MainWindow* mainWindow)
    : QWidget(parent), mainWindow_(mainWindow), dwell_(new TourDwell(this))
{
    connect(dwell_, &TourDwell::ended, this, &FullscreenWidget::onDwellEnded);
    setStyleSheet(QStringLiteral("FullscreenWidget {background-color: #000000;}"));
    // Without tracking, Qt sends mouse moves only while a button is held, and the tools would not
    // appear on a plain movement.
    setMouseTracking(true);
    // The wall filters its own events, so a move over its bare area reaches eventFilter; moves
    // over a tile arrive through playerEventFilter.
    installEventFilter(this);
}

FullscreenWidget::~FullscreenWidget()
{
    // QWidget's destructor hides and deletes the tiles after this class's
    // part is gone: their events must no longer reach its slots.
    for (FFmpegPlayer* tile : tiles())
        disconnect(tile, nullptr, this, nullptr);
    // Ends this wall's use of the shared event client while its pointer is still that of a whole
    // object.
    releaseOnlineEvents();
}

void FullscreenWidget::setHideToolsInterval(int ms)
{
    // Zero or a negative value brings back the default.
    hideToolsMs() = ms > 0 ? ms : DefaultHideToolsMs;
}

void FullscreenWidget::setDialogExec(DialogExec exec)
{
    dialogExec() = std::move(exec);
}

// A negative number is returned as it stands, so callers test for a positive value: "-5" gives -5,
// "abc" gives 0.
qint64 FullscreenWidget::tourIntervalSetting()
{
    bool ok = false;
    const qint64 seconds = getSettingString(keys::TourInterval, QStringLiteral("0")).trimmed().toLongLong(&ok);
    return ok ? seconds : 0;
}

// The limit is compared before multiplying, so the product cannot overflow an int: 2147483 seconds
// give 2147483000 ms, and 2147484 give the cap of 2147483647. Zero and negative values give 0,
// which startTourTimer takes as no timer.
int FullscreenWidget::tourIntervalMs(qint64 seconds)
{
    constexpr qint64 most = std::numeric_limits<int>::max();
    if (seconds <= 0)
        return 0;
    return seconds > most / 1000 ? int(most) : int(seconds * 1000);
}

QList<FFmpegPlayer*> FullscreenWidget::tiles() const
{
    QList<FFmpegPlayer*> list;
    QLayout* grid = layout();
    for (int i = 0; grid && i < grid->count(); ++i) {
        if (auto* tile = qobject_cast<FFmpegPlayer*>(grid->itemAt(i)->widget()))
            list.append(tile);
    }
    return list;
}

// Looks at the first layout item only; the result is null when that item is not a tile, even if
// tiles follow.
FFmpegPlayer* FullscreenWidget::firstTile() const
{
    QLayout* grid = layout();
    if (!grid || grid->count() == 0)
        return nullptr;
    return qobject_cast<FFmpegPlayer*>(grid->itemAt(0)->widget());
}

void FullscreenWidget::placeTools()
{
    // Centred across the width: on a wall 1920 wide the frame starts at x = 760, 50 below the top.
    if (tools_)
        tools_->setGeometry((width() - ToolsWidth) / 2, ToolsTop, ToolsWidth, ToolsHeight);
}

void FullscreenWidget::showTools()
{
    // Each call replaces the timer, so the full delay counts from the latest movement.
    delete hideTimer_;
    hideTimer_ = new QTimer(this);
    connect(hideTimer_, &QTimer::timeout, this, &FullscreenWidget::onHideToolsTimer);
    hideTimer_->start(hideToolsMs());
    if (tools_) {
        placeTools();
        tools_->show();
        tools_->raise();
    }
}

void FullscreenWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Built on the first show only. Later shows reuse the frame and its labels and do not connect
    // the tiles again, which would call the slot twice for each move.
    if (!tools_) {
        tools_ = new QFrame(this);
        tools_->setObjectName(QStringLiteral("tools"));
        tools_->setStyleSheet(QStringLiteral("QFrame#tools {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}"));
        placeTools();
        showTools();
        auto* row = new QHBoxLayout(tools_);
        row->setSpacing(50);
        tourLabel_ = new QLabel(tools_);
        tourLabel_->setObjectName(QStringLiteral("tour-label"));
        tourLabel_->setStyleSheet(QLatin1String(LinkStyle));
        tourLabel_->setTextFormat(Qt::RichText);
        connect(tourLabel_, &QLabel::linkActivated, this, &FullscreenWidget::tourLabelClicked);
        auto* closeLabel = new QLabel(linkText(tr("Закрыть")), tools_);
        closeLabel->setObjectName(QStringLiteral("close-label"));
        closeLabel->setStyleSheet(QLatin1String(LinkStyle));
        closeLabel->setTextFormat(Qt::RichText);
        connect(closeLabel, &QLabel::linkActivated, this, &FullscreenWidget::closeLabelClicked);
        row->addWidget(tourLabel_);
        row->addWidget(closeLabel);
        // The label has no text until this call, which also starts the tour timer and, with
        // sorting on, makes a first step at once. The tools members it uses must exist by now.
        updateTour();
        // The event lives only during the emission.
        for (FFmpegPlayer* tile : tiles())
            connect(tile, &FFmpegPlayer::eventFilterSignal, this, &FullscreenWidget::playerEventFilter,
                    Qt::DirectConnection);
    }
    tools_->show();
    tools_->raise();
}

bool FullscreenWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only watched here and still goes on to its normal handling.
    if (watched == this && event->type() == QEvent::MouseMove && tools_)
        showTools();
    return QWidget::eventFilter(watched, event);
}

void FullscreenWidget::playerEventFilter(QEvent* event)
{
    if (event && event->type() == QEvent::MouseMove)
        showTools();
}

void FullscreenWidget::onHideToolsTimer()
{
    if (tools_)
        tools_->hide();
}

void FullscreenWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FullscreenWidget::closeLabelClicked(const QString&)
{
    close();
}

void FullscreenWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The Escape key and the close link both end here through close(), so whoever listens to this
    // signal hears of either.
    emit onClose();
}

void FullscreenWidget::tourLabelClicked(const QString&)
{
    // The object name marks an open dialog, so a second click on the link does not stack another
    // one on top.
    if (findChild<QDialog*>(QStringLiteral("settings-dialog"), Qt::FindDirectChildrenOnly))
        return;
    const qint64 interval = tourIntervalSetting();
    const int sorting = getSettingString(keys::TourSorting, QStringLiteral("0")).toInt();

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("settings-dialog"));
    connect(dialog, &QDialog::rejected, this, &FullscreenWidget::tourSettingsDialogRejected);
    auto* column = new QVBoxLayout(dialog);
    auto* enable = new QCheckBox(tr("Включить тур"), dialog);
    enable->setObjectName(QStringLiteral("enable-checkbox"));
    enable->setChecked(interval > 0);
    column->addWidget(enable);
    column->addWidget(new QLabel(tr("Интервал в секундах:"), dialog));
    // With the tour off the field offers 60 seconds, not the stored 0.
    auto* edit = new QLineEdit(QString::number(interval < 1 ? 60 : interval), dialog);
    edit->setObjectName(QStringLiteral("interval-edit"));
    column->addWidget(edit);
    auto* sort = new QCheckBox(tr("Сортировать камеры\nпо событиям движения"), dialog);
    sort->setObjectName(QStringLiteral("sort-checkbox"));
    sort->setChecked(sorting != 0);
    column->addWidget(sort);
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton(tr("Применить"), dialog);
    connect(apply, &QPushButton::clicked, this, &FullscreenWidget::applyButtonClicked);
    buttons->addWidget(apply);
    // The size hint below is taken only after all the rows are in, otherwise it would not cover
    // them.
    column->addLayout(buttons);
    // 200 x 140, or more where the texts need it: nothing is cut.
    dialog->setFixedSize(dialog->sizeHint().expandedTo(QSize(200, 140)));
    if (dialogExec())
        dialogExec()(dialog);
    else
        dialog->exec();
}

// Finds the dialog and its fields by their object names, which must match those given in
// tourLabelClicked. An unchecked box or a text that is not a number stores 0, which turns the tour
// off. The dialog loses its name before its deferred deletion, so the link can open a new one
// straight away.
void FullscreenWidget::applyButtonClicked()
{
    auto* dialog = findChild<QDialog*>(QStringLiteral("settings-dialog"), Qt::FindDirectChildrenOnly);
    if (!dialog)
        return;
    auto* enable = dialog->findChild<QCheckBox*>(QStringLiteral("enable-checkbox"));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("interval-edit"));
    auto* sort = dialog->findChild<QCheckBox*>(QStringLiteral("sort-checkbox"));
    qint64 interval = 0;
    if (enable && enable->isChecked() && edit) {
        bool ok = false;
        interval = edit->text().trimmed().toLongLong(&ok);
        if (!ok)
            interval = 0;
    }
    setSettingString(keys::TourInterval, QString::number(interval));
    setSettingString(keys::TourSorting, sort && sort->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // Ends a modal run; the dialog goes once its own signal has returned.
    dialog->setObjectName(QString());
    disconnect(dialog, &QDialog::rejected, this, &FullscreenWidget::tourSettingsDialogRejected);
    dialog->accept();
    dialog->deleteLater();
    // Runs after both settings are stored, since it reads them back.
    updateTour();
}

// Relies on sender(), so it does its work only when called by the dialog's signal. Clearing the
// name frees the link for a new dialog while this one waits for deletion.
void FullscreenWidget::tourSettingsDialogRejected()
{
    if (QObject* dialog = sender()) {
        dialog->setObjectName(QString());
        dialog->deleteLater();
    }
}

void FullscreenWidget::updateTour()
{
    const qint64 interval = tourIntervalSetting();
    if (tourLabel_)
        tourLabel_->setText(tourText(interval));
    // Zero and negative intervals both remove the timer.
    if (interval < 1) {
        delete tourTimer_;
        tourTimer_ = nullptr;
    } else {
        startTourTimer(int(qMin<qint64>(interval, std::numeric_limits<int>::max())));
    }
    if (getSettingString(keys::TourSorting, QStringLiteral("0")).trimmed() == QLatin1String("1")) {
        startOnlineEvents();
        // Makes a step at once instead of waiting out the interval; that step also restarts the
        // timer set above.
        onTourTimer();
    } else {
        releaseOnlineEvents();
    }
}

void FullscreenWidget::startTourTimer(int seconds)
{
    // The old timer goes first, so two never run together, and an interval of 0 leaves none.
    delete tourTimer_;
    tourTimer_ = nullptr;
    const int ms = tourIntervalMs(seconds);
    if (ms <= 0)
        return;
    tourTimer_ = new QTimer(this);
    connect(tourTimer_, &QTimer::timeout, this, &FullscreenWidget::onTourTimer);
    tourTimer_->start(ms);
}

void FullscreenWidget::startOnlineEvents()
{
    if (!mainWindow_)
        return;
    // Nothing to do while this wall is already a user of a running client; a client that has
    // stopped is started again below.
    if (usesOnlineEvents_ && mainWindow_->isOnlineEventsThreadRunning())
        return;
    OnlineEventsThread* client = mainWindow_->startOnlineEventsThread(this);
    usesOnlineEvents_ = true;
    // Connecting the same client twice would deliver each batch twice, so a known one is skipped.
    if (!client || client == connectedClient_)
        return;
    connectedClient_ = client;
    connect(client, &OnlineEventsThread::onlineEventsLoaded, this, &FullscreenWidget::onOnlineEventsLoaded);
    if (getSettingString(keys::AdminDebugMode, QStringLiteral("0")).toInt() != 0) {
        connect(client, &OnlineEventsThread::onlineEventsState, this, &FullscreenWidget::onOnlineEventsState);
        if (FFmpegPlayer* tile = firstTile())
            tile->appendDebugText(tr("Режим Отладки"));
    }
}

// Drops the connections before giving up the client, so nothing more from it reaches this wall.
// The flag makes a repeated call do nothing, and the main window may already be gone.
void FullscreenWidget::releaseOnlineEvents()
{
    if (connectedClient_)
        connectedClient_->disconnect(this);
    connectedClient_ = nullptr;
    if (usesOnlineEvents_ && mainWindow_)
        mainWindow_->stopOnlineEventsThread(this);
    usesOnlineEvents_ = false;
}

void FullscreenWidget::onOnlineEventsState(const QString& text)
{
    if (FFmpegPlayer* tile = firstTile())
        tile->appendDebugText(text);
}

void FullscreenWidget::onTourTimer()
{
    step(StepCause::Timer);
}

bool FullscreenWidget::isTourDwelling() const
{
    return dwell_->isActive();
}

void FullscreenWidget::onOnlineEventsLoaded()
{
    // Cameras put up a moment ago are not replaced during their dwell. However many batches arrive
    // meanwhile, the single flag leads to one step.
    if (dwell_->isActive()) {
        eventsWaiting_ = true;
        return;
    }
    step(StepCause::Events);
}

void FullscreenWidget::onDwellEnded()
{
    if (eventsWaiting_)
        step(StepCause::Events);
}

void FullscreenWidget::step(StepCause cause)
{
    // A call that comes in while a step is still running is dropped, not queued.
    if (busy_) {
        qDebug() << "FullscreenWidget::onTourTimer() sorting procedure now! return";
        return;
    }
    busy_ = true;
    const bool timed = cause == StepCause::Timer;
    // Stopped so that it cannot fire during the step; the new interval counts from the step's end.
    if (timed && tourTimer_)
        tourTimer_->stop();
    runTourStep(cause);
    // A negative interval runs no timer, as a zero one.
    const qint64 interval = tourIntervalSetting();
    // A timed step always restarts the timer. A step led by events does so only when none is
    // running: with 20 of 60 seconds left, the timer still fires in 20.
    if (interval > 0 && (timed || !tourTimer_ || !tourTimer_->isActive()))
        startTourTimer(int(qMin<qint64>(interval, std::numeric_limits<int>::max())));
    busy_ = false;
}

// Plans which camera goes on which tile, closes the tiles that change, opens their new cameras and
// then hands out the events of the cameras shown. It returns early, leaving the tiles alone, when
// there is nothing to rotate or no plan.
void FullscreenWidget::runTourStep(StepCause cause)
{
    if (!mainWindow_)
        return;
    const QList<FFmpegPlayer*> walled = tiles();
    const int n = walled.size();
    if (!layout() || n == 0)
        return;
    order_.setCameras(mainWindow_->currentCameras());
    // With at least as many tiles as the order has entries, such as 4 and 4, there is nothing to
    // rotate.
    if (n >= order_.size())
        return;

    // A step led by events takes the events that led it, also when the
    // client is between two requests.
    OnlineEventsUsers& online = mainWindow_->onlineEvents();
    const bool eventLed = cause == StepCause::Events;
    const bool withEvents = mainWindow_->isOnlineEventsThreadRunning() || (eventLed && online.client());
    const QJsonArray events = withEvents ? online.events() : QJsonArray();
    // Another step may have used up the events already; the flag is cleared so that the end of the
    // dwell does not try again.
    if (eventLed && events.isEmpty()) {
        eventsWaiting_ = false;
        return;
    }
    qDebug() << "count=" << n << "online events:" << events.size();

    QList<int> shownIds;
    shownIds.reserve(n);
    for (FFmpegPlayer* tile : walled)
        shownIds.append(tile->cameraId());
    // An empty event list is passed as null, so the planner is given either real events or none at
    // all.
    const TourPlan plan = planTourStep(order_, shownIds, events.isEmpty() ? nullptr : &events);
    if (plan.positions.isEmpty())
        return;
    eventsWaiting_ = false;
    const FFmpegPlayer* anchor = walled.at(plan.anchorTile);
    // The anchor's stream, sound and view modes are read before any tile is closed, then given to
    // each tile that is reopened.
    const bool lightStream = anchor->isLightStream();
    const bool muted = anchor->isMuted();
    const bool fullscreen = anchor->isFullscreenView();

    // A tile that shows its camera already keeps its stream.
    QList<FFmpegPlayer*> changed;
    QSet<int> chosenIds;
    for (int t = 0; t < n; ++t) {
        FFmpegPlayer* tile = walled.at(t);
        const int cameraId = order_.cameraIdAt(plan.positions.at(t));
        // Kept tiles count too, so their cameras' events are also taken from the list below.
        if (cameraId != 0)
            chosenIds.insert(cameraId);
        // If the tiles show 1, 2, 3 and the plan says 1, 4, 3, only the second is reopened,
        // provided the other two still have a stream. A position without a camera always counts as
        // changed.
        if (cameraId == 0 || cameraId != tile->cameraId() || !tile->streamThread())
            changed.append(tile);
    }
    // Every old stream is told to stop and left to end on its own.
    for (FFmpegPlayer* tile : qAsConst(changed))
        tile->videoLabel()->setProperty("reconnect", true);
    closeTilesTogether(changed, TileStreams::Released);
    // Each tile reads a few options as it opens.
    const SettingsReadScope settings;
    for (int t = 0; t < n; ++t) {
        FFmpegPlayer* tile = walled.at(t);
        if (!changed.contains(tile))
            continue;
        const QJsonObject camera = order_.cameraAt(plan.positions.at(t));
        const int cameraId = camera.value(QStringLiteral("CameraID")).toInt();
        if (cameraId != 0) {
            tile->open(cameraId, QDateTime(), camera.value(QStringLiteral("Name")).toString(), lightStream, muted,
                       false, QJsonArray(), false, fullscreen, QJsonObject(), 1.0);
            // Only tiles that received a camera take part in the dwell; a blank one does not hold
            // back the next events.
            dwell_->begin(tile);
        } else {
            // A position without a camera shows plain white in place of the closed picture.
            QPixmap white(tile->videoLabel()->size());
            white.fill(Qt::white);
            tile->videoLabel()->setPixmap(white);
        }
        // Undoes the mark set before the close; it is cleared only once the tile has its new
        // content.
        tile->videoLabel()->setProperty("reconnect", false);
    }

    // The shown cameras' events leave the list; each tile lays out only the
    // newest of its camera (the first tile of a camera shown twice).
    if (!withEvents || !mainWindow_ || chosenIds.isEmpty())
        return;
    const QJsonArray taken = mainWindow_->onlineEvents().takeEvents(chosenIds);
    QHash<int, QJsonObject> newest;
    for (const QJsonValue& event : taken) {
        const QJsonObject record = event.toObject();
        // insert replaces an earlier record, so the last one of a camera stays: records for 5, 7,
        // 5 leave the third one for camera 5.
        newest.insert(OnlineEventList::cameraIdOf(record), record);
    }
    for (FFmpegPlayer* tile : walled) {
        const auto it = newest.find(tile->cameraId());
        if (it == newest.end())
            continue;
        tile->showTourEvent(it.value());
        // Removed once shown, so a second tile with the same camera finds nothing.
        newest.erase(it);
    }
}
