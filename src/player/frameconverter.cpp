/*
 * Turns decoded video frames into pixmaps of a tile's size, with zoom, pan, overlays, fisheye
 * views and a frame rate text. onVideoFrameDecoded runs processDecodedFrame, which plans the frame
 * under mutex_ and sends it down one of three paths: fisheye views, an RGB24 picture for CUDA
 * frames, or scaling straight into a pooled buffer that the pixmap's image takes over. mutex_
 * guards geometry, scaler, picture and overlay, playedMutex_ the played times, fpsMutex_ the rate.
 * An emitted picture holds a slot until frameShown gives it back; while MaxFramesInFlight slots
 * are taken, new pictures are dropped. Signals go out after these mutexes are released.
 */
#include "player/frameconverter.h"

#include "player/fisheyeviews.h"

#include <QDebug>
#include <QImage>
#include <QMutexLocker>
#include <QRect>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Sides beyond this are treated as this (no int overflow in the zoomed size).
constexpr int MaxSide = 16384;

// Cuts towards zero: 3.9 gives 3 and -3.9 gives -3.
int truncToInt(double value)
{
    // NaN compares false with both bounds, so the clamp would hand it on, and casting it to int is
    // undefined.
    if (std::isnan(value))
        return 0;
    // The bounds lie inside int's range, so the cast is defined for infinities and huge values
    // too.
    return int(std::trunc(std::clamp(value, -1.0e9, 1.0e9)));
}

// The steady clock does not jump when the system time is set, so the frame rate window keeps its
// length.
qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 elapsedNs(std::chrono::steady_clock::time_point since)
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now() - since).count();
}

// The full-range ("J") planar formats under their plain names; sws would
// otherwise warn on every context and guess the range itself.
AVPixelFormat plainFormat(AVPixelFormat format, bool* fullRange)
{
    // The flag is set for the "J" formats and otherwise left alone: the caller must initialise it,
    // and a full range already known from the frame stays.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

// Every plane the format has is present.
bool hasPlanes(const AVFrame* frame, AVPixelFormat format)
{
    // The count is negative for a format libavutil does not know; such a frame counts as having no
    // planes.
    const int planes = av_pix_fmt_count_planes(format);
    if (planes <= 0 || planes > AV_NUM_DATA_POINTERS)
        return false;
    for (int i = 0; i < planes; ++i) {
        // A negative line size passes, as libav uses it for pictures stored bottom up; only 0 is
        // refused.
        if (!frame->data[i] || frame->linesize[i] == 0)
            return false;
    }
    return true;
}

// Formats whose planes can be entered at any pixel by moving their pointers.
bool croppable(const AVPixFmtDescriptor* descriptor)
{
    // Bitstream formats have no whole byte per pixel, palette formats keep a table in their second
    // plane that must not move, and hardware surfaces have no pixels to point at. The chroma limit
    // keeps the alignment at 4 pixels or less.
    return !(descriptor->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL))
        && descriptor->log2_chroma_w <= 2 && descriptor->log2_chroma_h <= 2;
}

// The frame's plane pointers moved to the source pixel (x, y); x and y are
// multiples of the chroma subsampling.
bool offsetPlanes(const AVFrame* frame, const AVPixFmtDescriptor* descriptor, AVPixelFormat format, int x, int y,
                  const uint8_t* planes[4])
{
    // All four pointers are set first, so those past the format's plane count stay as the frame
    // has them.
    for (int i = 0; i < 4; ++i)
        planes[i] = frame->data[i];
    // At the origin nothing moves, so formats that cannot be cropped get through when the whole
    // frame is converted.
    if (x == 0 && y == 0)
        return true;
    if (!croppable(descriptor))
        return false;
    const int count = std::min(av_pix_fmt_count_planes(format), 4);
    for (int i = 0; i < count; ++i) {
        // The first component found in a plane will do: it is needed for its step, the bytes from
        // one pixel's value to the next in that plane.
        const AVComponentDescriptor* component = nullptr;
        for (int j = 0; j < descriptor->nb_components; ++j) {
            if (descriptor->comp[j].plane == i) {
                component = &descriptor->comp[j];
                break;
            }
        }
        if (!component)
            return false;
        // Planes 1 and 2 are shifted by the subsampling; plane 3 holds alpha at full size. Planar
        // RGB has shifts of 0 and is not affected.
        const bool chroma = i == 1 || i == 2;
        const int column = chroma ? x >> descriptor->log2_chroma_w : x;
        const int row = chroma ? y >> descriptor->log2_chroma_h : y;
        // For NV12 and the pixel (8, 6), plane 1 has step 2: column 8 >> 1 = 4 and row 6 >> 1 = 3,
        // so the pointer moves by 3 lines and 8 bytes.
        planes[i] = frame->data[i] + qptrdiff(row) * frame->linesize[i] + qptrdiff(column) * component->step;
    }
    return true;
}

// One axis of a zoomed conversion that scales only the source pixels of the
// shown part instead of the whole enlarged picture.
struct Span
{
    int start = 0;  // first source pixel
    int length = 0; // source pixels scaled
    int scaled = 0; // pixels they become
    int offset = 0; // first shown pixel among those
};

// The shown part [pan, pan + shown) of the source (`source` pixels) scaled
// to `zoomed` pixels; `align` keeps the chroma planes on whole samples.
Span cropSpan(int source, int zoomed, int shown, int pan, int align)
{
    // Target pixels per source pixel. Example used below: 1920 source pixels zoomed to 3840, 1920
    // shown from pan 501, align 2, so this is 2.
    const double perSource = double(zoomed) / source;
    // Start rounded down to a chroma sample, the pan's fraction and one neighbour for the filter.
    int length = int(std::ceil(shown / perSource)) + align + 2;
    // Rounded up to whole chroma samples. In the example 960 + 2 + 2 = 964 is even already.
    length = (length + align - 1) / align * align;
    // When the margins reach the whole axis there is nothing to save: all of it is scaled, and the
    // pan is the offset in the enlarged picture.
    if (length >= source)
        return {0, source, zoomed, pan};
    // In the example 501 / 2 = 250.5 gives start 250, which is even and leaves room for 964 pixels
    // before the end.
    int start = int(std::floor(pan / perSource));
    start = std::min(start - start % align, source - length);
    // Aligned again because source - length may be odd: 1921 - 964 = 957 becomes 956. Moving down
    // keeps the end inside the source.
    start -= start % align;
    // Never less than the shown part, so the upper bound of the clamp below cannot be negative. In
    // the example 964 * 2 = 1928.
    const int scaled = std::max(shown, int(std::lround(length * perSource)));
    // Where the pan falls in the scaled piece: 501 - 250 * 2 = 1 in the example, within 0 to 8.
    const int offset = std::clamp(int(std::lround(pan - start * perSource)), 0, scaled - shown);
    return {start, length, scaled, offset};
}

} // namespace

