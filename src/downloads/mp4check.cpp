/*
 * Judges whether an MP4 is complete, on disk or while its bytes arrive. For a file, the top-level
 * boxes are walked first, and libavformat opens it for streams and duration if that walk finds no
 * error; a file cut after its moov is also measured for the samples still whole. For arriving
 * bytes, a walker keeps its place between calls, so chunks may split a box anywhere. An empty
 * error string means the check passed.
 */
#include "downloads/mp4check.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

uint64_t bigEndian(const char* p, int n)
{
    uint64_t v = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended over the bits already
    // gathered.
    for (int i = 0; i < n; ++i)
        v = v << 8 | uint8_t(p[i]);
    return v;
}

// A box type as text: four printable characters, else their hex.
QString boxName(const QByteArray& type)
{
    for (char c : type)
        if (c < 0x20 || c > 0x7e)
            return QString::fromLatin1(type.toHex());
    return QString::fromLatin1(type);
}

} // namespace

QString checkMp4Boxes(QIODevice* device, bool* cutAfterMoov)
{
    if (cutAfterMoov)
        *cutAfterMoov = false;
    const qint64 size = device->size();
    qint64 pos = 0;
    bool moov = false;
    while (pos < size) {
        // Seeking to each box start skips the bodies, so a large mdat costs one short read.
        if (size - pos < 8 || !device->seek(pos))
            return QStringLiteral("Файл MP4 обрывается посреди заголовка блока");
        const QByteArray head = device->read(16);
        if (head.size() < 8)
            return QStringLiteral("Файл MP4 обрывается посреди заголовка блока");
        const QByteArray type = head.mid(4, 4);
        uint64_t boxSize = bigEndian(head.constData(), 4);
        uint64_t headSize = 8;
        if (boxSize == 1) {
            if (head.size() < 16)
                return QStringLiteral("Файл MP4 обрывается посреди заголовка блока");
            boxSize = bigEndian(head.constData() + 8, 8);
            headSize = 16;
        } else if (boxSize == 0) {
            boxSize = uint64_t(size - pos);
        }
        if (pos == 0 && type != "ftyp" && type != "moov")
            return QStringLiteral("Файл не MP4 (начинается с «%1»)").arg(boxName(type));
        if (boxSize < headSize)
            return QStringLiteral("У блока «%1» неверный размер").arg(boxName(type));
        // Compared with what is left, since pos + boxSize could overflow. With size 1000 and pos
        // 600, a box of 500 exceeds the remaining 400. Passing this and the head check also means
        // pos moves on by at least 8 and never past size.
        if (boxSize > uint64_t(size - pos)) {
            // moov is still false when the cut falls inside the first moov itself, as it is set
            // below, after the box proves whole.
            if (cutAfterMoov)
                *cutAfterMoov = moov;
            return QStringLiteral("Файл MP4 обрывается внутри блока «%1» (%2 из %3 байт)")
                .arg(boxName(type))
                .arg(size - pos)
                .arg(boxSize);
        }
        moov = moov || type == "moov";
        pos += qint64(boxSize);
    }
    if (size == 0)
        return QStringLiteral("Файл пуст");
    return moov ? QString() : QStringLiteral("В файле нет блока «moov»");
}

// Returns how many bytes were taken: fewer than size once moov and mdat have both ended, so the
// caller can tell where the file stops.
qint64 Mp4BoxWalk::feed(const char* data, qint64 size)
{
    qint64 used = 0;
    while (used < size && !whole_) {
        if (boxEnd_ < 0)  // the last box runs to the body's end
            return size;
        if (pos_ < boxEnd_) {
            const qint64 n = std::min(size - used, boxEnd_ - pos_);
            used += n;
            pos_ += n;
            if (pos_ == boxEnd_) {
                moov_ = moov_ || boxType_ == "moov";
                mdat_ = mdat_ || boxType_ == "mdat";
                whole_ = moov_ && mdat_ && !fragmented_;
            }
            continue;
        }
        // A new box: its head (8 bytes, 16 with a 64-bit size) first.
        const int want = head_.size() >= 8 && bigEndian(head_.constData(), 4) == 1 ? 16 : 8;
        const qint64 n = std::min<qint64>(size - used, want - head_.size());
        head_.append(data + used, int(n));
        used += n;
        // A head split between chunks waits in head_. When its first 8 bytes hold size 1, another
        // pass gathers the 8 bytes of the 64-bit size.
        if (head_.size() < want || (want == 8 && bigEndian(head_.constData(), 4) == 1))
            continue;
        uint64_t boxSize = bigEndian(head_.constData(), 4);
        if (boxSize == 1)
            boxSize = bigEndian(head_.constData() + 8, 8);
        boxType_ = head_.mid(4, 4);
        fragmented_ = fragmented_ || boxType_ == "moof";
        if (boxSize == 0) {
            boxEnd_ = -1;
        } else {
            // A size below its head is the file check's to refuse; here the box just ends.
            const qint64 bounded = qint64(std::min<uint64_t>(std::max<uint64_t>(boxSize, uint64_t(head_.size())),
                                                             uint64_t(INT64_MAX / 2)));
            // pos_ still stands at the box start here, because the size counts the head. A box of
            // 100 at 32 ends at 132, and pos_ moves to 40.
            boxEnd_ = pos_ + bounded;
            pos_ += head_.size();
            // A box without a body never enters the body branch above, so its end is recorded
            // here.
            if (pos_ == boxEnd_) {
                moov_ = moov_ || boxType_ == "moov";
                mdat_ = mdat_ || boxType_ == "mdat";
                whole_ = moov_ && mdat_ && !fragmented_;
            }
        }
        head_.clear();
    }
    return used;
}

