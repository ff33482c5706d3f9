/*
 * Serves FLV clips over HTTP on the loopback address, pacing each connection from one periodic
 * timer. FlvClip cuts a file into front headers and media tags once, and every stream then shares
 * that parsed clip read-only. A StreamClient gathers the request head and hands it to
 * StreamServer::requestReceived, which picks clip, script and start tag and calls startStream;
 * from then on tick() drives pump(). Feed connections take the same way in but are answered by
 * pumpFeed with the video time of a matching stream. Sockets and the client list belong to the
 * serving thread, while settings and the request record sit behind mutex_ or in atomics.
 * StreamServerThread creates, runs and deletes a server on a thread of its own.
 */
#include "standin/streamserver.h"

#include "standin/feedevents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int FlvTagHeaderBytes = 11;
// The record drops its oldest entry at this size, so requestCount() can never report more than
// 1000.
constexpr int MaxRecordedRequests = 1000;

// Each byte goes through quint8 first: plain char may be signed, and a byte such as 0x80 would
// otherwise spread its sign bit over the whole result.
quint32 be24(const char* p)
{
    return (quint32(quint8(p[0])) << 16) | (quint32(quint8(p[1])) << 8) | quint32(quint8(p[2]));
}

quint32 be32(const char* p)
{
    return (be24(p) << 8) | quint32(quint8(p[3]));
}

// A complete plain-text reply whose body is the reason and a newline, so "Not Found" gives a
// Content-Length of 10. It announces that the connection closes; the disconnect itself is left to
// the caller.
QByteArray statusReply(int status, const char* reason)
{
    const QByteArray body = QByteArray(reason) + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
           + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// ---------------------------------------------------------------------------

bool FlvClip::load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return parse(file.readAll(), error);
}

