#pragma once

// The events panel: one line per event (filled by its owner), buttons to
// step through them, the bell that switches new-event notification on and
// off, and a close button. With the bell on, or in sensor mode, it runs its
// own events poller for all cameras and today and announces new events: in
// sensor mode in one pop-up per event, otherwise in the shared
// "Новые события" window, each batch with a sound. A batch costs the same
// whatever its size: at most MaxOpenPopups pop-ups, at most MaxNewEventLines
// lines in the shared window (a line above them counts the earlier ones left
// out), and one tile message per camera, its newest. GUI thread only.

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

class EventsHost;
class EventsThread;
class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class EventsWidget : public QFrame
{
    Q_OBJECT

public:
    // Item data of the events list: the event's start and its camera; the
    // record and the camera name the line was made of.
    static constexpr int TimeRole = Qt::UserRole;
    static constexpr int CameraIdRole = Qt::UserRole + 1;
    static constexpr int EventRole = Qt::UserRole + 2;
    static constexpr int CameraNameRole = Qt::UserRole + 3;
    // Item data of the new-events list: the whole record.
    static constexpr int RecordRole = Qt::UserRole;
    // Pop-ups on screen at once; a flood of events opens no more.
    static constexpr int MaxOpenPopups = 10;
    // Lines of the shared window; the newest are kept.
    static constexpr int MaxNewEventLines = 500;

    EventsWidget(EventsHost* host, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
                 bool filterMode = false);
    ~EventsWidget() override;

    void addEventItem(const QJsonObject& event, const QString& cameraName);
    void clearEvents();
    // The start of the last line; null when there is none.
    QDateTime lastEventTime() const;
    void removeLastEvent();
    void setBellVisible(bool visible);
    // Events that came but could not be kept (a stream of events faster than
    // its list): the panel's line "Пропущено событий: N" counts them.
    void noteDroppedEvents(int count);
    qint64 droppedEvents() const { return droppedEvents_; }
    QLabel* droppedLabel() const { return droppedLabel_; }

    // For tests and the owner's checks.
    EventsThread* eventsThread() const { return eventsThread_; }
    QListWidget* eventsList() const { return eventsList_; }
    QDialog* newEventsWindow() const { return newEventsWindow_; }
    QListWidget* newEventsList() const { return newEventsList_; }
    // Events of the shown window that no line lists any more.
    int leftOutNewEvents() const { return leftOutNewEvents_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* bellButton() const { return bellButton_; }

signals:
    void dateTimeSelected(const QDateTime& dateTime);
    void cameraDateTimeSelected(int cameraID, const QDateTime& dateTime);
    void motionOnSensorCamerasLoaded(EventsThread* eventsThread);
    // The record lives only during the emission: connect directly. Of a
    // batch, each camera's newest event: on a tile it replaces the earlier.
    void eventOnSensorCamerasLoaded(QJsonObject* event);
    void customEventLoaded(QJsonObject* event);

public slots:
    void bellEventsButtonClicked();
    void closeEventsButtonClicked();
    void eventListWidgetItemClicked(QListWidgetItem* item);
    void newEventsLoaded(int count);
    void newEventsListWidgetItemClicked(QListWidgetItem* item);
    void prevEventButtonClicked();
    void nextEventButtonClicked();
    void viewEventButtonClicked();

private:
    void startEventsThread();
    // The poller of all cameras for the server's today.
    void startPoller();
    void stopEventsThread();
    // A reading moved the server's clock: the poller moves to its day and
    // every shown event is written again on it.
    void followServerClock();
    void relabelEvents();
    QString cameraNameOf(int cameraId) const;
    // "События: <date>" of this event, written when the date changes.
    void showTitleOf(const QJsonObject& event);
    QString newEventLine(const QJsonObject& record) const;
    void showSensorPopups(QList<QJsonObject> records);
    void showNewEvents(QList<QJsonObject> records);
    // Lines in the shared window; `drawOnTiles`: custom events go to their tiles.
    void listNewEvents(QList<QJsonObject> records, bool drawOnTiles);
    // The line above the lines that counts the events left out.
    void showLeftOut();
    void selectRow(int row);

    EventsHost* host_;
    const bool filterMode_;
    // Connections of a released poller are ignored by their generation.
    int threadGeneration_ = 0;
    // Records of the poller's list announced so far; -1 until the first batch.
    int announcedCount_ = -1;
    QLabel* titleLabel_ = nullptr;
    QDate titleDay_;
    QListWidget* eventsList_ = nullptr;
    EventsThread* eventsThread_ = nullptr;
    QDialog* newEventsWindow_ = nullptr;
    QListWidget* newEventsList_ = nullptr;
    int leftOutNewEvents_ = 0;
    QPushButton* bellButton_ = nullptr;
    QLabel* droppedLabel_ = nullptr;
    qint64 droppedEvents_ = 0;
};
