#pragma once

// Hand-built FLV for the download tests: the tags of a file, their time
// stamps, and pieces whose video tags share a stamp.

#include <QByteArray>
#include <QList>

namespace brenvik::test {

// The tags of an FLV file after its header, for building altered inputs.
struct Tag { quint8 type; QByteArray bytes; };  // bytes: tag header, data, back pointer
inline QList<Tag> splitTags(const QByteArray& flv, QByteArray* head)
{
    QList<Tag> tags;
    *head = flv.left(13);
    int pos = 13;
    while (pos + 11 <= flv.size()) {
        const auto* p = reinterpret_cast<const uchar*>(flv.constData() + pos);
        const int n = p[1] << 16 | p[2] << 8 | p[3];
        if (pos + 11 + n + 4 > flv.size())
            break;
        tags.append({quint8(p[0] & 0x1f), flv.mid(pos, 11 + n + 4)});
        pos += 11 + n + 4;
    }
    return tags;
}

// Sets the time stamp of a tag (its header first) to `ms`.
inline void setStamp(QByteArray* tag, qint64 ms)
{
    (*tag)[4] = char(ms >> 16);
    (*tag)[5] = char(ms >> 8);
    (*tag)[6] = char(ms);
    (*tag)[7] = char(ms >> 24);
}

inline qint64 stampOf(const QByteArray& tag)
{
    const auto* p = reinterpret_cast<const uchar*>(tag.constData());
    return qint64(p[7]) << 24 | p[4] << 16 | p[5] << 8 | p[6];
}

// `flv` with video tags `first` to `first + 2` (counted among the tags of
// NAL units) stamped alike, as GStreamer's muxer stamps the first frames of
// x264 with B-frames 0 (`first` 0: at 0): their decode times equal, their
// presentation times kept. `frames` gets the count of such tags.
inline QByteArray withEqualStamps(const QByteArray& flv, int first, int* frames)
{
    QByteArray head;
    QByteArray bytes;
    int frame = 0;
    qint64 stamp = -1;
    for (Tag t : splitTags(flv, &head)) {
        if (t.type == 9 && t.bytes.size() > 15 && uchar(t.bytes[12]) == 1) {  // NAL units
            if (frame == first)
                stamp = first == 0 ? 0 : stampOf(t.bytes);
            if (frame >= first && frame < first + 3) {
                const auto* p = reinterpret_cast<const uchar*>(t.bytes.constData());
                const qint64 composition = qint32(quint32(p[13]) << 24 | quint32(p[14]) << 16 | quint32(p[15]) << 8) >> 8;
                const qint64 shown = stampOf(t.bytes) + composition - stamp;
                t.bytes[13] = char(shown >> 16);
                t.bytes[14] = char(shown >> 8);
                t.bytes[15] = char(shown);
                setStamp(&t.bytes, stamp);
            }
            ++frame;
        }
        bytes += t.bytes;
    }
    *frames = frame;
    return head + bytes;
}

} // namespace brenvik::test
