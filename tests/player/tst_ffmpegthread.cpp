// The stream thread against real streams: HTTP-FLV from the stand-in's stream
// server on 127.0.0.1, real files, silent and refusing servers, and the web
// API of the stand-in for the stream URL.

#include "support/testenvironment.h"

#include "service/apitrace.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "platform/audiosink.h"
#include "platform/settingsstores.h"
#include "platform/threadpriority.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/h265thread.h"
#include "player/playertexts.h"
#include "playertestsupport.h"
#include "streamthreadrun.h"
#include "standin/streamserver.h"
#include "support/standinfixture.h"
#include "support/streampeer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <memory>

using namespace playertest;

namespace {

constexpr int SoundCamera = 11;
constexpr int SilentCamera = 12;

// Debug lines written while a test runs (BRENVIK_TEST_VERBOSE=1 also prints them).
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&logMutex);
        logLines.append(text);
    }
    static const bool verbose = qEnvironmentVariableIsSet("BRENVIK_TEST_VERBOSE");
    if ((verbose || type != QtDebugMsg) && previousHandler)
        previousHandler(type, context, text);
}

QStringList takeLog()
{
    QMutexLocker lock(&logMutex);
    QStringList lines;
    lines.swap(logLines);
    return lines;
}

void setMainStoreInt(const QString& key, int value)
{
    auto store = brenvik::platform::openMainStore();
    store->setValue(key, value);
    store->sync();
}

// One FFmpegThread with everything it reports recorded on the test's thread.
class StreamRun : public StreamThreadRun
{
public:
    StreamRun(int cameraId, const QDateTime& start, bool hasSound, const QString& url = QString(),
              const QString& serviceError = QString())
    {
        thread_ = std::make_unique<FFmpegThread>(cameraId, start, 0, nullptr, hasSound ? 1 : 0, QJsonObject(), 1.0);
        // The fixtures on disk are read as files; a file:// URL still meets the program's own list.
        if (url.startsWith(QLatin1Char('/')))
            thread_->setProtocolWhitelist(QByteArray(FFmpegThread::ProtocolWhitelist) + ",file");
        if (!url.isNull() || !serviceError.isNull()) {
            thread_->setUrlSource([this, url, serviceError](QString* error) {
                urlRequests_.fetch_add(1);
                *error = serviceError;
                return url;
            });
        }
        thread_->setDecodedFrameHook([this](const AVFrame* frame) {
            if (frameCost_ > 0)
                QThread::msleep(frameCost_);
            QMutexLocker lock(&mutex_);
            frames_.append({frame->pts, frame->width, frame->height, frame->key_frame != 0, clock_.elapsed()});
        });
        watch(thread_.get());
        clock_.start();
    }

    FFmpegThread* operator->() const { return thread_.get(); }
    FFmpegThread* get() const { return thread_.get(); }
    void setVirtualTime() { thread_->setPacingClock(std::make_shared<VirtualClock>()); }
    void setFrameCost(int ms) { frameCost_ = ms; }
    void start() { thread_->start(); }

    QList<HandedFrame> frames() const
    {
        QMutexLocker lock(&mutex_);
        return frames_;
    }
    int frameCount() const { return frames().size(); }
    int urlRequests() const { return urlRequests_.load(); }
    qint64 elapsed() const { return clock_.elapsed(); }

private:
    std::unique_ptr<FFmpegThread> thread_;
    mutable QMutex mutex_;
    QList<HandedFrame> frames_;
    std::atomic<int> urlRequests_{0};
    std::atomic<int> frameCost_{0};
    QElapsedTimer clock_;
};

// The steady clock, whose next sleep can be held past any stop until let go.
class HeldClock : public PacingClock
{
public:
    qint64 nowMicroseconds() override { return steady_->nowMicroseconds(); }
    void sleepMicroseconds(qint64 micros, const std::atomic<bool>& stop) override
    {
        QMutexLocker lock(&mutex_);
        if (!holding_) {
            lock.unlock();
            steady_->sleepMicroseconds(micros, stop);
            return;
        }
        held_ = true;
        QDeadlineTimer bound(10000);
        while (holding_ && !bound.hasExpired())
            let_.wait(&mutex_, bound);
        held_ = false;
    }
    void hold()
    {
        QMutexLocker lock(&mutex_);
        holding_ = true;
    }
    bool isHeld() const
    {
        QMutexLocker lock(&mutex_);
        return held_;
    }
    void let()
    {
        QMutexLocker lock(&mutex_);
        holding_ = false;
        let_.wakeAll();
    }

private:
    const std::shared_ptr<PacingClock> steady_ = PacingClock::monotonic();
    mutable QMutex mutex_;
    QWaitCondition let_;
    bool holding_ = false;
    bool held_ = false;
};

