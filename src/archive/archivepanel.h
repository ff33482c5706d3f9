#pragma once

// The side panel beside the camera grid: calendar, playback date and time,
// live button, speed controls, tool buttons, the 24-hour archive timeline and
// the events list laid over the calendar. The main window creates one, puts
// its own button bars at the top of getMainLayout() and keeps the display in
// step with playback through the translation* slots. GUI thread only.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include "archive/profilemenu.h"

class AboutDialog;
class ArchivePanelHost;
class FeedbackDialog;
class ArchiveTimeline;
class DownloadManagerDialog;
class DownloadsList;
class EventsThread;
class EventsWidget;
class QCalendarWidget;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class ArchivePanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PanelWidth = 330;

    // `window` is not owned; the main window passes itself as both.
    explicit ArchivePanel(ArchivePanelHost* window, QWidget* parent = nullptr);
    ~ArchivePanel() override;

    // The left column; the main window inserts its button bars at index 0.
    QVBoxLayout* getMainLayout() const { return mainLayout_; }
    // Whether an archive position may build the speed controls; controls
    // already built stay.
    void enableSpeedButtons(bool enabled) { speedButtonsEnabled_ = enabled; }
    void updateCurrentTime(const QDateTime& now);
    void setArchiveDepth(int seconds);
    // The timeline looks for the first event after `after`; the answer comes
    // back as dateTimeSelected.
    void nextEvent(const QDateTime& after);

    // Adds to the filter result list once it exists, else to the events list.
    void addEventToList(const QJsonObject& event, const QString& cameraName);

    int currentCameraId() const { return currentCameraId_; }
    QCalendarWidget* calendar() const { return calendar_; }
    ArchiveTimeline* timeline() const { return timeline_; }
    EventsWidget* eventsWidget() const { return eventsWidget_; }
    EventsWidget* filterEventsWidget() const { return filterEventsWidget_; }
    QDialog* eventsFilterDialog() const { return eventsFilterDialog_; }
    QWidget* leftColumn() const { return leftColumn_; }
    QLabel* dateLabel() const { return dateLabel_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* speedLabel() const { return speedLabel_; }
    QHBoxLayout* speedRow() const { return speedRow_; }
    QPushButton* liveButton() const { return liveButton_; }
    QPushButton* playButton() const { return playButton_; }
    QPushButton* ratioButton() const { return ratioButton_; }
    QPushButton* fullscreenButton() const { return fullscreenButton_; }
    QPushButton* foldButton() const { return foldButton_; }
    AboutDialog* aboutDialog() const { return aboutDialog_; }
    FeedbackDialog* feedbackDialog() const { return feedbackDialog_; }
    // How the screen-profile menu runs (empty: QMenu::exec).
    void setMenuExec(profilemenu::MenuExec exec) { menuExec_ = std::move(exec); }
    // The list the download dialog and manager use (null: the program's one).
    void setDownloadsList(DownloadsList* list) { downloadsList_ = list; }
    DownloadManagerDialog* downloadManager() const { return downloadManager_; }

signals:
    // The map button: the main window opens the camera map.
    void mapRequested();
    // Invalid: back to live.
    void dateTimeSelected(QDateTime dateTime);
    void cameraDateTimeSelected(int cameraId, QDateTime dateTime);
    void playButtonClicked();
    void ratioButtonClicked(bool keepRatio);
    void fullscreen();
    void speedDownButtonClicked();
    void speedUpButtonClicked();
    void motionOnSensorCamerasLoaded(EventsThread* eventsThread);
    // The record lives only during the emission: connect directly.
    void eventOnSensorCamerasLoaded(QJsonObject* event);
    void customEventLoaded(QJsonObject* event);

public slots:
    void translationTimeChanged(int cameraId, QDateTime time, bool isOnline);
    void translationSpeedChanged(double speed);
    void archiveTimelineTimeSelected(QTime time);
    void archiveTimelineDateSelected(QDateTime dateTime);
    void calendarClicked(QDate date);
    void onlineButtonClicked();
    void translationPaused(bool paused);
    void ratioButtonClicked();
    void fullscreenButtonClicked();
    void helpButtonClicked();
    void historyLabelClicked(QString link);
    void feedbackLabelClicked(QString link);
    void logOutLabelClicked(QString link);
    void sendButtonClicked();
    void downloadButtonClicked();
    void eventsButtonClicked();
    void showEvents();
    void hideEvents();
    void timelineNewEventsLoaded(int count);
    void gotoButtonClicked();
    void eventsWidgetDateTimeSelected(QDateTime dateTime);
    void mapButtonClicked();
    void hidePanelButtonClicked();
    void applyEventsButtonClicked();
    void profileButtonClicked();
    void playaudioButtonClicked();
    void openDownloadManager();
    void onCloseDownloadManagerDiaolg();
    void settingsButtonClicked();
    void cameraSettingsButtonClicked() {}

private:
    void buildLeftColumn(QHBoxLayout* top);
    // The steps of the left column, top to bottom, each adding to mainLayout_.
    void addCalendar();
    void addDateAndTime();
    void addLiveButton();
    void addPlaybackButtons();
    void addViewButtons();
    void addDialogButtons();
    void buildRightColumn(QHBoxLayout* top);
    void buildEventsWidget();
    void buildEventsFilterDialog();
    void fillFilterCameraBox(QComboBox* cameraBox);
    void fillSpeedRow();
    void clearSpeedRow();
    // The calendar's rectangle in the panel's coordinates.
    QRect calendarRect() const;
    bool isFolded() const;
    // Lays the list over the calendar and shows it; while folded, later.
    void showOverCalendar(EventsWidget* list);

    QLabel* dateLabel_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QPushButton* liveButton_ = nullptr;
    QCalendarWidget* calendar_ = nullptr;
    ArchiveTimeline* timeline_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* ratioButton_ = nullptr;
    QPushButton* fullscreenButton_ = nullptr;
    QPushButton* intercomButton_ = nullptr;
    QVBoxLayout* mainLayout_ = nullptr;
    QHBoxLayout* speedRow_ = nullptr;
    QLabel* speedLabel_ = nullptr;
    bool speedButtonsEnabled_ = true;
    int currentCameraId_ = 0;
    EventsWidget* eventsWidget_ = nullptr;
    ArchivePanelHost* mainWindow_ = nullptr;
    int foldedWidth_ = 0;
    QPushButton* foldButton_ = nullptr;
    EventsWidget* filterEventsWidget_ = nullptr;
    QDialog* eventsFilterDialog_ = nullptr;
    // The cameras the filter's camera box was filled from.
    QJsonArray filterCameras_;
    QWidget* leftColumn_ = nullptr;
    // Events lists hidden by folding, shown again by unfolding.
    QList<EventsWidget*> foldedLists_;
    // Kept from the first opening; the feedback dialog until a report went.
    AboutDialog* aboutDialog_ = nullptr;
    FeedbackDialog* feedbackDialog_ = nullptr;
    profilemenu::MenuExec menuExec_;
    DownloadsList* downloadsList_ = nullptr;
    // The one open download manager window, if any.
    DownloadManagerDialog* downloadManager_ = nullptr;
};
