// Both stream threads (software and GPU) against hostile stream servers: a
// small scripted HTTP server on 127.0.0.1, on a thread of its own, answers
// each request with a script: a header flood, tags without media that never
// end, 16 MiB tags of filler far faster than their media time, a live camera
// at the highest rate a camera sends and one past the bound of a stream's
// bytes against its media time, a size past the bound in a sequence header
// in the middle of a real clip, and real clips behind a wrong metadata size
// that must play. For each row: the
// clear error (or the pictures), the GUI thread's longest stall, the peak
// memory over the row's start, and a normal stream playing on a new thread
// of the same kind afterwards.

#include "support/scriptedserver.h"
#include "support/stallprobe.h"
#include "support/testenvironment.h"

#include "flvbytes.h"
#include "parametersetbytes.h"
#include "playertestsupport.h"
#include "service/apitrace.h"
#include "player/ffmpeglog.h"
#include "player/ffmpegthread.h"
#include "player/playertexts.h"
#include "player/streamthreadfactory.h"
#include "standin/streamserver.h"
#include "support/streampeer.h"
#include "streamthreadrun.h"
#include "transport/maxima.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

using namespace flvtest;
using playertest::mediaPath;

namespace {

constexpr int Camera = 4242;
// A header flood parsed on the GUI thread held it 3.8 s, all of it work
// there. The gap between its ticks bounds waits as well (a lock held by a
// reader), past what an overloaded machine's scheduling alone makes of it;
// the work within one gap is bounded closer.
constexpr qint64 MaxStallMs = 5000;
constexpr qint64 MaxBusyStallMs = 500;
constexpr qint64 MaxPeakKiB = 256 * 1024;

using brenvik::test::Script;
using brenvik::test::ScriptedServer;

QString streamUrl(const ScriptedServer& server)
{
    return QStringLiteral("http://127.0.0.1:%1/live/%2.flv").arg(server.port()).arg(Camera);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray httpHead(int extraLines = 0)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n";
    for (int i = 0; i < extraLines; ++i)
        head += "X-Filler-" + QByteArray::number(i) + ": x\r\n";
    return head + "\r\n";
}

// The clip's tags, its own metadata replaced by `meta`, with `insert` after tag `after`.
QByteArray clipWith(const QByteArray& clip, const QByteArray& meta, const QByteArray& insert = {}, int after = -1)
{
    QByteArray out = header() + meta;
    const QList<FlvTagView> all = tagsOf(clip);
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].type != 18)
            out += tag(all[i].type, all[i].timestamp, all[i].data);
        if (i == after)
            out += insert;
    }
    return out;
}

// The clip's pictures looped at their own pace (one tag each frame interval,
// the time stamps going on), each padded with a filler unit so that the
// stream carries `bitsPerSecond` of media time, as a live camera sends.
Script pacedCamera(const QByteArray& clip, const QByteArray& meta, qint64 bitsPerSecond)
{
    constexpr quint32 FrameMs = 40;
    QList<FlvTagView> pictures;
    QByteArray record;
    for (const FlvTagView& t : tagsOf(clip)) {
        if (isAvcRecord(t))
            record = t.data;
        else if (t.type == 9)
            pictures.append(t);
    }
    const int bytes = int(bitsPerSecond / 8 * FrameMs / 1000);
    auto next = std::make_shared<int>(0);
    Script script{httpHead() + header() + meta + tag(9, 0, record), nullptr};
    script.intervalMs = int(FrameMs);
    script.next = [pictures, bytes, next] {
        const int i = (*next)++;
        const FlvTagView& t = pictures.at(i % pictures.size());
        const int fill = std::max(1, bytes - int(t.data.size()) - 5);
        return tag(9, quint32(i) * FrameMs, t.data + nals({QByteArray("\x0c", 1) + QByteArray(fill, '\xff')}));
    };
    return script;
}

