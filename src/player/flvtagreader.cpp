/*
 * Cuts a byte stream fed in pieces of any length into FLV units and hands their contents to a
 * sink. parse keeps a cut unit in pending_ and gives the bytes to parseUnits, which sends each
 * whole tag to the video, audio or script handler. A configuration record has to come before the
 * pictures, since it sets nalLengthSize_ and picture tags are skipped without it. With
 * framePerTag_ pictures go out tag by tag; otherwise their NAL units gather in accessUnit_ until a
 * unit with another time stamp, later sound or finish() flushes them. After fail() nothing more is
 * read until reset().
 */
#include "player/flvtagreader.h"

#include "player/nalunits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr char StartCode[4] = {0, 0, 0, 1};

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | be24(p + 1); }

// AMF0 numbers are big-endian IEEE 754 doubles. Shifting the bytes in makes the result independent
// of the host's byte order: 40 94 and six zero bytes give 1280.
double amfDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An AMF0 short string at p (2-byte length), cut at its first NUL. 0 when it
// does not fit in `left` bytes, else the bytes it takes.
int amfString(const uint8_t* p, int left, QByteArray* text)
{
    if (left < 2)
        return 0;
    const int length = int(be16(p));
    if (length > left - 2)
        return 0;
    const char* s = reinterpret_cast<const char*>(p + 2);
    const void* nul = std::memchr(s, 0, size_t(length));
    *text = QByteArray(s, nul ? int(static_cast<const char*>(nul) - s) : length);
    // Bytes behind a NUL still count, so the caller lands on the next item: 00 03 61 00 62 gives
    // the text "a" and 5. An empty string takes 2, so 0 can only mean that it did not fit.
    return 2 + length;
}

} // namespace

FlvTagReader::FlvTagReader(FlvTagSink* sink) : sink_(sink) {}

// The next bytes must begin with a file header again. The sink and framePerTag_ stay as they are.
void FlvTagReader::reset()
{
    pending_.clear();
    headerSeen_ = false;
    failed_ = false;
    headerSize_ = 0;
    nalLengthSize_ = 0;
    parameterSets_.clear();
    accessUnit_.clear();
    accessUnitTimestamp_ = 0;
    accessUnitKey_ = false;
    accessUnitPicture_ = false;
    accessUnitComposition_ = 0;
    reportedComposition_ = 0;
    metadata_ = FlvMetadata();
    metadataSeen_ = false;
    scriptTags_ = 0;
}

int FlvTagReader::amfNumberToInt(double value)
{
    // Converting a double outside int's range is undefined, so the range is tested before the
    // cast. NaN, infinities and fractions give 0 as well: 1280.0 becomes 1280, 29.97 becomes 0.
    if (!std::isfinite(value) || value != std::floor(value) || value < double(std::numeric_limits<int>::min())
        || value > double(std::numeric_limits<int>::max()))
        return 0;
    return int(value);
}

void FlvTagReader::fail(const QString& error)
{
    if (failed_)
        return;
    // Set before the sink is told, so one error is reported until reset(). The picture gathered so
    // far is dropped, not flushed.
    failed_ = true;
    pending_.clear();
    accessUnit_.clear();
    if (sink_)
        sink_->flvFailed(error);
}

// The answer grows as bytes arrive: first the fixed part of a header, then the length that part
// states. With size bytes 00 01 00 a unit wants UnitHeaderSize + 256.
int FlvTagReader::pendingWanted() const
{
    const auto* p = reinterpret_cast<const uint8_t*>(pending_.data());
    const int have = int(pending_.size());
    if (!headerSeen_) {
        if (have < HeaderSize)
            return HeaderSize;
        const uint32_t headerSize = be32(p + 5);
        // A header that is not FLV fails with what is here.
        if (std::memcmp(p, "FLV", 3) != 0 || headerSize < uint32_t(HeaderSize) || headerSize > uint32_t(MaxHeaderSize))
            return have;
        return int(headerSize);
    }
    if (have < UnitHeaderSize)
        return UnitHeaderSize;
    return UnitHeaderSize + int(be24(p + 5));
}

