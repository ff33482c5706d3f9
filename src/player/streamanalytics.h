#pragma once

// What a stream thread needs of the analytics detectors without linking them:
// the detectors of one stream behind an interface that the analytics library
// implements, a process-wide factory that the main window installs, and the
// input a tile forwards to a detector whose settings wizard runs.

#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QMetaType>

#include <functional>
#include <memory>

#include "player/overlayview.h"

#include <opencv2/core.hpp>

class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace analytics {
class VideoAnalyticsDetector;
}
// Carried by a queued signal; the player never looks inside.
Q_DECLARE_OPAQUE_POINTER(analytics::VideoAnalyticsDetector*)
Q_DECLARE_METATYPE(analytics::VideoAnalyticsDetector*)

// The detectors of one stream, keyed by algorithm name. The stream thread
// calls every operation with its analytics mutex held.
class StreamAnalytics
{
public:
    using PanelShown = std::function<void(analytics::VideoAnalyticsDetector* detector)>;

    virtual ~StreamAnalytics() = default;

    virtual int detectorCount() const = 0;
    // One event of the feed, GUI thread: to the first detector it belongs to.
    virtual void dispatch(const QJsonObject& event) = 0;
    // Every detector draws on the RGB view in name order, on the decoding
    // thread; `shown` is called after each one whose panel is visible.
    virtual void draw(const OverlayView& view, int streamWidth, int streamHeight, double frameTime,
                      const PanelShown& shown) = 0;
    // Where the last draw put the camera's warnings (the fire, smoke, sound
    // and sabotage icons), in the pixels of the picture shown; empty for none.
    virtual QRect warningsArea() const { return QRect(); }
    // Refreshes the panel of one of this stream's detectors (GUI thread);
    // false for a detector that is not one of them.
    virtual bool refresh(analytics::VideoAnalyticsDetector* detector) = 0;
    // Results of the feed lost before they reached the detectors (GUI thread).
    virtual void resultsLost(int events, int replies) = 0;
};

// Builds the detectors of a camera's "Analytics" object, their panels on
// `panelParent`; null or empty when there are none. GUI thread.
using StreamAnalyticsFactory = std::function<std::unique_ptr<StreamAnalytics>(
    int cameraId, const QJsonObject& analytics, QWidget* panelParent)>;
// Null (the default): streams get no detectors.
void setStreamAnalyticsFactory(StreamAnalyticsFactory factory);
StreamAnalyticsFactory streamAnalyticsFactory();

// A detector whose settings wizard takes the tile's mouse, wheel and sound.
class SetupDetectorInput
{
public:
    virtual ~SetupDetectorInput() = default;
    virtual void mousePressOnVideo(QMouseEvent* event) = 0;
    virtual void mouseMoveOnVideo(QMouseEvent* event) = 0;
    virtual void wheelOnVideo(QWheelEvent* event) = 0;
    virtual void onAudioFrame(void* samples, int byteCount) = 0;
    virtual bool isInSetupMode() const = 0;
};

// The local counting detectors a stream thread keeps in local analytics
// mode, as the relay sees them.
class LocalCountingDetectors
{
public:
    virtual ~LocalCountingDetectors() = default;
    // The tile's relay item ("In", "Out", "Queue.…").
    virtual QJsonObject relayItem() const = 0;
    virtual void applyRelayItem(const QJsonObject& item) = 0;

    // What outlives the detectors when they are made again: the visitor
    // counter's counts and the queue detector's debug switch.
    struct CarriedState
    {
        qint64 in = 0;
        qint64 out = 0;
        bool queueDebug = false;
    };
    virtual CarriedState carriedState() const = 0;
    // The counts always; the debug switch when `withDebug`.
    virtual void carryOver(const CarriedState& state, bool withDebug) = 0;
    // An output size no larger than the picture the detectors' settings were made on.
    virtual QSize clampToImageSize(const QSize& size) const = 0;
};

// Makes a stream's local counting detectors; null (the default) makes none.
using LocalCountingFactory = std::function<std::unique_ptr<LocalCountingDetectors>(int cameraId)>;
void setLocalCountingFactory(LocalCountingFactory factory);
LocalCountingFactory localCountingFactory();
