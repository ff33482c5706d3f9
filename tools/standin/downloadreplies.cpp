/*
 * Answers download requests on a StandinServer, either by script or the way a recording service
 * would. serveDownload writes head and body to the raw socket itself, so a reply can break off,
 * stall, trickle or never end. serveDemoDownloads registers ordinary handlers per camera, which
 * build FLV pieces in memory with loopedFlv and take MP4 pieces from a cache filled by ffmpeg.
 * Both FLV paths repeat a short clip and rewrite its tag times so that they run on across the
 * joins. Counters, buffers and clips sit in shared pointers, because the handlers outlive the call
 * that installs them.
 */
#include "standin/downloadreplies.h"

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

// The headers come once, then the media repeats with shifted times until durationMs. A clip of 25
// 000 ms asked for 60 000 ms is laid down at 0, 25 000 and 50 000, and the last pass stops at the
// first tag whose own time reaches 10 000.
QByteArray loopedFlv(const FlvClip& clip, quint32 durationMs)
{
    QByteArray out = clip.fileHeader + clip.headerTags;
    // With a clip duration of 0 the loop below would never advance, so such a clip gives its
    // headers alone.
    if (clip.media.isEmpty() || clip.durationMs == 0)
        return out;
    for (quint32 base = 0; base < durationMs; base += clip.durationMs) {
        for (const FlvClip::Tag& tag : clip.media) {
            if (tag.header && base > 0)
                continue;
            const quint32 ms = base + tag.timestamp;
            // Relies on the tags standing in order of time: the first one at or past the end drops
            // the rest of the pass.
            if (ms >= durationMs)
                break;
            // The time is changed in a copy, since the same clip serves later passes and other
            // requests.
            QByteArray bytes = tag.bytes;
            FlvClip::setTimestamp(&bytes, ms);
            out += bytes;
        }
    }
    return out;
}

namespace {

// MP4 pieces of whole minutes: the clip looped by ffmpeg, made once per length.
class Mp4Pieces
{
public:
    explicit Mp4Pieces(const QString& clip) : clip_(clip) {}
    QByteArray piece(int minutes)
    {
        // Held through the whole ffmpeg run, so two requests for one new length make it once;
        // requests for other lengths wait meanwhile, even for a piece already made.
        QMutexLocker lock(&mutex_);
        if (!pieces_.contains(minutes)) {
            const QString out = dir_.filePath(QStringLiteral("%1.mp4").arg(minutes));
            QProcess ffmpeg;
            // -stream_loop must stand before -i because it applies to the input, while -t after it
            // limits the output. The streams are copied, not encoded again.
            ffmpeg.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                         {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-stream_loop", "-1", "-i", clip_,
                          "-t", QString::number(minutes * 60), "-c", "copy", "-movflags", "+faststart", out});
            QFile file(out);
            // A run that fails or exceeds two minutes stores nothing: the caller gets an empty
            // array, and the next request for that length tries again.
            if (ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0 && file.open(QIODevice::ReadOnly))
                pieces_.insert(minutes, file.readAll());
        }
        return pieces_.value(minutes);
    }

private:
    QString clip_;
    QTemporaryDir dir_;
    QMutex mutex_;
    QMap<int, QByteArray> pieces_;
};