void FlvTagReader::parse(const char* data, int size)
{
    if (failed_ || size <= 0 || !data)
        return;
    // The unit begun in an earlier piece is completed with the bytes it
    // lacks and read alone; the rest is read straight from the piece.
    while (!pending_.empty()) {
        // Asked anew on each pass, because the bytes just added may have completed a header and
        // revealed a larger length.
        const int wanted = pendingWanted();
        const int have = int(pending_.size());
        if (have < wanted) {
            if (size <= 0)
                return;
            const int take = std::min(size, wanted - have);
            // At once for a unit of common size; a larger one grows with what comes.
            if (size_t(wanted) <= KeptPendingCapacity)
                pending_.reserve(size_t(wanted));
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            size -= take;
            continue;
        }
        const int used = parseUnits(pending_.data(), have);
        if (failed_)
            return;
        // With all wanted bytes present something must be consumed; otherwise this loop would
        // never end.
        if (used <= 0) {
            fail(QStringLiteral("FLV unit of %1 bytes not read").arg(have));
            return;
        }
        if (used >= have) {
            pending_.clear();
            // One very large unit does not keep its memory for the whole stream.
            if (pending_.capacity() > KeptPendingCapacity)
                std::vector<char>().swap(pending_);
        } else {
            pending_.erase(pending_.begin(), pending_.begin() + used);
        }
    }
    if (size <= 0)
        return;
    const int used = parseUnits(data, size);
    // pending_ is empty by now, so assign() loses nothing. The cut unit at the end waits for the
    // next call.
    if (!failed_ && used < size)
        pending_.assign(data + used, data + size);
}

// Returns the bytes consumed, whole units only. 0 without a failure means that more are needed.
int FlvTagReader::parseUnits(const char* bytes, int size)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    int pos = 0;
    if (!headerSeen_) {
        if (size < HeaderSize)
            return 0;
        if (std::memcmp(data, "FLV", 3) != 0) {
            fail(QStringLiteral("not an FLV stream"));
            return 0;
        }
        const uint32_t headerSize = be32(data + 5);
        // Checked while unsigned: a size such as 0xFFFFFFFF would turn negative in the int casts
        // below.
        if (headerSize < uint32_t(HeaderSize) || headerSize > uint32_t(MaxHeaderSize)) {
            fail(QStringLiteral("FLV header size %1").arg(headerSize));
            return 0;
        }
        if (size < int(headerSize))
            return 0;
        headerSeen_ = true;
        headerSize_ = int(headerSize);
        pos = headerSize_;
    }
    while (!failed_ && size - pos >= UnitHeaderSize) {
        const uint8_t* unit = data + pos;
        // The type sits at offset 4 because a unit begins with the four-byte size of the previous
        // tag, which is not read.
        const uint8_t type = unit[4] & 0x1f;  // the filter bit and the reserved bits aside
        const int dataSize = int(be24(unit + 5));
        // The loop condition keeps the right side at zero or more. A tag that is not all here is
        // left for the next call.
        if (dataSize > size - pos - UnitHeaderSize)
            break;
        // The fourth byte holds the top bits: 00 00 10 followed by 01 is 0x01000010, or 16777232
        // ms. The value is never negative.
        const int64_t timestamp = int64_t(be24(unit + 8) | uint32_t(unit[11]) << 24);
        const uint8_t* tag = unit + UnitHeaderSize;
        tagTimestamp_ = timestamp;
        switch (type) {
        case VideoTag: videoTag(tag, dataSize, timestamp); break;
        case AudioTag: audioTag(tag, dataSize, timestamp); break;
        case ScriptTag: scriptTag(tag, dataSize); break;
        default: break;
        }
        // Tags of other types are stepped over by their size too, so they do not upset the
        // reading.
        pos += UnitHeaderSize + dataSize;
    }
    return pos;
}