// ---------------------------------------------------------------- picture buffers

PictureBufferPool::~PictureBufferPool()
{
    // Only kept buffers are left to free here. One that is out with a picture holds a reference to
    // the pool, so the pool cannot be destroyed before it comes back.
    for (PictureBuffer* buffer : free_) {
        av_free(buffer->data);
        delete buffer;
    }
}

// Hands out a kept buffer of exactly this size or allocates one, and returns null when there is no
// memory. The buffer goes back through release(), as a rule called by the QImage that wraps it.
PictureBuffer* PictureBufferPool::take(size_t bytes)
{
    {
        QMutexLocker lock(&mutex_);
        // One size is kept at a time. Buffers of the former size still out with pictures are freed
        // by release() when it finds that their size no longer matches.
        if (bytes != bytes_) {
            // Another size: what was kept fits no longer.
            for (PictureBuffer* buffer : free_) {
                av_free(buffer->data);
                delete buffer;
            }
            free_.clear();
            bytes_ = bytes;
        }
        if (!free_.empty()) {
            PictureBuffer* buffer = free_.back();
            free_.pop_back();
            // release() took this reference away when it kept the buffer; without it the next
            // release would have no pool to return to.
            buffer->pool = shared_from_this();
            return buffer;
        }
        ++allocated_;
    }
    // Allocated after the lock is gone, so a picture released on another thread need not wait for
    // it. The 64 spare bytes are not part of the size the pool compares.
    auto* data = static_cast<uint8_t*>(av_malloc(bytes + 64));
    if (!data)
        return nullptr;
    return new PictureBuffer{data, bytes, shared_from_this()};
}

// Has the signature of a QImage cleanup function: Qt calls it when the last image sharing the
// pixels goes, on whichever thread that happens. Failure paths call it directly, also with null.
void PictureBufferPool::release(void* info)
{
    auto* buffer = static_cast<PictureBuffer*>(info);
    if (!buffer)
        return;
    // A kept buffer must not refer to its pool, or the two would keep each other alive for good.
    // The local copy holds the pool until after the unlock, as this may be the last reference to
    // it.
    std::shared_ptr<PictureBufferPool> pool = std::move(buffer->pool);
    {
        QMutexLocker lock(&pool->mutex_);
        // Buffers of an outdated size, or beyond MaxKept, fall through and are freed outside the
        // lock.
        if (buffer->bytes == pool->bytes_ && pool->free_.size() < MaxKept) {
            pool->free_.push_back(buffer);
            return;
        }
    }
    av_free(buffer->data);
    delete buffer;
}

int PictureBufferPool::allocated() const
{
    QMutexLocker lock(&mutex_);
    return allocated_;
}

// ---------------------------------------------------------------- geometry

double FrameGeometry::boundedZoom(double zoom)
{
    // NaN needs its own test: it is not below 1.0, and std::min would return it.
    if (std::isnan(zoom) || zoom < 1.0)
        return 1.0;
    return std::min(zoom, MaxZoom);
}

// The pan is stored as given. Its limits depend on the size and zoom set here, so update() must
// come last to bring it into range.
void FrameGeometry::setOutput(int width, int height, double zoom, int panX, int panY)
{
    requestedWidth_ = std::clamp(width, 0, MaxSide);
    requestedHeight_ = std::clamp(height, 0, MaxSide);
    zoom_ = boundedZoom(zoom);
    panX_ = panX;
    panY_ = panY;
    update();
}

// Returns true only when the fitted output size changed, not for any new source. Called for each
// planned frame, it leaves early when nothing differs.
bool FrameGeometry::setSource(int width, int height, bool evenSize)
{
    width = std::clamp(width, 0, MaxSide * 4);
    height = std::clamp(height, 0, MaxSide * 4);
    if (width == sourceWidth_ && height == sourceHeight_ && evenSize == evenSize_)
        return false;
    const int oldWidth = width_;
    const int oldHeight = height_;
    sourceWidth_ = width;
    sourceHeight_ = height;
    evenSize_ = evenSize;
    update();
    return width_ != oldWidth || height_ != oldHeight;
}

void FrameGeometry::panTo(int x, int y)
{
    // Passes the requested box, not the fitted size: fitting an already fitted size again would
    // lose the tile's real box.
    setOutput(requestedWidth_, requestedHeight_, zoom_, x, y);
}

// Zooms so that the picture point under (x, y) stays under it, until the clamp in update() moves
// the pan at an edge.
void FrameGeometry::zoomAt(double zoom, int x, int y)
{
    const double newZoom = boundedZoom(zoom);
    int panX = panX_;
    int panY = panY_;
    // Without a picture the width or height may be 0 and the quotient below would be 0 / 0, so the
    // old pan is passed on.
    if (hasPicture()) {
        // x + pan is the point's place in the enlarged picture, and the ratio moves it to the new
        // size. For width 640, x 100, pan 0 and zoom 1 to 2: 100 * 1280 / 640 - 100 = 100.
        panX = truncToInt((double(x) + panX_) * (width_ * newZoom) / (width_ * zoom_)) - x;
        panY = truncToInt((double(y) + panY_) * (height_ * newZoom) / (height_ * zoom_)) - y;
    }
    setOutput(requestedWidth_, requestedHeight_, newZoom, panX, panY);
}

// Derives the output size and the pan limits from the requested box, the source and the zoom. Any
// change to one of these has to end here.
void FrameGeometry::update()
{
    int width = requestedWidth_;
    int height = requestedHeight_;
    if (width > 0 && height > 0 && keepRatio_ && sourceWidth_ > 0 && sourceHeight_ > 0) {
        // Source ratio against the box's, in integers: no rounding on equal ratios.
        const qint64 sw = sourceWidth_, sh = sourceHeight_;
        // For 1920 x 1080 in a box of 800 x 600, 1152000 > 864000: the source is wider, so the
        // height becomes 800 * 1080 / 1920 = 450. In a box of 1000 x 450 the width becomes 450 *
        // 1920 / 1080 = 800.
        if (sw * height > qint64(width) * sh)
            height = int(qint64(width) * sh / sw);
        else
            width = int(qint64(height) * sw / sh);
    }
    // A very flat or narrow source can round one side down to 0; both are then cleared, so that no
    // picture is made with half a size.
    if (width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    } else if (evenSize_) {
        // Rounded up, 801 to 802, so the result may be one pixel larger than the box.
        width += width & 1;
        height += height & 1;
    }
    width_ = width;
    height_ = height;
    // std::clamp needs its upper bound not to be below the lower one, hence the inner max.
    panX_ = std::clamp(panX_, 0, std::max(0, scaledWidth() - width_));
    panY_ = std::clamp(panY_, 0, std::max(0, scaledHeight() - height_));
}

