// Live streams as cameras send them, played by both stream threads from the
// stand-in's live HTTP-FLV over real sockets: low and high rates, 1 to 60
// pictures a second, key frames every 1 to 4 s, every FLV sound. Each stream
// is joined just after a key frame, as a camera joined mid-GOP. Per cell:
// every picture shown once the first 10 s have passed, close behind live,
// the first picture within one key-frame interval and a second, and the
// sound decoded. Times are read against the stream's own clock. What a
// starved core held the stream's threads off it is not the stream's: the
// bounds are on the time they had a core when they wanted one, and a
// picture missed then is one a catch-up dropped on the way to a key frame.

#include "support/testenvironment.h"

#include "platform/audiosink.h"
#include "platform/threadpriority.h"
#include "player/ffmpegaudiothread.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/h265thread.h"
#include "service/startupvalues.h"
#include "standin/streamserver.h"
#include "transport/threadnames.h"
#include "support/caseisolation.h"
#include "support/stallprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>

#include <cmath>
#include <memory>

#include <sched.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

struct Row
{
    const char* name;
    int fps;
    int gopMs;
    bool cameraSound;  // the camera is flagged with sound
    int channels;      // of the sound played; 0: none
};

// The clips are made by the build (tests/player/CMakeLists.txt), one per row.
const Row Rows[] = {
    {"80k-25fps", 25, 1000, false, 0},
    // Flagged with sound, and none comes: the probe waited 6 s for it.
    {"100k-25fps-flagged", 25, 2000, true, 0},
    {"8M-25fps", 25, 1000, false, 0},
    {"1fps-aac-mono", 1, 4000, true, 1},
    {"5fps-aac-stereo", 5, 2000, true, 2},
    {"60fps-mp3", 60, 1000, true, 2},
    {"25fps-alaw", 25, 1000, true, 1},
    {"25fps-mulaw", 25, 1000, true, 1},
    {"25fps-pcm", 25, 1000, true, 1},
    {"25fps-adpcm", 25, 1000, true, 1},
    {"25fps-nellymoser8k", 25, 1000, true, 1},
    {"25fps-nellymoser16k", 25, 1000, true, 1},
    {"25fps-speex", 25, 1000, true, 1},
};

constexpr int CameraId = 7;
constexpr int LeadMs = 300;          // what the server sends ahead of its clock
constexpr qint64 SettleMs = 10000;   // of stream time before pictures are counted
constexpr qint64 WindowMs = 4000;    // the stream time they are counted over
constexpr double MinRateShare = 0.97;

qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// One stream thread on one row's stream, and what it showed and played.
class Cell : public QObject
{
public:
    struct Picture
    {
        qint64 ptsMs;
        qint64 atMs;  // monotonicMs() when handed over
        bool key;
    };

    Cell(bool gpuThread, const Row& row, StreamServer* server) : gpu_(gpuThread)
    {
        const QString url = server->liveUrl(CameraId);
        if (gpuThread)
            thread_ = std::make_unique<H265Thread>(CameraId, QDateTime(), 0, nullptr, row.cameraSound, QJsonObject(), 1.0);
        else
            thread_ = std::make_unique<FFmpegThread>(CameraId, QDateTime(), 0, nullptr, row.cameraSound, QJsonObject(),
                                                     1.0);
        thread_->setUrlSource([url](QString*) { return url; });
        thread_->setOutputSize(320, 180, true);
        thread_->setDecodedFrameHook([this](const AVFrame* frame) {
            const qint64 stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (stamp == AV_NOPTS_VALUE)
                return;
            QMutexLocker lock(&mutex_);
            pictures_.append({stamp, monotonicMs(), frame->key_frame != 0});  // FLV: milliseconds on both threads
        });
        connect(thread_.get(), &FFmpegThread::onFrame, this, [this] {
            ++shown_;
            thread_->frameShown();
        });
        connect(thread_.get(), &FFmpegThread::onAudioFrame, this,
                [this](int, void* data, int size, int) {
                    const auto* samples = static_cast<const qint16*>(data);
                    double sum = 0;
                    for (int i = 0; i < size / 2; ++i)
                        sum += double(samples[i]) * samples[i];
                    QMutexLocker lock(&mutex_);
                    squares_ += sum;
                    samples_ += size / 2;
                },
                Qt::DirectConnection);
        connect(thread_.get(), &FFmpegThread::onError, this, [this](int, const QString& e) { error_ = e; });
    }
    ~Cell() override { stop(); }

