#pragma once

// Turns decoded frames into the pictures a camera tile shows: scaled to the
// tile's output size with digital zoom and pan, drawn on by the stream's
// detectors (on an RGB24 buffer), optionally dewarped, and handed off with at
// most six pictures waiting for the tile. Owned by a stream thread, which
// forwards to it. Without detectors and dewarping, frames are scaled straight
// into the pixmap's 32-bit format, in buffers that come back once no picture
// holds them.

#include "player/picturecounts.h"

#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "player/overlayview.h"
#include "player/playbacksync.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

class FisheyeViews;
class QImage;
class QTimer;
struct SwsContext;

// Output geometry of one stream: the size the tile asked for, the keep-ratio
// fit to the source, the digital zoom and the pan inside the zoomed picture.
// No frames involved; the converter holds one under its mutex.
class FrameGeometry
{
public:
    static constexpr double MaxZoom = 8.0;

    // Size as asked for, zoom and pan; the pan is clamped to the zoomed picture.
    void setOutput(int width, int height, double zoom, int panX, int panY);
    void setKeepRatio(bool keepRatio) { keepRatio_ = keepRatio; update(); }
    // Size of the source picture (for the fit); `evenSize` rounds the shown
    // size up to even numbers (GPU frames). True when the shown size changed.
    bool setSource(int width, int height, bool evenSize);
    void panTo(int x, int y);
    // New zoom keeping the shown point (x, y) in place.
    void zoomAt(double zoom, int x, int y);

    // Shown size: the asked size, fitted to the source when keeping the ratio.
    int width() const { return width_; }
    int height() const { return height_; }
    int requestedWidth() const { return requestedWidth_; }
    int requestedHeight() const { return requestedHeight_; }
    bool keepRatio() const { return keepRatio_; }
    double zoom() const { return zoom_; }
    int panX() const { return panX_; }
    int panY() const { return panY_; }
    // Size of the zoomed picture the shown part is cut from.
    int scaledWidth() const { return int(width_ * zoom_); }
    int scaledHeight() const { return int(height_ * zoom_); }
    bool hasPicture() const { return width_ > 0 && height_ > 0; }

private:
    void update();
    static double boundedZoom(double zoom);

    int requestedWidth_ = 0;
    int requestedHeight_ = 0;
    bool keepRatio_ = false;
    double zoom_ = 1.0;
    int panX_ = 0;
    int panY_ = 0;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    bool evenSize_ = false;
    int width_ = 0;
    int height_ = 0;
};

// One flat view of a fisheye picture; the dewarper implements it.
class FisheyeView
{
public:
    virtual ~FisheyeView() = default;
    // The view of an 8-bit RGB source: three float channels from 0 to 1.
    virtual cv::Mat dewarp(const cv::Mat& source) = 0;
    // The view turned by 180 degrees about its centre, written in place into
    // `target` (of the view's size and the source's form: 8-bit RGB or
    // 32-bit B, G, R, 255); by default from dewarp().
    virtual bool dewarpTurned(const cv::Mat& source, cv::Mat& target);
    // Gets ready for sources of `size` ahead of the first picture (builds maps).
    virtual void prepare(cv::Size size) { (void)size; }
};

// Makes a view of width × height; angles in degrees.
using FisheyeViewFactory = std::function<std::unique_ptr<FisheyeView>(
    int width, int height, float viewAngle, float tiltAngle, float angle)>;

// Draws the stream's analytics on the picture: an RGB view of the conversion
// buffer itself (with a zoom, the shown part of the whole enlarged picture, in
// that picture's coordinates), the stream size and the frame's time stamp in
// the stream's time base.
using FrameOverlay = std::function<void(const OverlayView& view, int streamWidth, int streamHeight, double timestamp)>;

// Converts hardware (CUDA) frames on the GPU.
class CudaFrameDownloader
{
public:
    virtual ~CudaFrameDownloader() = default;
    // Scales `gpuFrame` to width × height into the RGB24 `picture` (its
    // buffer holds at least that much); returns the rows written, 0 for none.
    virtual int downloadCudaFrame(AVFrame* picture, const AVFrame* gpuFrame, int width, int height) = 0;
    // The output size or the source changed: drop the conversion graphs.
    virtual void resetGraphs() = 0;
};

// Time spent per stage of the frame path, summed over frames (profiling).
struct FrameStageTimes
{
    qint64 scaleNs = 0;  // scaler or GPU download
    qint64 imageNs = 0;  // overlay, crop, fisheye
    qint64 pixmapNs = 0; // QImage to QPixmap
    int frames = 0;
};

// The pixels of one picture scaled straight into the pixmap's format; it goes
// back to its pool when the last image or pixmap sharing it is gone.
struct PictureBuffer
{
    uint8_t* data = nullptr;
    size_t bytes = 0;
    std::shared_ptr<class PictureBufferPool> pool; // set while a picture holds it
};

