/*
 * Reads the picture size that H.264 and HEVC sequence parameter sets and MPEG-4 part 2 layer
 * headers give, and collects parameter sets from a byte stream. The functions that take a stream
 * split it into units, hand them to the reader for the codec and merge the results into one. The
 * readers go field by field, since variable-length codes leave the size at no fixed offset, and
 * one missed bit shifts everything after it. Running past the end sets a flag that stays set, and
 * it is checked before a size is given.
 */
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
    // Copies the payload without the 3 that follows two zero bytes, so 00 00 03 01 is read as 00
    // 00 01. What goes beyond MaxSetBytes is dropped, and reading that far fails like reading past
    // the end.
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

    // Reads the most significant bit first, at most 32 bits at a time. Past the end it returns 0
    // and sets failed_, which nothing clears, so callers may read several fields and check once.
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
        // Counts the zeros before the first 1, then reads as many bits again: 00101 has two zeros,
        // so 2^2 - 1 plus the bits 01 gives 4. 32 zeros fail, which keeps the count for bits() in
        // range.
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
    // A signed code is as long as an unsigned one, so it can be passed over without working out
    // its sign.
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
    // An H.264 set can give nearly 2^32 macroblocks of 16 pixels, so sides arrive in 64 bits. Only
    // those that fit an int pass, which the casts in announcedPictureSize rely on.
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

// How many codes the list holds depends on the values read, so they must be worked out even though
// nobody uses them. Once next is 0, no more codes follow and the remaining entries repeat the last
// value.
void skipScalingList(BitReader& r, int count)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < count && !r.failed(); ++j) {
        if (next != 0) {
            // se(v): the sign is the code number's lowest bit
            const uint32_t code = r.ue();
            // Code 1 is +1 and code 2 is -1. With last at 8, code 18 is -9, and the sum of -1
            // wraps to 255; adding 256 before the second remainder keeps the result from 0 to 255.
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
    // Only these profiles carry the chroma format, bit depths and scaling lists. For the others
    // the format stays 1, which is 4:2:0.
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
            // There are eight lists, or twelve for 4:4:4. The first six are 4x4 with 16 entries,
            // the rest 8x8 with 64.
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
        // Crop offsets count chroma samples, and rows count double when the set allows fields. For
        // 1920x1080 in 4:2:0 frames, 120 by 68 macroblocks make 1920x1088, and a bottom offset of
        // 4 times 2 takes off 8 rows.
        const bool monochrome = chromaFormat == 0 || separatePlanes;
        const qint64 unitX = monochrome || chromaFormat == 3 ? 1 : 2;
        const qint64 unitY = (monochrome || chromaFormat != 1 ? 1 : 2) * (frameMbsOnly ? 1 : 2);
        cropX = (left + right) * unitX;
        cropY = (top + bottom) * unitY;
    }
    if (r.failed())
        return unreadable();
    // A map unit covers two macroblock rows when frameMbsOnly is false: 34 units then make 34 * 16
    // * 2 = 1088 rows.
    return sized(widthInMbs * 16, heightInMapUnits * 16 * (frameMbsOnly ? 1 : 2), cropX, cropY);
}