// Walks the tags in one pass and sorts them into headerTags and media. On success media holds at
// least one tag and durationMs is above zero for ordinary time stamps, which callers rely on when
// they divide by it or index the first tag. The clip's fields are already overwritten when a later
// check fails, so a clip that failed to parse must not be used.
bool FlvClip::parse(const QByteArray& data, QString* error)
{
    auto fail = [error](const char* text) {
        if (error)
            *error = QString::fromLatin1(text);
        return false;
    };
    // 13 bytes are the smallest header of 9 plus the 4-byte PreviousTagSize0 behind it.
    if (data.size() < 13 || !data.startsWith("FLV"))
        return fail("not an FLV file");
    const quint32 headerSize = be32(data.constData() + 5);
    // The sum is done in 64 bits because a header size near 2^32 would wrap to a small number and
    // pass the check.
    if (headerSize < 9 || qint64(headerSize) + 4 > data.size())
        return fail("bad FLV header size");
    fileHeader = data.left(int(headerSize) + 4);
    headerTags.clear();
    media.clear();

    hasMidHeaders = false;
    qint64 pos = headerSize + 4;
    quint32 lastVideo = 0;
    // The frame interval assumed when the clip has no two video tags with rising time stamps to
    // measure.
    quint32 videoInterval = 40;
    quint32 last = 0;
    while (pos + FlvTagHeaderBytes <= data.size()) {
        const char* p = data.constData() + pos;
        const quint8 type = quint8(p[0]) & 0x1f;
        const quint32 size = be24(p + 1);
        // FLV stores the low 24 bits first and the top 8 bits in a fourth byte: 00 00 10 followed
        // by 01 reads as 0x01000010.
        const quint32 ts = be24(p + 4) | (quint32(quint8(p[7])) << 24);
        // The tag header, the body and the 4-byte PreviousTagSize: a body of 100 bytes takes 115
        // in the file. The trailing size stays with the tag, so tags can be sent back to back as
        // they are.
        const qint64 total = FlvTagHeaderBytes + qint64(size) + 4;
        if (pos + total > data.size())
            break; // a cut last tag is left out
        Tag tag;
        tag.type = type;
        tag.timestamp = ts;
        tag.bytes = data.mid(int(pos), int(total));
        const char* body = p + FlvTagHeaderBytes;
        // Type 18 is script data. It is kept only in front of the media; one that turns up later
        // is dropped below.
        bool isHeader = type == 18;
        if (type == 9 && size >= 2) {
            const int codec = quint8(body[0]) & 0x0f;
            const bool avc = codec == 7 || codec == 12;
            tag.keyFrame = (quint8(body[0]) >> 4) == 1;
            // For these codecs the second body byte is the packet type: 0 is a sequence header, 2
            // the end of the sequence.
            isHeader = avc && body[1] == 0;
            // The end-of-sequence marker is left out: a loop goes on past it.
            if (avc && body[1] == 2) {
                pos += total;
                continue;
            }
        } else if (type == 8 && size >= 2) {
            // Sound format 10 is AAC, whose packet type 0 carries the decoder configuration
            // instead of sound.
            isHeader = (quint8(body[0]) >> 4) == 10 && body[1] == 0;
        }
        if (isHeader && media.isEmpty()) {
            headerTags += tag.bytes;
        } else if (isHeader) {
            // A new sequence header (a resolution change) is sent where it stands.
            if (type != 18) {
                tag.header = true;
                // Sequence headers are flagged as key frames in the file. Clearing the flag keeps
                // keyFrameIndexAt from starting a stream on a header rather than on a picture.
                tag.keyFrame = false;
                hasMidHeaders = true;
                media.append(tag);
            }
        } else if (type == 8 || type == 9) {
            if (type == 9) {
                // Only a rising time stamp updates the interval, so repeated or backward ones
                // cannot make it zero or wrap it. The last gap seen is the one that counts.
                if (ts > lastVideo && !media.isEmpty())
                    videoInterval = ts - lastVideo;
                lastVideo = ts;
            }
            // Sound may run past the last picture, so the largest time stamp of either type
            // counts, not that of the last tag.
            last = std::max(last, ts);
            media.append(tag);
        }
        pos += total;
    }
    if (media.isEmpty())
        return fail("no media tags");
    // Adding one interval keeps the first frame of the next loop from sharing a time stamp with
    // the last frame of this one: a last stamp of 9960 and an interval of 40 give 10000.
    durationMs = last + videoInterval;
    return true;
}

// Scans from the front and stops at the first key frame past the position, which relies on key
// frames standing in time order. With key frames at 0, 2000 and 4000, a position of 3500 gives the
// one at 2000.
int FlvClip::keyFrameIndexAt(quint32 ms) const
{
    int found = 0;
    for (int i = 0; i < media.size(); ++i) {
        const Tag& tag = media.at(i);
        if (tag.type == 9 && tag.keyFrame) {
            if (tag.timestamp > ms)
                break;
            found = i;
        }
    }
    return found;
}

QByteArray FlvClip::headersAt(int index) const
{
    QByteArray headers = headerTags;
    if (!hasMidHeaders)
        return headers;
    // Searching backwards from the tag in front of index finds the latest header of each type. It
    // is appended behind the front headers, so a decoder reading in order ends up with the newer
    // one.
    for (quint8 type : {quint8(8), quint8(9)}) {
        for (int i = std::min(index, int(media.size())) - 1; i >= 0; --i) {
            const Tag& tag = media.at(i);
            if (tag.header && tag.type == type) {
                QByteArray bytes = tag.bytes;
                // The header is sent before the stream's first media tag, so its place in the clip
                // would show up as a false time stamp.
                setTimestamp(&bytes, 0);
                headers += bytes;
                break;
            }
        }
    }
    return headers;
}

// The inverse of the reading in parse: the top byte goes last. The size never changes, which the
// Content-Length worked out in startStream depends on.
void FlvClip::setTimestamp(QByteArray* tag, quint32 ms)
{
    char* p = tag->data();
    p[4] = char((ms >> 16) & 0xff);
    p[5] = char((ms >> 8) & 0xff);
    p[6] = char(ms & 0xff);
    p[7] = char((ms >> 24) & 0xff);
}