// One stream thread of either kind on a URL, its pictures counted.
class Reader : public playertest::StreamThreadRun
{
public:
    Reader(StreamThreadKind kind, const QString& url)
    {
        StreamThreadParams params;
        params.cameraId = Camera;
        thread_.reset(createStreamThread(kind, params));
        thread_->setUrlSource([url](QString*) { return url; });
        thread_->setDecodedFrameHook([this](const AVFrame*) { frames_.fetch_add(1); });
        watch(thread_.get());
    }
    ~Reader() override
    {
        thread_->stop();
        thread_->wait();
    }
    void start() { thread_->start(); }
    int frames() const { return frames_.load(); }

private:
    std::unique_ptr<FFmpegThread> thread_;
    std::atomic<int> frames_{0};
};

int traceLinesWith(const QString& text)
{
    int n = 0;
    const QString camera = QStringLiteral("(CameraID=%1)").arg(Camera);
    for (const QString& line : apiTraceLines())
        n += line.contains(camera) && line.contains(text) ? 1 : 0;
    return n;
}

} // namespace

class TestStreamReaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        clip_ = readFile(mediaPath("video.flv"));
        QVERIFY(!clip_.isEmpty());
        QVERIFY2(normal_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(normal_.errorString()));
    }
    void cleanupTestCase() { normal_.stop(); }
    void init()
    {
        isolation_.begin();
        normal_.server()->clearRequests();
    }
    void cleanup()
    {
        QString left;
        const bool idle = isolation_.end(&left, {brenvik::test::streamPeer(normal_.server())});
        server_.reset();
        QVERIFY2(idle, qPrintable(left));
    }

    void hostileStreams_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("refusal");  // in the trace; empty: plays
        QTest::addColumn<int>("pictures");     // that play, when it plays
        const char* rows[] = {"a header flood of 5000 lines", "tags without media, without end",
                              "16 MiB tags of filler, 40 ms apart", "16 MiB tags at one time stamp",
                              "8192x8192 in a sequence header after 1 s", "metadata 640 x -5",
                              "metadata 20000 x 360", "metadata nested 100 000 deep",
                              "FLV video codec id 9 (MPEG-4 part 2)", "a live camera at 50 Mbit/s",
                              "a live camera at 6 times 50 Mbit/s"};
        const QString refusals[] = {QStringLiteral("http: head too large"), QStringLiteral("no media"),
                                    QStringLiteral("too many bytes"), QStringLiteral("too many bytes"),
                                    QStringLiteral("picture too large: 8192x8192"), QString(), QString(), QString(),
                                    QString(), QString(), QStringLiteral("too many bytes")};
        for (int kind = 0; kind < 2; ++kind) {
            for (int row = 0; row < int(std::size(rows)); ++row) {
                // The GPU thread decodes H.264 and HEVC only: codec id 9 is the software thread's.
                if (kind == 1 && row == 8)
                    continue;
                // The highest rate plays past what the bound lets through before any media time.
                const int pictures = row == 9 ? 200 : 10;
                QTest::addRow("%s, %s", kind ? "GPU thread" : "software", rows[row])
                    << kind << row << refusals[row] << pictures;
            }
        }
    }
    void hostileStreams()
    {
        QFETCH(int, kind);
        QFETCH(int, row);
        QFETCH(QString, refusal);
        QFETCH(int, pictures);
        const QByteArray clip = clip_;
        const QByteArray meta = metadata({{"width", 640.0}, {"height", 360.0}, {"videocodecid", 7.0}});
        std::function<Script()> script;
        switch (row) {
        case 0:
            // Past the bound of 200 lines as they come, on both threads alike.
            script = [clip] { return Script{httpHead(5000) + clip, {}}; };
            break;
        case 1:
            script = [meta] {
                auto ts = std::make_shared<quint32>(0);
                return Script{httpHead() + header() + meta, [ts] {
                                  QByteArray tags;
                                  for (int i = 0; i < 1000; ++i)
                                      tags += tag(9, (*ts)++, QByteArray());
                                  return tags;
                              }};
            };
            break;
        case 2:
        case 3: {
            const int step = row == 2 ? 40 : 0;
            // Behind the clip's first picture, so that media has been seen.
            const QByteArray start = clipWith(clip.left(11000), meta);
            script = [start, step] {
                auto ts = std::make_shared<quint32>(40);
                auto fill = std::make_shared<QByteArray>(
                    nals({QByteArray("\x0c", 1) + QByteArray(16 * 1024 * 1024 - 64, '\xff')}));
                return Script{httpHead() + start, [ts, fill, step] {
                                  const QByteArray t = videoTag(*ts, 2, 7, 1, *fill);
                                  *ts += quint32(step);
                                  return t;
                              }};
            };
            break;
        }
        case 4: {
            const QByteArray pps("\x68\xee\x3c\x80", 4);
            const QByteArray body = clipWith(clip, meta, videoTag(1000, 1, 7, 0, avcRecord({h264Sps(8192, 8192)}, {pps})), 25);
            script = [body] { return Script{httpHead() + body, {}}; };
            break;
        }
        case 7: {
            // After the sizes, an object of objects 100 000 deep: what reads
            // the metadata stops at the first object, the picture plays.
            QByteArray deep = metadata({{"width", 640.0}, {"height", 360.0}, {"videocodecid", 7.0}});
            QByteArray data = deep.mid(11, deep.size() - 11 - 4 - 3);
            data += amfString("deep");
            for (int i = 0; i < 100000; ++i)
                data += char(3) + amfString("k");
            data += QByteArray(1, char(5));
            for (int i = 0; i < 100000; ++i)
                data += QByteArray("\x00\x00\x09", 3);
            data += QByteArray("\x00\x00\x09", 3);
            const QByteArray body = clipWith(clip, tag(18, 0, data));
            script = [body] { return Script{httpHead() + body, {}}; };
            break;
        }
        case 8: {
            // A camera's MPEG-4 part 2 in FLV: its configuration (what comes
            // before the first picture) in a sequence header, then one
            // picture a tag, 40 ms apart.
            const QByteArray es = readFile(mediaPath("mpeg4.m4v"));
            QVERIFY(!es.isEmpty());
            const QByteArray vop("\x00\x00\x01\xb6", 4);
            const QByteArray group("\x00\x00\x01\xb3", 4);
            QList<int> vops;
            QList<int> starts;   // a picture starts with the group header in front of it, if any
            for (int at = es.indexOf(vop); at >= 0; at = es.indexOf(vop, at + 1)) {
                const int gov = es.lastIndexOf(group, at);
                vops.append(at);
                starts.append(gov >= 0 && (vops.size() == 1 || gov > vops[vops.size() - 2]) ? gov : at);
            }
            QVERIFY(starts.size() >= 50);
            QByteArray body = header() + metadata({{"width", 640.0}, {"height", 360.0}, {"videocodecid", 9.0}})
                + videoTag(0, 1, 9, 0, es.left(starts[0]));
            for (int i = 0; i < starts.size(); ++i) {
                const int end = i + 1 < starts.size() ? starts[i + 1] : es.size();
                const bool intra = (quint8(es[vops[i] + 4]) >> 6) == 0;
                body += videoTag(quint32(i * 40), intra ? 1 : 2, 9, 1, es.mid(starts[i], end - starts[i]));
            }
            script = [body] { return Script{httpHead() + body, {}}; };
            break;
        }
        case 9:
        case 10: {
            // The highest rate a camera sends, and past the bound of four times that.
            const qint64 rate = transport::maxima::StreamBitsPerSecond * (row == 9 ? 1 : 6);
            script = [clip, meta, rate] { return pacedCamera(clip, meta, rate); };
            break;
        }
        default: {
            const double height = row == 5 ? -5.0 : 360.0;
            const double width = row == 5 ? 640.0 : 20000.0;
            const QByteArray body = clipWith(clip, metadata({{"width", width}, {"height", height}, {"videocodecid", 7.0}}));
            script = [body] { return Script{httpHead() + body, {}}; };
            break;
        }
        }
        server_ = std::make_unique<ScriptedServer>();
        QVERIFY(server_->start([script](int) { return script(); }));

        const int refusedBefore = refusal.isEmpty() ? 0 : traceLinesWith(refusal);
        const qint64 baseKiB = brenvik::test::resetPeakResidentKiB();
        const brenvik::test::CpuProbe cpu;
        brenvik::test::StallProbe probe;
        {
            Reader reader(StreamThreadKind(kind), streamUrl(*server_));
            reader.start();
            if (refusal.isEmpty()) {
                QTRY_VERIFY_WITH_TIMEOUT(reader.frames() >= pictures || reader.ended(), 60000);
                QVERIFY2(reader.frames() >= pictures, qPrintable(reader.kinds().join(QLatin1Char(' '))));
                QVERIFY(reader.kinds().contains(QStringLiteral("started")));
                QVERIFY(!reader.ended());
            } else {
                QVERIFY(reader.waitForEnd(60000));
                QVERIFY2(reader.kinds().contains(QStringLiteral("error")), qPrintable(reader.kinds().join(' ')));
                QVERIFY2(traceLinesWith(refusal) > refusedBefore, qPrintable(apiTraceLines().mid(-10).join('\n')));
            }
        }
        const qint64 peakKiB = brenvik::test::peakResidentKiB() - baseKiB;
        const qint64 stallMs = probe.longestMs();
        const qint64 busyMs = probe.longestBusyMs();
        qInfo("longest GUI stall %lld ms (%lld ms of it work there), peak %lld kB over the start, CPU %lld ms "
              "(GUI thread %lld ms)",
              stallMs, busyMs, peakKiB, cpu.processCpuMs(), cpu.threadCpuMs());
        QVERIFY2(stallMs < MaxStallMs, qPrintable(QString::number(stallMs)));
        QVERIFY2(busyMs < MaxBusyStallMs, qPrintable(QString::number(busyMs)));
        QVERIFY2(peakKiB < MaxPeakKiB + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(peakKiB)));

        // The program goes on: a new thread of the same kind plays a normal stream.
        server_.reset();
        Reader next(StreamThreadKind(kind), normal_.server()->liveUrl(3));
        next.start();
        QTRY_VERIFY_WITH_TIMEOUT(next.frames() >= 5, 30000);
    }

    // FFmpeg's own lines go through the one callback: a burst of them gets
    // through, the rest are counted, and the count comes with the next line
    // let through once the allowance has refilled.
    void ffmpegLogIsRateLimited()
    {
        ffmpeglog::install();
        QMutex mutex;
        QStringList lines;
        ffmpeglog::setOutput([&](const QString& line) {
            QMutexLocker lock(&mutex);
            lines << line;
        });
        const auto count = [&] {
            QMutexLocker lock(&mutex);
            return int(lines.size());
        };
        for (int i = 0; i < 1000; ++i)
            av_log(nullptr, AV_LOG_ERROR, "refused frame %d, url http://u:secret@h/x\n", i);
        QCOMPARE(count(), ffmpeglog::BurstLines);
        QVERIFY(!lines.join('\n').contains(QLatin1String("secret")));
        QTRY_VERIFY_WITH_TIMEOUT((av_log(nullptr, AV_LOG_ERROR, "one more\n"), count() > ffmpeglog::BurstLines), 10000);
        ffmpeglog::setOutput(nullptr);
        QVERIFY2(lines.at(ffmpeglog::BurstLines).contains(QLatin1String("lines held back")),
                 qPrintable(lines.at(ffmpeglog::BurstLines)));
    }

private:
    QByteArray clip_;
    StreamServerThread normal_;
    std::unique_ptr<ScriptedServer> server_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestStreamReaders)
#include "tst_streamreaders.moc"
