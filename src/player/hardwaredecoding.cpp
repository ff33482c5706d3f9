/*
 * Opens the video decoder for an FLV codec id, on the GPU when wanted and otherwise in software,
 * and supplies the back ends that prepare decoded frames for GPU scaling and download.
 * openVideoDecoder() asks the current back end first and falls back to openSoftware() with the
 * reason traced. The CUDA device and the first GPU failure are shared by the whole process under
 * one mutex, so a failed GPU is not tried for each new stream. The fake back end decodes in
 * software and hides the picture inside a frame marked as CUDA, which lets the same path run
 * without a GPU.
 */
#include "player/hardwaredecoding.h"

#include "player/ffmpegthread.h"

#include "service/settings.h"
#include "service/settingskeys.h"

#include <QDebug>
#include <QMutex>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mem.h>
}

namespace hwdecoding {

namespace {

// Guards the variables below. It is not recursive, so no function here may call another that locks
// it while holding it.
QMutex mutex;
AVBufferRef* device = nullptr;   // kept for the rest of the process
bool failed = false;
QString failure;
std::shared_ptr<GpuBackend> installed; // a test's back end

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Keeps the first reason: when cudaDevice() has already recorded why the device is missing, this
// changes nothing.
void remember(const QString& why)
{
    QMutexLocker lock(&mutex);
    if (!failed) {
        failed = true;
        failure = why;
    }
}

// Accepts CUDA frames or nothing. Returning AV_PIX_FMT_NONE makes FFmpeg fail instead of
// delivering frames in main memory, which CudaBackend::scalingInput() would turn down.
AVPixelFormat chooseCuda(AVCodecContext*, const AVPixelFormat* formats)
{
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_CUDA)
            return *f;
    }
    return AV_PIX_FMT_NONE;
}

// The library's software decoder for an FLV codec id, opened.
AVCodecContext* openSoftware(int flvCodecId, QString* error)
{
    const AVCodec* codec = avcodec_find_decoder(isHevcCodecId(flvCodecId) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) {
        *error = QStringLiteral("unsupported codec");
        return nullptr;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // A picture past the bound is refused before the decoder allocates it.
    ctx->max_pixels = FFmpegThread::MaxPicturePixels;
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        *error = QString::number(rc);
        // Also sets ctx to null, so the return below reports the failure.
        avcodec_free_context(&ctx);
    }
    return ctx;
}

// What a fake GPU frame carries in its opaque_ref; the tag tells it from
// whatever else a frame may carry there.
struct Carried
{
    static constexpr uint32_t Tag = 0x46414b45; // "FAKE"
    uint32_t tag = Tag;
    AVFrame* frame = nullptr;
};

// Runs when the last reference to the buffer goes, so copies of the wrapped frame may share one
// Carried.
void freeCarried(void*, uint8_t* data)
{
    auto* carried = reinterpret_cast<Carried*>(data);
    av_frame_free(&carried->frame);
    delete carried;
}

// `holder` becomes a CUDA-format frame carrying a new reference to `software`.
bool fillWrapped(AVFrame* holder, const AVFrame* software)
{
    av_frame_unref(holder);
    if (av_frame_copy_props(holder, software) < 0) {
        av_frame_unref(holder);
        return false;
    }
    // Copying the properties also copied the software frame's own opaque_ref, which has to be
    // released before the field is overwritten.
    av_buffer_unref(&holder->opaque_ref);
    auto* carried = new Carried;
    // A clone is a new reference to the same picture data, so no pixels are copied and the picture
    // outlives the decoder's frame.
    carried->frame = av_frame_clone(software);
    AVBufferRef* ref = carried->frame
        ? av_buffer_create(reinterpret_cast<uint8_t*>(carried), sizeof(Carried), freeCarried, nullptr, 0)
        : nullptr;
    if (!ref) {
        // Without a buffer nothing will call freeCarried(), so both parts are freed by hand. The
        // frame may be null here if the clone failed, which av_frame_free() accepts.
        av_frame_free(&carried->frame);
        delete carried;
        av_frame_unref(holder);
        return false;
    }
    holder->opaque_ref = ref;
    // av_frame_copy_props() leaves format and size alone, so they are set here. The holder has no
    // pixel data of its own.
    holder->format = AV_PIX_FMT_CUDA;
    holder->width = software->width;
    holder->height = software->height;
    return true;
}

} // namespace

