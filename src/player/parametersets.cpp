#include "player/parametersets.h"

#include "player/nalunits.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Far more than any sequence parameter set holds up to its picture size.
constexpr int MaxSetBytes = 4096;
constexpr int H264Sps = 7;
constexpr int HevcSps = 33;

// The bits of a NAL unit's payload with its emulation prevention bytes taken out.
class BitReader
{
public:
    BitReader(const uint8_t* data, int size)
    {
        int zeros = 0;
        for (int i = 0; i < size && length_ < MaxSetBytes; ++i) {
            const uint8_t b = data[i];
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            bytes_[length_++] = b;
        }
    }

    bool failed() const { return failed_; }

    uint32_t bits(int n)
    {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (position_ >= qint64(length_) * 8) {
                failed_ = true;
                return 0;
            }
            const int bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
            value = value << 1 | uint32_t(bit);
            ++position_;
        }
        return value;
    }
    void skip(int n)
    {
        for (; n > 32 && !failed_; n -= 32)
            bits(32);
        bits(n);
    }
    // Exp-Golomb; up to 2^32 - 2, else the reader fails.
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed_ && bits(1) == 0) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        if (failed_)
            return 0;
        const uint64_t value = (uint64_t(1) << zeros) - 1 + bits(zeros);
        if (value > std::numeric_limits<uint32_t>::max() - 1) {
            failed_ = true;
            return 0;
        }
        return uint32_t(value);
    }
    void se() { ue(); }

private:
    uint8_t bytes_[MaxSetBytes];
    int length_ = 0;
    qint64 position_ = 0;
    bool failed_ = false;
};

AnnouncedSize unreadable()
{
    AnnouncedSize size;
    size.kind = AnnouncedSize::Unreadable;
    return size;
}

// The coded size and the cropped one; sides that do not fit an int are unreadable.
AnnouncedSize sized(qint64 codedWidth, qint64 codedHeight, qint64 cropX, qint64 cropY)
{
    constexpr qint64 Limit = std::numeric_limits<int>::max();
    if (codedWidth <= 0 || codedHeight <= 0 || codedWidth > Limit || codedHeight > Limit)
        return unreadable();
    AnnouncedSize size;
    size.kind = AnnouncedSize::Readable;
    size.codedWidth = codedWidth;
    size.codedHeight = codedHeight;
    // A crop that leaves nothing is ignored, as decoders do.
    size.width = cropX >= 0 && cropX < codedWidth ? codedWidth - cropX : codedWidth;
    size.height = cropY >= 0 && cropY < codedHeight ? codedHeight - cropY : codedHeight;
    return size;
}

