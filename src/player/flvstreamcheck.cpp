#include "player/flvstreamcheck.h"

#include <algorithm>
#include <climits>

#include "player/parametersets.h"
#include "transport/readers.h"

namespace {

// FLV video codec ids.
constexpr int Sorenson = 2;
constexpr int ScreenVideo = 3;
constexpr int Vp6 = 4;
constexpr int Vp6Alpha = 5;
constexpr int ScreenVideo2 = 6;
constexpr int Avc = 7;
constexpr int Mpeg4 = 9;
constexpr int Hevc = 10;
constexpr int HevcAlt = 12;
// Frame type of a tag that holds a command, not a picture.
constexpr int CommandFrame = 5;
constexpr int AacFormat = 10;

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

bool startsWithStartCode(const uint8_t* data, int size)
{
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
           || (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

AVCodecID codecOf(int flvCodecId)
{
    return flvCodecId == Avc ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
}

} // namespace

void FlvStreamCheck::refuse(const QString& reason)
{
    if (reason_.isEmpty())
        reason_ = reason.isEmpty() ? QStringLiteral("refused") : reason;
}

void FlvStreamCheck::checkSize(qint64 width, qint64 height)
{
    if (pictureSizeWithinBound(width, height, maxPixels_))
        return;
    if (!refused() && width <= INT_MAX && height <= INT_MAX)
        refusedSize_ = QSize(int(width), int(height));
    refuse(QStringLiteral("picture too large: %1x%2").arg(width).arg(height));
}

bool FlvStreamCheck::takesSizeFromStream(int codecId)
{
    switch (codecId) {
    case Sorenson:
    case ScreenVideo:
    case Vp6:
    case Vp6Alpha:
    case ScreenVideo2:
    case Avc:
    case Mpeg4:
    case Hevc:
    case HevcAlt:
        return true;
    default:
        return false;
    }
}

void FlvStreamCheck::metadata(int width, int height, int videoCodecId)
{
    metaWidth_ = width;
    metaHeight_ = height;
    metadataPending_ = videoCodecId < 0;
    if (!metadataPending_)
        judgeMetadata(videoCodecId);
}

void FlvStreamCheck::judgeMetadata(int videoCodecId)
{
    metadataPending_ = false;
    if (takesSizeFromStream(videoCodecId))
        return;
    const int width = metaWidth_;
    const int height = metaHeight_;
    // A side that is not given is no size; one that is given is checked.
    if (width < 0 || height < 0 || width > MaxPictureSide || height > MaxPictureSide || (width > 0 && height > 0))
        checkSize(width, height);
}

QSize FlvStreamCheck::metadataSize() const
{
    return pictureSizeWithinBound(metaWidth_, metaHeight_, maxPixels_) ? QSize(metaWidth_, metaHeight_) : QSize();
}

void FlvStreamCheck::videoTag(const char* bytes, int size, int64_t timestampMs)
{
    tagTime(timestampMs);
    if (refused() || size < 1)
        return;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    const int frameType = data[0] >> 4;
    const int codecId = data[0] & 0x0f;
    if (metadataPending_)
        judgeMetadata(codecId);
    if (frameType == CommandFrame || refused())
        return;
    switch (codecId) {
    case Avc:
    case Hevc:
    case HevcAlt: {
        if (size <= 5)
            return;
        if (data[1] == 0) {
            configurationRecord(codecId, data + 5, size - 5);
            return;
        }
        // Every other packet type reaches the decoder as NAL units.
        mediaSeen_ = true;
        parameterSets(codecId, data + 5, size - 5, lengthSize_);
        return;
    }
    case Sorenson:
        if (size > 1) {
            mediaSeen_ = true;
            sorensonPicture(data + 1, size - 1);
        }
        return;
    case Mpeg4:
        // Behind the packet type and the composition time, as for H.264; its
        // video object layer header may come again in any frame.
        if (size <= 5)
            return;
        if (data[1] != 0)
            mediaSeen_ = true;
        check(videoObjectLayerSize(data + 5, size - 5));
        return;
    default:
        // The others' sizes stay inside the bound by their format (or no decoder reads them).
        if (size > 1)
            mediaSeen_ = true;
        return;
    }
}

void FlvStreamCheck::check(const AnnouncedSize& size)
{
    if (size.kind == AnnouncedSize::Unreadable)
        refuse(QStringLiteral("picture too large: unreadable size"));
    else if (size.kind == AnnouncedSize::Readable)
        checkSize(size.codedWidth, size.codedHeight);
}

void FlvStreamCheck::configurationRecord(int codecId, const uint8_t* data, int size)
{
    // A decoder reads what is no record as Annex B parameter sets.
    const bool record = codecId == Avc ? data[0] == 1 : size > 3 && !startsWithStartCode(data, size);
    if (!record) {
        lengthSize_ = 0;
        parameterSets(codecId, data, size, 0);
        return;
    }
    // Each set is read as it comes: those before a cut in the record count too.
    auto set = [&](int* pos) {
        if (size - *pos < 2)
            return false;
        const int length = int(be16(data + *pos));
        if (length > size - *pos - 2)
            return false;
        check(sequenceParameterSetSize(codecOf(codecId), data + *pos + 2, length));
        *pos += 2 + length;
        return true;
    };
    if (codecId == Avc) {
        if (size < 6)
            return;
        lengthSize_ = (data[4] & 3) + 1;
        int pos = 6;
        for (int i = 0, n = data[5] & 0x1f; i < n && set(&pos); ++i) {
        }
    } else {
        if (size < 23)
            return;
        lengthSize_ = (data[21] & 3) + 1;
        int pos = 23;
        bool whole = true;
        for (int a = 0, arrays = data[22]; a < arrays && whole && size - pos >= 3; ++a) {
            const int count = int(be16(data + pos + 1));
            pos += 3;
            for (int i = 0; i < count && whole; ++i)
                whole = set(&pos);
        }
    }
}

void FlvStreamCheck::parameterSets(int codecId, const uint8_t* data, int size, int lengthSize)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    check(announcedPictureSize(codecOf(codecId), bytes, size, lengthSize));
    // Without a record, units that do not begin as Annex B may still be behind lengths.
    if (lengthSize == 0 && !startsWithStartCode(data, size))
        check(announcedPictureSize(codecOf(codecId), bytes, size, 4));
}

void FlvStreamCheck::sorensonPicture(const uint8_t* data, int size)
{
    // 17-bit start code, 5-bit version, 8-bit temporal reference, 3-bit size
    // code, then (codes 0 and 1) the width and height in 8 or 16 bits each;
    // the other codes name sizes of 352x288 and below.
    auto field = [&](int offset, int length) {
        qint64 value = 0;
        for (int b = offset; b < offset + length; ++b) {
            if (b / 8 >= size)
                return qint64(-1);
            value = value << 1 | ((data[b / 8] >> (7 - b % 8)) & 1);
        }
        return value;
    };
    if (field(0, 17) != 1)
        return;  // no picture start code: decoders take nothing from it
    const qint64 code = field(30, 3);
    const int bits = code == 0 ? 8 : code == 1 ? 16 : 0;
    if (bits == 0)
        return;
    const qint64 width = field(33, bits);
    const qint64 height = field(33 + bits, bits);
    if (width < 0 || height < 0)
        refuse(QStringLiteral("picture too large: unreadable size"));
    else if (width > 0 && height > 0)
        checkSize(width, height);
}

void FlvStreamCheck::audioTag(uint8_t format, const char* data, int size, int64_t timestampMs)
{
    tagTime(timestampMs);
    // An AAC sequence header is configuration, not sound.
    if ((format >> 4) == AacFormat ? size > 1 && data[0] == 1 : size > 0)
        mediaSeen_ = true;
}

void FlvStreamCheck::tagTime(int64_t timestampMs)
{
    if (!timestampSeen_) {
        timestampSeen_ = true;
        lastTimestamp_ = timestampMs;
        return;
    }
    const int64_t step = timestampMs - lastTimestamp_;
    if (step > 0) {
        mediaMs_ += std::min<int64_t>(step, MaxStepMs);
        lastTimestamp_ = timestampMs;
    } else if (step < -MaxStepMs) {
        lastTimestamp_ = timestampMs;  // a wrap or a camera's restart
    }
}

void FlvStreamCheck::bytesRead(qint64 bytes)
{
    if (refused() || bytes <= 0)
        return;
    if (!sinceFirstBytes_.isValid())
        sinceFirstBytes_.start();
    bytes_ += bytes;
    const qint64 mediaMs = live_ ? std::min(mediaMs_, sinceFirstBytes_.elapsed() + LiveLeadMs) : mediaMs_;
    if (bytes_ > transport::maxMediaBytes(mediaMs)) {
        refuse(QStringLiteral("too many bytes: %1 bytes for %2 ms of media").arg(bytes_).arg(mediaMs));
        return;
    }
    if (mediaSeen_)
        return;
    bytesWithoutMedia_ += bytes;
    if (bytesWithoutMedia_ >= MaxBytesWithoutMedia || sinceFirstBytes_.elapsed() >= MaxMsWithoutMedia)
        refuse(QStringLiteral("no media: %1 bytes of tags without a picture or sound").arg(bytesWithoutMedia_));
}