QByteArray headOf(const DownloadReply& reply)
{
    const char* phrase = reply.status == 200   ? " OK"
                         : reply.status == 204 ? " No Content"
                         : reply.status == 302 ? " Found"
                         : reply.status == 404 ? " Not Found"
                                               : " Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + phrase + "\r\n";
    // Each line adds at least 71 bytes, so 100 of them make a head of more than 7000 bytes.
    for (int i = 0; i < reply.padHeaderLines; ++i)
        head += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n";
    if (reply.status != 204)
        head += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.location.isEmpty())
        head += "Location: " + reply.location + "\r\n";
    // Chunked coding and Content-Length exclude each other. The length is that of the full body
    // even when less will be sent, so a client can notice a broken transfer; with neither header,
    // the closing connection marks the end.
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (reply.withLength && !reply.endless && reply.status != 204)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// The body in chunks of 16 KiB, and the last, empty one.
QByteArray chunkCoded(const QByteArray& body)
{
    QByteArray out;
    // A body of 40 000 bytes becomes chunks of 16 384, 16 384 and 7232 bytes, with sizes written
    // in hex as 4000, 4000 and 1c40. An empty body gives just the closing chunk.
    for (int at = 0; at < body.size(); at += 16 * 1024) {
        const QByteArray chunk = body.mid(at, 16 * 1024);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

} // namespace

void serveDownload(StandinServer* server, const QString& path, const QList<DownloadReply>& replies)
{
    auto counter = std::make_shared<std::atomic<int>>(0);
    server->setSocketHandler(path, [replies, counter](const StandinServer::Request&, QTcpSocket* socket) {
        const int n = counter->fetch_add(1);
        // Request n gets reply n, and the last reply repeats from then on. With an empty list the
        // index is -1, for which value() returns a default reply.
        DownloadReply reply = replies.value(std::min<int>(n, int(replies.size()) - 1));
        // Coded before the limits are taken, so dropAfter and stallAfter count the chunk size
        // lines too.
        if (reply.chunked)
            reply.body = chunkCoded(reply.body);
        qint64 limit = reply.body.size();
        if (reply.dropAfter >= 0)
            limit = std::min(limit, reply.dropAfter);
        if (reply.stallAfter >= 0)
            limit = std::min(limit, reply.stallAfter);
        // A stall leaves the connection open after the last byte sent. If both limits are set, the
        // smaller one counts and the connection still stays open.
        const bool close = reply.stallAfter < 0;
        socket->write(headOf(reply));
        if (reply.endless) {
            // The next stretch of the body that never ends.
            QPointer<QTcpSocket> guard(socket);
            auto clip = std::make_shared<FlvClip>();
            // A body that doesn't parse as FLV, or has no duration, is repeated byte for byte
            // instead.
            const bool flv = reply.body.startsWith("FLV") && clip->parse(reply.body, nullptr) && clip->durationMs > 0;
            auto loops = std::make_shared<quint32>(0);
            const QByteArray body = reply.body.isEmpty() ? QByteArray(64 * 1024, 'x') : reply.body;
            if (flv)
                socket->write(clip->fileHeader + clip->headerTags);
            auto next = [body, flv, clip, loops, frozen = reply.frozen] {
                if (!flv)
                    return body;
                QByteArray loop;
                // The pass count is shared by the copies of this lambda, so times keep rising:
                // with a clip of 5000 ms the third pass starts at 10 000. A frozen reply keeps
                // sending tags, all with time 0.
                const quint32 base = (*loops)++ * clip->durationMs;
                for (const FlvClip::Tag& tag : clip->media) {
                    if (tag.header && base > 0)
                        continue;
                    QByteArray bytes = tag.bytes;
                    FlvClip::setTimestamp(&bytes, frozen ? 0 : base + tag.timestamp);
                    loop += bytes;
                }
                return loop;
            };
            if (reply.chunkBytes <= 0) {
                // As fast as TCP takes it: a few loops waiting at most.
                auto feed = [guard, next, body] {
                    while (guard && guard->state() == QAbstractSocket::ConnectedState
                           && guard->bytesToWrite() < 2 * body.size())
                        guard->write(next());
                };
                // Each time the socket has passed bytes on, the feed tops its buffer up to about
                // two bodies; the direct call below starts it off.
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
                feed();
                return;
            }
            // Paced: chunkBytes every chunkIntervalMs.
            auto* timer = new QTimer(socket);
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(timer, &QTimer::timeout, socket, [guard, next, pending, bytes = reply.chunkBytes] {
                if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                    return;
                // What a tick leaves over opens the next one. With loops of 1000 bytes and
                // chunkBytes of 1500, the first tick takes two loops and keeps 500, the second
                // adds one loop and keeps none.
                while (pending->size() < bytes)
                    *pending += next();
                guard->write(pending->left(bytes));
                pending->remove(0, bytes);
            });
            timer->start(reply.chunkIntervalMs);
            return;
        }
        if (reply.chunkBytes <= 0) {
            socket->write(reply.body.left(int(limit)));
            // Qt closes the connection after the waiting bytes are written, so the tail isn't
            // lost.
            if (close)
                socket->disconnectFromHost();
            return;
        }
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qint64>(0);
        QPointer<QTcpSocket> guard(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [guard, timer, reply, limit, sent, close] {
            if (!guard)
                return;
            // A limit of 2500 with chunkBytes of 1000 goes out as 1000, 1000 and 500, and the
            // third tick also ends the sending. A limit of 0 ends at the first tick with nothing
            // written.
            const qint64 n = std::min<qint64>(reply.chunkBytes, limit - *sent);
            if (n > 0) {
                guard->write(reply.body.mid(int(*sent), int(n)));
                *sent += n;
            }
            if (*sent >= limit) {
                timer->stop();
                if (close)
                    guard->disconnectFromHost();
            }
        });
        timer->start(reply.chunkIntervalMs);
    });
}

bool serveDemoDownloads(StandinServer* server, const QJsonArray& cameras, const QString& withSoundPath,
                        const QString& videoOnlyPath, const QString& mp4Path, QString* error, int prepareMs)
{
    auto withSound = std::make_shared<FlvClip>();
    auto videoOnly = std::make_shared<FlvClip>();
    // Everything is checked before the first handler is set, so a false return leaves the server
    // unchanged.
    if (!withSound->load(withSoundPath, error) || !videoOnly->load(videoOnlyPath, error))
        return false;
    if (!QFile::exists(mp4Path)) {
        if (error)
            *error = QStringLiteral("%1 is missing").arg(mp4Path);
        return false;
    }
    auto mp4 = std::make_shared<Mp4Pieces>(mp4Path);
    for (const QJsonValue& v : cameras) {
        const QJsonObject camera = v.toObject();
        const int id = camera.value(QStringLiteral("CameraID")).toInt();
        // A camera without a numeric "Sound" counts as silent. This choice affects FLV only; the
        // MP4 pieces come from one clip for all cameras.
        const std::shared_ptr<FlvClip> clip = camera.value(QStringLiteral("Sound")).toInt() != 0 ? withSound : videoOnly;
        server->setHandler(QStringLiteral("/download/%1.flv").arg(id), [clip, prepareMs](const StandinServer::Request& r) {
            const int minutes = QUrlQuery(QString::fromUtf8(r.query)).queryItemValue(QStringLiteral("duration")).toInt();
            if (minutes <= 0)
                return StandinServer::Reply::error(3, QStringLiteral("Неверная продолжительность"));
            // Longer requests are cut to an hour: 90 minutes gives 3 600 000 ms. A missing or
            // non-numeric duration reads as 0 and has been refused above.
            const quint32 ms = quint32(std::min(minutes, 60)) * 60000u;
            StandinServer::Reply reply = StandinServer::Reply::raw(200, "video/x-flv", loopedFlv(*clip, ms));
            reply.delayMs = prepareMs;
            return reply;
        });
        server->setHandler(QStringLiteral("/download/%1.mp4").arg(id), [mp4, prepareMs](const StandinServer::Request& r) {
            const int minutes = QUrlQuery(QString::fromUtf8(r.query)).queryItemValue(QStringLiteral("duration")).toInt();
            if (minutes <= 0)
                return StandinServer::Reply::error(3, QStringLiteral("Неверная продолжительность"));
            // The cap also keeps the cache to 60 lengths at most. The first request for a length
            // blocks here while ffmpeg runs.
            const QByteArray body = mp4->piece(std::min(minutes, 60));
            if (body.isEmpty())
                return StandinServer::Reply::error(5, QStringLiteral("Не удалось подготовить запись"));
            StandinServer::Reply reply = StandinServer::Reply::raw(200, "video/mp4", body);
            reply.delayMs = prepareMs;
            return reply;
        });
    }
    return true;
}
