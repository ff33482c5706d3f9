/*
 * Builds the side panel of the video window and turns its clicks into requests. The calendar, the
 * timeline, the live button and the go-to dialog end in dateTimeSelected, where a null time asks
 * for the live picture; the shown time, speed and pause state are set from outside through the
 * translation...() methods. Two event lists lie over the calendar, one for the timeline's events
 * and one for filter results. showOverCalendar() and foldedLists_ hold them back while the left
 * column is folded. Both columns must be built before the constructor connects the timeline.
 */
#include "archive/archivepanel.h"

#include "service/cameracategories.h"
#include "service/eventtime.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/webapi.h"
#include "archive/archivepanelhost.h"
#include "archive/archivetimeline.h"
#include "archive/logoutrestart.h"
#include "archive/aboutdialog.h"
#include "archive/feedbackdialog.h"
#include "service/russiandates.h"
#include "archive/selectarchivedialog.h"
#include "archive/settingsdialog.h"
#include "downloads/downloaddialog.h"
#include "downloads/downloadmanagerdialog.h"
#include "downloads/downloadslist.h"
#include "events/eventsthread.h"
#include "events/eventswidget.h"
#include "platform/settingsstores.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QCursor>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDebug>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QLocale>
#include <QHash>
#include <QPointer>
#include <QPushButton>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// %1 is a file name below :/images/. The icon is set through qproperty-icon, so a button changes
// its icon when it gets a new style sheet, without a call of setIcon().
const QString ToolStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/%1); border: 0px; border-radius: 2px; background-color: #26333f;} "
    "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}");

const QString FoldStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/%1); border: 0px; background-color: #26333f;} "
    "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}");

const QString SmallButtonStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/%1); border-top: 1px solid #36434f; background-color: #26333f;} "
    "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}");

const QString ZoomInStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/plus-button.png);border-top: 1px solid #36434f; "
    "background-color: #26333f;} QPushButton:checked {background-color: #616c75; image: none; border: 0px;}");

// Here %1 is the whole resource path, not just a file name as in the styles above;
// translationPaused() passes it with ":/images/" included.
const QString PlayStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; background-color: #26333f;}");

// translationTimeChanged() switches the live button between this look and ArchiveLook. The font
// and padding are the same in both; the archive look adds a filled background and an arrow.
const QString LiveLook = QStringLiteral(
    "QPushButton {background-color: transparent; color: #ffffff; font-size: 12px; padding-left: 15px; "
    "padding-right: 15px; border: 0px; border-radius: 2px; background-image: none;}");

const QString ArchiveLook = QStringLiteral(
    "QPushButton {background-color: #26333f; color: #ffffff; font-size: 12px; padding-left: 15px; "
    "padding-right: 15px; border: 0px; border-radius: 2px; background-position: right center; "
    "background-repeat: no-repeat; background-origin: content; "
    "background-image: url(\":/images/right-arrow-2.png\");}");

const QString CalendarStyle = QStringLiteral(
    "QCalendarWidget QAbstractItemView:enabled {background-color: #26333f; selection-background-color: #616c75; "
    "selection-color: #ffffff;} "
    "QCalendarWidget QPrevNextCalButton#qt_calendar_nextmonth {qproperty-icon: url(:/images/right-arrow.png);} "
    "QCalendarWidget QPrevNextCalButton#qt_calendar_prevmonth {qproperty-icon: url(:/images/left-arrow.png);}"
    "QCalendarWidget QToolButton#qt_calendar_monthbutton {color: #ffffff;}"
    "QCalendarWidget QMenu {border: 1px solid #ffffff; color: #ffffff;}"
    "QCalendarWidget QToolButton#qt_calendar_yearbutton {color: #ffffff;}");

// These object names are the only link between buildEventsFilterDialog(), which sets them, and
// applyEventsButtonClicked(), which finds the widgets by them. findChild() searches the panel's
// whole tree, so no other widget below the panel may carry one of them.
const QString FilterDialogName = QStringLiteral("events-filter-dialog");
const QString CameraBoxName = QStringLiteral("cameras-filter");
const QString FromEditName = QStringLiteral("from-edit");
const QString ToEditName = QStringLiteral("to-edit");
const QString DateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

QPushButton* iconButton(QWidget* parent, const QString& toolTip, const QString& style, int iconSize, QSize size)
{
    auto* button = new QPushButton(parent);
    if (!toolTip.isEmpty())
        button->setToolTip(toolTip);
    button->setStyleSheet(style);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFixedSize(size);
    return button;
}

QPushButton* toolButton(QWidget* parent, const QString& toolTip, const char* icon)
{
    return iconButton(parent, toolTip, ToolStyle.arg(QLatin1String(icon)), 20, QSize(36, 36));
}

// The stretch added here is only the left half of the centring. The caller adds its buttons and
// then a second stretch; without that one the buttons would be pushed to the right edge.
QHBoxLayout* toolRow(int top)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, top, 0, 0);
    row->setSpacing(5);
    row->addStretch();
    return row;
}

// Used for camera records and for events alike, since both carry a "CameraID". A missing or
// non-numeric one gives 0.
int cameraIdOf(const QJsonObject& camera)
{
    return camera.value(QLatin1String("CameraID")).toInt();
}

// The "Name" of the first camera with each id, in one pass.
QHash<int, QString> cameraNamesOf(const QJsonArray& cameras)
{
    QHash<int, QString> names;
    names.reserve(int(cameras.size()));
    for (const QJsonValue& v : cameras) {
        const QJsonObject camera = v.toObject();
        const int id = cameraIdOf(camera);
        // The first record with an id wins, a later duplicate is ignored. A camera without a
        // "Name" still gets an entry with an empty text, so its events count as those of a known
        // camera.
        if (!names.contains(id))
            names.insert(id, camera.value(QLatin1String("Name")).toString(QLatin1String("")));
    }
    return names;
}