// ---------------------------------------------------------------------------

class StreamClient : public QObject
{
public:
    StreamClient(StreamServer* server, QTcpSocket* socket) : QObject(server), server_(server), socket_(socket)
    {
        // The client owns its socket from here on, so deleting the client closes the connection
        // too.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { readRequest(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { server_->clientGone(this); });
        // Errors that leave the socket connected are ignored. A broken connection may report both
        // an error and a disconnect; clientGone accepts the second call.
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_->state() != QAbstractSocket::ConnectedState)
                server_->clientGone(this);
        });
    }

    // Needs a valid firstIndex into a non-empty clip. Writes the reply head, the FLV header and
    // the sequence headers at once; media waits for the next pump(). The clock starts last and is
    // the zero point for all due times.
    void startStream(std::shared_ptr<const FlvClip> clip, bool live, int firstIndex, double speed,
                     std::shared_ptr<const StreamScript> script)
    {
        clip_ = std::move(clip);
        script_ = std::move(script);
        live_ = live;
        index_ = firstIndex;
        speed_ = speed;
        firstTs_ = clip_->media.at(firstIndex).timestamp;
        streaming_ = true;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nCache-Control: no-cache\r\n"
                          "Connection: close\r\n";
        const QByteArray headers = clip_->headersAt(firstIndex);
        if (!live_ && !(script_ && script_->withoutLength)) {
            // A known length lets the reader tell the end of the piece from a lost connection.
            qint64 length = clip_->fileHeader.size() + headers.size();
            // Tags are rewritten in place and archive streams never loop, so the sum of the stored
            // sizes is exactly what pump() will send.
            for (int i = firstIndex; i < clip_->media.size(); ++i)
                length += clip_->media.at(i).bytes.size();
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        socket_->write(head + "\r\n");
        socket_->write(clip_->fileHeader);
        socket_->write(headers);
        clock_.start();
    }

    // Sends what is due; an archive piece sent whole closes the connection.
    void pump(int leadMs)
    {
        if (!streaming_ || finished_)
            return;
        if (stallUntilMs_ > clock_.elapsed())
            return;
        const qint64 dueUntil = clock_.elapsed() + leadMs;
        // The bound is checked before each tag, so the buffer can exceed it by at most what one
        // pass writes.
        while (socket_->bytesToWrite() < StreamServer::MaxBufferedBytes) {
            if (index_ >= clip_->media.size()) {
                if (!live_) {
                    finished_ = true;
                    // Qt sends what is still buffered before it closes, so the tail of the piece
                    // is not lost.
                    socket_->disconnectFromHost();
                    return;
                }
                index_ = 0;
                ++loop_;
                // A clip whose headers change starts over with its first ones.
                if (clip_->hasMidHeaders)
                    socket_->write(clip_->headersAt(0));
            }
            const FlvClip::Tag& tag = clip_->media.at(index_);
            qint64 ts;
            qint64 due;
            if (live_) {
                // Each finished loop adds one clip length: with a 10000 ms clip, the tag at 40 in
                // the third pass gets 20040. Subtracting the first time stamp makes the first tag
                // due at once.
                ts = qint64(tag.timestamp) + qint64(loop_) * clip_->durationMs;
                due = ts - firstTs_;
            } else {
                // A sound tag behind the key frame may carry a slightly earlier time stamp; it is
                // held at 0, as the unsigned difference would wrap to a huge value.
                const quint32 rel = tag.timestamp > firstTs_ ? tag.timestamp - firstTs_ : 0;
                // The speed changes the time stamps themselves, not only the pacing: a tag 2000 ms
                // into the piece at speed 4 is stamped 500 and sent at 500 ms.
                ts = std::llround(rel / speed_);
                due = ts;
            }
            if (due > dueUntil)
                return;
            // Stalls are taken in list order, one after another, so they must be listed by rising
            // atMs. The tag that triggers one is not consumed: index_ stays, and the tag goes out
            // when the stall ends.
            if (script_ && nextStall_ < script_->stalls.size() && ts >= script_->stalls.at(nextStall_).atMs) {
                stallUntilMs_ = clock_.elapsed() + script_->stalls.at(nextStall_).forMs;
                ++nextStall_;
                return;
            }
            // The clip is shared by all its streams. Changing the time stamp detaches this copy
            // and leaves the clip's own tag as it was.
            QByteArray bytes = tag.bytes;
            const quint32 sent = sentTimestamp(ts);
            FlvClip::setTimestamp(&bytes, sent);
            socket_->write(bytes);
            if (tag.type == 9) {
                // The time stamp as sent, after any jump or wrap, so that the feed reports the
                // time the receiver sees.
                lastVideoMs_ = sent;
                sentVideo_ = true;
            }
            ++index_;
        }
    }

    void close() { socket_->abort(); }

    QTcpSocket* socket() const { return socket_; }
    int cameraId() const { return cameraId_; }
    void setCamera(int cameraId, bool live)
    {
        cameraId_ = cameraId;
        live_ = live;
    }
    bool isLive() const { return live_; }
    bool isFeed() const { return feed_; }
    // The time stamp of the last video tag sent (false before the first).
    bool lastVideoMs(quint32* ms) const
    {
        *ms = lastVideoMs_;
        return streaming_ && sentVideo_;
    }

    // The analytics feed: the request is held; more may follow on the connection.
    void startFeed()
    {
        feed_ = true;
        ++pendingFeedRequests_;
        feedClock_.start();
        // Requests already behind the first one count too.
        readRequest();
    }

    // Answers one held request once the interval has passed and the camera's stream has a time.
    void pumpFeed(int intervalMs, const std::function<bool(int, bool, quint32*)>& streamTime,
                  const std::function<QByteArray(int, qint64, quint64)>& body)
    {
        // At most one reply per interval, however many requests are held. The clock restarts only
        // on a reply, so a request held for want of a stream is answered on the first tick that
        // has a time.
        if (!feed_ || pendingFeedRequests_ <= 0 || feedClock_.elapsed() < intervalMs)
            return;
        quint32 ms = 0;
        if (!streamTime(cameraId_, live_, &ms))
            return;
        const QByteArray json = body(cameraId_, ms, feedSequence_++);
        socket_->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                       + QByteArray::number(json.size()) + "\r\n\r\n" + json);
        --pendingFeedRequests_;
        feedClock_.start();
    }

