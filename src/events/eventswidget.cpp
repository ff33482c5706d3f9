/*
 * Shows a list of camera events with buttons to step through them and, while a poller runs,
 * announces new ones with a sound: in sensor mode as pop-ups up to a bound, otherwise as lines of
 * one shared window. The poller's signal leads to newEventsLoaded(), which takes the records not
 * yet announced from the poller's list and passes them to one of the two. The main list is filled
 * separately, through addEventItem(). Times follow the server's clock: when it moves, lines and
 * pop-ups are labelled again and a poller of another day is replaced. Choosing an event emits its
 * time, with its camera where known.
 */
#include "events/eventswidget.h"

#include "service/outsidetext.h"
#include "service/eventtime.h"
#include "service/serverclock.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/webapi.h"
#include "events/eventshost.h"
#include "events/eventsthread.h"
#include "platform/notificationsound.h"

#include <QDebug>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString BeepSound = QStringLiteral(":/images/beep.wav");
// Pop-ups are not tracked in a member: they are found again among the widget's direct children by
// this object name, and their record is read back from the property named below.
const QString PopupName = QStringLiteral("event-dialog");
const QString EventProperty = QStringLiteral("event");
const QString PopupTimeName = QStringLiteral("event-time");
const QString PopupDateName = QStringLiteral("event-date");

// Marks the line of the shared window that counts the events left out.
constexpr int LeftOutRole = Qt::UserRole + 1;

// The first two values equal EventMarks::Unavailable and EventMarks::Motion, by which the timeline
// picks its marks, so the two places have to change together.
constexpr int SubjectUnavailable = 121;
constexpr int SubjectMotion = 126;
constexpr int SubjectSensor = 534;
constexpr int SubjectSensorOther = 519;

QDateTime eventTime(const QJsonObject& record)
{
    return eventWallClock(record);
}

int subjectOf(const QJsonObject& record)
{
    return record.value(QLatin1String("EventSubjectID")).toInt();
}

int cameraIdOf(const QJsonObject& record)
{
    return record.value(QLatin1String("CameraID")).toInt();
}

// The text of a key; empty when absent or not a text.
QString nonEmpty(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1String(key)).toString();
}

// For each camera, the place of its last record in `records` that passes.
template <typename Passes>
QHash<int, int> lastOfEachCamera(const QList<QJsonObject>& records, Passes passes)
{
    // A later record overwrites an earlier one of the same camera, so the greatest index stays:
    // passing records of cameras 5, 7, 5 give {5: 2, 7: 1}.
    QHash<int, int> last;
    for (int i = 0; i < records.size(); ++i) {
        if (passes(records.at(i)))
            last.insert(cameraIdOf(records.at(i)), i);
    }
    return last;
}

bool isLastOfItsCamera(const QHash<int, int>& last, const QList<QJsonObject>& records, int i)
{
    // The default -1 equals no index, so a camera without a passing record has no last one.
    return last.value(cameraIdOf(records.at(i)), -1) == i;
}

// A line of the events list.
QString eventLine(const QJsonObject& event, const QString& cameraName, const QDateTime& t)
{
    // The subject decides before the texts do: an unavailability or motion record gets its fixed
    // wording even when it carries "Message2" or "Name". Of the texts, "Message2" wins over
    // "Name".
    QString text = t.time().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(", ");
    if (!cameraName.isEmpty())
        text += shownText(cameraName) + QStringLiteral(", ");
    const int subject = subjectOf(event);
    if (subject == SubjectUnavailable) {
        text += QStringLiteral("недоступна");
    } else if (subject == SubjectMotion) {
        const double duration = event.value(QLatin1String("Duration")).toInt();
        text += QStringLiteral("движение %1\u00a0с").arg(QString::number(duration, 'g', 6));
    } else if (!nonEmpty(event, "Message2").isEmpty()) {
        text += shownText(nonEmpty(event, "Message2"));
    } else if (!nonEmpty(event, "Name").isEmpty()) {
        text += shownText(nonEmpty(event, "Name"));
    }
    return text;
}

// A line of the events list that makes its text and its time from its
// record when they are first asked for: a batch of thousands costs their
// records, and only the lines shown are written.
class EventLine : public QListWidgetItem
{
public:
    EventLine(const QJsonObject& event, const QString& cameraName) : event_(event), cameraName_(cameraName) {}