// A decoder type of 1 asks for the GPU whatever the setting says; any other value leaves it to the
// setting, which is off by default.
bool isWanted(int decoderType)
{
    if (decoderType == 1)
        return true;
    return getSettingBool(keys::UseHwaccel, false);
}

// Both openers treat any id other than these two as H.264, so ids of other codecs have to be
// turned away by the caller.
bool isHevcCodecId(int flvCodecId) { return flvCodecId == 10 || flvCodecId == 12; }

// Creates the device on the first call and gives each caller a reference of its own to release.
// After a failed creation later calls return null with the stored reason, without trying again.
AVBufferRef* cudaDevice(QString* error)
{
    QMutexLocker lock(&mutex);
    if (!device && !failed) {
        const int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0);
        if (rc < 0) {
            // The failure is recorded directly, because remember() would lock the mutex held here.
            device = nullptr;
            failed = true;
            failure = QStringLiteral("no CUDA device: %1").arg(errorText(rc));
        }
    }
    if (!device) {
        if (error)
            *error = failure;
        return nullptr;
    }
    return av_buffer_ref(device);
}

bool gpuFailed()
{
    QMutexLocker lock(&mutex);
    return failed;
}

QString gpuFailure()
{
    QMutexLocker lock(&mutex);
    return failure;
}

void resetForTests()
{
    // The device itself is kept; only the verdict is cleared, so a missing device is looked for
    // again.
    QMutexLocker lock(&mutex);
    failed = false;
    failure.clear();
}

std::shared_ptr<GpuBackend> backend()
{
    QMutexLocker lock(&mutex);
    if (installed)
        return installed;
    static const std::shared_ptr<GpuBackend> cuda = std::make_shared<CudaBackend>();
    return cuda;
}

void setBackendForTests(std::shared_ptr<GpuBackend> backend)
{
    QMutexLocker lock(&mutex);
    installed = std::move(backend);
}

OpenedDecoder openVideoDecoder(int flvCodecId, bool wantGpu, const Trace& trace)
{
    OpenedDecoder result;
    if (wantGpu) {
        std::shared_ptr<GpuBackend> gpu;
        {
            // Locked only for the copy, since backend(), gpuFailed() and remember() below take the
            // same mutex.
            QMutexLocker lock(&mutex);
            gpu = installed;
        }
        // Failures of an installed back end are not remembered, so a test cannot switch the GPU
        // off for the rest of the process.
        const bool remembers = !gpu;
        if (!gpu)
            gpu = backend();
        QString why;
        // One failure counts for both codecs: if opening HEVC fails, a later H.264 stream goes
        // straight to software with the same reason.
        if (remembers && gpuFailed()) {
            why = gpuFailure();
        } else {
            result.context = gpu->openDecoder(flvCodecId, &why);
            if (result.context) {
                result.gpu = true;
                result.name = QString::fromLatin1(result.context->codec->name);
                result.backend = std::move(gpu);
                return result;
            }
            if (remembers)
                remember(why);
        }
        qDebug() << "GPU decoding unavailable, software decoding:" << why;
        if (trace)
            trace(QStringLiteral("GPU decoding unavailable, software decoding: %1").arg(why));
    }

    // result.error is filled only here; a GPU failure followed by a working software decoder is
    // traced and is no error to the caller.
    result.context = openSoftware(flvCodecId, &result.error);
    if (result.context)
        result.name = QString::fromLatin1(result.context->codec->name);
    return result;
}

// ---------------------------------------------------------------- back ends

AVFrame* GpuBackend::converterFrame(AVFrame* decoded, AVFrame*)
{
    // The holder stays untouched, so the caller has nothing to release after conversion.
    return decoded;
}