// The events by "Time", then "ID", oldest first, whatever order the reply had.
QJsonArray inTimeOrder(const QJsonArray& events)
{
    // What is sorted is this small key, not the JSON: `at` remembers the place in the reply, from
    // which the event is copied at the end. A missing "Time" or "ID" reads as 0 and sorts to the
    // front.
    struct Key
    {
        double time;
        double id;
        int at;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(events.size()));
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject event = events.at(i).toObject();
        keys.push_back({event.value(QLatin1String("Time")).toDouble(), event.value(QLatin1String("ID")).toDouble(), i});
    }
    // Events at (time 20, id 5), (10, 9) and (10, 3) have places 0, 1 and 2 and come out as 2, 1,
    // 0. The stable sort leaves events equal in both fields in the order of the reply.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.time < b.time || (a.time == b.time && a.id < b.id);
    });
    QJsonArray sorted;
    for (const Key& key : keys)
        sorted.append(events.at(key.at));
    return sorted;
}

// The start of an event as the events list keeps it.
QDateTime eventTime(const QJsonObject& event)
{
    return eventWallClock(event);
}

} // namespace

ArchivePanel::ArchivePanel(ArchivePanelHost* window, QWidget* parent)
    : QWidget(parent), mainWindow_(window)
{
    // The static makes the registration run once per process, however many panels are built. Qt
    // can carry an EventsThread* through a queued connection only when the type is known to it.
    static const int registered = qRegisterMetaType<EventsThread*>("EventsThread*");
    Q_UNUSED(registered)

    setFixedWidth(PanelWidth);
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);

    // The left column goes in first because hidePanelButtonClicked() folds item 0 of this layout.
    // The right column creates timeline_, which the connections below need.
    buildLeftColumn(top);
    buildRightColumn(top);

    connect(timeline_, &ArchiveTimeline::timeSelected, this, &ArchivePanel::archiveTimelineTimeSelected);
    connect(timeline_, &ArchiveTimeline::nextDayTimeSelected, this, &ArchivePanel::archiveTimelineDateSelected);
    connect(timeline_, &ArchiveTimeline::showEvents, this, &ArchivePanel::showEvents);
    connect(timeline_, &ArchiveTimeline::hideEvents, this, &ArchivePanel::hideEvents);
    connect(timeline_, &ArchiveTimeline::newEventsLoaded, this, &ArchivePanel::timelineNewEventsLoaded);

    buildEventsWidget();

    if (brenvik::platform::openMainStore()->value(keys::HideTimer, 0).toInt() > 0) {
        // Index 1 is the place right under the calendar, which is item 0. The labels are only
        // hidden, not left out, so translationTimeChanged() can go on writing to them without a
        // check, and the "..." button beside the time stays in reach.
        mainLayout_->insertSpacing(1, 10);
        dateLabel_->hide();
        timeLabel_->hide();
    }
}

ArchivePanel::~ArchivePanel()
{
    // Windows of their own, without a parent.
    delete aboutDialog_;
    delete feedbackDialog_;
}

void ArchivePanel::buildLeftColumn(QHBoxLayout* top)
{
    leftColumn_ = new QWidget(this);
    leftColumn_->setStyleSheet(QStringLiteral("QWidget {background-color: #1b2935;}"));
    leftColumn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mainLayout_ = new QVBoxLayout(leftColumn_);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setSpacing(0);
    mainLayout_->setAlignment(Qt::AlignCenter);
    top->addWidget(leftColumn_);

    // Each call appends to mainLayout_, so this order is the order on screen. The calendar has to
    // stay first: the constructor counts on it when it inserts a gap at index 1.
    addCalendar();
    addDateAndTime();
    addLiveButton();
    addPlaybackButtons();
    addViewButtons();
    addDialogButtons();
    mainLayout_->addStretch();
}

// The calendar of archive days, white on the panel's dark blue.
void ArchivePanel::addCalendar()
{
    calendar_ = new QCalendarWidget(leftColumn_);
    // Only clicked is connected, not selectionChanged. translationTimeChanged() moves the selected
    // day by program, which does not emit clicked, so following the playback over midnight does
    // not ask for a new jump.
    connect(calendar_, &QCalendarWidget::clicked, this, &ArchivePanel::calendarClicked);
    calendar_->setFixedHeight(300);
    calendar_->setGridVisible(true);
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setStyleSheet(CalendarStyle);
    QTextCharFormat header;
    header.setBackground(QColor(QStringLiteral("#111926")));
    header.setForeground(Qt::white);
    calendar_->setHeaderTextFormat(header);
    QTextCharFormat weekday;
    weekday.setForeground(Qt::white);
    // Qt numbers the days from Monday, 1, to Sunday, 7. All seven get the same white, which also
    // replaces the red that the calendar gives weekends by default.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        calendar_->setWeekdayTextFormat(Qt::DayOfWeek(day), weekday);
    mainLayout_->addWidget(calendar_);
}

// The shown day, and the shown time with "..." for the go-to dialog.
void ArchivePanel::addDateAndTime()
{
    dateLabel_ = new QLabel(leftColumn_);
    dateLabel_->setStyleSheet(QStringLiteral(
        "QLabel {color: #ffffff; font-size: 14px; text-align: center; margin-top: 20px; margin-bottom: 0px;}"));
    dateLabel_->setAlignment(Qt::AlignCenter);
    mainLayout_->addWidget(dateLabel_);

    auto* timeRow = new QHBoxLayout;
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(4);
    timeRow->addStretch();
    // An empty counterweight of the same 24 by 24 size as the "..." button on the other side. With
    // it the time stays in the middle of the column; without it the time would sit off centre to
    // the left.
    auto* balance = new QWidget(leftColumn_);
    balance->setFixedSize(24, 24);
    timeRow->addWidget(balance);
    timeLabel_ = new QLabel(QStringLiteral("00:00:00"), leftColumn_);
    timeLabel_->setStyleSheet(QStringLiteral(
        "QLabel {color: #ffffff; font-size: 40px; text-align: center; margin-top: 0px; margin-bottom: 0px;}"));
    timeLabel_->setAlignment(Qt::AlignCenter);
    timeRow->addWidget(timeLabel_);
    auto* gotoButton = new QPushButton(QStringLiteral("..."), leftColumn_);
    gotoButton->setToolTip(QStringLiteral("Выбрать дату и время"));
    gotoButton->setStyleSheet(QStringLiteral("QPushButton {color: #ffffff; font-size: 14px; border: 0px; "
                                             "border-radius: 2px; background-color: #26333f;}"));
    gotoButton->setFixedSize(24, 24);
    connect(gotoButton, &QPushButton::clicked, this, &ArchivePanel::gotoButtonClicked);
    timeRow->addWidget(gotoButton);
    timeRow->addStretch();
    mainLayout_->addLayout(timeRow);
}

