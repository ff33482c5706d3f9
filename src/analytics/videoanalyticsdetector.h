#pragma once

#include "player/streamanalytics.h"

#include <QFrame>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QLoggingCategory>
#include <QObject>
#include <QImage>
#include <QPointer>
#include <QString>
#include <opencv2/core.hpp>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QMouseEvent;
class QWheelEvent;

Q_DECLARE_LOGGING_CATEGORY(lcDetector)

namespace analytics {

using DetectorType = int;

// Base of every analytics detector: event queue matched to frame times,
// module settings, the overlay panel and the settings-wizard machinery.
class VideoAnalyticsDetector : public QObject, public SetupDetectorInput
{
    Q_OBJECT

public:
    static constexpr int MaxQueuedEvents = 1000;
    static constexpr int IconColumn = 50;
    // Fire, smoke, sound and sabotage: the status icons one chain holds at most.
    static constexpr int MaxStatusIcons = 4;
    static constexpr int MinIconGap = 4;
    // The height of every status icon of the resource tree.
    static constexpr int StatusIconRows = 42;
    // An outline stays drawn until the next result replaces it, for at most
    // twice the feed's pace (its interval between results), at least
    // MinHoldMs (a reply late by a few frames, as on a busy network or
    // machine, does not blank a fast feed's outline); at most MaxHoldMs: twice the longest a live feed may stay
    // silent before its client reconnects. DefaultHoldMs until the pace is known.
    static constexpr qint64 MinHoldMs = 250;
    static constexpr qint64 MaxHoldMs = 20000;
    static constexpr qint64 DefaultHoldMs = 1000;
    // Results closer together than this came in one reply: no pace.
    static constexpr qint64 SameReplyMs = 5;
    static constexpr int PaceSamples = 8;
    // A result this far ahead of the frame time (in the stream's units,
    // ms on the service's streams) is not of this stream's clock: the up-to
    // rule takes it at once, with a trace, rather than hold back the results
    // behind it.
    static constexpr double FarAheadOfFrame = 30000;

    // Wall clock in ms since the epoch; tests may replace it (null restores).
    using Clock = qint64 (*)();
    static void setClock(Clock clock);
    static qint64 currentTimeMs();

    VideoAnalyticsDetector();
    ~VideoAnalyticsDetector() override;

    virtual void init(int cameraId, QLabel *videoLabel, const QString &settingsJson);
    virtual void endSetup();
    // Ends the settings wizard without settings: endSetup, then an empty result.
    void cancelSettingsWizard();
    void onAudioFrame(void *samples, int byteCount) override;
    virtual bool usesVideo();
    virtual void start(int cameraId);
    virtual void stop();
    virtual void setExtraData(const QJsonObject &moduleSettings);
    // The camera of the stream the detector draws on (live road).
    virtual void setStreamCamera(int cameraId);
    // Results of this stream lost before they reached the detector (the
    // feed's reading fell behind): `events` results, `replies` whole replies.
    virtual void resultsLost(int events, int replies);
    virtual void createInfoWidget(QWidget *parent);
    virtual bool spareFlag();
    virtual DetectorType type() = 0;
    virtual void addEvent(const QJsonObject &event);
    virtual int drawOnFrame(const OverlayView &frame, int chain, int width, int height, double frameTime);
    virtual void updateInfoWidget();
    virtual QJsonObject getSettings();
    virtual void setSettingsAfterLoad(const QJsonObject &settings);
    virtual void mousePress(QMouseEvent *event, int x, int y) = 0;
    virtual void mouseMove(QMouseEvent *event, int x, int y) = 0;
    virtual bool wheelAllowed(QWheelEvent *event, cv::Mat snapshot) = 0;

    // An event's time: "PTS" as a number (0 when absent or not a number) / 1000.
    static double eventTime(const QJsonObject &event);

    QJsonObject getEventData(double frameTime, bool sync);
    QList<QJsonObject> takeEventsUpTo(double frameTime);
    std::pair<int, int> clampToImageSize(int width, int height) const;
    QFrame *infoWidget() const { return infoWidget_; }
    bool isInSetupMode() const override { return setupMode && videoLabel; }
    bool isRunning() const { return running; }

    void mousePressOnVideo(QMouseEvent *event) override;
    void mouseMoveOnVideo(QMouseEvent *event) override;
    // Zooms the wizard's snapshot by wheel steps (width and height within
    // 200 px and the label's size).
    void wheelOnVideo(QWheelEvent *event) override;
    double snapshotScale() const { return setupScale; }

    void loadSettings();
    void setSettingsJson(const QString &json);

    const QJsonObject &lastEventObject() const { return lastEvent; }
    int queuedEventCount() const { return eventQueue.size(); }
    // Twice the pace of this detector's results, within MinHoldMs and MaxHoldMs.
    qint64 holdMs() const;
    // When a result was first drawn: the wall clock and the frame's time.
    struct Shown
    {
        qint64 wallMs = 0;
        double frameTime = std::numeric_limits<double>::quiet_NaN();
    };
    static Shown shownAt(double frameTime) { return {currentTimeMs(), frameTime}; }
    // Whether more than holdMs() has passed since `shown` on the wall clock
    // and, when both frames have a stream time (ms), on the stream's clock
    // too: a decoder that falls behind keeps the outline. A clock stepped
    // back counts as passed.
    bool holdPassed(const Shown &shown, double frameTime) const;
    quint32 lastEventArrival() const { return lastEventTime; }
    qint64 lastEventArrivalMs() const { return lastEventTimeMs; }
    const QJsonObject &moduleSettings() const { return extraData; }
    double lastFrameTime() const { return frameTime; }