// ---------------------------------------------------------------- converter

bool FrameConverter::ScalerKey::operator==(const ScalerKey& o) const
{
    // The values a scaler or a CUDA graph is built for; a difference in one of them forces a
    // rebuild. convertCuda fills in only the format and the sizes, the rest stays at its defaults.
    return format == o.format && width == o.width && height == o.height && targetWidth == o.targetWidth
        && targetHeight == o.targetHeight && fullRange == o.fullRange && colorspace == o.colorspace
        && targetFormat == o.targetFormat;
}

FrameConverter::FrameConverter(int cameraId, bool showFps, QObject* parent)
    : QObject(parent)
    , cameraId_(cameraId)
    , buffers_(std::make_shared<PictureBufferPool>())
    , fisheye_(std::make_unique<FisheyeViews>())
    , showFps_(showFps)
    , clock_(steadyMilliseconds)
{
    if (showFps_) {
        // Made without a parent, so it is deleted here: by the destructor, or earlier by a closing
        // setOutputGeometry.
        infoTimer_ = new QTimer;
        // onInfoTimer starts it again at its end, so ticks do not pile up behind a slow receiver.
        infoTimer_->setSingleShot(true);
        connect(infoTimer_, &QTimer::timeout, this, &FrameConverter::onInfoTimer);
        infoTimer_->start(InfoTimerIntervalMs);
    }
}

// Pictures still shown may outlive the converter: their buffers hold the pool through references
// of their own.
FrameConverter::~FrameConverter()
{
    {
        QMutexLocker lock(&mutex_);
        dropConversion();
        av_frame_free(&picture_);
    }
    delete infoTimer_;
}

void FrameConverter::setOutputSize(int width, int height, bool keepRatio)
{
    double zoom;
    {
        QMutexLocker lock(&mutex_);
        dropDewarpers();
        geometry_.setKeepRatio(keepRatio);
        // A new tile size starts over at zoom 1 without pan. setOutputGeometry is the call that
        // keeps both.
        geometry_.setOutput(width, height, 1.0, 0, 0);
        zoom = geometry_.zoom();
    }
    emit zoomChanged(zoom);
}

void FrameConverter::panTo(int x, int y)
{
    double zoom;
    {
        QMutexLocker lock(&mutex_);
        dropDewarpers();
        geometry_.panTo(x, y);
        zoom = geometry_.zoom();
    }
    emit zoomChanged(zoom);
}

void FrameConverter::zoomAt(double zoom, int x, int y)
{
    double newZoom;
    {
        QMutexLocker lock(&mutex_);
        dropDewarpers();
        geometry_.zoomAt(zoom, x, y);
        // Read back because the geometry limits the zoom: the signal carries the value in force,
        // not the one asked for.
        newZoom = geometry_.zoom();
    }
    emit zoomChanged(newZoom);
}

// zoomChanged is emitted after the mutex is released, so that receivers may read the geometry.
void FrameConverter::setOutputGeometry(int width, int height, bool closing, double zoom, int panX, int panY)
{
    double newZoom;
    {
        QMutexLocker lock(&mutex_);
        dropDewarpers();
        geometry_.setOutput(width, height, zoom, panX, panY);
        newZoom = geometry_.zoom();
        if (closing) {
            // Set under mutex_, which processDecodedFrame holds when it tests the flag a second
            // time: no conversion starts once this block is left, so the scaler and picture can
            // go.
            stopped_ = true;
            dropConversion();
            av_frame_free(&picture_);
        }
    }
    if (closing) {
        delete infoTimer_;
        // Cleared so that the destructor does not delete it again and onInfoTimer does not restart
        // it.
        infoTimer_ = nullptr;
        return;
    }
    emit zoomChanged(newZoom);
}

QPoint FrameConverter::panOffset() const
{
    QMutexLocker lock(&mutex_);
    return QPoint(geometry_.panX(), geometry_.panY());
}

double FrameConverter::zoomFactor() const
{
    QMutexLocker lock(&mutex_);
    return geometry_.zoom();
}

int FrameConverter::outputWidth() const
{
    QMutexLocker lock(&mutex_);
    return geometry_.width();
}

int FrameConverter::outputHeight() const
{
    QMutexLocker lock(&mutex_);
    return geometry_.height();
}

void FrameConverter::setStreamSize(int width, int height)
{
    QMutexLocker lock(&mutex_);
    // 0 stands for an unknown size, and planFrame then goes by the frame's own.
    streamWidth_ = std::max(0, width);
    streamHeight_ = std::max(0, height);
}

// With a denominator of 0 no time can be computed: playedMilliseconds returns 0 and frameTimestamp
// leaves the played time as it is.
void FrameConverter::setTimeBase(AVRational timeBase)
{
    timeBaseNum_ = timeBase.num;
    timeBaseDen_ = timeBase.den;
}

// For the start of another stream: the time shown becomes empty until a picture with a new time is
// acknowledged.
void FrameConverter::resetPlayedTime()
{
    lastTimestamp_ = 0.0;
    QMutexLocker lock(&playedMutex_);
    played_.reset();
    framePlayedMs_.reset();
    waitingPlayedMs_.clear();
    shownPlayedMs_.reset();
}

std::optional<double> FrameConverter::shownPlayedMilliseconds() const
{
    QMutexLocker lock(&playedMutex_);
    return shownPlayedMs_;
}

double FrameConverter::playedMilliseconds() const
{
    const int den = timeBaseDen_.load();
    if (den == 0)
        return 0.0;
    // lastTimestamp_ is kept in time base units: 180000 at 1/90000 is 2000 ms.
    return double(timeBaseNum_.load()) * lastTimestamp_.load() / den * 1000.0;
}

// Sets the flag without waiting: a frame already being converted may still come out, and the
// scaler and picture stay until the destructor or a closing setOutputGeometry.
void FrameConverter::stop()
{
    stopped_ = true;
}