// "онлайн", back to the live picture, and below it the speed row (filled later).
void ArchivePanel::addLiveButton()
{
    auto* liveRow = new QHBoxLayout;
    liveRow->addStretch();
    liveButton_ = new QPushButton(QStringLiteral("онлайн"), leftColumn_);
    liveButton_->setFixedSize(100, 25);
    // The program starts live.
    liveButton_->setStyleSheet(LiveLook);
    connect(liveButton_, &QPushButton::clicked, this, &ArchivePanel::onlineButtonClicked);
    liveRow->addWidget(liveButton_);
    liveRow->addStretch();
    mainLayout_->addLayout(liveRow);

    // Added while still empty so that it holds its place under the live button. Its item count
    // also serves as the state: zero means that no speed buttons are shown.
    speedRow_ = new QHBoxLayout;
    speedRow_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->addLayout(speedRow_);
}

// Play, full screen, the map (unless hidden) and the download.
void ArchivePanel::addPlaybackButtons()
{
    QHBoxLayout* row = toolRow(20);
    // No icon until the first pause state arrives.
    playButton_ = iconButton(leftColumn_, QString(),
                             QStringLiteral("QPushButton {border: 0px; border-radius: 2px; background-color: #26333f;}"),
                             16, QSize(36, 36));
    connect(playButton_, &QPushButton::clicked, this, &ArchivePanel::playButtonClicked);
    row->addWidget(playButton_);
    fullscreenButton_ = toolButton(leftColumn_, QStringLiteral("Открыть на полный экран"), "fullscreen-button.png");
    fullscreenButton_->setCheckable(false);
    connect(fullscreenButton_, &QPushButton::clicked, this, &ArchivePanel::fullscreenButtonClicked);
    row->addWidget(fullscreenButton_);
    // A missing setting counts as false, so the map button is there unless the setting hides it.
    if (!brenvik::platform::openMainStore()->value(keys::HideMapButton, false).toBool()) {
        QPushButton* map = toolButton(leftColumn_, QStringLiteral("Карта"), "map-button.png");
        connect(map, &QPushButton::clicked, this, &ArchivePanel::mapButtonClicked);
        row->addWidget(map);
    }
    QPushButton* download = toolButton(leftColumn_, QStringLiteral("Скачать запись"), "download-button.png");
    connect(download, &QPushButton::clicked, this, &ArchivePanel::downloadButtonClicked);
    row->addWidget(download);
    row->addStretch();
    mainLayout_->addLayout(row);
}

// Screen profiles, the picture ratio, the events and the help.
void ArchivePanel::addViewButtons()
{
    QHBoxLayout* row = toolRow(5);
    QPushButton* profiles = toolButton(leftColumn_, QStringLiteral("Профили экрана"), "list-button.png");
    connect(profiles, &QPushButton::clicked, this, &ArchivePanel::profileButtonClicked);
    row->addWidget(profiles);
    ratioButton_ = toolButton(leftColumn_, QStringLiteral("Сохранять пропорции изображения"), "ratio-icon.png");
    ratioButton_->setCheckable(true);
    // setChecked() does not emit clicked, so restoring the stored state is not announced as a
    // choice of the operator.
    ratioButton_->setChecked(getSettingBool(keys::Ratio, false));
    // The slot without parameters and the signal with a bool share one name; the empty qOverload
    // picks the slot, which then emits the signal with the button's new state.
    connect(ratioButton_, &QPushButton::clicked, this, qOverload<>(&ArchivePanel::ratioButtonClicked));
    row->addWidget(ratioButton_);
    QPushButton* events = toolButton(leftColumn_, QStringLiteral("События"), "events-button.png");
    connect(events, &QPushButton::clicked, this, &ArchivePanel::eventsButtonClicked);
    row->addWidget(events);
    QPushButton* help = toolButton(leftColumn_, QStringLiteral("Помощь"), "help-button.png");
    connect(help, &QPushButton::clicked, this, &ArchivePanel::helpButtonClicked);
    row->addWidget(help);
    row->addStretch();
    mainLayout_->addLayout(row);
}

// The intercom and the settings.
void ArchivePanel::addDialogButtons()
{
    QHBoxLayout* row = toolRow(5);
    intercomButton_ = toolButton(leftColumn_, QStringLiteral("Воспроизвести звук"), "intercom-button.png");
    connect(intercomButton_, &QPushButton::clicked, this, &ArchivePanel::playaudioButtonClicked);
    row->addWidget(intercomButton_);
    QPushButton* settings = toolButton(leftColumn_, QStringLiteral("Настройки"), "settings_button.png");
    connect(settings, &QPushButton::clicked, this, &ArchivePanel::settingsButtonClicked);
    row->addWidget(settings);
    row->addStretch();
    mainLayout_->addLayout(row);
}