private:
    // The stream's time line as the script moves it, in FLV's 32 bits.
    quint32 sentTimestamp(qint64 ts) const
    {
        if (!script_)
            return quint32(quint64(ts));
        qint64 sent = ts + script_->firstTimestampMs;
        for (const StreamScript::Jump& jump : script_->jumps) {
            if (ts >= jump.atMs)
                sent += jump.byMs;
        }
        return quint32(quint64(sent) & 0xffffffffu);
    }

    // Collects bytes until the blank line that ends the head, which may take several calls. One
    // request is handled per connection, unless it turns out to be a feed.
    void readRequest()
    {
        if (feed_) {
            readFeedRequests();
            return;
        }
        if (requestDone_) {
            socket_->readAll(); // nothing more is expected from the client
            return;
        }
        buffer_ += socket_->readAll();
        const int end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer_.size() > StreamServer::MaxRequestBytes) {
                requestDone_ = true;
                socket_->write(statusReply(431, "Request Header Fields Too Large"));
                socket_->disconnectFromHost();
            }
            return;
        }
        requestDone_ = true;
        const QList<QByteArray> parts = buffer_.left(buffer_.indexOf("\r\n")).split(' ');
        // What follows the head is kept: on a feed connection it may be the next request.
        buffer_.remove(0, end + 4);
        if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
            socket_->write(statusReply(400, "Bad Request"));
            socket_->disconnectFromHost();
            return;
        }
        server_->requestReceived(this, parts.at(0), parts.at(1));
    }

    // Keep-alive requests of the feed: each complete head is one more reply owed.
    void readFeedRequests()
    {
        buffer_ += socket_->readAll();
        int end;
        while ((end = buffer_.indexOf("\r\n\r\n")) >= 0) {
            buffer_.remove(0, end + 4);
            ++pendingFeedRequests_;
        }
        // A reader that sends requests faster than they are answered is cut off at the ninth one
        // held.
        if (buffer_.size() > StreamServer::MaxRequestBytes || pendingFeedRequests_ > MaxHeldFeedRequests)
            socket_->abort();
    }

    static constexpr int MaxHeldFeedRequests = 8;

    StreamServer* server_;
    QTcpSocket* socket_;
    QByteArray buffer_;
    int cameraId_ = 0;
    bool feed_ = false;
    int pendingFeedRequests_ = 0;
    quint64 feedSequence_ = 0;
    QElapsedTimer feedClock_;
    quint32 lastVideoMs_ = 0;
    bool sentVideo_ = false;
    bool requestDone_ = false;
    bool streaming_ = false;
    bool finished_ = false;
    std::shared_ptr<const FlvClip> clip_;
    std::shared_ptr<const StreamScript> script_;
    int nextStall_ = 0;
    // In clock_ time; the initial 0 means no stall.
    qint64 stallUntilMs_ = 0;
    bool live_ = true;
    int index_ = 0;
    quint64 loop_ = 0;
    // The clip time stamp of the first tag sent, from which due times are measured.
    quint32 firstTs_ = 0;
    double speed_ = 1.0;
    QElapsedTimer clock_;
};