    void start() { thread_->start(); }
    void stop()
    {
        if (!thread_ || thread_->isFinished() || !thread_->isRunning())
            return;
        thread_->stop();
        thread_->wait();
    }
    QString name() const { return gpu_ ? QStringLiteral("GPU thread") : QStringLiteral("software thread"); }
    QString error() const { return error_; }
    qint64 lastPts() const
    {
        QMutexLocker lock(&mutex_);
        return pictures_.isEmpty() ? -1 : pictures_.last().ptsMs;
    }
    QList<Picture> pictures() const
    {
        QMutexLocker lock(&mutex_);
        return pictures_;
    }
    double rms() const
    {
        QMutexLocker lock(&mutex_);
        return samples_ > 0 ? std::sqrt(squares_ / double(samples_)) / 32768.0 : 0.0;
    }
    int shown() const { return shown_; }
    FFmpegThread* thread() const { return thread_.get(); }

private:
    const bool gpu_;
    std::unique_ptr<FFmpegThread> thread_;
    mutable QMutex mutex_;
    QList<Picture> pictures_;
    double squares_ = 0;
    qint64 samples_ = 0;
    int shown_ = 0;
    QString error_;
};

} // namespace

class TestLiveStreams : public QObject
{
    Q_OBJECT

    std::shared_ptr<brenvik::platform::FakeAudioDevice> audio_;
    int savedNice_ = 0;

private:
    brenvik::test::CaseIsolation isolation_;

private slots:
    void init() { isolation_.begin(); }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }
    void initTestCase()
    {
        FFmpegVideoThread::setIdleInterval(5);
        FFmpegAudioThread::setIdleInterval(5);
        decoderType = -1;
        prebufferFrames = 0;
        audio_ = brenvik::platform::FakeAudioDevice::create();
        brenvik::platform::setAudioSinkFactory(audio_->sinkFactory());
        // The table measures the stream path; what the lower priority costs a
        // starved machine is the wall benchmark's (bench_analyticswall).
        savedNice_ = brenvik::platform::streamThreadNice();
        brenvik::platform::setStreamThreadNice(0);
    }
    void cleanupTestCase()
    {
        brenvik::platform::setAudioSinkFactory(nullptr);
        brenvik::platform::setStreamThreadNice(savedNice_);
    }

    // The build made a clip and a test for every row, and no other.
    void rowsAreRegistered()
    {
        QStringList names;
        for (const Row& row : Rows) {
            names << QLatin1String(row.name);
            QVERIFY2(QFile::exists(QStringLiteral(LIVE_MEDIA_DIR "/%1.flv").arg(QLatin1String(row.name))), row.name);
        }
        QCOMPARE(qEnvironmentVariable("BRENVIK_LIVE_ROWS").split(QLatin1Char(',')), names);
    }

    void liveStreamTable_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(Rows)); ++i)
            QTest::newRow(Rows[i].name) << i;
    }
    void liveStreamTable()
    {
        QFETCH(int, row);
        const Row& r = Rows[row];
        const QString clip = QStringLiteral(LIVE_MEDIA_DIR "/%1.flv").arg(QLatin1String(r.name));
        // One camera a server: the two cells share the clip, each its own stream.
        const bool together = usableCores() >= 2;
        namespace names = transport::threadname;
        brenvik::test::CoreWaits waits(
            {QLatin1String(names::SoftwareStream), QLatin1String(names::GpuStream), QLatin1String(names::VideoDecoding)});
        for (int pass = 0; pass < (together ? 1 : 2); ++pass) {
            StreamServerThread servers[2];
            std::unique_ptr<Cell> cells[2];
            for (int k = 0; k < 2; ++k) {
                if (!together && k != pass)
                    continue;
                QVERIFY2(servers[k].start(clip, clip), qPrintable(servers[k].errorString()));
                StreamServer* server = servers[k].server();
                server->setCameraSound(CameraId, true);
                server->setLeadMs(LeadMs);
                // Joined one picture after a key frame: the next is a whole interval away.
                server->setLiveStartMs(1000 / r.fps);
                cells[k] = std::make_unique<Cell>(k == 1, r, server);
            }
            for (auto& cell : cells) {
                if (cell)
                    cell->start();
            }
            for (int k = 0; k < 2; ++k) {
                if (cells[k])
                    checkCell(r, *cells[k], servers[k].server(), waits);
            }
            for (auto& cell : cells)
                cell.reset();
            for (auto& server : servers)
                server.stop();
        }
    }