AVCodecContext* CudaBackend::openDecoder(int flvCodecId, QString* error)
{
    const char* name = isHevcCodecId(flvCodecId) ? "hevc_cuvid" : "h264_cuvid";
    const AVCodec* codec = avcodec_find_decoder_by_name(name);
    if (!codec) {
        *error = QStringLiteral("no decoder %1").arg(QLatin1String(name));
        return nullptr;
    }
    AVBufferRef* hw = cudaDevice(error);
    if (!hw)
        return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        // The context does not own the device reference yet, so it is released by hand. Once it is
        // assigned below, avcodec_free_context() releases it.
        av_buffer_unref(&hw);
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    // Has to be in place before avcodec_open2(), because the cuvid decoders choose their output
    // format while opening.
    ctx->get_format = &chooseCuda;
    ctx->hw_device_ctx = hw;  // the context takes this reference
    ctx->max_pixels = FFmpegThread::MaxPicturePixels;
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(name), errorText(rc));
        avcodec_free_context(&ctx);
    }
    return ctx;
}

const AVFrame* CudaBackend::scalingInput(const AVFrame* gpuFrame) const
{
    // The scaling graph's source is built with the frame's hardware frames context, so a CUDA
    // frame without one cannot be scaled.
    if (!gpuFrame || gpuFrame->format != AV_PIX_FMT_CUDA || !gpuFrame->hw_frames_ctx)
        return nullptr;
    return gpuFrame;
}

int CudaBackend::download(AVFrame* target, const AVFrame* scaled)
{
    const int rc = av_hwframe_transfer_data(target, scaled, 0);
    if (rc < 0)
        return rc;
    // The transfer moves only the picture; time stamps and colour properties need this second
    // step.
    return av_frame_copy_props(target, scaled);
}

AVCodecContext* FakeGpuBackend::openDecoder(int flvCodecId, QString* error)
{
    return openSoftware(flvCodecId, error);
}

AVFrame* FakeGpuBackend::converterFrame(AVFrame* decoded, AVFrame* holder)
{
    // A frame already marked as CUDA passes unchanged, so nothing is wrapped twice; so does one
    // without a valid format.
    if (!decoded || !holder || decoded->format < 0 || decoded->format == AV_PIX_FMT_CUDA)
        return decoded;
    return fillWrapped(holder, decoded) ? holder : nullptr;
}

// The caller owns the result and frees it with av_frame_free(); null means that allocation or
// wrapping failed.
AVFrame* FakeGpuBackend::wrap(const AVFrame* software)
{
    AVFrame* frame = av_frame_alloc();
    if (frame && !fillWrapped(frame, software))
        av_frame_free(&frame);
    return frame;
}

const AVFrame* FakeGpuBackend::carried(const AVFrame* gpuFrame)
{
    // The size is compared before the data is read as a Carried, so a smaller foreign buffer is
    // not read past its end; the tag then rules out one of equal size. The returned picture
    // belongs to gpuFrame and is valid only while that keeps its reference.
    if (!gpuFrame || gpuFrame->format != AV_PIX_FMT_CUDA || !gpuFrame->opaque_ref
        || gpuFrame->opaque_ref->size != sizeof(Carried))
        return nullptr;
    const auto* carried = reinterpret_cast<const Carried*>(gpuFrame->opaque_ref->data);
    return carried->tag == Carried::Tag ? carried->frame : nullptr;
}

const AVFrame* FakeGpuBackend::scalingInput(const AVFrame* gpuFrame) const
{
    return carried(gpuFrame);
}

int FakeGpuBackend::download(AVFrame* target, const AVFrame* scaled)
{
    // av_frame_get_buffer() works out the planes from format, width and height, so these come
    // first.
    target->format = scaled->format;
    target->width = scaled->width;
    target->height = scaled->height;
    int rc = av_frame_get_buffer(target, 0);
    if (rc >= 0)
        rc = av_frame_copy(target, scaled);
    if (rc >= 0)
        rc = av_frame_copy_props(target, scaled);
    // Leaves the target empty on failure instead of half filled.
    if (rc < 0)
        av_frame_unref(target);
    return rc;
}

} // namespace hwdecoding
