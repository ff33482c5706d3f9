#include "player/hardwaredecoding.h"

#include "service/settings.h"
#include "service/settingskeys.h"

#include <QDebug>
#include <QMutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

namespace hwdecoding {

namespace {

QMutex mutex;
AVBufferRef* device = nullptr;   // kept for the rest of the process
bool failed = false;
QString failure;

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

void remember(const QString& why)
{
    QMutexLocker lock(&mutex);
    if (!failed) {
        failed = true;
        failure = why;
    }
}

AVPixelFormat chooseCuda(AVCodecContext*, const AVPixelFormat* formats)
{
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_CUDA)
            return *f;
    }
    return AV_PIX_FMT_NONE;
}

AVCodecContext* openGpu(int flvCodecId, QString* error)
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
        av_buffer_unref(&hw);
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    ctx->get_format = &chooseCuda;
    ctx->hw_device_ctx = hw;  // the context takes this reference
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(name), errorText(rc));
        avcodec_free_context(&ctx);
    }
    return ctx;
}

} // namespace

bool isWanted(int decoderType)
{
    if (decoderType == 1)
        return true;
    return getSettingBool(keys::UseHwaccel, false);
}

bool isHevcCodecId(int flvCodecId) { return flvCodecId == 10 || flvCodecId == 12; }

AVBufferRef* cudaDevice(QString* error)
{
    QMutexLocker lock(&mutex);
    if (!device && !failed) {
        const int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0);
        if (rc < 0) {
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
    QMutexLocker lock(&mutex);
    failed = false;
    failure.clear();
}

OpenedDecoder openVideoDecoder(int flvCodecId, bool wantGpu, const Trace& trace)
{
    OpenedDecoder result;
    if (wantGpu) {
        QString why;
        if (gpuFailed()) {
            why = gpuFailure();
        } else {
            result.context = openGpu(flvCodecId, &why);
            if (result.context) {
                result.gpu = true;
                result.name = QString::fromLatin1(result.context->codec->name);
                return result;
            }
            remember(why);
        }
        qDebug() << "GPU decoding unavailable, software decoding:" << why;
        if (trace)
            trace(QStringLiteral("GPU decoding unavailable, software decoding: %1").arg(why));
    }

    const AVCodec* codec = avcodec_find_decoder(isHevcCodecId(flvCodecId) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) {
        result.error = QStringLiteral("unsupported codec");
        return result;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        result.error = QStringLiteral("out of memory");
        return result;
    }
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        result.error = QString::number(rc);
        avcodec_free_context(&ctx);
        return result;
    }
    result.context = ctx;
    result.name = QString::fromLatin1(codec->name);
    return result;
}

} // namespace hwdecoding