// ---------------------------------------------------------------------------

StreamServer::StreamServer(QObject* parent) : QObject(parent) {}

StreamServer::~StreamServer()
{
    close();
}

// Both clips are loaded before either is stored, so a failure leaves the previous pair in place.
// Files are read outside the lock, and streams already running keep the clip they started with.
bool StreamServer::setClips(const QString& withSoundPath, const QString& videoOnlyPath, QString* error)
{
    auto withSound = std::make_shared<FlvClip>();
    auto videoOnly = std::make_shared<FlvClip>();
    QString why;
    if (!withSound->load(withSoundPath, &why) || !videoOnly->load(videoOnlyPath, &why)) {
        if (error)
            *error = why;
        return false;
    }
    QMutexLocker lock(&mutex_);
    withSound_ = std::move(withSound);
    videoOnly_ = std::move(videoOnly);
    return true;
}

bool StreamServer::setFisheyeClip(const QString& path, QString* error)
{
    auto clip = std::make_shared<FlvClip>();
    QString why;
    if (!clip->load(path, &why)) {
        if (error)
            *error = why;
        return false;
    }
    QMutexLocker lock(&mutex_);
    fisheye_ = std::move(clip);
    return true;
}

quint32 StreamServer::clipDurationMs(bool withSound) const
{
    QMutexLocker lock(&mutex_);
    const auto& clip = withSound ? withSound_ : videoOnly_;
    return clip ? clip->durationMs : 0;
}

bool StreamServer::listen(quint16 port)
{
    // A second call changes nothing, even when it asks for another port.
    if (server_)
        return true;
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    // Port 0 lets the system choose, so the port is read back from the socket.
    port_.store(server_->serverPort());
    connect(server_, &QTcpServer::newConnection, this, &StreamServer::incoming);
    timer_ = new QTimer(this);
    timer_->setInterval(TickMs);
    connect(timer_, &QTimer::timeout, this, &StreamServer::tick);
    timer_->start();
    return true;
}

void StreamServer::close()
{
    // The list is emptied before the clients are deleted, so a clientGone call during the deletion
    // finds nothing to remove and does not delete a client twice.
    const QList<StreamClient*> clients = clients_;
    clients_.clear();
    qDeleteAll(clients);
    clientCount_.store(0);
    delete timer_;
    timer_ = nullptr;
    delete server_;
    server_ = nullptr;
    port_.store(0);
}