void ArchivePanel::buildRightColumn(QHBoxLayout* top)
{
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    top->addLayout(column);

    timeline_ = new ArchiveTimeline;
    timeline_->setParent(this);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // 50 pixels wide, as much as the two 25-pixel columns of small buttons that it spans below.
    foldButton_ = iconButton(this, QString(), FoldStyle.arg(QLatin1String("left-double-chevron.png")), 12,
                             QSize(50, 25));
    connect(foldButton_, &QPushButton::clicked, this, &ArchivePanel::hidePanelButtonClicked);
    grid->addWidget(foldButton_, 0, 0, 1, 2);
    QPushButton* zoomOut =
        iconButton(this, QString(), SmallButtonStyle.arg(QLatin1String("minus-button.png")), 12, QSize(25, 25));
    QPushButton* zoomIn = iconButton(this, QString(), ZoomInStyle, 12, QSize(25, 25));
    QPushButton* up =
        iconButton(this, QString(), SmallButtonStyle.arg(QLatin1String("up-chevron.png")), 12, QSize(25, 25));
    QPushButton* down =
        iconButton(this, QString(), SmallButtonStyle.arg(QLatin1String("down-chevron.png")), 12, QSize(25, 25));
    // These four go straight to the timeline; the panel keeps no zoom or scroll position of its
    // own.
    connect(zoomOut, &QPushButton::clicked, timeline_, &ArchiveTimeline::zoomOut);
    connect(zoomIn, &QPushButton::clicked, timeline_, &ArchiveTimeline::zoomIn);
    connect(up, &QPushButton::clicked, timeline_, &ArchiveTimeline::up);
    connect(down, &QPushButton::clicked, timeline_, &ArchiveTimeline::down);
    grid->addWidget(zoomOut, 1, 0);
    grid->addWidget(zoomIn, 2, 0);
    grid->addWidget(up, 1, 1);
    grid->addWidget(down, 2, 1);
    column->addLayout(grid);

    auto* topStrip = new QWidget(this);
    topStrip->setFixedHeight(5);
    topStrip->setStyleSheet(QStringLiteral("QWidget {background-color: #26333f; border-top: 1px solid #36434f;}"));
    column->addWidget(topStrip);
    column->addWidget(timeline_);
    auto* bottomStrip = new QWidget(this);
    bottomStrip->setFixedHeight(5);
    bottomStrip->setStyleSheet(QStringLiteral("QWidget {background-color: #26333f;}"));
    column->addWidget(bottomStrip);
}

void ArchivePanel::buildEventsWidget()
{
    // With a parent and no window flags the list is a child widget inside the panel, not a window.
    // Its geometry is therefore in the panel's coordinates, which is what calendarRect() returns.
    eventsWidget_ = new EventsWidget(mainWindow_, this, Qt::WindowFlags(), false);
    connect(eventsWidget_, &EventsWidget::dateTimeSelected, this, &ArchivePanel::eventsWidgetDateTimeSelected);
    connect(eventsWidget_, &EventsWidget::cameraDateTimeSelected, this, &ArchivePanel::cameraDateTimeSelected);
    connect(eventsWidget_, &EventsWidget::motionOnSensorCamerasLoaded, this,
            &ArchivePanel::motionOnSensorCamerasLoaded);
    // The records are valid only while they are emitted.
    connect(eventsWidget_, &EventsWidget::eventOnSensorCamerasLoaded, this, &ArchivePanel::eventOnSensorCamerasLoaded,
            Qt::DirectConnection);
    connect(eventsWidget_, &EventsWidget::customEventLoaded, this, &ArchivePanel::customEventLoaded,
            Qt::DirectConnection);
    // An explicit hide(), because the folding and timelineNewEventsLoaded() ask isHidden(), which
    // tells whether this widget itself was hidden and not whether its parents are on screen.
    eventsWidget_->hide();
}

void ArchivePanel::updateCurrentTime(const QDateTime& now)
{
    timeline_->updateCurrentTime(now);
}

void ArchivePanel::setArchiveDepth(int seconds)
{
    timeline_->setArchiveDepth(seconds);
}

void ArchivePanel::nextEvent(const QDateTime& after)
{
    timeline_->nextEvent(after);
}

void ArchivePanel::translationTimeChanged(int cameraId, QDateTime time, bool isOnline)
{
    currentCameraId_ = cameraId;
    const QDate date = time.date();
    // An invalid time leaves the calendar on the day it had, and an unchanged day is not selected
    // again.
    if (date.isValid() && date != calendar_->selectedDate())
        calendar_->setSelectedDate(date);
    dateLabel_->setText(
        QStringLiteral("%1, %2").arg(russianWeekdayName(date.dayOfWeek()), formatRussianDate(date)));
    timeLabel_->setText(time.toString(QStringLiteral("hh:mm:ss")));

    if (isOnline) {
        liveButton_->setStyleSheet(LiveLook);
        clearSpeedRow();
    } else {
        liveButton_->setStyleSheet(ArchiveLook);
        // While the archive plays, this runs with every new time. The test for an empty row keeps
        // the buttons from being added twice and keeps the speed text, which a refill would set
        // back to "x1".
        if (speedRow_->count() == 0 && speedButtonsEnabled_)
            fillSpeedRow();
    }
    timeline_->updateTranslationTime(cameraId, time);
}

// The row must be empty when this is called: everything is appended, and speedLabel_ can point to
// one label only. The text starts at "x1" and stays so until translationSpeedChanged() reports
// something else.
void ArchivePanel::fillSpeedRow()
{
    speedRow_->setContentsMargins(0, 10, 0, 0);
    speedRow_->setSpacing(10);
    speedRow_->addStretch();
    QPushButton* down = iconButton(leftColumn_, QString(), ToolStyle.arg(QLatin1String("speed-down-button.png")), 12,
                                   QSize(25, 25));
    connect(down, &QPushButton::clicked, this, &ArchivePanel::speedDownButtonClicked);
    speedRow_->addWidget(down);
    speedLabel_ = new QLabel(QStringLiteral("x1"), leftColumn_);
    speedLabel_->setStyleSheet(
        QStringLiteral("QLabel {color: #ffffff; font-size: 12px; text-align: center; border-top: #26333f;}"));
    speedLabel_->setAlignment(Qt::AlignCenter);
    speedRow_->addWidget(speedLabel_);
    QPushButton* up = iconButton(leftColumn_, QString(), ToolStyle.arg(QLatin1String("speed-up-button.png")), 12,
                                 QSize(25, 25));
    connect(up, &QPushButton::clicked, this, &ArchivePanel::speedUpButtonClicked);
    speedRow_->addWidget(up);
    speedRow_->addStretch();
}