// The total is known as soon as the head of the second of moov and mdat is read: ftyp 32, moov
// 1000 and mdat 5000 give 6032. Until then, or with fragments, it is -1.
qint64 Mp4BoxWalk::expectedBytes() const
{
    if (whole_)
        return pos_;
    if (boxEnd_ > 0 && !fragmented_ && ((boxType_ == "mdat" && moov_) || (boxType_ == "moov" && mdat_)))
        return boxEnd_;
    return -1;
}

namespace {

AVFormatContext* openMp4(const QString& path)
{
    AVFormatContext* context = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&context, QFile::encodeName(path).constData(), av_find_input_format("mp4"),
                                       &options);
    // avformat_open_input leaves the options it did not use in the dictionary, which stays ours to
    // free.
    av_dict_free(&options);
    return rc < 0 ? nullptr : context;
}

// The end of the last sample that lies whole in the file, in ms.
int64_t wholeSamplesMs(const QString& path, int64_t fileSize)
{
    AVFormatContext* context = openMp4(path);
    if (!context)
        return -1;
    int64_t end = 0;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(context, packet) >= 0) {
        // The index in moov can list samples beyond the cut, so a packet counts only if its last
        // byte lies within the file.
        if (packet->pos >= 0 && packet->pos + packet->size <= fileSize && packet->pts != AV_NOPTS_VALUE) {
            const AVRational base = context->streams[packet->stream_index]->time_base;
            end = std::max(end, av_rescale_q(packet->pts + std::max<int64_t>(packet->duration, 0), base,
                                             AVRational{1, 1000}));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return end;
}

} // namespace

Mp4Check checkMp4File(const QString& path)
{
    Mp4Check check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        check.error = QStringLiteral("Файл не открывается для проверки");
        return check;
    }
    bool cutAfterMoov = false;
    check.error = checkMp4Boxes(&file, &cutAfterMoov);
    const qint64 size = file.size();
    file.close();
    // Measured before the early return, so a cut file reports both its error and its usable
    // length.
    if (cutAfterMoov)
        check.wholeMs = wholeSamplesMs(path, size);
    if (!check.error.isEmpty())
        return check;
    AVFormatContext* context = openMp4(path);
    int rc = context ? 0 : AVERROR_INVALIDDATA;
    if (rc >= 0)
        rc = avformat_find_stream_info(context, nullptr);
    if (rc < 0) {
        check.error = QStringLiteral("Файл не читается как MP4");
        avformat_close_input(&context);
        return check;
    }
    bool video = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = true;
        if (stream->duration > 0)
            check.durationMs = std::max<int64_t>(check.durationMs,
                                                 av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000}));
    }
    // The container's duration is in microseconds, and serves only when no stream gives its own.
    if (check.durationMs == 0 && context->duration > 0)
        check.durationMs = context->duration / 1000;
    avformat_close_input(&context);
    if (!video)
        check.error = QStringLiteral("В файле нет видео");
    return check;
}

bool pieceShort(int64_t receivedMs, int64_t askedMs)
{
    // The tolerance is 2 seconds or 2%, whichever is larger: 60000 asked is short below 58000,
    // 600000 below 588000. With no asked length nothing is short.
    return askedMs > 0 && receivedMs < askedMs - std::max<int64_t>(2000, askedMs / 50);
}