// Buffers of one size, kept for the next pictures; thread-safe, and it lives
// as long as any picture made from it.
class PictureBufferPool : public std::enable_shared_from_this<PictureBufferPool>
{
public:
    // Pictures waiting for the tile, the one shown and one being made.
    static constexpr size_t MaxKept = 8;

    ~PictureBufferPool();
    // A free buffer of `bytes` (plus 64 bytes of scaler slack), null when out of memory.
    PictureBuffer* take(size_t bytes);
    // A QImage cleanup function: the buffer is free again (or freed).
    static void release(void* buffer);
    // Buffers allocated so far (not taken from the kept ones).
    int allocated() const;

private:
    mutable QMutex mutex_;
    size_t bytes_ = 0;
    std::vector<PictureBuffer*> free_;
    int allocated_ = 0;
};

class FrameConverter : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned MaxFramesInFlight = 6;
    static constexpr int FrameRateWindowMs = 5000;
    static constexpr int InfoTimerIntervalMs = 100;

    enum class Result {
        Skipped, // no picture: stopped, no size yet, unusable frame, conversion failed
        Dropped, // converted, but the tile still has six pictures waiting
        Emitted,
    };

    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    // `showFps` keeps the frame times and runs the frame-rate timer
    // (the "show-fps" setting); construct on the GUI thread.
    explicit FrameConverter(int cameraId, bool showFps = false, QObject* parent = nullptr);
    ~FrameConverter() override;

    int cameraId() const { return cameraId_; }

    // Geometry, GUI thread.
    void setOutputSize(int width, int height, bool keepRatio);
    void panTo(int x, int y);
    void zoomAt(double zoom, int x, int y);
    // `closing` tears the conversion state down for good.
    void setOutputGeometry(int width, int height, bool closing, double zoom, int panX, int panY);
    QPoint panOffset() const;
    double zoomFactor() const;
    int outputWidth() const;
    int outputHeight() const;

    // The opened video stream's size (the ratio of the fit and the detectors'
    // frame of reference); 0 × 0 uses each frame's own size.
    void setStreamSize(int width, int height);
    // The demuxed video stream's time base; 0/0 when there is none.
    void setTimeBase(AVRational timeBase);
    void resetPlayedTime();
    double playedMilliseconds() const;
    // The stream time played up to the last picture the tile showed, from
    // the stream's first frame (PlayedTime); none before the first.
    std::optional<double> shownPlayedMilliseconds() const;

    // No further pictures; never cleared.
    void stop();
    bool isStopped() const { return stopped_.load(); }

    // The tile has shown one picture.
    void frameShown();
    unsigned framesInFlight() const { return framesInFlight_.load(); }
    ConverterPictureCounts pictureCounts() const;

    bool isFisheyeEnabled() const { return fisheyeMode_.load() != 0; }
    void setFisheyeEnabled(int mode);
    void setFisheyeViewFactory(FisheyeViewFactory factory);
    // Waits up to `ms` for views being built after a change of angle (tests, benchmarks).
    bool waitForFisheyeViews(int ms) const;
    int fisheyeViewPairsMade() const;

    // `vaMutex` (may be null) is held while the overlay draws. A zoomed
    // picture is scaled from the shown part of the source only.
    void setFrameOverlay(FrameOverlay overlay, QMutex* vaMutex);
    // Not owned; must outlive the converter or be reset to null.
    void setCudaDownloader(CudaFrameDownloader* downloader);

    // Frame path, on the video decoding thread. The frame stays the caller's;
    // onFrame is emitted on this thread after the converter's mutex is released.
    Result processDecodedFrame(const AVFrame* frame);
    // Counts the frame for the frame rate, then processes it.
    Result onVideoFrameDecoded(const AVFrame* frame);

    QString streamInfo() const;
    void setClock(Clock clock);
    void setStageTimes(FrameStageTimes* times);
    // Buffers of the direct path allocated so far (the rest were reused).
    int pictureBuffersAllocated() const { return buffers_->allocated(); }

public slots:
    void setFishEyeAngle(int angle);
    void setFishEyeViewAngle(int angle);
    void setFishEyeTiltAngle(int angle);
    void onInfoTimer();

signals:
    // The tile acknowledges each picture with frameShown().
    void onFrame(int cameraID, const QPixmap& picture);
    void zoomChanged(double zoom);
    void onStreamInfo(const QString& infoString);