    // The roles named here are answered from the record and not from the item's stored data, so a
    // value set for one of them with setData() would not be seen.
    QVariant data(int role) const override
    {
        switch (role) {
        case Qt::DisplayRole:
            return text();
        case Qt::ToolTipRole:
            // The whole line where the list's width cuts it short.
            return shownToolTip(text());
        case EventsWidget::TimeRole:
            return time();
        case EventsWidget::EventRole:
            return event_;
        case EventsWidget::CameraNameRole:
            return cameraName_;
        case EventsWidget::CameraIdRole: {
            const int id = cameraIdOf(event_);
            // An invalid variant reads as 0 through toInt(), and by that 0
            // eventListWidgetItemClicked() knows that the event has no camera to go to.
            return id > 0 ? QVariant(id) : QVariant();
        }
        default:
            return QListWidgetItem::data(role);
        }
    }

    // The server's clock moved: both are made again.
    void relabel()
    {
        // A null text and an invalid time mean "not made yet"; the next data() call makes them
        // from the record with the clock as it then stands.
        text_ = QString();
        time_ = QDateTime();
    }

private:
    const QString& text() const
    {
        // The made text holds at least the separator after the time, so it is not null and null
        // stays free as the mark of an unmade one.
        if (text_.isNull())
            text_ = eventLine(event_, cameraName_, time());
        return text_;
    }

    const QDateTime& time() const
    {
        if (!time_.isValid())
            time_ = eventTime(event_);
        return time_;
    }

    const QJsonObject event_;
    const QString cameraName_;
    // These are filled from the const data() without a lock, so the item may be read only on the
    // thread of its list.
    mutable QString text_;
    mutable QDateTime time_;
};

// The time and date of a pop-up's event, on the server's clock.
void labelPopup(QDialog* popup, const QJsonObject& record)
{
    // Used both for a new pop-up and for one on screen whose clock moved. The labels are looked up
    // by name, so they have to exist before this is called.
    const QDateTime t = eventTime(record);
    popup->setWindowTitle(QStringLiteral("Новое событие: %1").arg(t.toString(QStringLiteral("HH:mm:ss dd.MM.yyyy"))));
    if (auto* time = popup->findChild<QLabel*>(PopupTimeName))
        time->setText(QStringLiteral("Время: %1").arg(t.toString(QStringLiteral("HH:mm:ss"))));
    if (auto* date = popup->findChild<QLabel*>(PopupDateName))
        date->setText(QStringLiteral("Дата: %1").arg(t.toString(QStringLiteral("dd.MM.yyyy"))));
}

QPushButton* headerButton(QWidget* parent, const QString& toolTip, int iconSize, const QString& style)
{
    auto* button = new QPushButton(parent);
    button->setToolTip(toolTip);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFixedSize(20, 20);
    button->setStyleSheet(style);
    return button;
}

} // namespace