// The receiver must call this once for each picture it has shown. Without it the slots stay taken,
// and after MaxFramesInFlight pictures further ones are dropped.
void FrameConverter::frameShown()
{
    shown_.fetch_add(1);
    {
        QMutexLocker lock(&playedMutex_);
        // Times were queued in the order of the pictures, so the oldest belongs to the one now
        // shown. With an empty queue the shown time does not change.
        if (!waitingPlayedMs_.empty()) {
            shownPlayedMs_ = waitingPlayedMs_.front();
            waitingPlayedMs_.pop_front();
        }
    }
    releaseSlot();
}

ConverterPictureCounts FrameConverter::pictureCounts() const
{
    // Read one after the other without a common lock, so the counts may differ by a picture while
    // frames are running.
    ConverterPictureCounts counts;
    counts.emitted = emitted_.load();
    counts.droppedAtHandOff = droppedAtHandOff_.load();
    counts.notConverted = notConverted_.load();
    counts.shown = shown_.load();
    counts.inFlight = framesInFlight_.load();
    return counts;
}

// Dropped means that no slot was free, Skipped that no picture could be made from the frame.
void FrameConverter::countResult(Result result)
{
    switch (result) {
    case Result::Emitted: emitted_.fetch_add(1); break;
    case Result::Dropped: droppedAtHandOff_.fetch_add(1); break;
    case Result::Skipped: notConverted_.fetch_add(1); break;
    }
}

void FrameConverter::releaseSlot()
{
    unsigned count = framesInFlight_.load();
    // Stops at 0, so one acknowledgement too many cannot wrap the unsigned count round and block
    // all slots. A failed exchange reloads the count.
    while (count > 0 && !framesInFlight_.compare_exchange_weak(count, count - 1)) {
    }
}

// Test and increment are one atomic step: two threads cannot both take the last slot.
bool FrameConverter::reserveSlot()
{
    unsigned count = framesInFlight_.load();
    while (count < MaxFramesInFlight) {
        if (framesInFlight_.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}


// Any mode but 0 turns the views on, and they also need a factory (planFrame). Turning them off
// drops the views already made.
void FrameConverter::setFisheyeEnabled(int mode)
{
    fisheyeMode_ = mode;
    if (mode == 0)
        dropDewarpers();
}

void FrameConverter::setFisheyeViewFactory(FisheyeViewFactory factory)
{
    fisheye_->setFactory(std::move(factory));
}

bool FrameConverter::waitForFisheyeViews(int ms) const
{
    return fisheye_->waitForBuilds(ms);
}

int FrameConverter::fisheyeViewPairsMade() const
{
    return fisheye_->pairsMade();
}

void FrameConverter::setFishEyeAngle(int angle)
{
    fisheye_->setAngle(float(angle));
}

void FrameConverter::setFishEyeViewAngle(int angle)
{
    fisheye_->setViewAngle(float(angle));
}

void FrameConverter::setFishEyeTiltAngle(int angle)
{
    fisheye_->setTiltAngle(float(angle));
}

void FrameConverter::dropDewarpers()
{
    fisheye_->drop();
}

void FrameConverter::setFrameOverlay(FrameOverlay overlay, QMutex* vaMutex)
{
    // A conversion holds mutex_ from start to end, so once this returns the former overlay is no
    // longer running and what it refers to may go.
    QMutexLocker lock(&mutex_);
    overlay_ = std::move(overlay);
    vaMutex_ = vaMutex;
}

// The downloader is borrowed: it is not deleted here, so it has to stay alive until it is
// replaced, by null if need be.
void FrameConverter::setCudaDownloader(CudaFrameDownloader* downloader)
{
    QMutexLocker lock(&mutex_);
    if (cuda_ && cuda_ != downloader)
        cuda_->resetGraphs();
    cuda_ = downloader;
    // An empty key makes the next CUDA frame count as a new size, so the new downloader starts
    // with fresh graphs.
    cudaKey_ = ScalerKey();
}

// Null turns the timing off. The values are added under mutex_ while a picture is made.
void FrameConverter::setStageTimes(FrameStageTimes* times)
{
    QMutexLocker lock(&mutex_);
    stageTimes_ = times;
}

void FrameConverter::setClock(Clock clock)
{
    QMutexLocker lock(&fpsMutex_);
    // clock_ is called under fpsMutex_, so it is also replaced under it. An empty function brings
    // back the steady clock.
    clock_ = clock ? std::move(clock) : Clock(steadyMilliseconds);
}

// Callers hold mutex_. The next frame builds its scaler or graphs anew.
void FrameConverter::dropConversion()
{
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scalerKey_ = ScalerKey();
    if (cuda_)
        cuda_->resetGraphs();
    cudaKey_ = ScalerKey();
}

// Makes picture_ an RGB24 buffer of this size, keeping the present one when it fits. After a
// failure the stored size is 0, so the next call tries again.
bool FrameConverter::ensurePicture(int width, int height)
{
    if (picture_ && picture_->buf[0] && width == pictureWidth_ && height == pictureHeight_)
        return true;
    pictureWidth_ = 0;
    pictureHeight_ = 0;
    if (!picture_)
        picture_ = av_frame_alloc();
    if (!picture_)
        return false;
    av_frame_unref(picture_);
    // The size check refuses sides whose buffer size would overflow, before anything is allocated.
    if (width <= 0 || height <= 0 || av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0)
        return false;
    picture_->format = AV_PIX_FMT_RGB24;
    picture_->width = width;
    picture_->height = height;
    // Rows are aligned to 32 bytes and may be longer than width * 3, which is why users of the
    // buffer step by linesize.
    if (av_frame_get_buffer(picture_, 32) < 0) {
        qDebug() << "FrameConverter: no picture buffer for" << width << "x" << height;
        av_frame_unref(picture_);
        return false;
    }
    pictureWidth_ = width;
    pictureHeight_ = height;
    return true;
}

// Keeps one scaler for as long as the frames look alike, since building one is costly. `source`
// gives only the size here; its position is handled by offsetPlanes.
bool FrameConverter::ensureScaler(const AVFrame* frame, const QRect& source, const QSize& target, int targetFormat)
{
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat format = plainFormat(AVPixelFormat(frame->format), &fullRange);
    ScalerKey key;
    key.format = frame->format;
    key.width = source.width();
    key.height = source.height();
    key.targetWidth = target.width();
    key.targetHeight = target.height();
    key.fullRange = fullRange ? 1 : 0;
    key.colorspace = frame->colorspace;
    key.targetFormat = targetFormat;
    if (scaler_ && key == scalerKey_)
        return true;

    // Key and scaler go together: if the build below fails, the next frame must not find a key
    // without a scaler.
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    scalerKey_ = ScalerKey();
    if (!sws_isSupportedInput(format))
        return false;
    scaler_ = sws_getContext(source.width(), source.height(), format, target.width(), target.height(),
                             AVPixelFormat(targetFormat), SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_)
        return false;

    int* inverseTable = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // For conversions where swscale has no such settings this fails, and the scaler is used with
    // its defaults.
    if (sws_getColorspaceDetails(scaler_, &inverseTable, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        // The AVColorSpace numbers are those sws_getCoefficients expects; a stream that names none
        // gets swscale's default matrix.
        const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame->colorspace);
        // The source range tells whether luma spans 0 to 255 or 16 to 235; a wrong flag would show
        // as washed out or crushed contrast. All other settings go back as they were read.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(space), fullRange ? 1 : 0, table, targetRange,
                                 brightness, contrast, saturation);
    }
    scalerKey_ = key;
    return true;
}

// Scales the source rectangle to the target size and returns the rows written, 0 when the frame
// cannot be converted. The caller provides at least stride * target height bytes.
int FrameConverter::convertSoftware(const AVFrame* frame, const QRect& source, const QSize& target,
                                    int targetFormat, uint8_t* pixels, int stride)
{
    bool fullRange = false;
    const AVPixelFormat format = plainFormat(AVPixelFormat(frame->format), &fullRange);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) || !hasPlanes(frame, format))
        return 0;
    // QRect::right() is left + width - 1, the last column inside, so a rectangle as wide as the
    // frame passes.
    if (source.isEmpty() || source.left() < 0 || source.top() < 0 || source.right() >= frame->width
        || source.bottom() >= frame->height)
        return 0;
    const uint8_t* planes[4];
    if (!offsetPlanes(frame, descriptor, format, source.x(), source.y(), planes))
        return 0;
    if (!ensureScaler(frame, source, target, targetFormat))
        return 0;
    uint8_t* const targetPlanes[4] = {pixels, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {stride, 0, 0, 0};
    // The planes already point at the rectangle's first pixel, so the slice starts at row 0, while
    // the frame's line sizes still lead to the next row.
    return sws_scale(scaler_, planes, frame->linesize, 0, source.height(), targetPlanes, targetStrides);
}

