#pragma once

// The full-screen camera wall: a grid of tiles on one monitor with a tools
// frame (tour link, close link) that shows while the mouse moves, and the
// camera tour, which every "TourInterval" seconds puts the next cameras of
// the account on the tiles, cameras with fresh online events first when
// "TourSorting" is on. The main window gives it its layout of tiles.

#include "events/onlineeventsthread.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tourplan.h"

#include <QJsonArray>
#include <QPointer>
#include <QWidget>

#include <functional>

class FFmpegPlayer;
class QDialog;
class QFrame;
class QLabel;
class QTimer;
class TourDwell;

class FullscreenWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int DefaultHideToolsMs = 5000;

    FullscreenWidget(QWidget* parent, MainWindow* mainWindow);
    ~FullscreenWidget() override;

    // Shows the tools frame and restarts its hiding.
    void showTools();
    void startTourTimer(int seconds);
    // Applies the stored tour settings.
    void updateTour();
    // Starts the shared online event client and connects it once.
    void startOnlineEvents();

    // "TourInterval" in seconds: 0 for text that is not a number.
    static qint64 tourIntervalSetting();
    // Seconds as a timer interval, capped at what a QTimer takes.
    static int tourIntervalMs(qint64 seconds);
    // The time the tools frame stays after the last movement (tests shorten it).
    static void setHideToolsInterval(int ms);
    // Runs the tour settings dialog (null: modally with exec).
    using DialogExec = std::function<void(QDialog* dialog)>;
    static void setDialogExec(DialogExec exec);

    QFrame* toolsFrame() const { return tools_; }
    QLabel* tourLabel() const { return tourLabel_; }
    QTimer* tourTimer() const { return tourTimer_; }
    QTimer* hideToolsTimer() const { return hideTimer_; }
    bool isTourBusy() const { return busy_; }
    // A camera the tour put on a tile is still held there.
    bool isTourDwelling() const;
    // Events arrived during the dwell: one step follows its end.
    bool hasEventsWaiting() const { return eventsWaiting_; }
    // The tiles of the layout, in order; none without a layout.
    QList<FFmpegPlayer*> tiles() const;

signals:
    void onClose();

public slots:
    void onTourTimer();
    void closeLabelClicked(const QString& link);
    void tourLabelClicked(const QString& link);
    void applyButtonClicked();
    void tourSettingsDialogRejected();
    void onHideToolsTimer();
    void playerEventFilter(QEvent* event);
    void onOnlineEventsState(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeTools();
    // A batch of online events: a step now, or at the end of the dwell.
    void onOnlineEventsLoaded();
    void onDwellEnded();
    // Steps of the tour timer and of the settings restart the timer; a step
    // led by events leaves it to its interval.
    enum class StepCause { Timer, Events };
    void step(StepCause cause);
    void runTourStep(StepCause cause);
    void releaseOnlineEvents();
    FFmpegPlayer* firstTile() const;

    QFrame* tools_ = nullptr;
    QLabel* tourLabel_ = nullptr;
    QTimer* tourTimer_ = nullptr;
    QPointer<MainWindow> mainWindow_;
    QTimer* hideTimer_ = nullptr;
    bool busy_ = false;
    TourOrder order_;
    TourDwell* dwell_ = nullptr;
    bool eventsWaiting_ = false;
    // The client this wall connected, and whether it is one of its users.
    QPointer<OnlineEventsThread> connectedClient_;
    bool usesOnlineEvents_ = false;
};
