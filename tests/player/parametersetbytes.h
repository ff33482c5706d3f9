#pragma once

// Hand-built H.264 and HEVC sequence parameter sets of any size, and FLV
// streams rewritten around them: a configuration record carrying another
// set, parameter sets sent in-band without a record, tags without media.

#include "flvbytes.h"

#include <QByteArray>
#include <QList>

namespace flvtest {

class BitWriter
{
public:
    void bits(quint64 value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit(int(value >> i) & 1);
    }
    void bit(int b)
    {
        current_ = quint8(current_ << 1 | b);
        if (++filled_ == 8) {
            raw_.append(char(current_));
            current_ = 0;
            filled_ = 0;
        }
    }
    // Exp-Golomb of any value up to 2^63; `zeros` past 31 writes a code no reader takes.
    void ue(quint64 value)
    {
        const quint64 code = value + 1;
        int length = 0;
        while (length < 64 && (code >> length) > 1)
            ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    // The bits as written, the last byte filled with zeros.
    QByteArray raw()
    {
        while (filled_ != 0)
            bit(0);
        return raw_;
    }
    // The trailing bits, then emulation prevention as a NAL unit has it.
    QByteArray rbsp()
    {
        bit(1);
        while (filled_ != 0)
            bit(0);
        QByteArray out;
        int zeros = 0;
        for (char c : raw_) {
            const quint8 b = quint8(c);
            if (zeros >= 2 && b <= 3) {
                out.append(char(3));
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.append(c);
        }
        return out;
    }

private:
    QByteArray raw_;
    quint8 current_ = 0;
    int filled_ = 0;
};

// An H.264 SPS NAL unit of this shown size: High profile 4:2:0 for even
// sides, High 4:4:4 (crop by single pixels) otherwise. `mbWidth`, when
// given, is written as the width in macroblocks as it is, with no crop.
inline QByteArray h264Sps(quint64 width, quint64 height, quint64 mbWidth = 0)
{
    const bool even = width % 2 == 0 && height % 2 == 0;
    const quint64 mbs = mbWidth ? mbWidth : (width + 15) / 16;
    const quint64 rows = (height + 15) / 16;
    BitWriter w;
    w.bits(even ? 100 : 244, 8);
    w.bits(0, 8);
    w.bits(51, 8);
    w.ue(0);                 // seq_parameter_set_id
    w.ue(even ? 1 : 3);      // chroma_format_idc
    if (!even)
        w.bit(0);            // separate_colour_plane_flag
    w.ue(0);
    w.ue(0);
    w.bit(0);
    w.bit(0);                // no scaling matrix
    w.ue(0);                 // log2_max_frame_num_minus4
    w.ue(0);                 // pic_order_cnt_type
    w.ue(2);
    w.ue(1);                 // max_num_ref_frames
    w.bit(0);
    w.ue(mbs - 1);
    w.ue(rows - 1);
    w.bit(1);                // frame_mbs_only_flag
    w.bit(1);
    const quint64 cropX = mbWidth ? 0 : mbs * 16 - width;
    const quint64 cropY = rows * 16 - height;
    w.bit(cropX || cropY ? 1 : 0);
    if (cropX || cropY) {
        const quint64 unit = even ? 2 : 1;
        w.ue(0);
        w.ue(cropX / unit);
        w.ue(0);
        w.ue(cropY / unit);
    }
    w.bit(0);                // no VUI
    return QByteArray("\x67", 1) + w.rbsp();
}

// An HEVC SPS NAL unit (Main, 4:2:0, one layer) of this size in luma samples.
inline QByteArray hevcSps(quint64 width, quint64 height)
{
    BitWriter w;
    w.bits(0, 4);
    w.bits(0, 3);
    w.bit(1);
    w.bits(0, 3);            // profile space, tier
    w.bits(1, 5);            // Main
    w.bits(0x60000000, 32);
    w.bits(0x9, 4);          // progressive, frame only
    w.bits(0, 43);
    w.bit(0);
    w.bits(93, 8);
    w.ue(0);
    w.ue(1);                 // chroma_format_idc
    w.ue(width);
    w.ue(height);
    w.bit(0);
    w.ue(0);                 // bit depths, and what the reader never reaches
    w.ue(0);
    return QByteArray("\x42\x01", 2) + w.rbsp();
}

struct FlvTagView
{
    quint8 type = 0;
    quint32 timestamp = 0;
    QByteArray data;
};

// The tags after the file header (and its first back pointer).
inline QList<FlvTagView> tagsOf(const QByteArray& flv)
{
    QList<FlvTagView> tags;
    const auto* d = reinterpret_cast<const quint8*>(flv.constData());
    int pos = 13;
    while (pos + 15 <= flv.size()) {
        const int size = int(quint32(d[pos + 1]) << 16 | quint32(d[pos + 2]) << 8 | d[pos + 3]);
        if (pos + 11 + size + 4 > flv.size())
            break;
        FlvTagView tag;
        tag.type = d[pos] & 0x1f;
        tag.timestamp = quint32(d[pos + 4]) << 16 | quint32(d[pos + 5]) << 8 | d[pos + 6] | quint32(d[pos + 7]) << 24;
        tag.data = flv.mid(pos + 11, size);
        tags.append(tag);
        pos += 11 + size + 4;
    }
    return tags;
}

inline QByteArray flvOf(const QList<FlvTagView>& tags)
{
    QByteArray out = header();
    for (const FlvTagView& t : tags)
        out += tag(t.type, t.timestamp, t.data);
    return out;
}

inline bool isAvcRecord(const FlvTagView& t)
{
    return t.type == 9 && t.data.size() > 5 && (quint8(t.data[0]) & 0x0f) == 7 && t.data[1] == 0;
}

// The parameter sets of the first AVC configuration record (sps, pps).
inline QList<QByteArray> recordSets(const QList<FlvTagView>& tags)
{
    for (const FlvTagView& t : tags) {
        if (!isAvcRecord(t))
            continue;
        const QByteArray rec = t.data.mid(5);
        const auto* r = reinterpret_cast<const quint8*>(rec.constData());
        int pos = 6;
        const int spsLength = r[pos] << 8 | r[pos + 1];
        const QByteArray sps = rec.mid(pos + 2, spsLength);
        pos += 2 + spsLength + 1;
        const int ppsLength = r[pos] << 8 | r[pos + 1];
        return {sps, rec.mid(pos + 2, ppsLength)};
    }
    return {};
}

// The stream with its configuration records carrying `sps` in place of their own.
inline QByteArray withRecordSps(const QByteArray& flv, const QByteArray& sps)
{
    QList<FlvTagView> tags = tagsOf(flv);
    const QList<QByteArray> sets = recordSets(tags);
    for (FlvTagView& t : tags) {
        if (isAvcRecord(t))
            t.data = t.data.left(5) + avcRecord({sps}, {sets.value(1)});
    }
    return flvOf(tags);
}

// The stream without its configuration record: the NAL units in Annex B
// form, the record's parameter sets in front of every key frame.
inline QByteArray inBandAnnexB(const QByteArray& flv)
{
    const QList<FlvTagView> tags = tagsOf(flv);
    const QList<QByteArray> sets = recordSets(tags);
    QList<FlvTagView> out;
    for (const FlvTagView& t : tags) {
        if (isAvcRecord(t))
            continue;
        if (t.type != 9 || t.data.size() <= 5 || t.data[1] != 1) {
            out.append(t);
            continue;
        }
        QList<QByteArray> units;
        if ((quint8(t.data[0]) >> 4) == 1)
            units = sets;
        const auto* d = reinterpret_cast<const quint8*>(t.data.constData());
        for (int pos = 5; pos + 4 <= t.data.size();) {
            const int length = int(quint32(d[pos]) << 24 | quint32(d[pos + 1]) << 16 | quint32(d[pos + 2]) << 8 | d[pos + 3]);
            if (length < 0 || pos + 4 + length > t.data.size())
                break;
            units.append(t.data.mid(pos + 4, length));
            pos += 4 + length;
        }
        FlvTagView rewritten = t;
        rewritten.data = t.data.left(5) + annexB(units);
        out.append(rewritten);
    }
    return flvOf(out);
}

// "onMetaData" of a small H.264 stream, then `count` video tags of no data at all.
inline QByteArray zeroLengthTags(int count)
{
    QByteArray out = header();
    out += metadata({{"width", 320.0}, {"height", 240.0}, {"videocodecid", 7.0}});
    const QByteArray empty = tag(9, 0, QByteArray());
    for (int i = 0; i < count; ++i)
        out += empty;
    return out;
}

} // namespace flvtest