private:
    void checkCell(const Row& r, Cell& cell, StreamServer* server, brenvik::test::CoreWaits& waits)
    {
        const QString where = QStringLiteral("%1, %2").arg(QLatin1String(r.name), cell.name());
        // The stream's clock: its first time stamp was due when the server began it.
        qint64 startedMs = 0;
        qint64 firstTs = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         waits.sample();
                         return server->liveClock(CameraId, &startedMs, &firstTs);
                     },
                     20000),
                 qPrintable(where));
        const auto liveAt = [&](qint64 at) { return firstTs + (at - startedMs); };
        const qint64 windowStart = firstTs + SettleMs;
        const qint64 windowEnd = windowStart + WindowMs;
        const qint64 latencyBound = 1000 + r.gopMs;
        const bool reached = QTest::qWaitFor(
            [&] {
                waits.sample();
                return cell.lastPts() >= windowEnd || liveAt(monotonicMs()) > windowEnd + 2 * latencyBound
                       || !cell.error().isEmpty();
            },
            int(SettleMs + WindowMs) * 4 + 30000);
        QVERIFY2(cell.error().isEmpty(), qPrintable(where + QStringLiteral(": ") + cell.error()));
        QVERIFY2(reached, qPrintable(where + QStringLiteral(": no picture past the window")));
        // However starved, the stream goes on past the window.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         waits.sample();
                         return cell.lastPts() >= windowEnd || !cell.error().isEmpty();
                     },
                     30000),
                 qPrintable(where + QStringLiteral(": pictures stopped before %1 ms").arg(windowEnd)));
        QVERIFY2(cell.error().isEmpty(), qPrintable(where + QStringLiteral(": ") + cell.error()));

        const QList<Cell::Picture> pictures = cell.pictures();
        QVERIFY2(!pictures.isEmpty(), qPrintable(where));
        const qint64 firstPictureMs = pictures.first().atMs - startedMs;
        // Held off a core until the first picture, and while the window was live.
        const qint64 heldFirst = waits.heldOffMs(startedMs, pictures.first().atMs);
        const auto wallAt = [&](qint64 ts) { return startedMs + (ts - firstTs); };
        const qint64 heldWindow = waits.heldOffMs(wallAt(windowStart), wallAt(windowEnd) + 1000 + r.gopMs);
        int inWindow = 0;
        qint64 worstLatency = 0;
        qint64 previousPts = -1;
        QString gapAt;  // a picture after a gap that is no key frame
        for (const Cell::Picture& p : pictures) {
            if (p.ptsMs < windowStart || p.ptsMs >= windowEnd)
                continue;
            ++inWindow;
            worstLatency = std::max(worstLatency, liveAt(p.atMs) - p.ptsMs);
            if (previousPts >= 0 && p.ptsMs - previousPts > 1500 / r.fps && !p.key && gapAt.isEmpty())
                gapAt = QStringLiteral("%1 ms after %2 ms").arg(p.ptsMs).arg(previousPts);
            previousPts = p.ptsMs;
        }
        const double rate = inWindow * 1000.0 / WindowMs;
        // What the window's time with a core shows: every picture.
        const double fullRate = r.fps * double(std::max<qint64>(0, WindowMs - heldWindow)) / WindowMs;
        const double rms = cell.rms();
        const brenvik::platform::PcmFormat format = cell.thread()->audioOutputFormat();
        qInfo().noquote() << QStringLiteral("%1: %2 pictures/s of %3, latency %4 ms, first picture %5 ms, "
                                            "sound RMS %6 (%7 channels); held off a core %8 ms before the "
                                            "first picture, %9 ms in the window")
                                 .arg(where)
                                 .arg(rate, 0, 'f', 2)
                                 .arg(r.fps)
                                 .arg(worstLatency)
                                 .arg(firstPictureMs)
                                 .arg(rms, 0, 'f', 3)
                                 .arg(format.channelCount)
                                 .arg(heldFirst)
                                 .arg(heldWindow);
        QVERIFY2(rate >= MinRateShare * fullRate, qPrintable(where + QStringLiteral(": rate %1").arg(rate)));
        // Only a catch-up leaves pictures out, and it goes on at a key frame.
        QVERIFY2(gapAt.isEmpty(), qPrintable(where + QStringLiteral(": a gap, then no key frame: ") + gapAt));
        QVERIFY2(worstLatency < latencyBound + heldWindow,
                 qPrintable(where + QStringLiteral(": latency %1").arg(worstLatency)));
        QVERIFY2(firstPictureMs - heldFirst <= r.gopMs + 1000,
                 qPrintable(where + QStringLiteral(": first picture after %1 ms").arg(firstPictureMs)));
        QVERIFY2(cell.shown() > 0, qPrintable(where));
        if (r.channels > 0) {
            QVERIFY2(rms > 0.02, qPrintable(where + QStringLiteral(": sound RMS %1").arg(rms)));
            QCOMPARE(format.channelCount, r.channels);
        } else {
            QCOMPARE(rms, 0.0);
        }
        cell.stop();
    }
};

BRENVIK_TEST_MAIN(TestLiveStreams)
#include "tst_livestreams.moc"