QString StreamServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString StreamServer::liveUrl(int cameraId) const
{
    return QStringLiteral("%1/live/%2.flv").arg(baseUrl()).arg(cameraId);
}

QString StreamServer::archiveUrl(int cameraId, qint64 unixTime, double speed) const
{
    QString url = QStringLiteral("%1/archive/%2.flv?ts=%3").arg(baseUrl()).arg(cameraId).arg(unixTime);
    if (speed != 1.0)
        url += QStringLiteral("&speed=%1").arg(speed);
    return url;
}

void StreamServer::setCameraSound(int cameraId, bool hasSound)
{
    QMutexLocker lock(&mutex_);
    if (hasSound)
        soundCameras_.insert(cameraId);
    else
        soundCameras_.remove(cameraId);
}

bool StreamServer::cameraHasSound(int cameraId) const
{
    QMutexLocker lock(&mutex_);
    return soundCameras_.contains(cameraId);
}

void StreamServer::setCameraFisheye(int cameraId, bool fisheye)
{
    QMutexLocker lock(&mutex_);
    if (fisheye)
        fisheyeCameras_.insert(cameraId);
    else
        fisheyeCameras_.remove(cameraId);
}

void StreamServer::setCameraOffline(int cameraId, bool offline)
{
    QMutexLocker lock(&mutex_);
    if (offline)
        offlineCameras_.insert(cameraId);
    else
        offlineCameras_.remove(cameraId);
}

void StreamServer::setLeadMs(int ms) { leadMs_.store(std::max(0, ms)); }

void StreamServer::setLiveStartMs(int ms) { liveStartMs_.store(std::max(0, ms)); }

bool StreamServer::liveClock(int cameraId, qint64* startedMs, qint64* firstTimestampMs) const
{
    QMutexLocker lock(&mutex_);
    const auto it = liveClocks_.constFind(cameraId);
    if (it == liveClocks_.constEnd())
        return false;
    *startedMs = it->startedMs;
    *firstTimestampMs = it->firstTimestamp;
    return true;
}
void StreamServer::setStalled(bool stalled) { stalled_.store(stalled); }

// Replaces a script that no stream has taken yet; scripts do not queue up.
void StreamServer::setNextScript(const StreamScript& script)
{
    QMutexLocker lock(&mutex_);
    nextScript_ = std::make_shared<const StreamScript>(script);
}

void StreamServer::dropClients()
{
    // The client list belongs to the server's thread. A call from another thread is queued there
    // and returns before the connections are closed.
    QMetaObject::invokeMethod(this, [this] {
        for (StreamClient* client : qAsConst(clients_))
            client->close();
    });
}

QStringList StreamServer::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

int StreamServer::requestCount(const QString& pathPrefix) const
{
    QMutexLocker lock(&mutex_);
    return int(std::count_if(requests_.cbegin(), requests_.cend(),
                             [&](const QString& r) { return r.startsWith(pathPrefix); }));
}

void StreamServer::clearRequests()
{
    QMutexLocker lock(&mutex_);
    requests_.clear();
}

void StreamServer::incoming()
{
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (clients_.size() >= MaxClients) {
            socket->write(statusReply(503, "Service Unavailable"));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        auto* client = new StreamClient(this, socket);
        clients_.append(client);
        clientCount_.store(clients_.size());
    }
}

// Streams are pumped before feeds, so a feed reply carries the video time reached in this very
// tick. A stalled server skips both.
void StreamServer::tick()
{
    if (stalled_.load())
        return;
    const int lead = leadMs_.load();
    for (StreamClient* client : qAsConst(clients_))
        client->pump(lead);
    const auto streamTime = [this](int cameraId, bool live, quint32* ms) {
        // The newest connection is asked first: when a camera's stream was opened again, the feed
        // follows the later one as soon as it has sent video.
        for (int i = clients_.size() - 1; i >= 0; --i) {
            const StreamClient* video = clients_.at(i);
            if (!video->isFeed() && video->cameraId() == cameraId && video->isLive() == live
                && video->lastVideoMs(ms))
                return true;
        }
        return false;
    };
    const auto body = [this](int cameraId, qint64 ms, quint64 sequence) { return feedBody(cameraId, ms, sequence); };
    const int interval = feedIntervalMs_.load();
    for (StreamClient* client : qAsConst(clients_))
        client->pumpFeed(interval, streamTime, body);
}