// The HEVC scaling_list_data().
void skipHevcScalingLists(BitReader& r)
{
    for (int sizeId = 0; sizeId < 4 && !r.failed(); ++sizeId) {
        for (int matrixId = 0; matrixId < 6 && !r.failed(); matrixId += sizeId == 3 ? 3 : 1) {
            if (!r.bits(1)) {
                r.ue();  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // This gives 16, 64, 64 and 64 for the four sizes: the larger matrices are sent as
            // 8x8, with a DC value in front.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1)
                r.se();
            for (int i = 0; i < coefficients && !r.failed(); ++i)
                r.se();
        }
    }
}

// What follows the conformance window up to the long-term reference
// pictures, with the bounds of the standard on every count: a set cut short
// inside them, or with a count past them, is unreadable. Writers of
// configuration records loop over these counts as the set gives them.
bool readHevcReferenceSets(BitReader& r, int subLayers)
{
    constexpr uint32_t MaxDeltaPocs = 16;      // sps_max_dec_pic_buffering_minus1 + 1
    constexpr uint32_t MaxShortTermSets = 64;
    constexpr uint32_t MaxLongTermPics = 32;
    if (r.ue() > 8 || r.ue() > 8)  // bit_depth_luma_minus8, bit_depth_chroma_minus8
        return false;
    const uint32_t pocBits = r.ue() + 4;
    if (pocBits > 16)
        return false;
    // One triple is sent for each sub-layer when the flag is set, else a single one: with
    // subLayers at 2, three triples or one.
    for (int i = r.bits(1) ? 0 : subLayers; i <= subLayers && !r.failed(); ++i) {
        r.ue();
        r.ue();
        r.ue();
    }
    for (int i = 0; i < 6; ++i)
        r.ue();  // coding and transform block sizes and depths
    // The second flag is in the stream only when the first is set, so the short circuit of && is
    // part of the syntax.
    if (r.bits(1) && r.bits(1))
        skipHevcScalingLists(r);
    r.skip(2);  // amp, sample adaptive offset
    if (r.bits(1)) {  // pcm
        r.skip(8);
        r.ue();
        r.ue();
        r.skip(1);
    }
    const uint32_t sets = r.ue();
    if (sets > MaxShortTermSets)
        return false;
    // Each set's count is kept because a set predicted from it has one entry more than that to
    // read. The check on `sets` above keeps the index in range.
    uint32_t deltaPocs[MaxShortTermSets] = {};
    for (uint32_t i = 0; i < sets && !r.failed(); ++i) {
        if (i > 0 && r.bits(1)) {  // predicted from the set before
            r.skip(1);
            r.ue();
            uint32_t count = 0;
            for (uint32_t j = 0; j <= deltaPocs[i - 1] && !r.failed(); ++j) {
                // The second bit is sent only when the first is 0; the entry counts when either is
                // 1.
                if (r.bits(1) || r.bits(1))
                    ++count;
            }
            deltaPocs[i] = count;
        } else {
            const uint32_t negative = r.ue();
            const uint32_t positive = r.ue();
            // Each count is checked by itself first, so that their sum cannot wrap.
            if (negative > MaxDeltaPocs || positive > MaxDeltaPocs || negative + positive > MaxDeltaPocs)
                return false;
            for (uint32_t j = 0; j < negative + positive && !r.failed(); ++j) {
                r.ue();
                r.skip(1);
            }
            deltaPocs[i] = negative + positive;
        }
        if (deltaPocs[i] > MaxDeltaPocs)
            return false;
    }
    if (r.bits(1)) {
        const uint32_t longTerm = r.ue();
        if (longTerm > MaxLongTermPics)
            return false;
        for (uint32_t i = 0; i < longTerm && !r.failed(); ++i)
            r.skip(int(pocBits) + 1);
    }
    r.skip(2);  // temporal motion vector prediction, strong intra smoothing
    return !r.failed();
}

// The payload starts after the two-byte NAL header. With `whole` false, reading stops after the
// crop, so a set cut short further on still gives its size; with `whole` true the same set is
// unreadable.
AnnouncedSize hevcSize(const uint8_t* payload, int size, bool whole)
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
    // The flags are padded to eight sub-layers: two sub-layers use 4 bits, and 12 more are
    // skipped.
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
        // 4:2:0 halves both directions and 4:2:2 only the width. In 4:2:0, 1088 rows with a bottom
        // offset of 4 end at 1080.
        const qint64 unitX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
        const qint64 unitY = chromaFormat == 1 ? 2 : 1;
        const qint64 left = r.ue();
        const qint64 right = r.ue();
        const qint64 top = r.ue();
        const qint64 bottom = r.ue();
        cropX = (left + right) * unitX;
        cropY = (top + bottom) * unitY;
    }
    if (r.failed() || (whole && !readHevcReferenceSets(r, subLayers)))
        return unreadable();
    return sized(width, height, cropX, cropY);
}