EventsWidget::EventsWidget(EventsHost* host, QWidget* parent, Qt::WindowFlags flags, bool filterMode)
    : QFrame(parent, flags), host_(host), filterMode_(filterMode)
{
    setStyleSheet(QStringLiteral("EventsWidget {border: 2px solid #616c75; background-color: #1b2935;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);

    titleLabel_ = new QLabel(QStringLiteral("Нет событий"), this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setStyleSheet(QStringLiteral(
        "QLabel {font-weight: bold; color: #ffffff; background-color: transparent; padding-left: 5px; "
        "padding-right: 5px; padding-top: 5px; padding-bottom: 5px; border-bottom: 1px solid #26333f;}"));
    header->addWidget(titleLabel_);

    auto* prevButton = headerButton(
        this, QStringLiteral("Предыдущее событие"), 12,
        QStringLiteral("QPushButton {qproperty-icon: url(:/images/speed-down-button.png); border: 0px; "
                       "border-radius: 2px; background-color: transparent; margin-right: 5px;} "
                       "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}"));
    connect(prevButton, &QPushButton::clicked, this, &EventsWidget::prevEventButtonClicked);
    header->addWidget(prevButton);

    auto* nextButton = headerButton(
        this, QStringLiteral("Следующее событие"), 12,
        QStringLiteral("QPushButton {qproperty-icon: url(:/images/speed-up-button.png); border: 0px; "
                       "border-radius: 2px; background-color: transparent; margin-right: 5px;} "
                       "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}"));
    connect(nextButton, &QPushButton::clicked, this, &EventsWidget::nextEventButtonClicked);
    header->addWidget(nextButton);
    header->addStretch();

    bellButton_ = headerButton(
        this, QStringLiteral("Оповещать о новых событиях"), 14,
        QStringLiteral("QPushButton {qproperty-icon: url(:/images/bell-button.png); border: 0px; "
                       "border-radius: 2px; background-color: transparent; margin-right: 3px;} "
                       "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}"));
    bellButton_->setCheckable(true);
    // setChecked() does not emit clicked(), so restoring the saved state neither writes the
    // setting again nor starts a poller; the end of the constructor decides on that.
    bellButton_->setChecked(getSettingBool(keys::EventNotification, false));
    connect(bellButton_, &QPushButton::clicked, this, &EventsWidget::bellEventsButtonClicked);
    header->addWidget(bellButton_);

    auto* closeButton = headerButton(
        this, QStringLiteral("Закрыть"), 14,
        QStringLiteral("QPushButton {qproperty-icon: url(:/images/close-button.png); border: 0px; "
                       "border-radius: 2px; background-color: transparent; margin-right: 3px;}"));
    connect(closeButton, &QPushButton::clicked, this, &EventsWidget::closeEventsButtonClicked);
    header->addWidget(closeButton);

    eventsList_ = new QListWidget(this);
    eventsList_->setFocusPolicy(Qt::NoFocus);
    // One line each: the day's list of thousands is laid out without
    // measuring every line, and only the lines shown are written. A line
    // longer than the list ends in "…", its tool tip holds it whole.
    eventsList_->setUniformItemSizes(true);
    eventsList_->setStyleSheet(QStringLiteral(
        "QListWidget {background: #26333f; border: 0px;} QListWidget::item {color: #ffffff; padding: 5px; "
        "border: 0px;} QListWidget::item:selected {background-color: #616c75;}"));
    connect(eventsList_, &QListWidget::itemClicked, this, &EventsWidget::eventListWidgetItemClicked);
    // Events the program could not keep, as the list's first line; hidden
    // while there are none.
    droppedLabel_ = new QLabel(this);
    droppedLabel_->setObjectName(QStringLiteral("dropped-events-label"));
    droppedLabel_->setTextFormat(Qt::PlainText);
    droppedLabel_->setStyleSheet(QStringLiteral(
        "QLabel {color: #ffffff; background: #26333f; padding: 5px; border-bottom: 1px solid #616c75;}"));
    droppedLabel_->hide();
    layout->addWidget(droppedLabel_);
    layout->addWidget(eventsList_);

    // Queued: a reading taken inside another wait is followed after it.
    connect(ServerClock::instance(), &ServerClock::moved, this, &EventsWidget::followServerClock,
            Qt::QueuedConnection);

    // Sensor mode polls whatever the bell's setting says; a widget in filter mode does not poll at
    // all.
    if (!filterMode_ && (getSettingBool(keys::EventNotification, false) || isSensorMode()))
        startEventsThread();
}

EventsWidget::~EventsWidget()
{
    stopEventsThread();
}

void EventsWidget::startEventsThread()
{
    // Stopping first makes this a restart when a poller already runs, so there are not two of them
    // announcing the same events.
    stopEventsThread();
    if (filterMode_)
        return;
    // Cameras are named from the main window's list as the events come:
    // the account's list is not asked again here.
    startPoller();
}

void EventsWidget::startPoller()
{
    // The worker emits from its own thread, so its signals arrive through the event queue and may
    // still wait there after the poller was stopped. The number captured here then no longer
    // matches threadGeneration_ and the late signal is dropped.
    const int generation = threadGeneration_;
    // "Today" on the server's clock, the clock of the events' times.
    auto* thread = new EventsThread(0, serverToday());
    eventsThread_ = thread;
    // -1 means that nothing of this poller's list was announced yet; the first batch then sets the
    // starting point from its own count.
    announcedCount_ = -1;
    connect(thread, &EventsThread::newEventsLoaded, this, [this, generation](int count) {
        if (generation == threadGeneration_)
            newEventsLoaded(count);
    });
    connect(thread, &EventsThread::motionOnSensorCamerasLoaded, this,
            [this, generation](EventsThread* eventsThread) {
                // The pointer is only compared until both tests pass, because a released poller
                // may already be deleted when its signal is delivered.
                if (generation == threadGeneration_ && eventsThread == eventsThread_)
                    emit motionOnSensorCamerasLoaded(eventsThread);
            });
    thread->start();
}

// Blocks the calling thread for up to EventsThread::DefaultStopWaitMs, 5000 ms, while the worker
// ends. One that takes longer is disconnected and deletes itself later. eventsThread_ is null
// afterwards, and a call without a poller only raises the generation.
void EventsWidget::stopEventsThread()
{
    ++threadGeneration_;
    EventsThread::stopAndRelease(eventsThread_);
}

void EventsWidget::followServerClock()
{
    relabelEvents();
    if (!eventsThread_ || eventsThread_->date() == serverToday())
        return;
    qDebug() << "events poller: the server's day is" << serverToday() << "not" << eventsThread_->date();
    // startPoller() overwrites eventsThread_ and captures the current generation, so the old
    // poller has to be released before it. The new one loads its day from the beginning.
    stopEventsThread();
    startPoller();
}

void EventsWidget::relabelEvents()
{
    for (int i = 0; i < eventsList_->count(); ++i)
        if (auto* line = dynamic_cast<EventLine*>(eventsList_->item(i)))
            line->relabel();
    // relabel() only empties the lines' caches and tells the model nothing, so the repaint that
    // asks for the new texts has to be requested here.
    eventsList_->viewport()->update();
    // The title shows the day of the last line, as addEventItem() leaves it; a moved clock can
    // carry that event over midnight.
    if (eventsList_->count() > 0)
        showTitleOf(eventsList_->item(eventsList_->count() - 1)->data(EventRole).toJsonObject());
    if (newEventsList_) {
        for (int i = 0; i < newEventsList_->count(); ++i) {
            QListWidgetItem* item = newEventsList_->item(i);
            // The line that counts events left out has no record to make a text from.
            if (!item->data(LeftOutRole).toBool())
                item->setText(newEventLine(item->data(RecordRole).toJsonObject()));
        }
    }
    const QList<QDialog*> popups = findChildren<QDialog*>(PopupName, Qt::FindDirectChildrenOnly);
    for (QDialog* popup : popups)
        labelPopup(popup, popup->property(qPrintable(EventProperty)).toJsonObject());
}

void EventsWidget::addEventItem(const QJsonObject& event, const QString& cameraName)
{
    showTitleOf(event);
    // The list takes ownership of the line; clearEvents() and removeLastEvent() delete it.
    eventsList_->addItem(new EventLine(event, cameraName));
}

void EventsWidget::showTitleOf(const QJsonObject& event)
{
    const QDate day = eventWallDate(event);
    // Lines come in batches mostly of one day, so the label is written only when the day changes.
    if (day == titleDay_)
        return;
    titleDay_ = day;
    titleLabel_->setText(QStringLiteral("События: %1").arg(day.toString(QStringLiteral("dd.MM.yyyy"))));
}

void EventsWidget::noteDroppedEvents(int count)
{
    if (count <= 0)
        return;
    // The calls add up: 3 dropped and then 5 show as 8.
    droppedEvents_ += count;
    droppedLabel_->setText(QStringLiteral("Пропущено событий: %1").arg(droppedEvents_));
    droppedLabel_->show();
}

void EventsWidget::clearEvents()
{
    eventsList_->clear();
}

QDateTime EventsWidget::lastEventTime() const
{
    if (eventsList_->count() == 0)
        return QDateTime();
    return eventsList_->item(eventsList_->count() - 1)->data(TimeRole).toDateTime();
}

void EventsWidget::removeLastEvent()
{
    // takeItem() hands the line over to the caller, so it has to be deleted here.
    if (eventsList_->count() > 0)
        delete eventsList_->takeItem(eventsList_->count() - 1);
}

void EventsWidget::setBellVisible(bool visible)
{
    bellButton_->setVisible(visible);
}

void EventsWidget::eventListWidgetItemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    const QDateTime time = item->data(TimeRole).toDateTime();
    const int cameraId = item->data(CameraIdRole).toInt();
    if (cameraId != 0)
        emit cameraDateTimeSelected(cameraId, time);
    else
        emit dateTimeSelected(time);
}

// Rows outside the list are ignored, and the two step buttons rely on that: "next" on the last
// line, or on an empty list, asks for a row that does not exist and nothing happens.
void EventsWidget::selectRow(int row)
{
    if (row < 0 || row >= eventsList_->count())
        return;
    eventsList_->setCurrentRow(row);
    // Setting the current row does not emit itemClicked(), so the slot is called directly to make
    // a step act like a click.
    eventListWidgetItemClicked(eventsList_->item(row));
}

void EventsWidget::nextEventButtonClicked()
{
    // Without a current line currentRow() is -1, so the first step goes to row 0.
    selectRow(eventsList_->currentRow() + 1);
}

void EventsWidget::prevEventButtonClicked()
{
    const int current = eventsList_->currentRow();
    if (current == 0)
        return;
    selectRow(current < 0 ? 0 : current - 1);
}

void EventsWidget::bellEventsButtonClicked()
{
    // A checkable button changes its state before it emits clicked(), so this is already the new
    // state.
    const bool on = bellButton_->isChecked();
    setSettingBool(keys::EventNotification, on);
    if (on)
        startEventsThread();
    else
        stopEventsThread();
}

void EventsWidget::closeEventsButtonClicked()
{
    setSettingBool(keys::ShowEvents, false);
    // Only the widget is hidden: a running poller goes on, and new events are still announced.
    hide();
}

void EventsWidget::newEventsLoaded(int count)
{
    // A count of 0 says that the poller only replaced its newest record with a fresh copy, which
    // is nothing to announce.
    if (count < 1 || !eventsThread_)
        return;
    // The list may already hold more than this signal's batch. With 250 records and a first count
    // of 3, announcing starts at 247. If the list then grows to 257 through two batches of 4 and
    // 3, the first signal takes all 7 and the second finds nothing left.
    const EventList all = eventsThread_->eventList();
    // Batches still queued behind this one are taken now and skipped later.
    if (announcedCount_ < 0 || announcedCount_ > all.size())
        announcedCount_ = std::max(0, int(all.size()) - count);
    QList<QJsonObject> records;
    for (int i = announcedCount_; i < all.size(); ++i)
        records.append(all.at(i));
    announcedCount_ = all.size();
    if (records.isEmpty())
        return;
    if (isSensorMode())
        showSensorPopups(records);
    else
        showNewEvents(records);
}

// The list is taken by value because receivers get a pointer to a changeable record of it. That
// pointer holds only while the signal is being delivered.
void EventsWidget::showSensorPopups(QList<QJsonObject> records)
{
    int open = 0;
    const QList<QDialog*> dialogs = findChildren<QDialog*>(PopupName, Qt::FindDirectChildrenOnly);
    for (QDialog* dialog : dialogs)
        open += dialog->isVisible() ? 1 : 0;
    qDebug() << "eventDialogs.count=" << open << "new events:" << records.size();

    const auto announced = [](const QJsonObject& record) {
        const int subject = subjectOf(record);
        return subject == SubjectSensorOther || subject == SubjectUnavailable || subject == SubjectSensor;
    };
    const QHash<int, int> lastSensor =
        lastOfEachCamera(records, [](const QJsonObject& record) { return subjectOf(record) == SubjectSensor; });

    QFont font(QStringLiteral("Arial"), 14);
    font.setBold(true);
    int made = 0;
    // Announced in the shared window once the pop-ups on screen reach their bound.
    QList<QJsonObject> unshown;
    for (int i = 0; i < records.size(); ++i) {
        QJsonObject& record = records[i];
        const int subject = subjectOf(record);
        if (!announced(record))
            continue;
        // Sent before the bound on pop-ups is tested, so receivers hear of a sensor event even
        // when it gets no pop-up: once for each camera in a batch, with its last record.
        if (subject == SubjectSensor && isLastOfItsCamera(lastSensor, records, i))
            emit eventOnSensorCamerasLoaded(&record);
        if (open >= MaxOpenPopups) {
            unshown.append(record);
            // The loop goes on rather than ending, since later records still have to be sent to
            // receivers and collected for the shared window.
            continue;
        }

        auto* dialog = new QDialog(this);
        dialog->setObjectName(PopupName);
        dialog->setProperty(qPrintable(EventProperty), QVariant(record));
        dialog->setFixedSize(300, 200);
        // Each pop-up opens 30 pixels below the one before: with two open, the next stands at y =
        // 60.
        dialog->move(5, 30 * open);
        // The dialog deletes itself when it is closed, also through the close button's reject(),
        // so a dismissed pop-up is no longer found by name when the clock moves.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(false);
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(25, 25, 25, 25);
        layout->setSpacing(10);
        const auto addLabel = [&](const QString& text, const QString& name = QString()) {
            auto* label = new QLabel(text, dialog);
            label->setObjectName(name);
            label->setTextFormat(Qt::PlainText);
            label->setFont(font);
            layout->addWidget(label);
        };
        // Both labels are made empty but named, so that labelPopup() can find and fill them now
        // and after each move of the clock.
        addLabel(QString(), PopupTimeName);
        addLabel(QString(), PopupDateName);
        labelPopup(dialog, record);
        const QString name = cameraNameOf(cameraIdOf(record));
        // Null is tested, not empty: a camera that is not listed gets no label, while a listed one
        // without a name still does.
        if (!name.isNull())
            addLabel(QStringLiteral("Камера: %1").arg(shownText(name)));
        if (subject == SubjectUnavailable) {
            addLabel(QStringLiteral("Камера недоступна"));
        } else {
            auto* view = new QPushButton(QStringLiteral("Смотреть"), dialog);
            // The button carries its own copy of the record, so viewEventButtonClicked() needs
            // only the sender and not the dialog around it.
            view->setProperty(qPrintable(EventProperty), QVariant(record));
            connect(view, &QPushButton::clicked, this, &EventsWidget::viewEventButtonClicked);
            layout->addWidget(view);
        }
        auto* close = new QPushButton(QStringLiteral("Закрыть"), dialog);
        connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
        layout->addWidget(close);
        layout->addStretch();

        dialog->show();
        if (host_)
            host_->activateMainWindow();
        ++made;
        ++open;
    }
    if (!unshown.isEmpty()) {
        qDebug() << "event pop-ups: the bound of" << MaxOpenPopups << "reached," << unshown.size()
                 << "listed in the new-events window";
        // With false the overflow is only listed and customEventLoaded is not emitted for it.
        listNewEvents(unshown, false);
    }
    // One sound serves the whole batch, however many pop-ups it made; a batch without an announced
    // subject stays silent. listNewEvents() plays none itself, so the overflow does not sound
    // twice.
    if (made > 0 || !unshown.isEmpty())
        brenvik::platform::notificationSound().play(BeepSound);
}

void EventsWidget::showNewEvents(QList<QJsonObject> records)
{
    brenvik::platform::notificationSound().play(BeepSound);
    listNewEvents(records, true);
}

void EventsWidget::listNewEvents(QList<QJsonObject> records, bool drawOnTiles)
{
    // Made at the first need and then kept: closing only hides this window, so both pointers stay
    // good for the next batch and for relabelEvents().
    if (!newEventsWindow_) {
        newEventsWindow_ = new QDialog(this);
        newEventsWindow_->setFixedSize(600, 300);
        newEventsWindow_->setWindowTitle(QStringLiteral("Новые события"));
        auto* layout = new QVBoxLayout(newEventsWindow_);
        newEventsList_ = new QListWidget(newEventsWindow_);
        layout->addWidget(newEventsList_);
        connect(newEventsList_, &QListWidget::itemDoubleClicked, this,
                &EventsWidget::newEventsListWidgetItemClicked);
    }
    // A shown window collects; a closed one starts afresh.
    if (!newEventsWindow_->isVisible()) {
        // Clearing also removes the line that counts events left out, so the count has to return
        // to 0 with it: a count above 0 means that row 0 is that line.
        newEventsList_->clear();
        leftOutNewEvents_ = 0;
    }

    if (drawOnTiles) {
        const auto drawn = [](const QJsonObject& record) {
            return record.value(QLatin1String("Visualize")).toInt() == 1;
        };
        const QHash<int, int> lastDrawn = lastOfEachCamera(records, drawn);
        for (int i = 0; i < records.size(); ++i) {
            // Receivers are told once for each camera in a batch, with the last of its records
            // whose "Visualize" is 1.
            if (drawn(records.at(i)) && isLastOfItsCamera(lastDrawn, records, i))
                emit customEventLoaded(&records[i]);
        }
    }

    // The newest lines stay; the earlier ones leave from the top.
    const int notice = leftOutNewEvents_ > 0 ? 1 : 0;
    const int listed = newEventsList_->count() - notice;
    const int incoming = int(records.size());
    const int kept = std::min(incoming, MaxNewEventLines);
    const int dropped = std::max(0, listed + kept - MaxNewEventLines);
    // Were the bound 100, then 98 listed lines and 5 incoming records would drop 3 old lines and
    // add 3 here. With 120 incoming, 100 are kept, the 98 old lines go and 98 + 20 = 118 are
    // added.
    leftOutNewEvents_ += dropped + (incoming - kept);
    // Removal starts behind the counting line when there is one, so the oldest events leave and
    // row 0 stays.
    if (dropped > 0)
        newEventsList_->model()->removeRows(notice, dropped);
    for (int i = incoming - kept; i < incoming; ++i) {
        auto* item = new QListWidgetItem(newEventLine(records.at(i)));
        item->setData(RecordRole, records.at(i));
        newEventsList_->addItem(item);
    }
    showLeftOut();

    // Set before show(), because the modality of a window that is already visible does not change.
    newEventsWindow_->setWindowModality(Qt::ApplicationModal);
    newEventsWindow_->show();
    newEventsWindow_->raise();
    newEventsWindow_->activateWindow();
}

// Without a host the name is null, which callers treat like a camera that is not listed.
QString EventsWidget::cameraNameOf(int cameraId) const
{
    return host_ ? host_->cameraName(cameraId) : QString();
}

void EventsWidget::showLeftOut()
{
    if (leftOutNewEvents_ == 0)
        return;
    QListWidgetItem* item = newEventsList_->count() > 0 ? newEventsList_->item(0) : nullptr;
    // The counting line is reused when row 0 already is one; otherwise it is inserted there, above
    // the events. listNewEvents() counts on finding it in that row.
    if (!item || !item->data(LeftOutRole).toBool()) {
        item = new QListWidgetItem;
        item->setData(LeftOutRole, true);
        // Enabled but not selectable, since it stands for no event; a double click on it is
        // ignored as well.
        item->setFlags(Qt::ItemIsEnabled);
        newEventsList_->insertItem(0, item);
    }
    item->setText(QStringLiteral("Не показано более ранних событий: %1").arg(leftOutNewEvents_));
}

QString EventsWidget::newEventLine(const QJsonObject& record) const
{
    QString text;
    const QString name = cameraNameOf(cameraIdOf(record));
    if (!name.isNull())
        text = shownText(name) + QStringLiteral(": ");
    const int subject = subjectOf(record);
    if (subject == SubjectUnavailable)
        text += QStringLiteral("недоступна");
    else if (subject == SubjectMotion)
        text += QStringLiteral("движение");
    else if (!nonEmpty(record, "Message2").isEmpty())
        text += shownText(nonEmpty(record, "Message2"));
    else
        text += shownText(nonEmpty(record, "Name"));
    // Both values go into one arg() call: with two chained calls, a "%2" inside a camera's or
    // event's text would be taken for the place of the time.
    return QStringLiteral("%1 [%2]").arg(text, eventTime(record).toString(QStringLiteral("HH:mm:ss dd.MM.yyyy")));
}

void EventsWidget::newEventsListWidgetItemClicked(QListWidgetItem* item)
{
    if (!item || item->data(LeftOutRole).toBool())
        return;
    const QJsonObject record = item->data(RecordRole).toJsonObject();
    // The window is application modal and would keep the main window from taking input, so it is
    // closed before receivers are told where to go. The record was copied out first.
    if (newEventsWindow_)
        newEventsWindow_->close();
    emit cameraDateTimeSelected(cameraIdOf(record), eventTime(record));
}

void EventsWidget::viewEventButtonClicked()
{
    // sender() is set only while a signal calls this slot; a direct call finds no button and does
    // nothing. The pop-up itself stays open.
    const auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QJsonObject record = button->property(qPrintable(EventProperty)).toJsonObject();
    emit cameraDateTimeSelected(cameraIdOf(record), eventTime(record));
}