QByteArray StreamServer::feedBody(int cameraId, qint64 streamMs, quint64 sequence) const
{
    QJsonArray modules;
    {
        // The modules are copied under the lock and the events built without it. A camera without
        // modules gets an empty array, which is still a reply.
        QMutexLocker lock(&mutex_);
        modules = cameraModules_.value(cameraId);
    }
    QJsonArray events;
    for (const QJsonValue& value : qAsConst(modules)) {
        const QJsonObject module = value.toObject();
        FeedEventContext context;
        context.cameraId = cameraId;
        context.algorithm = module.value(QLatin1String("algorithm")).toString();
        context.settings = module.value(QLatin1String("Settings")).toObject();
        context.streamMs = streamMs;
        context.sequence = sequence;
        events.append(feedEvent(context));
    }
    return QJsonDocument(events).toJson(QJsonDocument::Compact);
}

void StreamServer::setCameraModules(int cameraId, const QJsonArray& modules)
{
    QMutexLocker lock(&mutex_);
    cameraModules_.insert(cameraId, modules);
}

QJsonArray StreamServer::cameraModules(int cameraId) const
{
    QMutexLocker lock(&mutex_);
    return cameraModules_.value(cameraId);
}

void StreamServer::setFeedIntervalMs(int ms)
{
    // Feeds are looked at once per tick, so a shorter interval could not be kept.
    feedIntervalMs_.store(std::max(TickMs, ms));
}

void StreamServer::clientGone(StreamClient* client)
{
    // A client already removed is left alone, which makes repeated calls harmless. The deletion is
    // deferred because the call usually comes from a signal of the client's own socket.
    if (!clients_.removeOne(client))
        return;
    clientCount_.store(clients_.size());
    client->deleteLater();
}