    // Copies `icon` (8-bit, 3 channels) at x = 50, y = chain + 50, writing only
    // inside the frame; returns that y plus the icon's height. On a frame too
    // narrow for both, the column and the icon shrink together, so that the
    // icon lies whole across the frame. On a frame too low for a chain of
    // MaxStatusIcons above the rows the tile's bar covers, the gap above the
    // icon narrows (to MinIconGap), then the icon shrinks; an icon never
    // reaches those rows. While the icons are recorded (a stream's drawing),
    // one that other drawings push down onto the icon above it goes below
    // that one where there is room.
    static int pasteIcon(const OverlayView &frame, const cv::Mat &icon, int chain);
    // An icon pasteIcon put on a frame: where, and its pixels there.
    struct PastedIcon
    {
        cv::Rect place;
        cv::Mat pixels;
    };
    // While set on a thread, each icon pasteIcon pastes there is added to
    // `record` too (null: no more), so that the stream can paste the
    // warnings again over what the detectors after them drew.
    static void recordPastedIcons(std::vector<PastedIcon> *record);
    // Where pasteIcon puts an icon of `size` on a frame `frameWidth` x
    // `frameRows` (no bound down for rows <= 0).
    static cv::Rect iconPlace(int frameWidth, int frameRows, const cv::Size &size, int chain);

    // A coordinate the service gives in percent (or as a fraction) of `size`:
    // truncated to an integer; anything but a finite number reads 0. Limited to
    // a margin around the frame, so huge values stay outside it without
    // overflowing the drawing code.
    static int percentToPixel(const QJsonValue &percent, int size);
    static int fractionToPixel(const QJsonValue &fraction, int size);
    // The wizards' inverse: `part` pixels of `whole` in whole percent
    // (truncated, exact); 0 when `whole` is empty.
    static int pixelsToPercent(int part, int whole);
    // Outlines a rectangle [x, y, w, h] given in percent of the frame's own
    // columns and rows, each edge exactly `thickness` pixels wide and centred
    // on it; false, drawing nothing, unless `rect` is an array of exactly 4
    // elements.
    static bool drawPercentRect(const OverlayView &frame, const QJsonValue &rect, const cv::Scalar &rgb, int thickness);
    // The points [[x, y], ...] given in percent of the frame's columns and rows,
    // each converted as percentToPixel does; a point that is no array reads [0, 0].
    static std::vector<cv::Point> percentPolygon(const QJsonValue &points, int cols, int rows);
    // Draws that polygon closed (8-connected); false, drawing nothing, when it
    // has no points.
    static bool drawPercentPolygon(const OverlayView &frame, const QJsonValue &points, const cv::Scalar &rgb, int thickness);

signals:
    void settingsWizardFinished(const QString &json);

protected:
    // False for the detectors that keep what they draw in addEvent (status
    // icons, kept states and objects): their events are never queued.
    virtual bool takesFromQueue() const { return true; }
    // An event the queue's bound pushes out before it was taken.
    virtual void eventDropped(const QJsonObject &event);
    // Whether `frameTime` is a time of the stream (a frame without one
    // passes the most negative time stamp).
    static bool isStreamTime(double frameTime);

    cv::Mat snapshotToMat() const;
    // Asks with one button per choice (ascending keys) and "Отмена"; the
    // clicked choice's key, -1 for "Отмена" or a box closed otherwise.
    int showActionChoice(const QString &text, const QMap<int, QString> &choices);
    void showMat(const cv::Mat &mat);
    bool mapToImage(QMouseEvent *event, int &x, int &y) const;
    // The first step of a wizard: `text` with the one choice "Продолжить",
    // which turns setup mode on; otherwise the wizard ends with an empty result.
    void promptSetup(const QString &text);
    void skipSettingsWizard();
    void finishSettingsWizard();
    // The object of a settings text; nothing when it is empty, broken or no object.
    static std::optional<QJsonObject> settingsObject(const QString &json);
    // Widens the panel to `width` (never narrows it); the panels to its right,
    // placed by its former width, move along so that none is covered.
    void widenInfoWidget(int width);

    bool setupMode = false;
    int cameraId = 0;
    QLabel *videoLabel = nullptr;
    QImage setupSnapshot; // an image: usable without a GUI application
    double setupScale = 1.0;
    bool running = false;
    int imageWidth = 0;
    int imageHeight = 0;
    QJsonObject lastEvent;
    QList<QJsonObject> eventQueue;
    quint32 lastEventTime = 0;
    qint64 lastEventTimeMs = 0;
    QPointer<QFrame> infoWidget_; // the tile may delete it first
    double frameTime = 0;
    QJsonObject extraData;

private:
    void noteArrival();

    qint64 paceMs_[PaceSamples] = {};
    int paceCount_ = 0;
    int paceNext_ = 0;
    quint64 farResults_ = 0;
};

} // namespace analytics