int countVideoPackets(const QString& path)
{
    return VideoPackets(path).count();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class TestFFmpegThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(recordMessage);
        FFmpegVideoThread::setIdleInterval(5);
        QVERIFY2(streams_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(streams_.errorString()));
        streams_.server()->setCameraSound(SoundCamera, true);
        QVERIFY(tmp_.isValid());
    }
    void cleanupTestCase()
    {
        streams_.stop();
        qInstallMessageHandler(previousHandler);
    }
    void init()
    {
        // The real-time cases run in a ctest entry of their own, beside the rest.
        if (qEnvironmentVariable("BRENVIK_SKIP_CASES").split(QLatin1Char(',')).contains(QTest::currentTestFunction()))
            QSKIP("run by the ctest entry tst_ffmpegthread_realtime");
        brenvik::test::clearSettings();
        prebufferFrames = 0;
        FFmpegThread::setDecoderStopWait(1000);
        streams_.server()->setStalled(false);
        takeLog();
        isolation_.begin();
        streams_.server()->clearRequests();
    }
    void cleanup()
    {
        QString left;
        const bool idle = isolation_.end(&left, {brenvik::test::streamPeer(streams_.server())});
        streams_.server()->setStalled(false);
        streams_.server()->setNextScript(StreamScript());
        streams_.server()->setCameraOffline(77, false);
        QVERIFY2(idle, qPrintable(left));
    }

    void livePlaysPaced_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("with sound") << SoundCamera << 44100 << 1;
        QTest::newRow("without sound") << SilentCamera << 0 << 0;
    }
    void livePlaysPaced()
    {
        QFETCH(int, camera);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        const QString url = streams_.server()->liveUrl(camera);
        StreamRun run(camera, QDateTime(), camera == SoundCamera, url);
        run.start();

        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 50, 15000);
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));
        QCOMPARE(run.args("connected"), QVariantList({url}));
        QCOMPARE(run.args("started"), QVariantList({camera, 640, 360, sampleRate, channels}));
        QCOMPARE(run->streamSize(), QSize(640, 360));

        const QList<HandedFrame> frames = run.frames();
        for (int i = 1; i < frames.size(); ++i)
            QVERIFY2(frames.at(i).pts > frames.at(i - 1).pts, qPrintable(QString("frame %1").arg(i)));
        // The server sends a second ahead; the frames still come at 25 per second.
        const qint64 span = frames.at(49).wallMs - frames.at(0).wallMs;
        QVERIFY2(span >= qint64(49 * 40 * 0.8), qPrintable(QString::number(span)));

        const qint64 stopTook = run.stopAndTime();
        QVERIFY2(stopTook >= 0 && stopTook < 1500, qPrintable(QString::number(stopTook)));
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));

        const QString prefix = QStringLiteral("FFmpegThread (CameraID=%1): ").arg(camera);
        const QStringList trace = apiTraceLines();
        for (const char* line : {"run started", "cycle started", "run finished"}) {
            QVERIFY2(std::any_of(trace.cbegin(), trace.cend(),
                                 [&](const QString& l) { return l.endsWith(prefix + QLatin1String(line)); }),
                     line);
        }
    }

    void streamEnds_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("withoutLength");
        QTest::newRow("archive piece reaches its end") << true << false;
        // The reply ends with an I/O error, not a clean end of file: drained all the same.
        QTest::newRow("archive piece without a length") << true << true;
        QTest::newRow("live connection dropped") << false << false;
    }
    void streamEnds()
    {
        QFETCH(bool, archive);
        QFETCH(bool, withoutLength);
        if (withoutLength) {
            StreamScript script;
            script.withoutLength = true;
            streams_.server()->setNextScript(script);
        }
        FlvClip clip;
        QVERIFY(clip.load(mediaPath("video.flv"), nullptr));
        // A start that lands about two seconds before the end of the clip.
        qint64 ts = 1700000000;
        while (quint32((ts * 1000) % clip.durationMs) + 2500 < clip.durationMs
               || quint32((ts * 1000) % clip.durationMs) + 1500 > clip.durationMs)
            ++ts;
        int expectedFrames = 0;
        for (int i = clip.keyFrameIndexAt(quint32((ts * 1000) % clip.durationMs)); i < clip.media.size(); ++i)
            expectedFrames += clip.media.at(i).type == 9 ? 1 : 0;

        const QString url = archive ? streams_.server()->archiveUrl(SilentCamera, ts)
                                    : streams_.server()->liveUrl(SilentCamera);
        // An archive piece a starved core plays a second late goes to key frames
        // only (keyFramesOnlyEndsOnceCaughtUp): here every picture is counted.
        setMainStoreInt(keys::DisableKeyFramesOnly, 1);
        StreamRun run(SilentCamera, archive ? QDateTime::currentDateTime().addSecs(-600) : QDateTime(), false, url);
        run.start();
        if (!archive) {
            QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 10, 10000);
            streams_.server()->dropClients();
        }
        QVERIFY(run.waitForEnd(15000));
        QTest::qWait(50);

        const QVariantList error{SilentCamera, QString(player::LostConnection)};
        QCOMPARE(run.args("error"), error);
        if (archive) {
            QCOMPARE(run.kinds(), QStringList({"connected", "started", "error", "finished"}));
            // Everything sent was shown, also what was still queued when the server closed.
            QCOMPARE(run.frameCount(), expectedFrames);
        } else {
            QCOMPARE(run.kinds(), QStringList({"connected", "started", "error"}));
        }
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("serviceError");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("frames"); // some frames are shown before the error

        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 closedPort = closed.serverPort();
        closed.close();

        const QByteArray clip = readFile(mediaPath("video.flv"));
        QByteArray garbled = clip;
        for (int i = garbled.size() / 2; i < garbled.size() / 2 + 4000; ++i)
            garbled[i] = char(i * 7);
        const QString nc = player::NotConnected;
        const QString lost = player::LostConnection;

        QTest::newRow("connection refused")
            << QStringLiteral("http://127.0.0.1:%1/live/1.flv").arg(closedPort) << QString() << false << nc << false;
        QTest::newRow("offline camera (404)") << QStringLiteral("offline") << QString() << false << nc << false;
        QTest::newRow("no URL, live") << QString("") << QStringLiteral("Камера недоступна") << false
                                      << QStringLiteral("Камера недоступна") << false;
        QTest::newRow("no URL, archive") << QString("") << QStringLiteral("Нет архива") << true
                                         << QStringLiteral("Нет архива") << false;
        QTest::newRow("missing file") << tmp_.filePath("missing.flv") << QString() << false << nc << false;
        QTest::newRow("protocol outside the whitelist")
            << QStringLiteral("data:video/x-flv;base64,") + QString::fromLatin1(clip.left(48 * 1024).toBase64())
            << QString() << false << nc << false;
        QTest::newRow("pipe protocol") << QStringLiteral("pipe:0") << QString() << false << nc << false;
        QTest::newRow("local file named by the service")
            << QUrl::fromLocalFile(mediaPath("video.flv")).toString() << QString() << false << nc << false;
        QTest::newRow("FLV header only") << writeFile(tmp_, "header.flv", clip.left(13)) << QString() << false << nc
                                         << false;
        QTest::newRow("not a stream") << writeFile(tmp_, "noise.flv", QByteArray(20000, '\x5a')) << QString() << false
                                      << nc << false;
        // A codec this thread has no decoder for is said so at once, not taken for a dead camera.
        QTest::newRow("HEVC on this thread") << mediaPath("hevc.flv") << QString() << false
                                             << player::unplayableVideo(10) << false;
        QTest::newRow("cut in the middle") << writeFile(tmp_, "cut.flv", clip.left(clip.size() / 3)) << QString()
                                           << false << lost << true;
        QTest::newRow("garbled in the middle") << writeFile(tmp_, "garbled.flv", garbled) << QString() << false << lost
                                               << true;
    }
    void openFailures()
    {
        QFETCH(QString, url);
        QFETCH(QString, serviceError);
        QFETCH(bool, archive);
        QFETCH(QString, error);
        QFETCH(bool, frames);
        if (url == QLatin1String("offline")) {
            streams_.server()->setCameraOffline(77, true);
            url = streams_.server()->liveUrl(77);
        }
        StreamRun run(SilentCamera, archive ? QDateTime::currentDateTime() : QDateTime(), false, url, serviceError);
        run.setVirtualTime();
        run.start();
        QVERIFY(run.waitForEnd(10000));
        QTest::qWait(50);

        QCOMPARE(run.args("error"), QVariantList({SilentCamera, error}));
        QCOMPARE(run.frameCount() > 0, frames);
        QStringList expected = frames ? QStringList({"connected", "started", "error"}) : QStringList({"error"});
        if (archive)
            expected << "finished";
        QCOMPARE(run.kinds(), expected);
    }

    // Reading a file outruns the decoder, which waits for a full queue: what does not fit
    // is dropped without a word. A second video stream is never decoded.
    void fullQueueDropsAndOnlyFirstVideoStreamDecodes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::newRow("FLV, 250 frames") << mediaPath("av.flv") << QSize(640, 360);
        QTest::newRow("two video streams") << mediaPath("twovideo.mkv") << QSize(640, 360);
        QTest::newRow("MP4") << mediaPath("av.mp4") << QSize(640, 360);
    }
    void fullQueueDropsAndOnlyFirstVideoStreamDecodes()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        const int total = countVideoPackets(file);
        QVERIFY(total > 0);

        prebufferFrames = FFmpegVideoThread::MaxQueuedPackets;
        StreamRun run(SilentCamera, QDateTime(), false, file);
        run.setVirtualTime();
        run.start();
        QVERIFY(run.waitForEnd(20000));
        QTest::qWait(50);

        QCOMPARE(run.kinds(), QStringList({"connected", "started", "error"}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::LostConnection)}));
        QCOMPARE(run.args("started").mid(1, 2), QVariantList({size.width(), size.height()}));
        const QList<HandedFrame> frames = run.frames();
        for (const HandedFrame& f : frames)
            QCOMPARE(QSize(f.width, f.height), size);
        // The full queue is shown to its end; a frame after a gap may fail to decode.
        const int dropped = run->droppedVideoPackets();
        QVERIFY2(frames.size() >= std::min(total, FFmpegVideoThread::MaxQueuedPackets), qPrintable(QString::number(frames.size())));
        QVERIFY(frames.size() + dropped <= total);
        QCOMPARE(dropped > 0, total > FFmpegVideoThread::MaxQueuedPackets);
    }

    // A camera with sound whose stream announces audio it never sends.
    void soundCameraReprobesWithEachProbeSize()
    {
        StreamRun run(SoundCamera, QDateTime(), true, mediaPath("silentaudio.ts"));
        run.setVirtualTime();
        run.start();
        QVERIFY(run.waitForEnd(20000));
        QTest::qWait(50);

        QCOMPARE(run.urlRequests(), 1 + FFmpegThread::AudioReprobeCount);
        QList<qint64> probeSizes; // the value after each change
        const QStringList log = takeLog();
        bool after = false;
        for (const QString& line : log) {
            if (!line.startsWith(QLatin1String("max_analyze_duration=")))
                continue;
            if (after)
                probeSizes << line.section(QLatin1String("probesize="), 1).trimmed().toLongLong();
            after = !after;
        }
        QCOMPARE(probeSizes, QList<qint64>({512000, 102400, 204800, 307200, 409600}));
        // Playback starts anyway.
        QCOMPARE(run.kinds().mid(0, 2), QStringList({"connected", "started"}));
        QVERIFY(run.frameCount() > 0);
    }

    // A camera's clock that jumps, or FLV's 32-bit time stamps that wrap: the
    // pictures keep coming at the stream's rate.
    void timeStampStepsKeepPicturesComing_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<qint64>("jump");
        const qint64 threeHours = 3LL * 3600 * 1000;
        QTest::newRow("3 h forward") << quint32(0) << threeHours;
        QTest::newRow("3 h back") << quint32(4 * threeHours) << -threeHours;
        QTest::newRow("3 h back from under 3 h") << quint32(1000) << -threeHours;
        QTest::newRow("32-bit wrap") << quint32(0xffffffffu - 1999) << qint64(0);
    }
    void timeStampStepsKeepPicturesComing()
    {
        QFETCH(quint32, first);
        QFETCH(qint64, jump);
        StreamScript script;
        script.firstTimestampMs = first;
        if (jump != 0)
            script.jumps.append({2000, jump});
        streams_.server()->setNextScript(script);
        StreamRun run(SilentCamera, QDateTime(), false, streams_.server()->liveUrl(SilentCamera));
        run.start();

        // Frame 50 is the first behind the step; 75 more follow at 25 per second.
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 125, 15000);
        const QList<HandedFrame> frames = run.frames();
        qint64 longestGap = 0;
        for (int i = 1; i < frames.size(); ++i)
            longestGap = std::max(longestGap, frames.at(i).wallMs - frames.at(i - 1).wallMs);
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        const qint64 span = frames.at(124).wallMs - frames.at(50).wallMs;
        QVERIFY2(span >= 74 * 40 * 0.8, qPrintable(QString::number(span)));
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));
    }

    // A short network stall behind an archive stream: late frames make it decode
    // only key frames for a while, then it plays every frame again. The frames
    // behind the stall come its length, less the server's lead (1 s) and less
    // the client's own start, late: past the lag limit (1 s) with two seconds
    // to spare for a slow start.
    void archiveStallReturnsToFullRate()
    {
        StreamScript script;
        script.stalls.append({2000, 4000});
        streams_.server()->setNextScript(script);
        // A start at the beginning of the clip: the piece is the whole 10 s clip.
        const qint64 ts = 1700000000;
        StreamRun run(SilentCamera, QDateTime::currentDateTime().addSecs(-600), false,
                      streams_.server()->archiveUrl(SilentCamera, ts));
        run.start();
        QVERIFY(run.waitForEnd(25000));
        const QList<HandedFrame> frames = run.frames();
        QVERIFY(!frames.isEmpty());
        const qint64 firstPts = frames.first().pts;
        int between = 0;
        int inRow = 0;
        int longestRun = 0; // frames in a row 40 ms apart, past the stall
        for (int i = 0; i < frames.size(); ++i) {
            const qint64 at = frames.at(i).pts - firstPts;
            between += at >= 2500 && at < 4500 ? 1 : 0;
            const bool next = i > 0 && frames.at(i).pts - frames.at(i - 1).pts == 40;
            inRow = next && at > 4500 ? inRow + 1 : 0;
            longestRun = std::max(longestRun, inRow);
        }
        // Right after the stall only key frames; then every frame again for two seconds at least.
        QVERIFY2(between < 40, qPrintable(QString::number(between)));
        QVERIFY2(longestRun >= 50, qPrintable(QString::number(longestRun)));
    }

    // The probe of an FLV stream waits for stream time only briefly, and for
    // wall time too: at x1/8 a stream's time runs eight times slower than it
    // is sent (the stand-in stretches the time stamps as the service does), and
    // a camera flagged with sound may send none. Each stream starts at a key
    // frame, a second apart: its first picture comes within a second of the
    // request, plus the second the bound allows.
    void probeIsBoundedAtEverySpeed_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<bool>("flaggedWithSound");
        QTest::addColumn<double>("speed");  // 0: live
        QTest::newRow("live with sound") << SoundCamera << true << 0.0;
        QTest::newRow("live, flagged with sound, none sent") << SilentCamera << true << 0.0;
        QTest::newRow("archive x1 with sound") << SoundCamera << true << 1.0;
        QTest::newRow("archive x1/8 with sound") << SoundCamera << true << 0.125;
        QTest::newRow("archive x1/8, flagged with sound, none sent") << SilentCamera << true << 0.125;
        QTest::newRow("archive x1/8 without sound") << SilentCamera << false << 0.125;
    }
    void probeIsBoundedAtEverySpeed()
    {
        QFETCH(int, camera);
        QFETCH(bool, flaggedWithSound);
        QFETCH(double, speed);
        const bool archive = speed > 0;
        const QString url = archive ? streams_.server()->archiveUrl(camera, 1700000000, speed)
                                    : streams_.server()->liveUrl(camera);
        StreamRun run(camera, archive ? QDateTime::currentDateTime().addSecs(-600) : QDateTime(), flaggedWithSound,
                      url);
        run.start();
        // The picture is recorded on the video thread, the start report (sent
        // before it) on this one's event loop: the check waits for both.
        QTRY_VERIFY_WITH_TIMEOUT((run.frameCount() >= 1 && run.kinds().contains(QStringLiteral("started"))) || run.ended(),
                                 20000);
        QVERIFY2(run.frameCount() >= 1, qPrintable(run.kinds().join(QLatin1Char(','))));
        const qint64 first = run.frames().first().wallMs;
        QVERIFY2(first <= 2000, qPrintable(QStringLiteral("first picture after %1 ms").arg(first)));
        QCOMPARE(run.args("started").value(3).toInt() > 0, camera == SoundCamera);
        QVERIFY(run.stopAndTime() >= 0);
    }

    // Sound whose metadata names only the video (as cameras send it) is
    // played on both stream threads, found by its own tags (which begin 2 s
    // after the pictures).
    void soundTheMetadataDoesNotNamePlays_data()
    {
        QTest::addColumn<bool>("gpuThread");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("hasSound");
        QTest::newRow("software thread, H.264") << false << "nameless-aac.flv" << 1;
        QTest::newRow("GPU thread, H.264") << true << "nameless-aac.flv" << 1;
        QTest::newRow("GPU thread, HEVC") << true << "hevc-aac.flv" << 1;
    }
    void soundTheMetadataDoesNotNamePlays()
    {
        QFETCH(bool, gpuThread);
        QFETCH(QString, clip);
        QFETCH(int, hasSound);
        StreamServerThread server;
        QVERIFY2(server.start(mediaPath(qPrintable(clip)), mediaPath(qPrintable(clip))), qPrintable(server.errorString()));
        server.server()->setCameraSound(SoundCamera, true);
        const auto device = brenvik::platform::FakeAudioDevice::create();
        brenvik::platform::setAudioSinkFactory(device->sinkFactory());
        const QString url = server.server()->liveUrl(SoundCamera);
        std::unique_ptr<FFmpegThread> thread;
        if (gpuThread)
            thread = std::make_unique<H265Thread>(SoundCamera, QDateTime(), 0, nullptr, hasSound, QJsonObject(), 1.0);
        else
            thread = std::make_unique<FFmpegThread>(SoundCamera, QDateTime(), 0, nullptr, hasSound, QJsonObject(), 1.0);
        thread->setUrlSource([url](QString*) { return url; });
        std::atomic<int> pictures{0}, blocks{0};
        thread->setDecodedFrameHook([&](const AVFrame*) { pictures.fetch_add(1); });
        connect(thread.get(), &FFmpegThread::onAudioFrame, this, [&](int, void*, int, int) { blocks.fetch_add(1); },
                Qt::DirectConnection);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(pictures.load() >= 10 && blocks.load() >= 5 && device->writeCount() > 0, 15000);
        thread->stop();
        QVERIFY(thread->wait(5000));
        thread.reset();
        brenvik::platform::setAudioSinkFactory(nullptr);
    }

    // On both stream threads, reading, decoding with conversion and sound run
    // below the GUI thread; with the setting at 0 they run beside it.
    void streamThreadsRunBelowTheGui_data()
    {
        QTest::addColumn<bool>("gpuThread");
        QTest::addColumn<int>("steps");
        QTest::newRow("software thread") << false << brenvik::platform::DefaultStreamThreadNice;
        QTest::newRow("GPU thread") << true << brenvik::platform::DefaultStreamThreadNice;
        QTest::newRow("software thread, not lowered") << false << 0;
    }
    void streamThreadsRunBelowTheGui()
    {
        QFETCH(bool, gpuThread);
        QFETCH(int, steps);
        brenvik::platform::setStreamThreadNice(steps);
        const auto device = brenvik::platform::FakeAudioDevice::create();
        brenvik::platform::setAudioSinkFactory(device->sinkFactory());
        const QString url = streams_.server()->liveUrl(SoundCamera);
        std::unique_ptr<FFmpegThread> thread;
        if (gpuThread)
            thread = std::make_unique<H265Thread>(SoundCamera, QDateTime(), 0, nullptr, 1, QJsonObject(), 1.0);
        else
            thread = std::make_unique<FFmpegThread>(SoundCamera, QDateTime(), 0, nullptr, 1, QJsonObject(), 1.0);
        std::atomic<int> reading{-100}, decoding{-100}, sound{-100};
        thread->setUrlSource([&, url](QString*) {
            reading.store(brenvik::platform::currentThreadNice());
            return url;
        });
        thread->setDecodedFrameHook([&](const AVFrame*) { decoding.store(brenvik::platform::currentThreadNice()); });
        connect(thread.get(), &FFmpegThread::onAudioFrame, this,
                [&](int, void*, int, int) { sound.store(brenvik::platform::currentThreadNice()); },
                Qt::DirectConnection);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(decoding.load() != -100 && sound.load() != -100, 15000);
        thread->stop();
        QVERIFY(thread->wait(5000));
        thread.reset();
        brenvik::platform::setAudioSinkFactory(nullptr);
        brenvik::platform::setStreamThreadNice(brenvik::platform::DefaultStreamThreadNice);
        const int gui = brenvik::platform::currentThreadNice();
        QCOMPARE(reading.load(), gui + steps);
        QCOMPARE(decoding.load(), gui + steps);
        QCOMPARE(sound.load(), gui + steps);
    }

    // A new sequence header in the middle of the stream changes the picture size.
    void resolutionChangeMidStream()
    {
        FlvClip big;
        FlvClip small;
        QVERIFY(big.load(mediaPath("video.flv"), nullptr));
        QVERIFY(small.load(mediaPath("video-320x240.flv"), nullptr));
        QByteArray data = big.fileHeader + big.headerTags;
        for (const FlvClip::Tag& tag : qAsConst(big.media))
            data += tag.bytes;
        // The second clip's video sequence header, then its pictures, behind the first.
        for (int pos = 0; pos + 11 <= small.headerTags.size();) {
            const char* p = small.headerTags.constData() + pos;
            const int size = (quint8(p[1]) << 16) | (quint8(p[2]) << 8) | quint8(p[3]);
            QByteArray tag = small.headerTags.mid(pos, 11 + size + 4);
            if ((quint8(p[0]) & 0x1f) == 9) {
                FlvClip::setTimestamp(&tag, big.durationMs);
                data += tag;
            }
            pos += 11 + size + 4;
        }
        for (const FlvClip::Tag& tag : qAsConst(small.media)) {
            QByteArray bytes = tag.bytes;
            FlvClip::setTimestamp(&bytes, big.durationMs + tag.timestamp);
            data += bytes;
        }
        const QString path = writeFile(tmp_, "sizechange.flv", data);
        StreamServerThread server;
        QVERIFY2(server.start(path, path), qPrintable(server.errorString()));
        FlvClip served;
        QVERIFY(served.load(path, nullptr));
        QVERIFY(served.hasMidHeaders);

        // Archive about 2 s before the change, through it, to the end.
        qint64 ts = 1700000000;
        while (quint32((ts * 1000) % served.durationMs) != big.durationMs - 2000)
            ++ts;
        StreamRun run(SilentCamera, QDateTime::currentDateTime().addSecs(-600), false,
                      server.server()->archiveUrl(SilentCamera, ts, 4.0));
        run.start();
        QVERIFY(run.waitForEnd(20000));
        QList<QSize> sizes;
        for (const HandedFrame& f : run.frames()) {
            if (sizes.isEmpty() || sizes.constLast() != QSize(f.width, f.height))
                sizes << QSize(f.width, f.height);
        }
        QCOMPARE(sizes, QList<QSize>({QSize(640, 360), QSize(320, 240)}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::LostConnection)}));
        server.stop();
    }

    // Sizes past 8K UHD are refused at the open, before any picture is made.
    void oversizedPictureIsRefused()
    {
        const QString path = tmp_.filePath("huge.flv");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral(FFMPEG_EXECUTABLE),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                      "color=size=7700x4400:rate=1", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-f", "flv", path});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        StreamServerThread server;
        QVERIFY2(server.start(path, path), qPrintable(server.errorString()));
        StreamRun run(SilentCamera, QDateTime(), false, server.server()->liveUrl(SilentCamera));
        run.start();
        QVERIFY(run.waitForEnd(20000));
        QTest::qWait(50);
        QCOMPARE(run.kinds(), QStringList({"error"}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        QCOMPARE(run.frameCount(), 0);
        server.stop();
    }

    // An open that hangs on a server that accepts and stays silent.
    void silentServer_data()
    {
        QTest::addColumn<bool>("stopEarly");
        QTest::newRow("OpenInputTimeout 1 gives not_connected") << false;
        QTest::newRow("stop during the open") << true;
    }
    void silentServer()
    {
        QFETCH(bool, stopEarly);
        QTcpServer silent;
        QList<QTcpSocket*> held;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = silent.nextPendingConnection())
                held << s;
        });
        setMainStoreInt(keys::OpenInputTimeout, 1);

        StreamRun run(SilentCamera, QDateTime(), false,
                      QStringLiteral("http://127.0.0.1:%1/live/1.flv").arg(silent.serverPort()));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 5000);
        // The open does not hold the frame mutex: the GUI thread is never kept waiting.
        QElapsedTimer gui;
        gui.start();
        QCOMPARE(run->streamSize(), QSize());
        QVERIFY(gui.elapsed() < 500);

        if (stopEarly) {
            const qint64 took = run.stopAndTime();
            QVERIFY2(took >= 0 && took < 1500, qPrintable(QString::number(took)));
            QCOMPARE(run.kinds(), QStringList());
        } else {
            QVERIFY(run.waitForEnd(6000));
            const qint64 took = run.elapsed();
            QTest::qWait(50);
            QVERIFY2(took >= 900 && took < 4000, qPrintable(QString::number(took)));
            QCOMPARE(run.kinds(), QStringList({"error"}));
            QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        }
        qDeleteAll(held);
    }

    // Once the stream is open, a stalled network is waited on until stop(), without an error.
    void stalledReadWaitsForStop()
    {
        StreamRun run(SilentCamera, QDateTime(), false, streams_.server()->liveUrl(SilentCamera));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 5, 10000);
        streams_.server()->setStalled(true);
        // Past the lead the queue runs dry; the read then blocks on the stalled server.
        QTRY_VERIFY_WITH_TIMEOUT(run->videoDecodingThread() && run->videoDecodingThread()->queuedPackets() == 0, 10000);
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));
        QVERIFY(!run.ended());
        const qint64 took = run.stopAndTime();
        QVERIFY2(took >= 0 && took < 1500, qPrintable(QString::number(took)));
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));
    }

    // A decoding thread that does not end within its wait is let go and deletes itself.
    void lingeringDecoderIsReleased()
    {
        FFmpegThread::setDecoderStopWait(0);
        QPointer<FFmpegVideoThread> decoder;
        const auto clock = std::make_shared<HeldClock>();
        {
            StreamRun run(SilentCamera, QDateTime(), false, streams_.server()->liveUrl(SilentCamera));
            run->setPacingClock(clock);
            run.start();
            QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 3, 10000);
            decoder = run->videoDecodingThread();
            QVERIFY(decoder);
            // The decoder is caught in a sleep that does not see the stop, so it outlives the wait.
            clock->hold();
            QTRY_VERIFY_WITH_TIMEOUT(clock->isHeld(), 10000);
            QVERIFY(run.stopAndTime() >= 0);
            QVERIFY(!run->videoDecodingThread());
            QVERIFY(decoder);
        }
        QVERIFY(takeLog().join('\n').contains(QLatin1String("released")));
        clock->let();
        QTRY_VERIFY_WITH_TIMEOUT(decoder.isNull(), 5000);
    }

    // https streams are opened with the certificate verified against the trust store.
    void tlsIsVerified_data()
    {
        QTest::addColumn<bool>("trustTestCertificate");
        QTest::newRow("self-signed, system trust store") << false;
        QTest::newRow("the certificate trusted") << true;
    }
    void tlsIsVerified()
    {
        QFETCH(bool, trustTestCertificate);
        const QString cert = tmp_.filePath("cert.pem");
        const QString key = tmp_.filePath("key.pem");
        if (!QFile::exists(cert)) {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
            if (!openssl.waitForStarted(3000))
                BRENVIK_SKIP_OR_FAIL("openssl is not installed");
            QVERIFY(openssl.waitForFinished(20000));
            QCOMPARE(openssl.exitCode(), 0);
        }
        StandinServerThread tls;
        StandinServer::Options options;
        options.certificatePath = cert;
        options.privateKeyPath = key;
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        const QByteArray clip = readFile(mediaPath("video.flv")).left(300000);
        tls.server()->setSocketHandler(QStringLiteral("/live/5.flv"), [clip](const StandinServer::Request&, QTcpSocket* socket) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: "
                          + QByteArray::number(clip.size()) + "\r\n\r\n" + clip);
        });
        const QString systemTrust = FFmpegThread::trustFile();
        if (trustTestCertificate)
            FFmpegThread::setTrustFile(cert);

        StreamRun run(SilentCamera, QDateTime(), false, tls.server()->selfUrl() + QStringLiteral("/live/5.flv"));
        run.setVirtualTime();
        run.start();
        const bool ended = run.waitForEnd(15000);
        FFmpegThread::setTrustFile(systemTrust);
        QVERIFY(ended);
        QTest::qWait(50);
        if (trustTestCertificate) {
            QCOMPARE(run.kinds(), QStringList({"connected", "started", "error"}));
            QVERIFY(run.frameCount() > 0);
        } else {
            QCOMPARE(run.kinds(), QStringList({"error"}));
            QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        }
    }

    // libavformat opens nothing over HTTP itself: a playlist read through the
    // transport names its segments by http URLs, and none of them is asked for.
    void libavformatOpensNoHttpOfItsOwn()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
        const QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                    "#EXTINF:2.0,\n" + base + "/segment0.ts\n#EXTINF:2.0,\n" + base
                                    + "/segment1.ts\n#EXT-X-ENDLIST\n";
        QStringList asked;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                const QByteArray request = socket->readAll();
                asked << QString::fromLatin1(request.left(request.indexOf('\r')));
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: "
                              + QByteArray::number(playlist.size()) + "\r\nConnection: close\r\n\r\n" + playlist);
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        StreamRun run(SilentCamera, QDateTime(), false, QString::fromLatin1(base + "/live/1.m3u8"));
        run.start();
        QVERIFY(run.waitForEnd(10000));
        QTest::qWait(50);
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        QCOMPARE(asked, QStringList({QStringLiteral("GET /live/1.m3u8 HTTP/1.1")}));
    }

    // The stream URL comes from "/api/getTranslationURL" of the stand-in.
    void playsThroughTheWebApi()
    {
        brenvik::test::StandinFixture standin;
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        StreamServer* streams = streams_.server();
        FlvClip clip;
        QVERIFY(clip.load(mediaPath("video.flv"), nullptr));
        const qint64 clipSecond = (clip.durationMs / 1000) - 1;
        standin->setHandler(QStringLiteral("/api/getTranslationURL"), [streams, clipSecond](const StandinServer::Request& r) {
            const int camera = r.field(QStringLiteral("CameraID")).toInt();
            if (!r.hasField(QStringLiteral("TS")))
                return StandinServer::Reply::json(QJsonObject{{"URL", streams->liveUrl(camera)}});
            // The last second of the clip, whatever the time.
            const qint64 ts = r.field(QStringLiteral("TS")).toLongLong();
            return StandinServer::Reply::json(
                QJsonObject{{"URL", streams->archiveUrl(camera, ts - ts % 10 + clipSecond)}});
        });

        {
            StreamRun live(SilentCamera, QDateTime(), false);
            live.start();
            QTRY_VERIFY_WITH_TIMEOUT(live.frameCount() >= 10, 15000);
            QCOMPARE(live.kinds(), QStringList({"connected", "started"}));
            QVERIFY(live.stopAndTime() >= 0);
            QCOMPARE(live.kinds(), QStringList({"connected", "started"}));
        }
        {
            StreamRun archive(SilentCamera, QDateTime::currentDateTime().addSecs(-3600), false);
            archive.start();
            QVERIFY(archive.waitForEnd(15000));
            QTest::qWait(50);
            QCOMPARE(archive.kinds(), QStringList({"connected", "started", "error", "finished"}));
            QVERIFY(archive.frameCount() > 0);
        }
        const QList<StandinServer::Request> asked = standin->requests(QStringLiteral("/api/getTranslationURL"));
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).field(QStringLiteral("Format")), QStringLiteral("H264"));
        QVERIFY(!asked.at(0).hasField(QStringLiteral("TS")));
        QVERIFY(asked.at(1).hasField(QStringLiteral("TS")));

        // A stop while the web API has not answered yet ends run() without a word.
        standin->setDelay(QStringLiteral("/api/getTranslationURL"), 5000);
        StreamRun waiting(SilentCamera, QDateTime(), false);
        waiting.start();
        QTRY_COMPARE(standin->requests(QStringLiteral("/api/getTranslationURL")).size(), 3);
        const qint64 took = waiting.stopAndTime();
        QVERIFY2(took >= 0 && took < 1500, qPrintable(QString::number(took)));
        QCOMPARE(waiting.kinds(), QStringList());
    }

private:
    StreamServerThread streams_;
    QTemporaryDir tmp_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestFFmpegThread)
#include "tst_ffmpegthread.moc"