// Settles everything a connection needs from its first request: the feed is tried first, then the
// clip streams, and whatever fits neither is refused with a status and a disconnect.
void StreamServer::requestReceived(StreamClient* client, const QByteArray& method, const QByteArray& target)
{
    QTcpSocket* socket = client->socket();
    {
        QMutexLocker lock(&mutex_);
        // Recorded before any check, so refused requests are counted as well.
        if (requests_.size() >= MaxRecordedRequests)
            requests_.removeFirst();
        requests_.append(QString::fromUtf8(target));
    }
    auto refuse = [socket](int status, const char* reason) {
        socket->write(statusReply(status, reason));
        socket->disconnectFromHost();
    };
    if (method != "GET") {
        refuse(405, "Method Not Allowed");
        return;
    }
    const int q = target.indexOf('?');
    const QString path = QString::fromUtf8(q < 0 ? target : target.left(q));
    const QUrlQuery query(QString::fromUtf8(q < 0 ? QByteArray() : target.mid(q + 1)));
    // Nine digits at most keep the camera number within an int.
    static const QRegularExpression feedPattern(QStringLiteral("^/va/(live|archive)/(\\d{1,9})\\.flv$"));
    const QRegularExpressionMatch feedMatch = feedPattern.match(path);
    if (feedMatch.hasMatch()) {
        client->setCamera(feedMatch.captured(2).toInt(), feedMatch.captured(1) == QLatin1String("live"));
        client->startFeed();
        return;
    }
    static const QRegularExpression pattern(QStringLiteral("^(?:/rtsp)?/(live|archive)/(\\d{1,9})\\.flv$"));
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch()) {
        refuse(404, "Not Found");
        return;
    }
    const bool live = match.captured(1) == QLatin1String("live");
    const int cameraId = match.captured(2).toInt();
    client->setCamera(cameraId, live);

    std::shared_ptr<const FlvClip> clip;
    std::shared_ptr<const StreamScript> script;
    {
        QMutexLocker lock(&mutex_);
        if (offlineCameras_.contains(cameraId)) {
            // The lock is given up before the socket is touched; only the settings need it.
            lock.unlock();
            refuse(404, "Not Found");
            return;
        }
        // Sound comes first: a camera marked as both sound and fisheye gets the clip with sound.
        if (soundCameras_.contains(cameraId))
            clip = withSound_;
        else if (fisheye_ && fisheyeCameras_.contains(cameraId))
            clip = fisheye_;
        else
            clip = videoOnly_;
        // Taken and cleared under the lock, so two streams can never share one script. A request
        // that finds no clip leaves it for a later one.
        if (clip)
            script = std::exchange(nextScript_, nullptr);
    }
    if (!clip) {
        refuse(503, "Service Unavailable");
        return;
    }

    int first = 0;
    double speed = 1.0;
    if (live && liveStartMs_.load() > 0) {
        // A start beyond the clip wraps round: 12000 in a clip of 10000 begins at 2000. When no
        // tag is that late, the search stops at the last one.
        const quint32 at = quint32(liveStartMs_.load()) % std::max<quint32>(1, clip->durationMs);
        while (first + 1 < clip->media.size() && clip->media.at(first).timestamp < at)
            ++first;
    }
    if (!live) {
        bool ok = false;
        const qint64 ts = query.queryItemValue(QStringLiteral("ts")).toLongLong(&ok);
        if (!ok || ts < 0) {
            refuse(400, "Bad Request");
            return;
        }
        if (query.hasQueryItem(QStringLiteral("speed"))) {
            speed = query.queryItemValue(QStringLiteral("speed")).toDouble(&ok);
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too.
            if (!ok || !(speed >= 0.1 && speed <= 16.0)) {
                refuse(400, "Bad Request");
                return;
            }
        }
        // The archive is the clip repeated through time.
        const quint32 position = quint32((ts % clip->durationMs) * 1000 % clip->durationMs);
        first = clip->keyFrameIndexAt(position);
    }
    if (live) {
        QElapsedTimer now;
        now.start();
        QMutexLocker lock(&mutex_);
        liveClocks_.insert(cameraId, LiveClock{now.msecsSinceReference(), qint64(clip->media.at(first).timestamp)});
    }
    client->startStream(std::move(clip), live, first, speed, std::move(script));
}

// ---------------------------------------------------------------------------

StreamServerThread::~StreamServerThread()
{
    stop();
}

// Restarts when already running. The clips are loaded on the calling thread first, so a bad file
// fails before a thread exists. It returns once listen() has finished on the new thread, with the
// outcome known.
bool StreamServerThread::start(const QString& withSoundPath, const QString& videoOnlyPath, quint16 port)
{
    stop();
    auto* server = new StreamServer;
    if (!server->setClips(withSoundPath, videoOnlyPath, &error_)) {
        delete server;
        return false;
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("stream server"));
    // Sockets and the timer are made in listen(), so they come into being on the thread that
    // serves them. The server has no parent, which moving it requires.
    server->moveToThread(thread_);
    thread_->start();
    bool ok = false;
    // The caller waits for the result, which is why the lambda may refer to its locals. Calling
    // from the server's own thread would deadlock.
    QMetaObject::invokeMethod(server, [&] { ok = server->listen(port); }, Qt::BlockingQueuedConnection);
    server_ = server;
    if (!ok) {
        error_ = QStringLiteral("cannot listen");
        stop();
        return false;
    }
    return true;
}

// Does nothing when not running, so the destructor and a failed start can both call it. It must be
// called from a thread other than the server's.
void StreamServerThread::stop()
{
    if (!thread_)
        return;
    StreamServer* server = server_;
    // The server is deleted on its own thread while the event loop still runs, since its timer and
    // sockets may only be taken down there. Only then is the loop told to quit and waited for.
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    server_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
}
