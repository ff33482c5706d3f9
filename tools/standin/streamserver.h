#pragma once

// The stream server of the stand-in: HTTP-FLV of two clips on 127.0.0.1.
//
//   GET /live/<cameraId>.flv                          endless loop, paced in real time,
//                                                     time stamps continuing across loops
//   GET /archive/<cameraId>.flv?ts=<unix>[&speed=s]   from the key frame at or before the
//                                                     clip position of ts to the clip's end,
//                                                     paced at the speed, then closed
//
// A camera with sound gets the clip with sound, a fisheye camera the fisheye
// clip when there is one, every other camera the video-only clip. The FLV
// header and the sequence headers in front of the first media tag are sent
// once per connection (and again where a live loop starts over); sequence
// headers later in the clip are sent where they stand.
//   GET /va/live/<cameraId>.flv, /va/archive/...      the analytics feed beside a stream:
//                                                     keep-alive, each request answered
//                                                     about every 200 ms with one event per
//                                                     module of the camera, "PTS" = the time
//                                                     stamp (ms) being sent on that camera's
//                                                     stream × 1000 (held while none plays)
//
// A script makes the next stream behave as real cameras and networks do:
// time-stamp jumps and wraps, stalls, a reply without a length. Each client has one socket; what waits in it is bounded, and
// clients that vanish are forgotten. Configuration and the request record may
// be used from any thread; the server lives in the thread that called listen().

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;
class StreamClient;

// An FLV file split into its header, its header tags and its media tags.
struct FlvClip
{
    struct Tag
    {
        quint8 type = 0;        // 8 audio, 9 video
        quint32 timestamp = 0;  // ms
        bool keyFrame = false;  // video key frame
        bool header = false;    // a sequence header behind the first media tag
        QByteArray bytes;       // the whole tag with its trailing PreviousTagSize
    };

    QByteArray fileHeader;      // signature, flags, header size and PreviousTagSize0
    QByteArray headerTags;      // script data and sequence headers in front of the media, back to back
    QList<Tag> media;           // media tags and the sequence headers between them
    bool hasMidHeaders = false;
    quint32 durationMs = 0;     // one loop: last time stamp plus one frame interval

    bool load(const QString& path, QString* error);
    bool parse(const QByteArray& data, QString* error);
    // The media tag of the last key frame at or before `ms` (0 when none).
    int keyFrameIndexAt(quint32 ms) const;
    // The sequence headers in force at media tag `index`: the front ones and
    // the last of each type that stands before it.
    QByteArray headersAt(int index) const;

    static void setTimestamp(QByteArray* tag, quint32 ms);
};

// What the next stream does besides playing its clip. Times are of the
// stream's own time line (ms from its first tag), before any jump.
struct StreamScript
{
    struct Jump
    {
        quint32 atMs = 0;
        qint64 byMs = 0;          // added to this and every later time stamp; steps add up
    };
    struct Stall
    {
        quint32 atMs = 0;
        int forMs = 0;            // nothing is sent; what fell due meanwhile follows at once
    };
    quint32 firstTimestampMs = 0; // the first time stamp sent (near 2^32: a wrap follows)
    QList<Jump> jumps;
    QList<Stall> stalls;
    bool withoutLength = false;   // archive replies carry no Content-Length
};

class StreamServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxRequestBytes = 8 * 1024;
    static constexpr qint64 MaxBufferedBytes = 1024 * 1024;
    static constexpr int MaxClients = 64;
    static constexpr int TickMs = 10;

    explicit StreamServer(QObject* parent = nullptr);
    ~StreamServer() override;

    // The clips; call before clients connect.
    bool setClips(const QString& withSoundPath, const QString& videoOnlyPath, QString* error = nullptr);
    quint32 clipDurationMs(bool withSound) const;
    // The round picture that fisheye cameras send in place of the video-only clip.
    bool setFisheyeClip(const QString& path, QString* error = nullptr);

    // Call on the thread the server is to serve on.
    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return port_.load(); }
    QString baseUrl() const;
    QString liveUrl(int cameraId) const;
    QString archiveUrl(int cameraId, qint64 unixTime, double speed = 1.0) const;

    void setCameraSound(int cameraId, bool hasSound);
    bool cameraHasSound(int cameraId) const;
    void setCameraFisheye(int cameraId, bool fisheye);
    void setCameraOffline(int cameraId, bool offline);  // answered with 404
    // The camera's "Analytics" "Modules", whose events the feed sends.
    void setCameraModules(int cameraId, const QJsonArray& modules);
    QJsonArray cameraModules(int cameraId) const;
    // How often a held feed request is answered (default 200 ms).
    void setFeedIntervalMs(int ms);
    // How far ahead of real time a client is fed (default 1000 ms).
    void setLeadMs(int ms);
    // Where in the clip live streams begin (default 0): the first media tag
    // at or after that position, as a camera joined mid-GOP sends it.
    void setLiveStartMs(int ms);
    // The clock of the live stream of a camera last started: when it began
    // (QElapsedTimer::msecsSinceReference()) and the time stamp of its first
    // media tag, due then; false when none started.
    bool liveClock(int cameraId, qint64* startedMs, qint64* firstTimestampMs) const;
    // While stalled, connections stay open and nothing is sent.
    void setStalled(bool stalled);
    // The next stream started (live or archive) follows the script; later ones play plainly.
    void setNextScript(const StreamScript& script);
    // Closes every client connection (from any thread).
    void dropClients();

    int clientCount() const { return clientCount_.load(); }
    // Request targets ("/live/3.flv", "/archive/3.flv?ts=..."), oldest first.
    QStringList requests() const;
    int requestCount(const QString& pathPrefix = QString()) const;
    void clearRequests();

private:
    friend class StreamClient;

    void incoming();
    void tick();
    void requestReceived(StreamClient* client, const QByteArray& method, const QByteArray& target);
    void clientGone(StreamClient* client);
    QByteArray feedBody(int cameraId, qint64 streamMs, quint64 sequence) const;

    QTcpServer* server_ = nullptr;
    QTimer* timer_ = nullptr;
    QList<StreamClient*> clients_;
    std::atomic<quint16> port_{0};
    std::atomic<int> clientCount_{0};
    std::atomic<bool> stalled_{false};
    std::atomic<int> leadMs_{1000};
    std::atomic<int> liveStartMs_{0};
    struct LiveClock
    {
        qint64 startedMs = 0;      // msecsSinceReference() when the stream started
        qint64 firstTimestamp = 0; // of its first media tag
    };
    std::atomic<int> feedIntervalMs_{200};

    mutable QMutex mutex_;
    std::shared_ptr<const FlvClip> withSound_;
    std::shared_ptr<const FlvClip> videoOnly_;
    std::shared_ptr<const FlvClip> fisheye_;
    QSet<int> soundCameras_;
    QSet<int> fisheyeCameras_;
    QSet<int> offlineCameras_;
    QHash<int, QJsonArray> cameraModules_;
    QStringList requests_;
    QHash<int, LiveClock> liveClocks_;
    std::shared_ptr<const StreamScript> nextScript_;
};

// Runs a StreamServer on a thread of its own.
class StreamServerThread
{
public:
    StreamServerThread() = default;
    ~StreamServerThread();
    StreamServerThread(const StreamServerThread&) = delete;
    StreamServerThread& operator=(const StreamServerThread&) = delete;

    bool start(const QString& withSoundPath, const QString& videoOnlyPath, quint16 port = 0);
    void stop();
    StreamServer* server() const { return server_; }
    QString errorString() const { return error_; }

private:
    QThread* thread_ = nullptr;
    StreamServer* server_ = nullptr;
    QString error_;
};