void FlvTagReader::videoTag(const uint8_t* data, int size, int64_t timestamp)
{
    if (sink_)
        sink_->flvVideoTag(reinterpret_cast<const char*>(data), size);
    if (size < 2)
        return;
    const int frameType = data[0] >> 4;
    const int codecId = data[0] & 0x0f;
    const bool hevc = codecId == CodecHevc || codecId == CodecHevcAlt;
    // H.264 passes only as key frame (1) or inter frame (2); HEVC passes with any frame type.
    if (!hevc && !(codecId == CodecAvc && (frameType == 1 || frameType == 2)))
        return;
    const int packetType = data[1];
    if (packetType == 0) {
        if (size > 5)
            configurationRecord(codecId, data + 5, size - 5);
        return;
    }
    // Type 1 holds NAL units. While nalLengthSize_ is 0 no record has been accepted, and the units
    // cannot be told apart.
    if (packetType != 1 || size <= 5 || nalLengthSize_ == 0)
        return;

    // Signed 24-bit composition time.
    const int composition = int(int32_t(uint32_t(data[2]) << 24 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 8) >> 8);
    const int lengthSize = nalLengthSize_;
    if (framePerTag_) {
        // The whole units, as they stand; a unit that runs past the tag ends the frame.
        int whole = 0;
        forEachLengthPrefixedUnit(data + 5, size - 5, lengthSize, [&](const uint8_t* unit, int length) {
            // Ends up as the end of the last whole unit. With 4-byte lengths, a 6-byte unit
            // followed by one that claims too much leaves 10.
            whole = int(unit - (data + 5)) + length;
            return true;
        });
        if (whole > 0 && sink_)
            sink_->flvVideoFrame(reinterpret_cast<const char*>(data + 5), whole, timestamp, composition,
                                 frameType == 1);
        return;
    }
    // A unit that runs past the tag drops the rest of the tag.
    forEachLengthPrefixedUnit(data + 5, size - 5, lengthSize, [&](const uint8_t* unit, int length) {
        // An empty unit has no first byte to read a type from below.
        if (length == 0)
            return true;
        // Tags that share a time stamp form one access unit. With stamps 40, 40, 80 the first two
        // leave together, stamped 40, when the third arrives. This has to precede the empty checks
        // below, which recognise the start of a new unit.
        if (timestamp != accessUnitTimestamp_ && !accessUnit_.isEmpty())
            flushAccessUnit();
        if (accessUnit_.isEmpty())
            accessUnitComposition_ = composition;
        if (accessUnit_.isEmpty() && !parameterSets_.isEmpty()) {
            // The sets of the latest record lead the next access unit and are then cleared, so
            // they are put in front once per record.
            accessUnit_ = parameterSets_;
            parameterSets_.clear();
        }
        // Tags that never change their time stamp would gather without end.
        if (qint64(accessUnit_.size()) + qint64(sizeof StartCode) + length > MaxAccessUnitBytes) {
            fail(QStringLiteral("access unit past %1 bytes").arg(MaxAccessUnitBytes));
            return false;
        }
        // The start code takes the place of the length prefix: 00 00 00 02 65 88 becomes 00 00 00
        // 01 65 88.
        accessUnit_.append(StartCode, sizeof StartCode);
        accessUnit_.append(reinterpret_cast<const char*>(unit), length);
        // A slice: the unit holds a picture (H.264 types 1-5, HEVC 0-31).
        const int type = hevc ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        if (hevc ? type <= 31 : (type >= 1 && type <= 5))
            accessUnitPicture_ = true;
        accessUnitTimestamp_ = timestamp;
        // One key frame tag marks the whole access unit, until flushAccessUnit clears the mark.
        if (frameType == 1)
            accessUnitKey_ = true;
        return true;
    });
}

// A record is taken whole or not at all: the sets gather in a local and the members change only at
// the end. One that is cut short leaves the earlier length size and sets in force.
void FlvTagReader::configurationRecord(int codecId, const uint8_t* data, int size)
{
    QByteArray sets;
    auto addSet = [&](const uint8_t* p, int left) {  // 0: does not fit
        if (left < 2)
            return 0;
        const int length = int(be16(p));
        if (length > left - 2)
            return 0;
        // An empty set adds nothing but still returns its 2 length bytes, since callers take 0 as
        // a failure.
        if (length > 0) {
            sets.append(StartCode, sizeof StartCode);
            sets.append(reinterpret_cast<const char*>(p + 2), length);
        }
        return 2 + length;
    };

    int lengthSize = 0;
    if (codecId == CodecAvc) {
        // version, profile, compatibility, level, length size - 1, SPS count, SPSs, PPS count, PPSs
        if (size < 6 || data[0] != 1)
            return;
        // Only the low two bits count: 0xFF gives 4. Likewise the low five bits of the next byte
        // are the SPS count, so 0xE1 means one.
        lengthSize = (data[4] & 3) + 1;
        int pos = 6;
        for (int i = 0, n = data[5] & 0x1f; i < n; ++i) {
            const int used = addSet(data + pos, size - pos);
            if (used == 0)
                return;
            pos += used;
        }
        // The PPS count must still be there to be read.
        if (pos >= size)
            return;
        for (int i = 0, n = data[pos++]; i < n; ++i) {
            const int used = addSet(data + pos, size - pos);
            if (used == 0)
                return;
            pos += used;
        }
    } else {
        // 22 bytes of profile and format fields (length size - 1 in the last),
        // then arrays of VPS, SPS, PPS and SEI units.
        if (size < 23 || data[0] != 1)
            return;
        lengthSize = (data[21] & 3) + 1;
        int pos = 23;
        for (int a = 0, arrays = data[22]; a < arrays; ++a) {
            // Each array starts with a type byte, which is not looked at, and a two-byte count.
            // The sets keep the record's order.
            if (size - pos < 3)
                return;
            const int count = int(be16(data + pos + 1));
            pos += 3;
            for (int i = 0; i < count; ++i) {
                const int used = addSet(data + pos, size - pos);
                if (used == 0)
                    return;
                pos += used;
            }
        }
    }
    // The length sizes in use are 1, 2 and 4. A record that gives 3 is ignored as a whole.
    if (lengthSize == 3)
        return;
    nalLengthSize_ = lengthSize;
    sink_->flvConfigurationRecord(codecId, reinterpret_cast<const char*>(data), size, lengthSize);
    // No access unit is gathered in this mode, so the sets go to the sink alone and none are held
    // back.
    if (framePerTag_) {
        if (!sets.isEmpty())
            sink_->flvParameterSets(codecId, sets);
        return;
    }
    // Replaces sets still waiting from an earlier record, even with none. videoTag puts them
    // before the next picture.
    parameterSets_ = sets;
    if (!sets.isEmpty())
        sink_->flvParameterSets(codecId, sets);
}