// Takes items from the front until takeAt() returns null. The two stretches carry no widget and
// are simply deleted; for a button or the label, deleting the layout item does not delete the
// widget, which is why the widget is handled separately.
void ArchivePanel::clearSpeedRow()
{
    while (QLayoutItem* item = speedRow_->takeAt(0)) {
        // A button of the row may be the one whose click led here.
        if (QWidget* widget = item->widget()) {
            // deleteLater() takes effect only back in the event loop. Hidden at once, the widget
            // does not stay visible in the column without a layout until then.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    speedRow_->setContentsMargins(0, 0, 0, 0);
    // Marks that no speed is on show. translationSpeedChanged() tests this pointer and would
    // otherwise write to a label that is about to be deleted.
    speedLabel_ = nullptr;
}

void ArchivePanel::translationSpeedChanged(double speed)
{
    // In live mode there is no label and the speed is dropped. NaN would pass the comparison with
    // zero, so it needs the isfinite() test; zero has to go because the slow case below divides by
    // the speed.
    if (!speedLabel_ || !std::isfinite(speed) || speed <= 0)
        return;
    const auto shortest = [](double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); };
    // Speeds below one are shown as a fraction through their reciprocal: 8 gives "x8", 1.5 gives
    // "x1.5" and 0.25 gives "x1/4".
    if (speed >= 1)
        speedLabel_->setText(QStringLiteral("x%1").arg(shortest(speed)));
    else
        speedLabel_->setText(QStringLiteral("x1/%1").arg(shortest(1 / speed)));
}

void ArchivePanel::translationPaused(bool paused)
{
    playButton_->setStyleSheet(
        PlayStyle.arg(paused ? QStringLiteral(":/images/play-icon.png") : QStringLiteral(":/images/pause-icon.png")));
}

void ArchivePanel::calendarClicked(QDate)
{
    // A day alone means its start, 00:00:00 local time.
    emit dateTimeSelected(QDateTime(calendar_->selectedDate(), QTime(0, 0), Qt::LocalTime));
}

void ArchivePanel::archiveTimelineTimeSelected(QTime time)
{
    // The timeline delivers only a time of day here, and the calendar supplies the date. A choice
    // that falls on another day comes through archiveTimelineDateSelected() instead, with its own
    // date.
    emit dateTimeSelected(QDateTime(calendar_->selectedDate(), time, Qt::LocalTime));
}

void ArchivePanel::archiveTimelineDateSelected(QDateTime dateTime)
{
    emit dateTimeSelected(dateTime);
}

void ArchivePanel::eventsWidgetDateTimeSelected(QDateTime dateTime)
{
    // Emitted before the zoom, so directly connected receivers have already dealt with the new
    // moment when the timeline zooms in.
    emit dateTimeSelected(dateTime);
    timeline_->autoMaxZoomIn();
}

void ArchivePanel::onlineButtonClicked()
{
    // A null QDateTime is the request for the live picture; receivers of dateTimeSelected must
    // expect it.
    emit dateTimeSelected(QDateTime());
}

void ArchivePanel::ratioButtonClicked()
{
    emit ratioButtonClicked(ratioButton_->isChecked());
}

void ArchivePanel::fullscreenButtonClicked()
{
    emit fullscreen();
}

void ArchivePanel::hidePanelButtonClicked()
{
    // Item 0 is leftColumn_, added first in the constructor. Its width decides which way the click
    // goes: above zero it is folded, at zero it is opened again.
    QWidget* column = layout()->itemAt(0)->widget();
    if (column->width() > 0) {
        foldedWidth_ = column->width();
        // The lists lie over the calendar; folded they would cover the timeline.
        foldedLists_.clear();
        for (EventsWidget* list : {eventsWidget_, filterEventsWidget_}) {
            // Only lists that are on show are put aside. One that was already hidden is not
            // remembered, so unfolding does not bring it up.
            if (list && !list->isHidden()) {
                list->hide();
                foldedLists_.append(list);
            }
        }
        column->setFixedWidth(0);
        // Only the timeline's width remains. With a column of 250 and a timeline of 50 pixels the
        // panel goes from 300 to 50, and foldedWidth_ keeps the 250 for the way back.
        setFixedWidth(timeline_->width());
        foldButton_->setStyleSheet(FoldStyle.arg(QLatin1String("right-double-chevron.png")));
    } else {
        setFixedWidth(foldedWidth_ + timeline_->width());
        // This must come before the lists are shown: it raises the column's maximum width above
        // zero, and until then isFolded() is true and showOverCalendar() would only put the lists
        // aside again.
        column->setFixedWidth(foldedWidth_);
        foldButton_->setStyleSheet(FoldStyle.arg(QLatin1String("left-double-chevron.png")));
        // Works on a copy, because showOverCalendar() may itself append to foldedLists_, and that
        // must not happen to a list being walked through.
        const QList<EventsWidget*> lists = foldedLists_;
        foldedLists_.clear();
        for (EventsWidget* list : lists)
            showOverCalendar(list);
    }
}

bool ArchivePanel::isFolded() const
{
    // setFixedWidth(0) makes the maximum width zero and unfolding makes it foldedWidth_ again, so
    // the limit itself is the folded state and no separate flag has to be kept in step.
    return leftColumn_->maximumWidth() == 0;
}

void ArchivePanel::showOverCalendar(EventsWidget* list)
{
    if (isFolded()) {
        // While folded the list is only noted, once, and comes up when the panel is unfolded. A
        // second entry would outlast nothing but cause it to be shown twice.
        if (!foldedLists_.contains(list))
            foldedLists_.append(list);
        return;
    }
    list->setGeometry(calendarRect());
    list->show();
    // The lists and the left column are siblings, and the calendar lies inside the column; raise()
    // puts the list on top of both.
    list->raise();
}

QRect ArchivePanel::calendarRect() const
{
    // The calendar's position is relative to leftColumn_, while the lists are children of the
    // panel, hence the mapping. The size needs none.
    return QRect(calendar_->mapTo(this, QPoint(0, 0)), calendar_->size());
}

// From the first filter request on, filterEventsWidget_ exists and takes these events; before that
// they go to the list of the timeline's events.
void ArchivePanel::addEventToList(const QJsonObject& event, const QString& cameraName)
{
    (filterEventsWidget_ ? filterEventsWidget_ : eventsWidget_)->addEventItem(event, cameraName);
}

void ArchivePanel::eventsButtonClicked()
{
    // Outside sensor mode the button stores that events are wanted and shows the timeline's list
    // at once. In sensor mode it opens the filter dialog, and the results come into a list of
    // their own.
    if (!isSensorMode()) {
        setSettingBool(keys::ShowEvents, true);
        showEvents();
        return;
    }
    if (!eventsFilterDialog_)
        buildEventsFilterDialog();
    else if (mainWindow_ && mainWindow_->currentCameras() != filterCameras_)
        fillFilterCameraBox(eventsFilterDialog_->findChild<QComboBox*>(CameraBoxName));
    // The dialog is modal, but show() returns immediately, unlike exec(); the rest happens in
    // applyEventsButtonClicked(). It is built once and reused, so the time span last entered is
    // still there at the next opening.
    eventsFilterDialog_->show();
}

void ArchivePanel::showEvents()
{
    // Zero means that translationTimeChanged() has not named a camera yet, so there is nothing to
    // list.
    if (currentCameraId_ == 0)
        return;
    eventsWidget_->clearEvents();
    // The list is emptied and filled again from the timeline's events, so calling this twice does
    // not double the lines.
    const EventList events = timeline_->eventList();
    const QRect rect = calendarRect();
    eventsWidget_->setGeometry(rect);
    if (rect.y() <= 0)
        return;
    showOverCalendar(eventsWidget_);
    // Straight into the events list: the filter results have their own.
    for (int i = 0; i < events.size(); ++i)
        eventsWidget_->addEventItem(events.at(i), QString());
}

void ArchivePanel::hideEvents()
{
    eventsWidget_->hide();
    // Hiding has to reach a list put aside by folding as well. If it stayed in foldedLists_,
    // unfolding would show it again.
    foldedLists_.removeAll(eventsWidget_);
}

void ArchivePanel::timelineNewEventsLoaded(int count)
{
    // Shown, or only put aside by folding.
    if (eventsWidget_->isHidden() && !foldedLists_.contains(eventsWidget_))
        return;
    const EventList events = timeline_->eventList();
    qDebug() << "event.count=" << events.size();
    const int size = events.size();
    // A null last time means an empty list, which takes all events whatever `count` says.
    // Otherwise only the tail is added: with 10 events of which 3 are new, those at 7, 8 and 9.
    // With `count` 0 at most the last line is renewed. A count larger than the number of events
    // adds nothing.
    if (eventsWidget_->lastEventTime().isNull()) {
        for (int i = 0; i < size; ++i)
            eventsWidget_->addEventItem(events.at(i), QString());
    } else if (count > 0 && size >= count) {
        // Oldest first: the list stays in time order, its last line the newest.
        for (int i = size - count; i < size; ++i)
            eventsWidget_->addEventItem(events.at(i), QString());
    } else if (count == 0 && size > 0) {
        // The newest event may have grown longer: its line, the last, is made again.
        const QJsonObject newest = events.last();
        // An equal start marks the same event, whose line is replaced. With a different start the
        // last line belongs to another event and is left alone.
        if (eventTime(newest) == eventsWidget_->lastEventTime()) {
            eventsWidget_->removeLastEvent();
            eventsWidget_->addEventItem(newest, QString());
        }
    }
}

void ArchivePanel::buildEventsFilterDialog()
{
    eventsFilterDialog_ = new QDialog(this);
    eventsFilterDialog_->setObjectName(FilterDialogName);
    eventsFilterDialog_->setWindowTitle(QStringLiteral("События"));
    eventsFilterDialog_->setModal(true);
    eventsFilterDialog_->setFixedSize(300, 200);
    auto* layout = new QVBoxLayout(eventsFilterDialog_);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(10);

    auto* cameraBox = new QComboBox(eventsFilterDialog_);
    cameraBox->setObjectName(CameraBoxName);
    cameraBox->setView(new QListView(cameraBox));
    fillFilterCameraBox(cameraBox);
    layout->addWidget(cameraBox);

    // The day is the server's, which need not be the day on this computer. The two fields start
    // with the whole of it, from 00:00:00 to 23:59:59.
    const QDate today = serverToday();
    // Captures by reference, which is fine as it is called only within this function. The object
    // name is what applyEventsButtonClicked() later finds the field by.
    const auto addEditRow = [&](const QString& label, const QString& name, const QTime& time) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(label, eventsFilterDialog_));
        auto* edit = new QDateTimeEdit(QDateTime(today, time), eventsFilterDialog_);
        edit->setObjectName(name);
        edit->setDisplayFormat(DateTimeFormat);
        row->addWidget(edit, 1);
        layout->addLayout(row);
    };
    addEditRow(QStringLiteral("От:"), FromEditName, QTime(0, 0, 0));
    addEditRow(QStringLiteral("До:"), ToEditName, QTime(23, 59, 59));

    auto* apply = new QPushButton(QStringLiteral("Показать"), eventsFilterDialog_);
    connect(apply, &QPushButton::clicked, this, &ArchivePanel::applyEventsButtonClicked);
    layout->addWidget(apply);
    layout->addStretch();
}

