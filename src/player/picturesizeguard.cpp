#include "player/picturesizeguard.h"

#include "player/parametersets.h"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace {

constexpr int BufferSize = 32 * 1024;

} // namespace

std::unique_ptr<PictureSizeGuard> PictureSizeGuard::install(AVFormatContext* format, qint64 maxPixels)
{
    if (!format || !format->pb || !format->iformat || (format->flags & AVFMT_FLAG_CUSTOM_IO)
        || !std::strstr(format->iformat->name, "flv"))
        return nullptr;
    // The demuxer has read the file header (and the first back pointer).
    const int64_t at = avio_tell(format->pb);
    if (at != 9 && at != 13)
        return nullptr;
    std::unique_ptr<PictureSizeGuard> guard(new PictureSizeGuard(format, maxPixels));
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    guard->outer_ = buffer ? avio_alloc_context(buffer, BufferSize, 0, guard.get(), &PictureSizeGuard::read, nullptr,
                                                nullptr)
                           : nullptr;
    if (!guard->outer_) {
        av_free(buffer);
        return nullptr;
    }
    // The reader starts from a header of its own, as far as the demuxer read.
    static const char header[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    guard->reader_.parse(header, int(at));
    guard->outer_->pos = at; // positions stay those of the stream
    guard->outer_->seekable = 0;
    format->pb = guard->outer_;
    return guard;
}

PictureSizeGuard::PictureSizeGuard(AVFormatContext* format, qint64 maxPixels)
    : format_(format), inner_(format->pb), maxPixels_(maxPixels), reader_(this)
{
}

PictureSizeGuard::~PictureSizeGuard()
{
    if (!outer_)
        return;
    if (format_->pb == outer_)
        format_->pb = inner_;
    av_freep(&outer_->buffer);
    avio_context_free(&outer_);
}

int PictureSizeGuard::read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<PictureSizeGuard*>(opaque);
    if (!self)
        return AVERROR_EOF;
    if (!self->refused_.isEmpty())
        return AVERROR_INVALIDDATA;
    const int got = avio_read_partial(self->inner_, buffer, size);
    if (got <= 0)
        return got == 0 ? AVERROR_EOF : got;
    if (self->watching_) {
        self->reader_.parse(reinterpret_cast<const char*>(buffer), got);
        // A key frame read whole is looked at now, not when the next tag begins.
        self->reader_.finish();
        self->watched_ += got;
        if (self->watched_ >= WatchBytes)
            self->watching_ = false;
        // What holds the size is not passed on.
        if (!self->refused_.isEmpty())
            return AVERROR_INVALIDDATA;
    }
    return got;
}

void PictureSizeGuard::check(int width, int height)
{
    if (qint64(width) * height > maxPixels_) {
        refused_ = QSize(width, height);
        watching_ = false;
    }
}

void PictureSizeGuard::flvScriptTag(const QByteArray&)
{
    const FlvMetadata& meta = reader_.metadata();
    check(meta.width, meta.height);
}

void PictureSizeGuard::flvParameterSets(int codecId, const QByteArray&)
{
    codec_ = codecId == FlvTagReader::CodecAvc ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
}

void PictureSizeGuard::flvAccessUnit(QByteArray&& annexB, int64_t, bool keyFrame)
{
    if (!keyFrame || codec_ == AV_CODEC_ID_NONE)
        return;
    // The parameter sets lead the first key frame; its first slice makes them readable.
    int width = 0;
    int height = 0;
    if (announcedPictureSize(codec_, annexB, &width, &height))
        check(width, height);
    // The first key frame decides; later ones meet the decoder's own bound.
    watching_ = false;
}