void FlvTagReader::flushAccessUnit()
{
    if (accessUnit_.isEmpty())
        return;
    QByteArray unit;
    // The unit and its flags are taken out before the sink is called, so the reader is already
    // ready for the next one. accessUnitTimestamp_ may stay, as it is compared only while a unit
    // is gathered.
    unit.swap(accessUnit_);
    const bool key = accessUnitKey_;
    accessUnitKey_ = false;
    accessUnitPicture_ = false;
    reportedComposition_ = accessUnitComposition_;
    if (sink_)
        sink_->flvAccessUnit(std::move(unit), accessUnitTimestamp_, key);
}

// The last picture has no later tag to push it out, so the end of the stream has to.
void FlvTagReader::finish()
{
    if (!failed_)
        flushAccessUnit();
}

void FlvTagReader::audioTag(const uint8_t* data, int size, int64_t timestamp)
{
    if (size < 1 || !sink_)
        return;
    // Sound of a later moment: the picture gathered before it is whole and
    // goes out now, not when the next picture comes (a second later on a
    // camera of one picture a second, while its sound plays on).
    if (accessUnitPicture_ && !failed_ && timestamp > accessUnitTimestamp_)
        flushAccessUnit();
    // Comes after the flush, so the sink gets the picture before the later sound. A tag of the
    // format byte alone arrives with size 0.
    sink_->flvAudio(data[0], reinterpret_cast<const char*>(data + 1), size - 1, timestamp);
}

void FlvTagReader::scriptTag(const uint8_t* data, int size)
{
    ++scriptTags_;
    QByteArray name;
    int pos = 1;  // the AMF0 type byte of the name
    if (size > 1) {
        const int used = amfString(data + pos, size - pos, &name);
        // A name that does not fit moves pos to the end, so nothing behind it is read as metadata.
        pos = used ? pos + used : size;
    }
    // 8 marks an ECMA array. Its four-byte item count is skipped with the marker, five bytes in
    // all, and the items are read until they end. Only the first such tag counts.
    if (name == "onMetaData" && !metadataSeen_ && size - pos >= 5 && data[pos] == 8) {
        metadataSeen_ = true;
        metadataItems(data + pos + 5, size - pos - 5);
    }
    if (sink_ && !failed_)
        sink_->flvScriptTag(name);
}

// Reads key, type and value in turn. Values found before a cut or an unhandled type are kept.
void FlvTagReader::metadataItems(const uint8_t* data, int size)
{
    int pos = 0;
    while (pos < size) {
        QByteArray key;
        const int used = amfString(data + pos, size - pos, &key);
        // Besides the key, at least its type byte must be there.
        if (used == 0 || size - pos - used < 1)
            return;
        pos += used;
        const uint8_t type = data[pos++];
        if (type == 0) {  // number
            if (size - pos < 8)
                return;
            const int value = amfNumberToInt(amfDouble(data + pos));
            pos += 8;
            if (key == "width") {
                metadata_.width = value;
            } else if (key == "height") {
                metadata_.height = value;
            } else if (key == "audiosamplerate") {
                metadata_.audioSampleRate = value;
            } else if (key == "audiosamplesize") {
                metadata_.audioSampleSize = value;
            } else if (key == "videocodecid") {
                metadata_.videoCodecId = value;
                if (sink_)
                    sink_->flvVideoCodec(value);
            } else if (key == "audiocodecid") {
                metadata_.audioCodecId = value;
                if (sink_)
                    sink_->flvAudioCodec(value);
            }
        } else if (type == 1) {  // boolean
            if (size - pos < 1)
                return;
            pos += 1;
        } else if (type == 2) {  // string
            // Read only to learn how far to step; the text is not used.
            QByteArray text;
            const int length = amfString(data + pos, size - pos, &text);
            if (length == 0)
                return;
            pos += length;
        } else {
            return;  // objects, arrays, the end marker: the metadata ends here
        }
        // The sink is called from within this loop, so a failure is looked for before the next
        // item.
        if (failed_)
            return;
    }
}