// Downloads into picture_, so ensurePicture must have succeeded before. Returns the rows received,
// 0 without a downloader.
int FrameConverter::convertCuda(const AVFrame* frame, int width, int height)
{
    if (!cuda_)
        return 0;
    ScalerKey key;
    key.format = frame->format;
    key.width = frame->width;
    key.height = frame->height;
    key.targetWidth = width;
    key.targetHeight = height;
    // Graphs are made for one format and one pair of sizes; any change throws them away before the
    // next download.
    if (!(key == cudaKey_)) {
        cuda_->resetGraphs();
        cudaKey_ = key;
    }
    const int rows = cuda_->downloadCudaFrame(picture_, frame, width, height);
    // The picture keeps describing our buffer, whatever the download wrote there.
    picture_->format = AV_PIX_FMT_RGB24;
    picture_->width = pictureWidth_;
    picture_->height = pictureHeight_;
    return rows;
}

// Writes one view, turned by 180 degrees, into `target`. The caller allocates it with the size and
// type wanted, since it is usually a part of a larger picture.
bool FisheyeView::dewarpTurned(const cv::Mat& source, cv::Mat& target)
{
    // dewarp() takes and gives RGB; 32-bit pixels are B, G, R, 255.
    const bool rgb32 = source.type() == CV_8UC4;
    if (target.type() != source.type() || (!rgb32 && source.type() != CV_8UC3))
        return false;
    cv::Mat rgb;
    if (rgb32)
        cv::cvtColor(source, rgb, cv::COLOR_BGRA2RGB);
    const cv::Mat view = dewarp(rgb32 ? rgb : source);
    // With another size or type the conversion below would give `target` new memory, and the
    // caller's buffer would stay unwritten.
    if (view.size() != target.size() || view.type() != CV_32FC3)
        return false;
    cv::Mat turned;
    // Flip code -1 mirrors both axes, which equals a turn by 180 degrees.
    cv::flip(view, turned, -1);
    if (!rgb32) {
        // The view's floats run from 0 to 1; the factor brings them to 0 to 255 and values outside
        // are cut to that range.
        turned.convertTo(target, CV_8U, 255.0);
        return true;
    }
    cv::Mat bytes;
    turned.convertTo(bytes, CV_8U, 255.0);
    cv::cvtColor(bytes, target, cv::COLOR_RGB2BGRA);
    return true;
}

namespace {

// The part of the picture that the two views sample.
cv::Rect fisheyeRegion(int columns, int rows)
{
    // For 1280 x 720 this is 710 x 684 at (298, 25). Fractions are cut off, so a very small
    // picture can give an empty region, which makeFisheyePicture tests for.
    return cv::Rect(int(columns * 0.233), int(rows * 0.036), int(columns * 0.555), int(rows * 0.95))
        & cv::Rect(0, 0, columns, rows);
}

} // namespace

// On success exactly one of the two is set: `sampled` with just the region, or `whole` with the
// picture the region is still to be cut from. Both only refer to buffers of the converter, which
// the next frame overwrites.
bool FrameConverter::fisheyeSource(const AVFrame* frame, const FramePlan& plan, const cv::Rect& region,
                                   cv::Mat& sampled, cv::Mat& whole)
{
    const int columns = plan.pictureSize.width();
    const int rows = plan.pictureSize.height();
    if (plan.cuda) {
        // The GPU gives the whole picture in RGB24.
        if (!ensurePicture(columns, rows))
            return false;
        // Limited to the buffer's height, so the matrix below cannot reach past it.
        const int converted = std::min(convertCuda(frame, plan.width, plan.height), pictureHeight_);
        if (converted < region.y + region.height)
            return false;
        whole = cv::Mat(converted, columns, CV_8UC3, picture_->data[0], size_t(picture_->linesize[0]));
        return true;
    }
    // Only the source of the sampled region is converted, unless overlays
    // draw on the whole picture or the format cannot be entered anywhere.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool crop = !overlay_ && descriptor && croppable(descriptor);
    // Without cropping, the whole source becomes the whole picture and the region's corner is the
    // offset in it.
    Span x{0, frame->width, columns, region.x};
    Span y{0, frame->height, rows, region.y};
    if (crop) {
        x = cropSpan(frame->width, columns, region.width, region.x, 1 << descriptor->log2_chroma_w);
        y = cropSpan(frame->height, rows, region.height, region.y, 1 << descriptor->log2_chroma_h);
    }
    // As on the direct path, an odd width is scaled one column wider.
    const int width = x.scaled + (x.scaled & 1);
    // For a width of 712 a row has 2848 bytes and the stride is 2880.
    const int stride = FFALIGN(width * 4, 64);
    if (av_image_check_size(unsigned(width), unsigned(y.scaled), 0, nullptr) < 0)
        return false;
    // create() keeps its memory while the size stays the same. A row of stride / 4 pixels is
    // exactly `stride` bytes.
    fisheyeStore_.create(y.scaled, stride / 4, CV_8UC4);
    const int converted = convertSoftware(frame, QRect(x.start, y.start, x.length, y.length), QSize(width, y.scaled),
                                          AV_PIX_FMT_RGB32, fisheyeStore_.data, stride);
    // The scaler may deliver fewer rows than asked; the region has to lie wholly within those that
    // came.
    if (converted < y.offset + region.height || x.offset + region.width > width)
        return false;
    // Overlays must see the picture's own width, so the extra column of an odd width is left out
    // here.
    const cv::Mat converted32 = fisheyeStore_(cv::Rect(0, 0, crop ? width : columns, converted));
    if (crop)
        sampled = converted32(cv::Rect(x.offset, y.offset, region.width, region.height));
    else
        whole = converted32;
    return true;
}