void skipScalingList(BitReader& r, int count)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < count && !r.failed(); ++j) {
        if (next != 0) {
            // se(v): the sign is the code number's lowest bit
            const uint32_t code = r.ue();
            const int64_t delta = code & 1 ? int64_t(code / 2) + 1 : -int64_t(code / 2);
            next = int(((last + delta) % 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
}

AnnouncedSize h264Size(const uint8_t* payload, int size)
{
    BitReader r(payload, size);
    const uint32_t profile = r.bits(8);
    r.skip(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    bool separatePlanes = false;
    static const uint32_t highProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(highProfiles), std::end(highProfiles), profile) != std::end(highProfiles)) {
        chromaFormat = r.ue();
        if (chromaFormat > 3)
            return unreadable();
        if (chromaFormat == 3)
            separatePlanes = r.bits(1) != 0;
        r.ue();  // bit depths
        r.ue();
        r.skip(1);
        if (r.bits(1)) {
            for (int i = 0, n = chromaFormat != 3 ? 8 : 12; i < n && !r.failed(); ++i) {
                if (r.bits(1))
                    skipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            return unreadable();
        for (uint32_t i = 0; i < cycle && !r.failed(); ++i)
            r.se();
    } else if (pocType > 2) {
        return unreadable();
    }
    r.ue();      // max_num_ref_frames
    r.skip(1);   // gaps_in_frame_num_value_allowed_flag
    const qint64 widthInMbs = qint64(r.ue()) + 1;
    const qint64 heightInMapUnits = qint64(r.ue()) + 1;
    const bool frameMbsOnly = r.bits(1) != 0;
    if (!frameMbsOnly)
        r.skip(1);
    r.skip(1);  // direct_8x8_inference_flag
    qint64 cropX = 0;
    qint64 cropY = 0;
    if (r.bits(1)) {
        const qint64 left = r.ue();
        const qint64 right = r.ue();
        const qint64 top = r.ue();
        const qint64 bottom = r.ue();
        const bool monochrome = chromaFormat == 0 || separatePlanes;
        const qint64 unitX = monochrome || chromaFormat == 3 ? 1 : 2;
        const qint64 unitY = (monochrome || chromaFormat != 1 ? 1 : 2) * (frameMbsOnly ? 1 : 2);
        cropX = (left + right) * unitX;
        cropY = (top + bottom) * unitY;
    }
    if (r.failed())
        return unreadable();
    return sized(widthInMbs * 16, heightInMapUnits * 16 * (frameMbsOnly ? 1 : 2), cropX, cropY);
}

AnnouncedSize hevcSize(const uint8_t* payload, int size)
{
    BitReader r(payload, size);
    r.skip(4);  // sps_video_parameter_set_id
    const int subLayers = int(r.bits(3));
    if (subLayers > 6)
        return unreadable();
    r.skip(1);
    // profile_tier_level: the general profile and level, then the sub-layers'.
    r.skip(88 + 8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.bits(1) != 0;
        levelPresent[i] = r.bits(1) != 0;
    }
    if (subLayers > 0)
        r.skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
    r.ue();  // sps_seq_parameter_set_id
    const uint32_t chromaFormat = r.ue();
    if (chromaFormat > 3)
        return unreadable();
    if (chromaFormat == 3)
        r.skip(1);
    const qint64 width = r.ue();
    const qint64 height = r.ue();
    qint64 cropX = 0;
    qint64 cropY = 0;
    if (r.bits(1)) {
        const qint64 unitX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
        const qint64 unitY = chromaFormat == 1 ? 2 : 1;
        const qint64 left = r.ue();
        const qint64 right = r.ue();
        const qint64 top = r.ue();
        const qint64 bottom = r.ue();
        cropX = (left + right) * unitX;
        cropY = (top + bottom) * unitY;
    }
    if (r.failed())
        return unreadable();
    return sized(width, height, cropX, cropY);
}

// Keeps the one that says most against the bound.
void merge(AnnouncedSize* into, const AnnouncedSize& size)
{
    if (size.kind == AnnouncedSize::None || into->kind == AnnouncedSize::Unreadable)
        return;
    if (size.kind == AnnouncedSize::Unreadable || into->kind == AnnouncedSize::None
        || size.codedWidth * size.codedHeight > into->codedWidth * into->codedHeight)
        *into = size;
}

// The start of the next start code at or after `from` (size when none).
int nextStartCode(const uint8_t* data, int size, int from)
{
    for (int i = from; i + 3 <= size;) {
        const void* zero = std::memchr(data + i, 0, size_t(size - i));
        if (!zero)
            return size;
        i = int(static_cast<const uint8_t*>(zero) - data);
        if (i + 3 <= size && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
        ++i;
    }
    return size;
}

} // namespace

AnnouncedSize sequenceParameterSetSize(AVCodecID codecId, const uint8_t* nal, int size)
{
    if (!nal || size < 1)
        return {};
    if (codecId == AV_CODEC_ID_H264) {
        if ((nal[0] & 0x1f) != H264Sps)
            return {};
        return h264Size(nal + 1, size - 1);
    }
    if (codecId == AV_CODEC_ID_HEVC) {
        if (((nal[0] >> 1) & 0x3f) != HevcSps)
            return {};
        return size < 2 ? unreadable() : hevcSize(nal + 2, size - 2);
    }
    return {};
}

AnnouncedSize announcedPictureSize(AVCodecID codecId, const char* bytes, int size, int lengthSize)
{
    AnnouncedSize result;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    if (!data || size <= 0)
        return result;
    if (lengthSize > 0) {
        if (lengthSize > 4)
            return result;
        forEachLengthPrefixedUnit(data, size, lengthSize, [&](const uint8_t* unit, int length) {
            merge(&result, sequenceParameterSetSize(codecId, unit, length));
            return true;
        });
        return result;
    }
    int start = nextStartCode(data, size, 0);
    while (start < size) {
        const int nal = start + 3;
        const int end = nextStartCode(data, size, nal);
        merge(&result, sequenceParameterSetSize(codecId, data + nal, end - nal));
        start = end;
    }
    return result;
}

bool pictureSizeWithinBound(qint64 width, qint64 height, qint64 maxPixels)
{
    return width > 0 && height > 0 && width <= MaxPictureSide && height <= MaxPictureSide
           && width * height <= maxPixels;
}

bool pictureSizeWithinBound(const AnnouncedSize& size, qint64 maxPixels)
{
    return size.kind == AnnouncedSize::Readable && pictureSizeWithinBound(size.codedWidth, size.codedHeight, maxPixels);
}

bool announcedPictureSize(AVCodecID codecId, const QByteArray& annexB, int* width, int* height)
{
    const AnnouncedSize size = announcedPictureSize(codecId, annexB);
    if (size.kind != AnnouncedSize::Readable)
        return false;
    *width = int(size.width);
    *height = int(size.height);
    return true;
}
