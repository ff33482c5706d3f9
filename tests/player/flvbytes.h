#pragma once

// Hand-built FLV bytes for the tests of the FLV reader and the HTTP-FLV thread.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QVariant>

#include <cstring>

namespace flvtest {

inline void put16(QByteArray* out, quint32 v) { out->append(char(v >> 8)).append(char(v)); }
inline void put24(QByteArray* out, quint32 v) { out->append(char(v >> 16)); put16(out, v); }
inline void put32(QByteArray* out, quint32 v) { out->append(char(v >> 24)); put24(out, v); }

// Signature, version, flags, header size 9, PreviousTagSize0.
inline QByteArray header()
{
    QByteArray out("FLV\x01\x05", 5);
    put32(&out, 9);
    put32(&out, 0);
    return out;
}

// One tag with its trailing back pointer; the full 32-bit time stamp goes
// into the 24 bits and the extension byte.
inline QByteArray tag(quint8 type, quint32 timestamp, const QByteArray& data)
{
    QByteArray out;
    out.append(char(type));
    put24(&out, quint32(data.size()));
    put24(&out, timestamp & 0xffffff);
    out.append(char(timestamp >> 24));
    put24(&out, 0);
    out.append(data);
    put32(&out, quint32(11 + data.size()));
    return out;
}

inline QByteArray amfString(const QByteArray& text)
{
    QByteArray out;
    put16(&out, quint32(text.size()));
    return out + text;
}

inline QByteArray amfNumber(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray out;
    put32(&out, quint32(bits >> 32));
    put32(&out, quint32(bits));
    return out;
}

// An "onMetaData" ECMA array; values: double (number), bool, QByteArray
// (string); a QVariant of type int names an AMF0 type byte with no value
// (3 object, 9 end marker).
inline QByteArray metadata(const QList<QPair<QByteArray, QVariant>>& items, const QByteArray& name = "onMetaData")
{
    QByteArray data;
    data.append(char(2));
    data.append(amfString(name));
    data.append(char(8));
    put32(&data, quint32(items.size()));
    for (const auto& item : items) {
        data.append(amfString(item.first));
        const QVariant& v = item.second;
        if (v.userType() == QMetaType::Double) {
            data.append(char(0)).append(amfNumber(v.toDouble()));
        } else if (v.userType() == QMetaType::Bool) {
            data.append(char(1)).append(char(v.toBool() ? 1 : 0));
        } else if (v.userType() == QMetaType::QByteArray) {
            data.append(char(2)).append(amfString(v.toByteArray()));
        } else {
            data.append(char(v.toInt()));
        }
    }
    data.append(QByteArray("\x00\x00\x09", 3));
    return tag(18, 0, data);
}

// An AVC decoder configuration record with the given NAL length size.
inline QByteArray avcRecord(const QList<QByteArray>& sps, const QList<QByteArray>& pps, int lengthSize = 4)
{
    QByteArray rec;
    rec.append(char(1)).append(char(0x42)).append(char(0)).append(char(0x1e));
    rec.append(char(0xfc | (lengthSize - 1)));
    rec.append(char(0xe0 | sps.size()));
    for (const auto& s : sps)
        rec.append(amfString(s));
    rec.append(char(pps.size()));
    for (const auto& p : pps)
        rec.append(amfString(p));
    return rec;
}

// An HEVC decoder configuration record holding VPS, SPS and PPS arrays.
inline QByteArray hevcRecord(const QByteArray& vps, const QByteArray& sps, const QByteArray& pps, int lengthSize = 4)
{
    QByteArray rec(21, '\0');
    rec[0] = 1;
    rec.append(char(0xfc | (lengthSize - 1)));
    rec.append(char(3));
    const QByteArray* sets[] = {&vps, &sps, &pps};
    const char types[] = {32, 33, 34};
    for (int i = 0; i < 3; ++i) {
        rec.append(char(0x80 | types[i]));
        put16(&rec, 1);
        rec.append(amfString(*sets[i]));
    }
    return rec;
}

// A video tag: frame type (1 key, 2 inter), codec id, packet type, then
// the composition time and the body.
inline QByteArray videoTag(quint32 timestamp, int frameType, int codecId, int packetType, const QByteArray& body)
{
    QByteArray data;
    data.append(char(frameType << 4 | codecId)).append(char(packetType));
    put24(&data, 0);
    return tag(9, timestamp, data + body);
}

// NAL units with big-endian length prefixes.
inline QByteArray nals(const QList<QByteArray>& units, int lengthSize = 4)
{
    QByteArray out;
    for (const auto& u : units) {
        for (int i = lengthSize - 1; i >= 0; --i)
            out.append(char(u.size() >> (8 * i)));
        out.append(u);
    }
    return out;
}

inline QByteArray annexB(const QList<QByteArray>& units)
{
    QByteArray out;
    for (const auto& u : units)
        out.append(QByteArray("\x00\x00\x00\x01", 4)).append(u);
    return out;
}

// An AAC audio tag (sound format 10) with its packet type byte.
inline QByteArray aacTag(quint32 timestamp, int packetType, const QByteArray& body)
{
    QByteArray data;
    data.append(char(0xae)).append(char(packetType));
    return tag(8, timestamp, data + body);
}

} // namespace flvtest