private:
    struct ScalerKey
    {
        int format = -1, width = 0, height = 0, targetWidth = 0, targetHeight = 0;
        int fullRange = 0, colorspace = 0, targetFormat = -1;
        bool operator==(const ScalerKey& o) const;
    };

    // What one frame becomes, worked out under the mutex.
    struct FramePlan
    {
        bool cuda = false;
        bool fisheye = false;
        int width = 0; // shown size
        int height = 0;
        int sourceWidth = 0; // the detectors' frame of reference
        int sourceHeight = 0;
        double timestamp = 0.0;
        QRect source;      // the source pixels scaled
        QSize pictureSize; // what they become
        QPoint shown;      // top left of the shown part in it
        bool cropped = false;
    };

    double frameTimestamp(const AVFrame* frame);
    bool planFrame(const AVFrame* frame, FramePlan& plan);
    // Scaled into a pooled buffer in the pixmap's format, overlays drawing on the shown part.
    Result makeDirectPicture(const AVFrame* frame, const FramePlan& plan, QPixmap& pixmap);
    // GPU frames, through the RGB24 picture buffer.
    Result makeRgb24Picture(const AVFrame* frame, const FramePlan& plan, QPixmap& pixmap);
    // The two fisheye views, remapped from the sampled region straight into a
    // pooled 32-bit buffer.
    Result makeFisheyePicture(const AVFrame* frame, const FramePlan& plan, QPixmap& pixmap);
    // The sampled region in 32 bits (`sampled`), or the whole picture
    // (`whole`: with overlays, from the GPU in RGB24, or a format that cannot
    // be cropped) from which the caller takes it.
    bool fisheyeSource(const AVFrame* frame, const FramePlan& plan, const cv::Rect& region, cv::Mat& sampled,
                       cv::Mat& whole);
    bool rgb24Image(const cv::Mat& view, const FramePlan& plan, QImage& image);
    // False when the overlay threw (the frame is dropped).
    bool drawOverlay(const OverlayView& view, const FramePlan& plan);
    void addStageTimes(qint64 scaleNs, qint64 imageNs, std::chrono::steady_clock::time_point pixmapStart);
    bool ensurePicture(int width, int height);
    bool ensureScaler(const AVFrame* frame, const QRect& source, const QSize& target, int targetFormat);
    // Scales `source` of the frame into `target`; returns the rows written.
    int convertSoftware(const AVFrame* frame, const QRect& source, const QSize& target, int targetFormat,
                        uint8_t* pixels, int stride);
    int convertCuda(const AVFrame* frame, int width, int height);
    bool reserveSlot();
    void releaseSlot();
    // Without overlays (`drawn` false) a picture that would be dropped is not
    // made at all: its slot is taken first, and given back when it is not made.
    bool reserveEarly(bool drawn);
    Result notMade(bool drawn, Result result);
    void countResult(Result result);
    void dropDewarpers();
    void dropConversion();

    const int cameraId_;
    std::atomic<bool> stopped_{false};
    std::atomic<unsigned> framesInFlight_{0};
    std::atomic<qint64> emitted_{0};
    std::atomic<qint64> droppedAtHandOff_{0};
    std::atomic<qint64> notConverted_{0};
    std::atomic<qint64> shown_{0};
    std::atomic<int> fisheyeMode_{0};
    std::atomic<double> lastTimestamp_{0.0};
    std::atomic<int> timeBaseNum_{0};
    std::atomic<int> timeBaseDen_{0};
    // The played time of each picture waiting for the tile, oldest first,
    // and of the last one shown.
    mutable QMutex playedMutex_;
    PlayedTime played_;               // the decoding thread's, under playedMutex_
    std::optional<double> framePlayedMs_; // of the frame being made
    std::deque<double> waitingPlayedMs_;
    std::optional<double> shownPlayedMs_;

    // Guards the geometry and the conversion state.
    mutable QMutex mutex_;
    FrameGeometry geometry_;
    int streamWidth_ = 0;
    int streamHeight_ = 0;
    SwsContext* scaler_ = nullptr;
    ScalerKey scalerKey_;
    AVFrame* picture_ = nullptr;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    CudaFrameDownloader* cuda_ = nullptr;
    ScalerKey cudaKey_;
    FrameOverlay overlay_;
    QMutex* vaMutex_ = nullptr;
    FrameStageTimes* stageTimes_ = nullptr;
    std::shared_ptr<PictureBufferPool> buffers_;
    cv::Mat fisheyeStore_; // the converted source of the fisheye views, kept from picture to picture
    std::unique_ptr<FisheyeViews> fisheye_;

    // Frame-rate text; frame times written by the decoding thread.
    mutable QMutex fpsMutex_;
    const bool showFps_;
    Clock clock_;
    std::deque<qint64> frameTimes_;
    int infoWidth_ = 0;
    int infoHeight_ = 0;
    QString streamInfo_;
    QTimer* infoTimer_ = nullptr;
};