// The positions of the items name cameras of this list; refilled, the box
// keeps the choice by its text.
void ArchivePanel::fillFilterCameraBox(QComboBox* cameraBox)
{
    if (!cameraBox)
        return;
    // Has to be read before clear(), which empties the current text as well.
    const QString chosen = cameraBox->currentText();
    cameraBox->clear();
    // Remembered together with the items: eventsButtonClicked() compares this copy with the
    // window's present cameras and refills the box only when they differ.
    filterCameras_ = mainWindow_ ? mainWindow_->currentCameras() : QJsonArray();
    const QJsonArray& cameras = filterCameras_;
    QMap<QString, QList<int>> categories;
    QList<int> ungrouped;
    groupCamerasByCategory(cameras, &categories, &ungrouped);
    // Long names are cut within a sane width, they must not make the popup as
    // wide as the screen, keeping what tells each from the others in the box.
    const QFontMetrics metrics = cameraBox->view() ? cameraBox->view()->fontMetrics() : cameraBox->fontMetrics();
    // Camera names come first, in the order of the array, and the category names after them. With
    // 5 cameras and 2 categories the shortened names 0 to 4 belong to cameras, and 5 and 6 to
    // categories. The lookups below depend on this order.
    QStringList cameraNames;
    cameraNames.reserve(cameras.size());
    for (const QJsonValue& camera : cameras)
        cameraNames << camera.toObject().value(QLatin1String("Name")).toString();
    // The categories' names among them: all of them show together.
    const QStringList names = namecuts::shownLines(cameraNames + categories.keys(), metrics);
    const QStringList categoryNames = names.mid(cameras.size());
    cameraBox->addItem(QStringLiteral("Все камеры"), QStringLiteral("camera=%1").arg(-1));
    int category = 0;
    // QMap runs through its keys in sorted order, the same order that keys() gave above. So
    // `category` fits both categoryNames and the place that goes into the "object=" datum.
    for (auto it = categories.cbegin(); it != categories.cend(); ++it, ++category) {
        cameraBox->addItem(categoryNames.at(category), QStringLiteral("object=%1").arg(category));
        // `i` is a position in the camera array, not a "CameraID"; applyEventsButtonClicked()
        // turns it into the id. The leading spaces show that the camera belongs to the category
        // above and are part of the text that is searched for below.
        for (int i : it.value())
            cameraBox->addItem(QStringLiteral("     ") + names.at(i), QStringLiteral("camera=%1").arg(i));
    }
    for (int i : ungrouped)
        cameraBox->addItem(names.at(i), QStringLiteral("camera=%1").arg(i));
    // findText() gives -1 when the earlier choice is gone or the box is filled for the first time;
    // qMax turns that into 0, the entry for all cameras.
    cameraBox->setCurrentIndex(qMax(0, cameraBox->findText(chosen)));
}

