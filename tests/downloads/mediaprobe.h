#pragma once

// Reading back the files the downloads make: ffprobe's streams and packets,
// and a decode to the end with ffmpeg; and the watermark image they draw.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cmath>

namespace brenvik::test {

// How long a child process (ffmpeg, ffprobe, a download run) may take
// before it counts as hung: far past what a starved core makes of the
// small pieces here.
constexpr int ToolBoundMs = 240000;

inline QString media(const QString& name) { return QStringLiteral(BRENVIK_MEDIA_DIR "/") + name; }

// A small half-transparent red watermark image at `path`.
inline bool writeWatermark(const QString& path)
{
    QImage image(32, 16, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 160));
    return image.save(path);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QJsonObject probe(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(FFPROBE_EXECUTABLE),
            {"-v", "error", "-show_streams", "-show_packets", "-of", "json", path});
    if (!p.waitForFinished(ToolBoundMs) || p.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// ffmpeg decodes the file to the end without a word on its error output.
inline QString decodeErrors(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
    if (!p.waitForFinished(ToolBoundMs))
        return QStringLiteral("ffmpeg did not end");
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(err);
    return err;
}

struct StreamSummary {
    QString codec;
    int packets = 0;
    int keys = 0;
    double duration = 0;  // from the first pts to the end of the last packet
    double start = 0;     // the first pts, in s
    double largestStep = 0; // between two dts, in s
    QList<qint64> pts;    // in ms, from the first dts, in file order
    bool ordered = true;  // dts rising, pts >= dts
};

inline QMap<QString, StreamSummary> summarize(const QJsonObject& probed)
{
    QMap<QString, StreamSummary> out;
    QMap<int, QString> kindOf;
    for (const QJsonValue& s : probed.value("streams").toArray()) {
        const QJsonObject o = s.toObject();
        kindOf[o.value("index").toInt()] = o.value("codec_type").toString();
        out[o.value("codec_type").toString()].codec = o.value("codec_name").toString();
    }
    QMap<QString, double> first, end, lastDts;
    for (const QJsonValue& v : probed.value("packets").toArray()) {
        const QJsonObject o = v.toObject();
        const QString kind = kindOf.value(o.value("stream_index").toInt());
        StreamSummary& s = out[kind];
        const double pts = o.value("pts_time").toString().toDouble();
        const double dts = o.value("dts_time").toString().toDouble();
        const double dur = o.value("duration_time").toString().toDouble();
        if (lastDts.contains(kind) && dts <= lastDts[kind])
            s.ordered = false;
        if (lastDts.contains(kind))
            s.largestStep = std::max(s.largestStep, dts - lastDts[kind]);
        if (pts + 1e-9 < dts)
            s.ordered = false;
        if (!lastDts.contains(kind))
            first[kind + "dts"] = dts;
        s.pts << qRound64((pts - first.value(kind + "dts")) * 1000);
        lastDts[kind] = dts;
        if (!first.contains(kind) || pts < first[kind])
            first[kind] = pts;
        end[kind] = std::max(end.value(kind, 0.0), pts + dur);
        ++s.packets;
        if (o.value("flags").toString().startsWith('K'))
            ++s.keys;
    }
    for (auto it = out.begin(); it != out.end(); ++it) {
        it->duration = end.value(it.key()) - first.value(it.key());
        it->start = first.value(it.key());
    }
    return out;
}

// Where the beeps of the sound begin, in s of the file's time: the sound
// decoded as its time stamps place it (a gap filled with silence), a beep
// being a sample past a fifth of full scale after 0.3 s of quiet.
inline QList<double> beepOnsets(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-af",
                                                "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "8000", "-f",
                                                "s16le", "-"});
    QList<double> onsets;
    if (!p.waitForFinished(ToolBoundMs) || p.exitCode() != 0)
        return onsets;
    const QByteArray pcm = p.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const int count = int(pcm.size() / 2);
    constexpr int Rate = 8000;
    int quiet = Rate;
    for (int i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) > 32767 / 5) {
            if (quiet >= Rate * 3 / 10)
                onsets << double(i) / Rate;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

// The length of each stream kind as players take it (the container's
// stream duration, edit lists applied).
inline QMap<QString, double> streamDurations(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(FFPROBE_EXECUTABLE), {"-v", "error", "-show_streams", "-of", "json", path});
    QMap<QString, double> out;
    if (!p.waitForFinished(ToolBoundMs) || p.exitCode() != 0)
        return out;
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray())
        out[v.toObject().value("codec_type").toString()] = v.toObject().value("duration").toString().toDouble();
    return out;
}

// Empty when the video lasts about `videoSeconds` and the sound as long as
// the video (within 0.1 s); else what was found.
inline QString soundAndVideoLengths(const QString& path, double videoSeconds)
{
    const QMap<QString, double> lengths = streamDurations(path);
    const double audio = lengths.value(QStringLiteral("audio"));
    const double video = lengths.value(QStringLiteral("video"));
    if (video > videoSeconds - 0.1 && std::abs(audio - video) <= 0.1)
        return {};
    return QStringLiteral("%1 s of sound, %2 s of video").arg(audio).arg(video);
}

// The frames of the first video stream that decode (as a player shows them).
inline int decodedVideoFrames(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(FFPROBE_EXECUTABLE), {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    if (!p.waitForFinished(ToolBoundMs) || p.exitCode() != 0)
        return -1;
    bool ok = false;
    const int n = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt(&ok);
    return ok ? n : -1;
}

// The decoded pictures of the first video stream in the order a player
// shows them, every one (no frame rate imposed): one md5 each.
inline QStringList pictureHashes(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode",
                                                "passthrough", "-f", "framemd5", "-"});
    QStringList hashes;
    if (!p.waitForFinished(ToolBoundMs) || p.exitCode() != 0)
        return hashes;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.mid(line.lastIndexOf(',') + 1).trimmed());
    return hashes;
}

// `ffmpeg -i source -c copy out` (the picture only with `videoOnly`): what
// a copy by FFmpeg's own tools makes of a piece.
inline bool ffmpegCopy(const QString& source, const QString& out, bool videoOnly = false)
{
    QStringList args = {"-v", "error", "-nostdin", "-y", "-i", source};
    if (videoOnly)
        args << "-map" << "0:v:0";
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), args << "-c" << "copy" << out);
    return p.waitForFinished(ToolBoundMs) && p.exitCode() == 0;
}

} // namespace brenvik::test