FrameConverter::Result FrameConverter::makeFisheyePicture(const AVFrame* frame, const FramePlan& plan,
                                                          QPixmap& pixmap)
{
    using SteadyClock = std::chrono::steady_clock;
    const int columns = plan.pictureSize.width();
    const int rows = plan.pictureSize.height();
    const int viewWidth = columns / 2;
    // A view is at most as high as it is wide: 1280 x 720 gives two views of 640 x 640, a picture
    // of 1280 x 640.
    const int viewHeight = std::min(rows, viewWidth);
    const cv::Rect region = fisheyeRegion(columns, rows);
    if (viewWidth <= 0 || viewHeight <= 0 || region.empty())
        return Result::Skipped;
    const bool drawn = bool(overlay_);
    if (!reserveEarly(drawn))
        return Result::Dropped;
    // For the exits before the late reservation: gives back the slot if it was taken early.
    const auto dropped = [&](Result result) { return notMade(drawn, result); };

    const auto scaleStart = SteadyClock::now();
    cv::Mat sampled; // B, G, R, 255
    cv::Mat whole;   // set when the whole picture was converted
    if (!fisheyeSource(frame, plan, region, sampled, whole))
        return dropped(Result::Skipped);
    const qint64 scaleNs = stageTimes_ ? elapsedNs(scaleStart) : 0;

    const auto imageStart = SteadyClock::now();
    const int stride = FFALIGN(2 * viewWidth * 4, 64);
    // Declared outside the try block so that the handler can return it; it is still null when the
    // failure came first, which release() accepts.
    PictureBuffer* buffer = nullptr;
    try {
        if (!whole.empty()) {
            const bool rgb32 = whole.type() == CV_8UC4;
            if (overlay_) {
                const OverlayView view = rgb32 ? OverlayView::ofRgb32(whole, cv::Point(0, 0), whole.size())
                                               : OverlayView(whole);
                if (!drawOverlay(view, plan))
                    return dropped(Result::Skipped);
            }
            if (rgb32)
                sampled = whole(region);
            else
                cv::cvtColor(whole(region), sampled, cv::COLOR_RGB2BGRA);
        }
        // Each view turned by 180 degrees about its centre, the first on the
        // left, straight into the buffer the pixmap takes.
        buffer = buffers_->take(size_t(stride) * size_t(viewHeight));
        if (!buffer)
            return dropped(Result::Skipped);
        cv::Mat target(viewHeight, 2 * viewWidth, CV_8UC4, buffer->data, size_t(stride));
        // The pointer is compared because a matrix given new memory on the way would leave the
        // buffer without pixels.
        if (!fisheye_->render(sampled, cv::Size(viewWidth, viewHeight), target) || target.data != buffer->data) {
            PictureBufferPool::release(buffer);
            return dropped(Result::Skipped);
        }
    } catch (const std::exception& e) {
        qDebug() << "FrameConverter: frame dropped, cameraID=" << cameraId_ << e.what();
        PictureBufferPool::release(buffer);
        return dropped(Result::Skipped);
    }
    const qint64 imageNs = stageTimes_ ? elapsedNs(imageStart) : 0;
    // With an overlay the slot is taken only now: the overlay has seen the frame even if the tile
    // has no room for it.
    if (drawn && !reserveSlot()) {
        PictureBufferPool::release(buffer);
        return Result::Dropped;
    }
    // From here the image owns the buffer and releases it with its last copy; a release by hand
    // after this would be a second one.
    QImage image(buffer->data, 2 * viewWidth, viewHeight, stride, QImage::Format_RGB32, PictureBufferPool::release,
                 buffer);
    const auto pixmapStart = SteadyClock::now();
    pixmap = QPixmap::fromImage(std::move(image));
    if (pixmap.isNull()) {
        // The buffer has already gone back with the image, so only the slot is left to return.
        releaseSlot();
        return Result::Skipped;
    }
    addStageTimes(scaleNs, imageNs, pixmapStart);
    return Result::Emitted;
}