void ArchivePanel::applyEventsButtonClicked()
{
    // Made at the first use and then kept. Its existence redirects addEventToList(), so it must be
    // there before any result is added.
    if (!filterEventsWidget_) {
        filterEventsWidget_ = new EventsWidget(mainWindow_, this, Qt::WindowFlags(), true);
        filterEventsWidget_->setBellVisible(false);
        connect(filterEventsWidget_, &EventsWidget::cameraDateTimeSelected, this,
                &ArchivePanel::cameraDateTimeSelected);
    }
    // Emptied before the request, so results of the previous filter do not stay in the list during
    // the wait.
    filterEventsWidget_->clearEvents();

    const QJsonArray cameras = mainWindow_ ? mainWindow_->currentCameras() : QJsonArray();
    QMap<QString, QList<int>> categories;
    // The grouping is repeated here because the datum of a category holds only its place among the
    // sorted names. Cameras without a category are of no interest for that, hence the null.
    groupCamerasByCategory(cameras, &categories, nullptr);

    auto* dialog = findChild<QDialog*>(FilterDialogName);
    auto* cameraBox = findChild<QComboBox*>(CameraBoxName);
    auto* fromEdit = findChild<QDateTimeEdit*>(FromEditName);
    auto* toEdit = findChild<QDateTimeEdit*>(ToEditName);
    if (!dialog || !cameraBox || !fromEdit || !toEdit)
        return;
    const QDateTime from = fromEdit->dateTime();
    const QDateTime to = toEdit->dateTime();
    qDebug() << "to=" << to;
    qDebug() << "from=" << from;

    // The datum is "key=n": a category by its place in the map, or a camera
    // by its place in the camera array; -1 is every camera.
    QList<int> ids;
    const QString datum = cameraBox->currentData(Qt::UserRole).toString();
    const int equals = datum.indexOf(QLatin1Char('='));
    // "object=1" splits at position 6 into the key "object" and n = 1, the second category.
    // "camera=-1" gives n = -1. Without an equals sign, as with no current item, `ids` stays
    // empty.
    if (equals >= 0) {
        const QString key = datum.left(equals);
        bool ok = false;
        const int n = datum.mid(equals + 1).toInt(&ok);
        if (!ok) {
            // Nothing chosen that can be asked for.
        } else if (key == QLatin1String("object")) {
            // The place is checked against the map just built, since stepping an iterator past its
            // end would be undefined. Each position in the category is then turned into a
            // "CameraID".
            if (n >= 0 && n < categories.size()) {
                const QList<int> positions = (categories.cbegin() + n).value();
                for (int i : positions)
                    ids.append(cameraIdOf(cameras.at(i).toObject()));
            }
        } else if (n < 0) {
            // The single id 0 stands for all cameras in the request.
            ids.append(0);
        } else if (n < cameras.size()) {
            ids.append(cameraIdOf(cameras.at(n).toObject()));
        }
    }

    // The request waits in a nested loop, in which "Показать" may be pressed
    // again or the panel deleted: only the latest request shows its results.
    const int request = ++filterRequest_;
    QPointer<ArchivePanel> self(this);
    const QJsonArray events = getEvents(ids, to, 0, from, 0, true, 0, false);
    // `self` is tested first, because filterRequest_ is a member and may not be read once the
    // panel is gone. If a first press waits as request 1 and a second one makes the counter 2, the
    // first finds 1 against 2 on its return and leaves the list and the dialog to the second.
    if (!self || request != filterRequest_ || !filterEventsWidget_)
        return;
    qDebug() << "events.count=" << events.size();

    const QRect rect = calendarRect();
    filterEventsWidget_->setGeometry(rect);
    if (rect.y() > 0) {
        // A hash built once, so each event finds its camera's name without a search through the
        // camera array.
        const QHash<int, QString> names = cameraNamesOf(cameras);
        for (const QJsonValue& v : inTimeOrder(events)) {
            const QJsonObject event = v.toObject();
            const auto name = names.constFind(cameraIdOf(event));
            // An event of a camera that is not in the list is left out, not shown without a name.
            if (name == names.constEnd())
                continue;
            addEventToList(event, name.value());
        }
        // Shown only after it is filled; if the panel was folded during the wait, the list waits
        // in foldedLists_.
        showOverCalendar(filterEventsWidget_);
    }
    dialog->reject();
}

