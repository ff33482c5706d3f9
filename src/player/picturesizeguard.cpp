#include "player/picturesizeguard.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

std::unique_ptr<PictureSizeGuard> PictureSizeGuard::install(AVFormatContext* format, qint64 maxPixels)
{
    if (!format || !format->pb || !format->iformat || !std::strstr(format->iformat->name, "flv"))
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
    if (!self->watching_ && self->held_.isEmpty()) {
        const int got = avio_read_partial(self->inner_, buffer, size);
        return got == 0 ? AVERROR_EOF : got;
    }
    // A tag is passed on only once it has been read whole: the demuxer makes
    // a packet of any part it gets, and a decoder decodes that.
    while (self->releasable_ == 0) {
        if (!self->watching_) {
            self->releasable_ = int(self->held_.size()) - self->heldOffset_;
            break;
        }
        const int got = avio_read_partial(self->inner_, self->piece_, BufferSize);
        if (got <= 0) {
            // A tag cut by the end of the stream is of no use to anyone.
            self->held_.clear();
            self->heldOffset_ = 0;
            return got == 0 ? AVERROR_EOF : got;
        }
        self->held_.append(reinterpret_cast<const char*>(self->piece_), got);
        self->reader_.parse(reinterpret_cast<const char*>(self->piece_), got);
        // No access unit is gathered past the bytes read.
        self->reader_.finish();
        self->check_.bytesRead(got);
        if (self->check_.refused()) {
            self->watching_ = false;
            self->held_.clear();
            self->heldOffset_ = 0;
            return AVERROR_INVALIDDATA;
        }
        self->releasable_ = std::max(0, int(self->held_.size()) - self->heldOffset_ - self->reader_.bufferedBytes());
    }
    const int n = std::min(size, self->releasable_);
    std::memcpy(buffer, self->held_.constData() + self->heldOffset_, size_t(n));
    self->heldOffset_ += n;
    self->releasable_ -= n;
    // Passed bytes leave the front now and then, not on every read.
    if (self->heldOffset_ == self->held_.size() || (self->releasable_ == 0 && self->heldOffset_ >= BufferSize)) {
        self->held_.remove(0, self->heldOffset_);
        self->heldOffset_ = 0;
    }
    return n;
}

void PictureSizeGuard::flvVideoTag(const char* data, int size)
{
    // MPEG-4 part 2 (FLV video codec id 9): libavformat's FLV demuxer finds
    // no stream of its own for its tags and makes a new one of each, unless
    // the codec is forced; forced, they all go to the first. Only when it is
    // the stream's first video: an H.264 stream would be decoded as forced.
    constexpr int FlvMpeg4 = 9;
    if (!videoSeen_ && size > 0 && (data[0] & 0x0f) == FlvMpeg4 && format_->video_codec_id == AV_CODEC_ID_NONE)
        format_->video_codec_id = AV_CODEC_ID_MPEG4;
    if (!videoSeen_ && size > 0)
        firstVideoCodecId_ = data[0] & 0x0f;
    videoSeen_ = videoSeen_ || size > 0;
    check_.videoTag(data, size, reader_.tagTimestampMs());
}

void PictureSizeGuard::flvScriptTag(const QByteArray&)
{
    check_.metadata(reader_.metadata());
}