// Keeps the one that says most against the bound.
void merge(AnnouncedSize* into, const AnnouncedSize& size)
{
    // Unreadable stays, whatever follows. Otherwise the larger coded area wins, so 1280x720 after
    // 1920x1088 changes nothing.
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
        // memchr jumps to the next zero byte. For 00 00 00 01 the result is the second zero, which
        // leaves the first one at the end of the unit before.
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

// MPEG-4 part 2 has no emulation prevention: its bits are read as they stand.
class RawBits
{
public:
    RawBits(const uint8_t* data, int size) : data_(data), size_(size) {}
    bool failed() const { return failed_; }
    uint32_t bits(int n)
    {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (position_ >= qint64(size_) * 8) {
                failed_ = true;
                return 0;
            }
            value = value << 1 | uint32_t((data_[position_ / 8] >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }

private:
    const uint8_t* data_;
    int size_;
    qint64 position_ = 0;
    bool failed_ = false;
};

// The header after a video_object_layer_start_code.
AnnouncedSize videoObjectLayer(const uint8_t* data, int size)
{
    RawBits r(data, size);
    r.bits(1);  // random_accessible_vol
    r.bits(8);  // video_object_type_indication
    int verid = 1;
    if (r.bits(1)) {
        verid = int(r.bits(4));
        r.bits(3);
    }
    if (r.bits(4) == 15)  // aspect_ratio_info: extended
        r.bits(16);
    if (r.bits(1)) {  // vol_control_parameters
        r.bits(3);
        if (r.bits(1)) {  // vbv_parameters
            for (int n : {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1})
                r.bits(n);
        }
    }
    const uint32_t shape = r.bits(2);
    if (shape == 3 && verid != 1)
        r.bits(4);
    r.bits(1);
    const uint32_t resolution = r.bits(16);
    r.bits(1);
    if (r.bits(1)) {  // fixed_vop_rate
        // The increment has as many bits as the values below `resolution` need, at least one: 25
        // gives 5 bits, 30000 gives 15.
        int increment = 1;
        while (increment < 16 && (uint32_t(1) << increment) < resolution)
            ++increment;
        r.bits(increment);
    }
    if (r.failed())
        return unreadable();
    if (shape != 0)
        return {};  // not rectangular: no size, and no decoder takes it
    r.bits(1);
    const qint64 width = r.bits(13);
    r.bits(1);
    const qint64 height = r.bits(13);
    if (r.failed() || width == 0 || height == 0)
        return unreadable();
    return sized(width, height, 0, 0);
}

} // namespace

AnnouncedSize videoObjectLayerSize(const uint8_t* data, int size)
{
    AnnouncedSize result;
    if (!data || size <= 0)
        return result;
    int start = nextStartCode(data, size, 0);
    while (start < size) {
        const int code = start + 3;
        const int end = nextStartCode(data, size, code);
        // Codes 0x20 to 0x2f start a layer header. A start code may end the data, hence the check
        // on `code`. A matching byte is not zero, so `end` lies behind it and the length cannot be
        // negative.
        if (code < size && (data[code] & 0xf0) == 0x20)
            merge(&result, videoObjectLayer(data + code + 1, end - code - 1));
        start = end;
    }
    return result;
}

AnnouncedSize sequenceParameterSetSize(AVCodecID codecId, const uint8_t* nal, int size)
{
    return readSequenceParameterSet(codecId, nal, size, false);
}

AnnouncedSize readSequenceParameterSet(AVCodecID codecId, const uint8_t* nal, int size, bool whole)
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
        return size < 2 ? unreadable() : hevcSize(nal + 2, size - 2, whole);
    }
    return {};
}

AnnouncedSize announcedPictureSize(AVCodecID codecId, const char* bytes, int size, int lengthSize)
{
    AnnouncedSize result;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    if (!data || size <= 0)
        return result;
    // Above 0, each unit has a length prefix of that many bytes, up to 4; otherwise units are
    // split at start codes. A length that runs past the data ends the walk, and what was found
    // before it stands.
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
    // The coded size counts here, not the cropped one, and a result without a readable size is
    // refused.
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

// Copies the sets in stream order, each behind a four-byte start code whatever it had before. An
// HEVC sequence set that breaks off late makes the merged size unreadable, but its bytes are still
// copied.
ParameterSets parameterSetsOf(AVCodecID codecId, const QByteArray& annexB)
{
    static const char startCode[4] = {0, 0, 0, 1};
    ParameterSets sets;
    const auto* data = reinterpret_cast<const uint8_t*>(annexB.constData());
    const int size = int(annexB.size());
    int start = nextStartCode(data, size, 0);
    while (start < size) {
        const int nal = start + 3;
        int end = nextStartCode(data, size, nal);
        // This is kept before `end` moves: going on from the shortened end, start + 3 would land
        // on the 01 byte of the start code.
        const int next = end;
        // The zero byte of a four-byte start code belongs to the next one.
        if (end < size && end > nal && data[end - 1] == 0)
            --end;
        if (nal < end) {
            const uint8_t header = data[nal];
            const int type = codecId == AV_CODEC_ID_HEVC ? (header >> 1) & 0x3f : header & 0x1f;
            // In HEVC, 32 to 34 are the video, sequence and picture parameter sets; in H.264, 7
            // and 8 are the sequence and picture ones. Any codec other than HEVC is read as H.264
            // here.
            const bool set = codecId == AV_CODEC_ID_HEVC ? type >= 32 && type <= 34 : type == 7 || type == 8;
            if (set) {
                sets.annexB.append(startCode, 4);
                sets.annexB.append(annexB.constData() + nal, end - nal);
                merge(&sets.size, readSequenceParameterSet(codecId, data + nal, end - nal, true));
            }
        }
        start = next;
    }
    return sets;
}
