#include "player/picturesizeguard.h"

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
    : format_(format), inner_(format->pb), reader_(this), check_(maxPixels)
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
    if (self->check_.refused())
        return AVERROR_INVALIDDATA;
    const int got = avio_read_partial(self->inner_, buffer, size);
    if (got <= 0)
        return got == 0 ? AVERROR_EOF : got;
    if (self->watching_) {
        self->reader_.parse(reinterpret_cast<const char*>(buffer), got);
        // No access unit is gathered past the bytes read.
        self->reader_.finish();
        self->check_.bytesRead(got);
        // What holds the size is not passed on.
        if (self->check_.refused()) {
            self->watching_ = false;
            return AVERROR_INVALIDDATA;
        }
    }
    return got;
}

void PictureSizeGuard::flvScriptTag(const QByteArray&)
{
    const FlvMetadata& meta = reader_.metadata();
    check_.metadata(meta.width, meta.height);
}