FrameConverter::Result FrameConverter::processDecodedFrame(const AVFrame* frame)
{
    // Tested without the mutex, so a stopped converter turns frames away without waiting for it.
    if (stopped_.load() || !frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return Result::Skipped;

    FramePlan plan;
    // Taken before planning, so the played time moves on with frames that are then skipped or
    // dropped.
    plan.timestamp = frameTimestamp(frame);
    QPixmap pixmap;
    {
        QMutexLocker lock(&mutex_);
        if (stopped_.load() || !planFrame(frame, plan))
            return Result::Skipped;
        const Result result = plan.fisheye ? makeFisheyePicture(frame, plan, pixmap)
                              : plan.cuda  ? makeRgb24Picture(frame, plan, pixmap)
                                           : makeDirectPicture(frame, plan, pixmap);
        // Nothing is queued or emitted for a frame without a picture, so the queue of played times
        // stays in step with the pictures sent.
        if (result != Result::Emitted)
            return result;
    }
    {
        // Queued before the picture: the tile may show it before emit returns.
        QMutexLocker lock(&playedMutex_);
        if (framePlayedMs_) {
            // Only pictures the tile never acknowledges (a stream it let go) are ever in excess.
            if (waitingPlayedMs_.size() > MaxFramesInFlight)
                waitingPlayedMs_.pop_front();
            waitingPlayedMs_.push_back(*framePlayedMs_);
        }
    }
    emit onFrame(cameraId_, pixmap);
    return Result::Emitted;
}

// Returns the stamp in time base units, not milliseconds; overlays get it in this form.
double FrameConverter::frameTimestamp(const AVFrame* frame)
{
    // Some streams carry no presentation time; the decoder's estimate takes its place.
    const int64_t stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const int den = timeBaseDen_.load();
    QMutexLocker lock(&playedMutex_);
    if (stamp != AV_NOPTS_VALUE) {
        lastTimestamp_ = double(stamp);
        // Every frame counts, also one not made into a picture (no size yet).
        if (den != 0)
            framePlayedMs_ = played_.advance(double(stamp) * timeBaseNum_.load() / den * 1000.0);
    }
    // A frame without a stamp is shown as far as the one before it.
    return lastTimestamp_.load();
}

// Decides size, path and source part of one frame; returns false when there is no picture to make,
// such as for a tile without a size. The caller holds mutex_.
bool FrameConverter::planFrame(const AVFrame* frame, FramePlan& plan)
{
    plan.cuda = frame->format == AV_PIX_FMT_CUDA;
    // The announced stream size, when known, sets the aspect ratio and the coordinates overlays
    // work in, while the pixels always come from the frame's own size.
    const bool fromStream = streamWidth_ > 0 && streamHeight_ > 0;
    plan.sourceWidth = fromStream ? streamWidth_ : frame->width;
    plan.sourceHeight = fromStream ? streamHeight_ : frame->height;
    geometry_.setSource(plan.sourceWidth, plan.sourceHeight, plan.cuda);
    if (!geometry_.hasPicture())
        return false;

    // GPU frames come at the output size, fisheye pictures ignore zoom and pan.
    plan.fisheye = fisheyeMode_.load() != 0 && fisheye_->hasFactory();
    plan.width = geometry_.width();
    plan.height = geometry_.height();
    plan.source = QRect(0, 0, frame->width, frame->height);
    plan.pictureSize = QSize(plan.width, plan.height);
    if (plan.cuda || plan.fisheye)
        return true;

    // At zoom 1, or for a format that cannot be cropped, the whole enlarged picture is scaled and
    // `shown` is the pan itself.
    plan.pictureSize = QSize(geometry_.scaledWidth(), geometry_.scaledHeight());
    plan.shown = QPoint(geometry_.panX(), geometry_.panY());
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Only the source of the shown part is scaled; overlays get the shown
    // part in the whole enlarged picture's coordinates.
    if (geometry_.zoom() > 1.0 && descriptor && croppable(descriptor)) {
        const Span x = cropSpan(frame->width, plan.pictureSize.width(), plan.width, plan.shown.x(),
                                1 << descriptor->log2_chroma_w);
        const Span y = cropSpan(frame->height, plan.pictureSize.height(), plan.height, plan.shown.y(),
                                1 << descriptor->log2_chroma_h);
        plan.source = QRect(x.start, y.start, x.length, y.length);
        // From here the picture size means the scaled piece and `shown` the offset in it.
        // `cropped` tells makeDirectPicture that the whole picture is larger than what was scaled.
        plan.pictureSize = QSize(x.scaled, y.scaled);
        plan.shown = QPoint(x.offset, y.offset);
        plan.cropped = true;
    }
    return true;
}

FrameConverter::Result FrameConverter::makeDirectPicture(const AVFrame* frame, const FramePlan& plan,
                                                         QPixmap& pixmap)
{
    using SteadyClock = std::chrono::steady_clock;
    // Overlays draw on every frame (they follow its time).
    const bool drawn = bool(overlay_);
    if (!reserveEarly(drawn))
        return Result::Dropped;
    const auto dropped = [&](Result result) { return notMade(drawn, result); };
    const auto scaleStart = SteadyClock::now();
    // swscale makes odd-width RGB through its slow full-chroma path: one
    // column more is scaled, and the shown part leaves it out.
    const int viewWidth = plan.pictureSize.width();
    const QSize scaled(viewWidth + (viewWidth & 1), plan.pictureSize.height());
    // A width of 801 is scaled as 802: 3208 bytes in a row, 3264 with the alignment.
    const int stride = FFALIGN(scaled.width() * 4, 64);
    if (av_image_check_size(unsigned(scaled.width()), unsigned(scaled.height()), 0, nullptr) < 0)
        return dropped(Result::Skipped);
    // A buffer no picture still holds: the pixmap keeps it until the last copy goes.
    PictureBuffer* buffer = buffers_->take(size_t(stride) * size_t(scaled.height()));
    // With no buffer the row count is 0 and the frame leaves by the check below, where releasing
    // null does nothing.
    const int rows = buffer ? convertSoftware(frame, plan.source, scaled, AV_PIX_FMT_RGB32, buffer->data, stride) : 0;
    // Only rows really written are shown: with 500 rows, an offset of 20 and a height of 490 the
    // picture has 480.
    const int shownRows = std::min(plan.height, rows - plan.shown.y());
    if (shownRows <= 0 || plan.shown.x() + plan.width > scaled.width()) {
        PictureBufferPool::release(buffer);
        return dropped(Result::Skipped);
    }
    const auto imageStart = SteadyClock::now();
    // The first shown pixel, often not the start of the buffer. That is why the image's cleanup
    // gets the buffer record and not this pointer.
    uchar* first = buffer->data + qptrdiff(plan.shown.y()) * stride + qptrdiff(plan.shown.x()) * 4;
    if (drawn) {
        // The shown part, placed at the pan in the whole (enlarged) picture.
        const cv::Size whole = plan.cropped ? cv::Size(geometry_.scaledWidth(), geometry_.scaledHeight())
                                            : cv::Size(viewWidth, std::min(rows, scaled.height()));
        const OverlayView view = OverlayView::ofRgb32(cv::Mat(shownRows, plan.width, CV_8UC4, first, size_t(stride)),
                                                      cv::Point(geometry_.panX(), geometry_.panY()), whole);
        if (!drawOverlay(view, plan)) {
            PictureBufferPool::release(buffer);
            // Returned as it is: with an overlay no slot has been taken yet, so there is none to
            // give back.
            return Result::Skipped;
        }
        if (!reserveSlot()) {
            PictureBufferPool::release(buffer);
            return Result::Dropped;
        }
    }
    // The image takes over the buffer, so the failure exit below returns only the slot.
    QImage image(first, plan.width, shownRows, stride, QImage::Format_RGB32, PictureBufferPool::release, buffer);
    const auto pixmapStart = SteadyClock::now();
    pixmap = QPixmap::fromImage(std::move(image));
    if (pixmap.isNull()) {
        releaseSlot();
        return Result::Skipped;
    }
    addStageTimes(std::chrono::duration_cast<std::chrono::nanoseconds>(imageStart - scaleStart).count(),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(pixmapStart - imageStart).count(),
                  pixmapStart);
    return Result::Emitted;
}

FrameConverter::Result FrameConverter::makeRgb24Picture(const AVFrame* frame, const FramePlan& plan,
                                                        QPixmap& pixmap)
{
    using SteadyClock = std::chrono::steady_clock;
    // The RGB24 picture buffer that detectors and the GPU download work on.
    const int viewWidth = plan.pictureSize.width();
    if (!ensurePicture(viewWidth, plan.pictureSize.height()))
        return Result::Skipped;
    const auto scaleStart = SteadyClock::now();
    const int converted = convertCuda(frame, plan.width, plan.height);
    const int rows = std::min(converted, pictureHeight_);
    const qint64 scaleNs = stageTimes_ ? elapsedNs(scaleStart) : 0;
    if (rows <= 0)
        return Result::Skipped;

    const auto imageStart = SteadyClock::now();
    // Wraps picture_ without copying, so overlays drawn on it land in the pixels the image reads.
    const cv::Mat view(rows, viewWidth, CV_8UC3, picture_->data[0], size_t(picture_->linesize[0]));
    if (overlay_ && !drawOverlay(OverlayView(view), plan))
        return Result::Skipped;
    QImage image;
    if (!rgb24Image(view, plan, image))
        return Result::Skipped;
    const qint64 imageNs = stageTimes_ ? elapsedNs(imageStart) : 0;

    // The slot is taken after download and overlay, so no exit above has one to give back.
    if (!reserveSlot())
        return Result::Dropped;
    const auto pixmapStart = SteadyClock::now();
    pixmap = QPixmap::fromImage(image);
    // The next frame overwrites the buffer: the pixmap must hold its own pixels.
    if (!pixmap.isNull() && pixmap.toImage().constBits() == image.constBits())
        pixmap = QPixmap::fromImage(image.copy());
    if (pixmap.isNull()) {
        releaseSlot();
        return Result::Skipped;
    }
    addStageTimes(scaleNs, imageNs, pixmapStart);
    return Result::Emitted;
}

bool FrameConverter::rgb24Image(const cv::Mat& view, const FramePlan& plan, QImage& image)
{
    // GPU frames come at the output size.
    const int shownRows = std::min(plan.height, view.rows);
    if (shownRows <= 0 || plan.width > view.cols)
        return false;
    // The shown part of the buffer, read in place.
    image = QImage(view.data, plan.width, shownRows, int(view.step), QImage::Format_RGB888);
    return true;
}

// Without an overlay the slot is taken before any work, so a frame the tile has no room for is not
// even scaled. With one it returns true, and the caller must reserve later.
bool FrameConverter::reserveEarly(bool drawn)
{
    return drawn || reserveSlot();
}

// Counterpart of reserveEarly for exits before the late reservation; both must be given the same
// `drawn`.
FrameConverter::Result FrameConverter::notMade(bool drawn, Result result)
{
    if (!drawn)
        releaseSlot();
    return result;
}

bool FrameConverter::drawOverlay(const OverlayView& view, const FramePlan& plan)
{
    // An exception from the overlay costs this one frame; it does not reach the decoding thread's
    // loop.
    try {
        // A null vaMutex_ locks nothing. It is taken while mutex_ is held, so code that holds it
        // must not call a method here that takes mutex_, or the two could wait for each other.
        QMutexLocker vaLock(vaMutex_);
        overlay_(view, plan.sourceWidth, plan.sourceHeight, plan.timestamp);
        return true;
    } catch (const std::exception& e) {
        qDebug() << "FrameConverter: frame dropped, cameraID=" << cameraId_ << e.what();
        return false;
    }
}

// Reached just before a picture is returned as emitted, so skipped and dropped frames do not enter
// the averages.
void FrameConverter::addStageTimes(qint64 scaleNs, qint64 imageNs, std::chrono::steady_clock::time_point pixmapStart)
{
    if (!stageTimes_)
        return;
    stageTimes_->scaleNs += scaleNs;
    stageTimes_->imageNs += imageNs;
    stageTimes_->pixmapNs += elapsedNs(pixmapStart);
    ++stageTimes_->frames;
}

// Pictures dropped for a tile that has not shown the last six are not counted:
// the rate is the one the tile shows.
FrameConverter::Result FrameConverter::onVideoFrameDecoded(const AVFrame* frame)
{
    const int width = frame ? frame->width : 0;
    const int height = frame ? frame->height : 0;
    const Result result = processDecodedFrame(frame);
    countResult(result);
    // A null frame is counted as a result but leaves the rate and the size in the text alone.
    if (showFps_ && frame) {
        QMutexLocker lock(&fpsMutex_);
        const qint64 now = clock_();
        if (result != Result::Dropped)
            frameTimes_.push_back(now);
        // A frame exactly FrameRateWindowMs old is out. The times are in rising order, so it is
        // enough to look at the front.
        while (!frameTimes_.empty() && now - frameTimes_.front() >= FrameRateWindowMs)
            frameTimes_.pop_front();
        infoWidth_ = width;
        infoHeight_ = height;
    }
    return result;
}

void FrameConverter::onInfoTimer()
{
    QString text;
    {
        QMutexLocker lock(&fpsMutex_);
        const qint64 now = clock_();
        // Repeated here because after the last frame of a stream nothing else would empty the
        // window.
        while (!frameTimes_.empty() && now - frameTimes_.front() >= FrameRateWindowMs)
            frameTimes_.pop_front();
        if (!frameTimes_.empty()) {
            // Frames in the window over its length in seconds: for a window of 2000 ms, 50 frames
            // give 25.0.
            const double fps = double(frameTimes_.size()) / (FrameRateWindowMs / 1000.0);
            text = QStringLiteral("%1x%2 @ %3fps").arg(infoWidth_).arg(infoHeight_).arg(fps, 0, 'f', 1);
            streamInfo_ = text;
        }
    }
    // With no recent frames no signal goes out, and streamInfo() keeps the last text.
    if (!text.isEmpty())
        emit onStreamInfo(text);
    // The pointer is null after a closing setOutputGeometry.
    if (infoTimer_)
        infoTimer_->start(InfoTimerIntervalMs);
}

QString FrameConverter::streamInfo() const
{
    QMutexLocker lock(&fpsMutex_);
    return streamInfo_;
}