void ArchivePanel::logOutLabelClicked(QString)
{
    restartLoggedOut();
}

void ArchivePanel::helpButtonClicked()
{
    // Built at the first click and then reused, so the connections are made only once. It has no
    // parent, and the destructor deletes it.
    if (!aboutDialog_) {
        aboutDialog_ = new AboutDialog;
        connect(aboutDialog_, &AboutDialog::historyLinkActivated, this, &ArchivePanel::historyLabelClicked);
        connect(aboutDialog_, &AboutDialog::feedbackLinkActivated, this, &ArchivePanel::feedbackLabelClicked);
        connect(aboutDialog_, &AboutDialog::logOutLinkActivated, this, &ArchivePanel::logOutLabelClicked);
    }
    aboutDialog_->exec();
}

void ArchivePanel::historyLabelClicked(QString)
{
    AboutDialog::showHistory(getClientHistory());
}

void ArchivePanel::feedbackLabelClicked(QString)
{
    // The dialog is kept between openings until a report has gone out; sendButtonClicked() then
    // clears the pointer and the next click builds a new one.
    if (!feedbackDialog_) {
        feedbackDialog_ = new FeedbackDialog;
        connect(feedbackDialog_, &FeedbackDialog::sendClicked, this, &ArchivePanel::sendButtonClicked);
    }
    feedbackDialog_->exec();
}

void ArchivePanel::sendButtonClicked()
{
    FeedbackDialog* dialog = feedbackDialog_;
    // When send() returns false, the dialog stays open with its contents, and the same pointer
    // serves the next try.
    if (!dialog || !dialog->send())
        return;
    // The send button that runs this belongs to the dialog.
    feedbackDialog_ = nullptr;
    // close() ends the exec() running in feedbackLabelClicked(). The deletion waits for the event
    // loop, and as the member is already null, the destructor does not delete the dialog a second
    // time.
    dialog->close();
    dialog->deleteLater();
}

void ArchivePanel::profileButtonClicked()
{
    profilemenu::run(mainWindow_, this, menuExec_);
}

void ArchivePanel::mapButtonClicked()
{
    emit mapRequested();
}

namespace {

QDateTime shownDateTime(const QCalendarWidget* calendar, const ArchiveTimeline* timeline)
{
    // The day comes from the calendar and the time of day from the timeline. Both follow
    // translationTimeChanged(), so together they give the moment on show, as the starting value
    // for the dialogs.
    return QDateTime(calendar->selectedDate(), timeline->translationTime(), Qt::LocalTime);
}

} // namespace

void ArchivePanel::gotoButtonClicked()
{
    SelectArchiveDialog dialog;
    connect(&dialog, &SelectArchiveDialog::dateTimeSelected, this, &ArchivePanel::dateTimeSelected);
    // The dialog lives on the stack, so the call has to last until it is closed. Its choice is
    // passed on as the panel's own dateTimeSelected.
    dialog.execForCamera(currentCameraId_, shownDateTime(calendar_, timeline_));
}

void ArchivePanel::downloadButtonClicked()
{
    QMenu menu(this);
    QAction* download = menu.addAction(QStringLiteral("Скачать запись"));
    QAction* manager = menu.addAction(QStringLiteral("Менеджер загрузок"));
    const QPoint at = QCursor::pos();
    // menuExec_, when set, takes the place of QMenu::exec() and gets the menu and the position.
    // Either way the result is compared by pointer, and null, for a menu closed without a choice,
    // matches neither entry.
    QAction* chosen = menuExec_ ? menuExec_(&menu, at) : menu.exec(at);
    if (chosen == manager) {
        openDownloadManager();
        return;
    }
    if (chosen != download)
        return;
    // Stays empty when the current camera is not in the window's list; the dialog is opened all
    // the same.
    QString cameraName;
    const QJsonArray cameras = mainWindow_ ? mainWindow_->currentCameras() : QJsonArray();
    for (const QJsonValue& camera : cameras) {
        const QJsonObject record = camera.toObject();
        if (record.value(QStringLiteral("CameraID")).toInt() == currentCameraId_) {
            cameraName = record.value(QStringLiteral("Name")).toString();
            break;
        }
    }
    DownloadDialog dialog(nullptr, downloadsList_);
    connect(&dialog, &DownloadDialog::openDownloadManager, this, &ArchivePanel::openDownloadManager);
    dialog.execForCamera(currentCameraId_, cameraName, shownDateTime(calendar_, timeline_));
}

void ArchivePanel::openDownloadManager()
{
    // At most one manager window at a time: while the pointer is set, a further request does
    // nothing, and onCloseDownloadManagerDiaolg() clears it to allow the next opening.
    if (downloadManager_)
        return;
    // A list handed to the panel takes precedence over the shared instance.
    DownloadsList* list = downloadsList_ ? downloadsList_ : DownloadsList::instance();
    downloadManager_ = new DownloadManagerDialog(list, this);
    connect(downloadManager_, &DownloadManagerDialog::onClose, this, &ArchivePanel::onCloseDownloadManagerDiaolg);
    // Before show(), so the window appears in its stored place and does not jump there afterwards.
    downloadManager_->restoreWindowGeometry();
    downloadManager_->show();
}

void ArchivePanel::onCloseDownloadManagerDiaolg()
{
    downloadManager_ = nullptr;
}

void ArchivePanel::playaudioButtonClicked()
{
    if (mainWindow_)
        mainWindow_->execIntercomDialog(mainWindow_->currentCameras());
}
void ArchivePanel::settingsButtonClicked()
{
    // Built anew from the stored values for every opening.
    SettingsDialog dialog(mainWindow_, this);
    dialog.exec();
}
