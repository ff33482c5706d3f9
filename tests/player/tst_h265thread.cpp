// The HTTP-FLV stream thread against real servers on 127.0.0.1: the
// stand-in's stream server (H.264 + AAC, H.264 alone, HEVC under codec id
// 10), its web API for the stream URL, a TLS server with a self-signed
// certificate, refusing and silent servers. No CUDA device here: the GPU
// option runs the software fallback for real.

#include "support/testenvironment.h"

#include "flvbytes.h"
#include "platform/settingsstores.h"
#include "service/apitrace.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "player/ffmpegaudiothread.h"
#include "player/h265thread.h"
#include "player/hardwaredecoding.h"
#include "player/playertexts.h"
#include "player/streamcontroller.h"
#include "player/streamthreadfactory.h"
#include "flvbytes.h"
#include "playertestsupport.h"
#include "streamthreadrun.h"
#include "standin/demooperations.h"

#include <QFile>
#include "standin/streamserver.h"
#include "support/standinfixture.h"
#include "support/streampeer.h"
#include "support/testcertificate.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

using namespace playertest;

namespace {

// The camera decides which clip is served: initTestCase() switches sound on for 1001 only. 2002
// keeps the clip without an audio track, so tests using it expect 0 and 0 as sample rate and
// channels.
constexpr int SoundCamera = 1001;   // demo cameras
constexpr int SilentCamera = 2002;

// Plain values copied out of the AVFrame inside the hook, so a recorded entry stays valid after
// the decoder reuses or frees its frame.
struct Frame
{
    qint64 pts;
    int width;
    int height;
    int format;
};

// One H265Thread with what it reports recorded on the test's thread.
class Run : public StreamThreadRun
{
public:
    // Only wires things up. The thread does not run until start(), so the hook and the connections
    // are in place before the first frame. With useWebApi the URL source stays unset, `url` is
    // ignored and the thread has to ask the web API itself. A null `start` is used for live
    // streams, a real date for the archive.
    Run(int cameraId, const QString& url, const QDateTime& start = QDateTime(), bool useWebApi = false)
        : thread_(std::make_unique<H265Thread>(cameraId, start, 0, nullptr, 1, QJsonObject(), 1.0))
    {
        if (!useWebApi)
            thread_->setUrlSource([url](QString*) { return url; });
        // Called while the test thread may be polling frameCount() or lastFrame(), hence the lock
        // around the append.
        thread_->setDecodedFrameHook([this](const AVFrame* f) {
            QMutexLocker lock(&mutex_);
            frames_.append({f->pts, f->width, f->height, f->format});
        });
        // Pictures, once an output size is set; each is shown at once.
        connect(thread_.get(), &FFmpegThread::onFrame, this,
                [this](int, const QPixmap& picture) {
                    {
                        // The inner block ends the lock before frameShown() is called, so the call
                        // back into the thread does not run while mutex_ is held.
                        QMutexLocker lock(&mutex_);
                        pictures_.append(picture.size());
                    }
                    thread_->frameShown();
                },
                Qt::DirectConnection);
        // A direct connection counts in the emitting thread without needing its event loop. The
        // counter is atomic because the test thread reads it without the mutex.
        connect(thread_.get(), &FFmpegThread::onAudioFrame, this, [this] { ++audioBlocks_; }, Qt::DirectConnection);
        watch(thread_.get());
    }

    // Two ways in: `run.x()` asks the recorder, `run->x()` calls the H265Thread itself, for
    // example run->setOutputSize() before run.start().
    H265Thread* operator->() const { return thread_.get(); }
    void start() { thread_->start(); }
    int frameCount() const
    {
        QMutexLocker lock(&mutex_);
        return frames_.size();
    }
    Frame lastFrame() const
    {
        QMutexLocker lock(&mutex_);
        // Before the first frame this gives size 0x0 and format -1, which is AV_PIX_FMT_NONE, so a
        // comparison with a real size or format fails instead of reading an empty list.
        return frames_.isEmpty() ? Frame{-1, 0, 0, -1} : frames_.last();
    }
    QList<QSize> pictures() const
    {
        // Returns a copy made under the lock, so the caller can go through it while more pictures
        // arrive.
        QMutexLocker lock(&mutex_);
        return pictures_;
    }
    int audioBlocks() const { return audioBlocks_.load(); }

private:
    std::unique_ptr<H265Thread> thread_;
    mutable QMutex mutex_;
    QList<Frame> frames_;
    QList<QSize> pictures_;
    std::atomic<int> audioBlocks_{0};
};

// Answers each request on `server` with `answer`, then hangs up.
void answerEachRequest(QTcpServer* server, const QByteArray& answer)
{
    // The request is not parsed: the first bytes that arrive trigger the answer, whatever path was
    // asked for. disconnectFromHost() closes only after the written data has gone out, so the
    // client gets the whole answer and then the end of the connection.
    QObject::connect(server, &QTcpServer::newConnection, server, [server, answer] {
        QTcpSocket* socket = server->nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
            socket->readAll();
            socket->write(answer);
            socket->disconnectFromHost();
        });
    });
}

// Counts over the whole API trace, including lines written before the current run. A test that
// expects an exact number of new lines therefore takes a count first and compares with that count
// plus one.
int countLines(const QString& part)
{
    int n = 0;
    for (const QString& line : apiTraceLines())
        n += line.contains(part) ? 1 : 0;
    return n;
}

} // namespace

// Most tests follow one pattern: build a Run on a URL, start it, poll until enough frames came or
// wait for its end, then compare the exact list of reported kinds and their arguments. The stream
// servers are shared by the tests, so what a test changes on them or in global state has to be put
// back in cleanup().
class TestH265Thread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FFmpegVideoThread::setIdleInterval(5);
        // The first clip is for cameras with sound, the second for those without. The HEVC servers
        // below get the same file twice, so there the camera number makes no difference to the
        // picture.
        QVERIFY2(streams_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(streams_.errorString()));
        streams_.server()->setCameraSound(SoundCamera, true);
        QVERIFY2(hevc_.start(mediaPath("hevc.flv"), mediaPath("hevc.flv")), qPrintable(hevc_.errorString()));
        QVERIFY2(hevc10_.start(mediaPath("hevc10.flv"), mediaPath("hevc10.flv")), qPrintable(hevc10_.errorString()));
        QVERIFY(tmp_.isValid());
    }
    void cleanupTestCase()
    {
        streams_.stop();
        hevc_.stop();
        hevc10_.stop();
    }
    void init()
    {
        isolation_.begin();
        // The servers live across tests, so their request lists are emptied here and a test sees
        // only its own requests.
        for (StreamServerThread* s : {&streams_, &hevc_, &hevc10_})
            s->server()->clearRequests();
    }
    void cleanup()
    {
        QString left;
        // The result is kept and checked on the last line of cleanup(). QVERIFY2 returns from the
        // function when it fails, so checking here would skip the resets below and carry a GPU
        // option or a fake back end over into the next test.
        const bool idle = isolation_.end(&left, {brenvik::test::streamPeer(streams_.server()),
                                                  brenvik::test::streamPeer(hevc_.server()),
                                                  brenvik::test::streamPeer(hevc10_.server())});
        decoderType = -1;
        hwdecoding::resetForTests();
        hwdecoding::setBackendForTests(nullptr);
        // Normally failedTransfersAreErrors() has already done this. It is repeated for the case
        // where that test returned early on a failed check.
        streams_.server()->setCameraOffline(SilentCamera, false);
        QVERIFY2(idle, qPrintable(left));
    }

    // Checks the factory's choice only; neither thread is started, so no server is needed.
    void gpuKindMakesThisThread()
    {
        StreamThreadParams params;
        params.cameraId = SilentCamera;
        std::unique_ptr<FFmpegThread> gpu(createStreamThread(StreamThreadKind::Gpu, params));
        std::unique_ptr<FFmpegThread> software(createStreamThread(StreamThreadKind::Software, params));
        QVERIFY(qobject_cast<H265Thread*>(gpu.get()));
        QVERIFY(!qobject_cast<H265Thread*>(software.get()));
    }

    // The URL from the stand-in's web API; H.264 and AAC mono play, with sound.
    void playsWithSoundThroughTheWebApi()
    {
        brenvik::test::StandinFixture standin;
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        auto operations = DemoOperations::install(*standin.server());
        // The web API and the stream come from two different servers. This makes the URL that the
        // API hands out lead to the stream server that has the clips.
        operations->setStreamBaseUrl(streams_.server()->baseUrl());

        Run run(SoundCamera, QString(), QDateTime(), true);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 20 && run.audioBlocks() >= 5, 15000);
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));
        // The arguments are camera, width, height, sample rate and channels: 640x360 with 44100 Hz
        // mono here.
        QCOMPARE(run.args("started"), QVariantList({SoundCamera, 640, 360, 44100, 1}));
        QCOMPARE(run.lastFrame().width, 640);
        QVERIFY(run->playedMilliseconds() > 0);
        QVERIFY(run.stopAndTime() >= 0);
        // Compared again after the stop: a stop that was asked for adds neither "error" nor
        // "finished" to the list.
        QCOMPARE(run.kinds(), QStringList({"connected", "started"}));
        // Exactly one URL request for one start; a thread that asked again during playback would
        // fail here.
        QCOMPARE(standin->requests(QStringLiteral("/api/getTranslationURL")).size(), 1);
    }

    void videoOnlyCameraReportsNoSound()
    {
        Run run(SilentCamera, streams_.server()->liveUrl(SilentCamera));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 10, 15000);
        QCOMPARE(run.args("started"), QVariantList({SilentCamera, 640, 360, 0, 0}));
        QCOMPARE(run.audioBlocks(), 0);
        QVERIFY(run.stopAndTime() >= 0);
    }

    void hevcPlays()
    {
        Run run(SilentCamera, hevc_.server()->liveUrl(SilentCamera));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 20, 15000);
        QCOMPARE(run.args("started"), QVariantList({SilentCamera, 320, 180, 0, 0}));
        QCOMPARE(run.lastFrame().width, 320);
        QCOMPARE(run.lastFrame().height, 180);
        QVERIFY(run.stopAndTime() >= 0);
    }

    void gpuOptionFallsBackWithOneTraceLine()
    {
        // Global option read by the thread, so it is set before the run starts. cleanup() puts it
        // back to -1.
        decoderType = 1;
        const QString line = QStringLiteral("GPU decoding unavailable, software decoding");
        const int before = countLines(line);
        Run run(SilentCamera, streams_.server()->liveUrl(SilentCamera));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 10, 15000);
        QCOMPARE(countLines(line), before + 1);
        QVERIFY(countLines(QStringLiteral("avcodec_find_decoder: supported codec=h264")) > 0);
        // The failure is remembered outside the thread object, which is why cleanup() calls
        // hwdecoding::resetForTests(): later tests must not begin with the GPU already marked as
        // failed.
        QVERIFY(hwdecoding::gpuFailed());
        QVERIFY(run.stopAndTime() >= 0);
    }

    // The decoder option "gpu" on the fake GPU back end: decoded in software,
    // the frames go through the GPU branch of the converter as CUDA frames.
    void fakeGpuPlaysThroughTheGpuConversion_data()
    {
        QTest::addColumn<bool>("tenBit");
        QTest::newRow("H.264") << false;
        QTest::newRow("HEVC Main 10") << true;
    }
    void fakeGpuPlaysThroughTheGpuConversion()
    {
        QFETCH(bool, tenBit);
        // Has to be installed before run.start(), because the decoder is opened through whatever
        // back end is set at that time.
        hwdecoding::setBackendForTests(std::make_shared<hwdecoding::FakeGpuBackend>());
        decoderType = 1;
        const int fallbacks = countLines(QStringLiteral("GPU decoding unavailable"));
        Run run(SilentCamera, (tenBit ? hevc10_ : streams_).server()->liveUrl(SilentCamera));
        // Odd on purpose. The GPU conversion rounds up to even sizes, so 401x225 must come out as
        // 402x226, which also tells its pictures from those of a path that keeps the odd size.
        run->setOutputSize(401, 225, false);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.pictures().size() >= 10, 15000);
        QVERIFY(run->decodesOnGpu());
        // The hook sees the frame after it was wrapped for the converter: the format is CUDA,
        // while the width is still that of the source, 320 or 640, and not the 402 of the output.
        QCOMPARE(run.lastFrame().format, int(AV_PIX_FMT_CUDA));
        QCOMPARE(run.lastFrame().width, tenBit ? 320 : 640);
        QCOMPARE(run.pictures().last(), QSize(402, 226));
        QCOMPARE(countLines(QStringLiteral("GPU decoding unavailable")), fallbacks);
        QVERIFY(countLines(QStringLiteral("GPU conversion graph")) == 0);
        QVERIFY(run.stopAndTime() >= 0);
    }

    void droppedLiveStreamIsALostConnection()
    {
        Run run(SilentCamera, streams_.server()->liveUrl(SilentCamera));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 5, 15000);
        streams_.server()->dropClients();
        QVERIFY(run.waitForEnd(10000));
        // Gives the event loop a little more time after the end, so that a late or surplus report
        // is recorded before the exact list is compared.
        QTest::qWait(50);
        QCOMPARE(run.kinds(), QStringList({"connected", "started", "error"}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::LostConnection)}));
    }

    // The tile's picture watchdog ends a stream whose pictures stopped.
    void abortedStreamIsALostConnection()
    {
        Run run(SilentCamera, streams_.server()->liveUrl(SilentCamera));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 5, 15000);
        // Unlike stopAndTime(), which ends a stream without a report, an abort must come out as an
        // error, the same one as a connection dropped by the server.
        run->abortStream();
        QVERIFY(run.waitForEnd(5000));
        QTest::qWait(50);
        QCOMPARE(run.kinds(), QStringList({"connected", "started", "error"}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::LostConnection)}));
    }

    void archiveEndIsFinished()
    {
        // The last second of the clip, at four times the speed.
        const quint32 clipMs = streams_.server()->clipDurationMs(false);
        // Whole seconds, less one. A clip of 10400 ms gives 10 - 1 = 9, so playback covers the
        // last 1.4 seconds. The clip must last at least a second, or ts would be -1.
        const qint64 ts = qint64(clipMs / 1000) - 1;
        Run run(SilentCamera, streams_.server()->archiveUrl(SilentCamera, ts, 4.0),
                QDateTime::currentDateTime().addSecs(-3600));
        run.start();
        QVERIFY(run.waitForEnd(15000));
        QTest::qWait(50);
        // An archive stream that ends reports "finished" after the error. A live stream that is
        // dropped stops at "error".
        QCOMPARE(run.kinds(), QStringList({"connected", "started", "error", "finished"}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::LostConnection)}));
        QVERIFY(run->playedMilliseconds() > 0);
        // Every picture sent was shown, the last one (ended by the body's end) too.
        FlvClip clip;
        QVERIFY(clip.load(mediaPath("video.flv"), nullptr));
        int expected = 0;
        // Counts from the key frame for the start time, because decoding can only begin there.
        // With ts 9 and a clip of 10400 ms that is the key frame for 9000 ms. Type 9 is the FLV
        // video tag; header tags are left out since they carry decoder configuration and no
        // picture.
        for (int i = clip.keyFrameIndexAt(quint32(ts * 1000) % clip.durationMs); i < clip.media.size(); ++i)
            expected += clip.media.at(i).type == 9 && !clip.media.at(i).header ? 1 : 0;
        QCOMPARE(run.frameCount(), expected);
    }

    void failedTransfersAreErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("404") << "404";
        QTest::newRow("refused") << "refused";
        QTest::newRow("html") << "html";
        QTest::newRow("8K and more in the metadata") << "huge";
        QTest::newRow("8K and more in the parameter sets") << "huge-sps";
    }
    void failedTransfersAreErrors()
    {
        QFETCH(QString, kind);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        QByteArray answer;
        QString url = base + QStringLiteral("/live/1.flv");
        if (kind == "404") {
            // This row does not use the local server at all: the shared stream server answers for
            // a camera that is offline.
            streams_.server()->setCameraOffline(SilentCamera, true);
            url = streams_.server()->liveUrl(SilentCamera);
        } else if (kind == "refused") {
            // The port number was taken into `base` before closing, since serverPort() returns 0
            // on a closed server. Nothing listens on that port now, so the connection is refused.
            server.close();
        } else if (kind.startsWith("huge")) {
            // Refused before the decoder allocates a picture, by the parameter
            // sets: an H.264 decoder never takes the metadata's size.
            QFile file(mediaPath("huge.flv"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray flv = file.readAll();
            if (kind == "huge-sps") {
                // In the FLV metadata a property is a two-byte name length, the name, a type byte
                // of 0 for a number and eight bytes of double. The key covers all but the value: 2
                // + 5 + 1 = 8 bytes for width, 9 for height. The lengths are passed explicitly
                // because the literals contain zero bytes.
                for (const QByteArray& key : {QByteArray("\x00\x05width\x00", 8), QByteArray("\x00\x06height\x00", 9)}) {
                    const int at = flv.indexOf(key);
                    QVERIFY(at > 0);
                    // Eight zero bytes are the double 0.0. The value is overwritten in place and
                    // the file keeps its length, so the tag sizes in the FLV stay right and only
                    // the parameter sets still tell the picture size.
                    flv.replace(at + key.size(), 8, QByteArray(8, '\0'));
                }
            }
            answer = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n" + flv;
        } else {
            // The status is a success, so the thread has to reject this reply by its content and
            // not by the HTTP code.
            answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                     "<html><body>Service temporarily unavailable</body></html>";
        }
        answerEachRequest(&server, answer);

        const QString refusal = QStringLiteral("picture too large: 8192x8192");
        const int refusalsBefore = countLines(refusal);
        Run run(SilentCamera, url);
        run.start();
        const bool ended = run.waitForEnd(10000);
        // Put back before the check below, which returns from the test if the run did not end.
        streams_.server()->setCameraOffline(SilentCamera, false);
        QVERIFY(ended);
        QTest::qWait(50);
        QCOMPARE(run.frameCount(), 0);
        if (kind.startsWith("huge"))
            QCOMPARE(countLines(refusal), refusalsBefore + 1);
        // Which error is expected depends on whether playback was reported first: LostConnection
        // after "started", NotConnected when the stream never got that far.
        if (kind.startsWith("huge")) {
            // The metadata started the stream; its first picture ends it.
            QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::LostConnection)}));
            return;
        }
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        QVERIFY(!run.kinds().contains("started"));
    }

    void selfSignedCertificateIsAnError()
    {
        brenvik::test::TestCertificate certificate;
        QVERIFY2(certificate.create(tmp_.path()), qPrintable(certificate.error));
        const QString cert = certificate.certificatePath;
        const QString key = certificate.keyPath;
        StandinServerThread tls;
        StandinServer::Options options;
        options.certificatePath = cert;
        options.privateKeyPath = key;
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        QFile file(mediaPath("video.flv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // At most the first 300000 bytes. The Content-Length below is taken from this shortened
        // clip, so apart from the certificate the reply is an ordinary playable stream, and the
        // missing frames can be put down to the certificate.
        const QByteArray clip = file.read(300000);
        tls.server()->setSocketHandler(QStringLiteral("/live/5.flv"),
                                       [clip](const StandinServer::Request&, QTcpSocket* socket) {
                                           socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
                                                         "Content-Length: "
                                                         + QByteArray::number(clip.size()) + "\r\n\r\n" + clip);
                                       });
        const int before = countLines(QStringLiteral("http ssl errors: "));
        Run run(SilentCamera, tls.server()->selfUrl() + QStringLiteral("/live/5.flv"));
        run.start();
        QVERIFY(run.waitForEnd(15000));
        QTest::qWait(50);
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        QCOMPARE(run.frameCount(), 0);
        QCOMPARE(countLines(QStringLiteral("http ssl errors: ")), before + 1);
    }

    // Followed as the software thread follows them.
    void redirectToTheStreamPlays()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // An absolute address on another port: the thread has to open a second connection, to the
        // real stream server, to get frames.
        const QByteArray answer = "HTTP/1.1 302 Found\r\nLocation: "
                                  + streams_.server()->liveUrl(SilentCamera).toLatin1()
                                  + "\r\nContent-Length: 0\r\n\r\n";
        answerEachRequest(&server, answer);
        Run run(SilentCamera, QStringLiteral("http://127.0.0.1:%1/live/1.flv").arg(server.serverPort()));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.frameCount() >= 5, 15000);
        QCOMPARE(run.args("started"), QVariantList({SilentCamera, 640, 360, 0, 0}));
        QVERIFY(run.stopAndTime() >= 0);
    }

    // A server that takes the request and never starts a stream: given up on
    // within "OpenInputTimeout", and the stream's owner schedules its reconnect.
    void silentServerIsNotConnectedInTime_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Writing an empty array sends nothing, so the client is left with an open connection and
        // no bytes.
        QTest::newRow("never answers") << QByteArray();
        QByteArray flv = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n" + flvtest::header();
        // Valid FLV data that never leads to a start. The row shows that bytes arriving are not
        // enough to satisfy the timeout.
        flv += flvtest::aacTag(0, 0, QByteArray("\x12\x10", 2));
        QTest::newRow("FLV without a script tag") << flv;
    }
    void silentServerIsNotConnectedInTime()
    {
        QFETCH(QByteArray, answer);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            // Takes connections until none is pending. The sockets are kept open and never closed
            // by the server, so the client can only end through its own timeout.
            while (QTcpSocket* socket = silent.nextPendingConnection()) {
                held << socket;
                connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    socket->readAll();
                    socket->write(answer);
                });
            }
        });
        auto store = brenvik::platform::openMainStore();
        // One second. It is synced to the store before the thread is started, so the run picks up
        // the short limit.
        store->setValue(keys::OpenInputTimeout, 1);
        store->sync();
        const QString url = QStringLiteral("http://127.0.0.1:%1/live/1.flv").arg(silent.serverPort());

        Run run(SilentCamera, url);
        QElapsedTimer timer;
        timer.start();
        run.start();
        QVERIFY(run.waitForEnd(8000));
        const qint64 took = timer.elapsed();
        QTest::qWait(50);
        // The lower bound shows that the thread really waited for its limit, with 100 ms of slack;
        // the upper one that the configured second was used and not a much longer wait.
        QVERIFY2(took >= 900 && took < 4000, qPrintable(QString::number(took)));
        // "connected" is reported even though no stream ever came; only "started" stands for
        // playback.
        QCOMPARE(run.kinds(), QStringList({"connected", "error"}));
        QCOMPARE(run.args("error"), QVariantList({SilentCamera, QString(player::NotConnected)}));
        QVERIFY(!run->playStarted());

        // The stream's owner takes it for a failed start: the first back-off delay.
        StreamController controller;
        // The controller gets its thread from here, aimed at the same silent server. The timeout
        // in the store is still one second, so this start fails as the run above did.
        controller.setStreamThreadFactory([url](StreamThreadKind, const StreamThreadParams& p) -> FFmpegThread* {
            auto* thread = new H265Thread(p.cameraId, p.start, p.lightStream, nullptr, p.hasSound, p.analytics, p.speed);
            thread->setUrlSource([url](QString*) { return url; });
            return thread;
        });
        StreamThreadParams params;
        params.cameraId = SilentCamera;
        controller.open(params, true);
        QTRY_COMPARE_WITH_TIMEOUT(controller.reconnectAttempts(), 1, 8000);
        QCOMPARE(controller.reconnectInterval(), 1000);
        controller.close();

        // Removed only after the controller is closed, because its attempts depend on the short
        // timeout too.
        store->remove(keys::OpenInputTimeout);
        store->sync();
        qDeleteAll(held);
    }

    void stopBeforePlayEndsRunAtOnce()
    {
        // A server that takes the request and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            // Takes the socket off the queue and leaves it alone. It stays a child of the server,
            // so the connection remains open until the test ends.
            silent.nextPendingConnection();
            ++connections;
        });
        Run run(SilentCamera, QStringLiteral("http://127.0.0.1:%1/live/1.flv").arg(silent.serverPort()));
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(connections == 1, 10000);
        // Time for the thread to send its request and settle into waiting, so the stop hits it
        // there and not while it is still connecting.
        QTest::qWait(100);
        const qint64 took = run.stopAndTime();
        // Far below the wait of the silent-server test: the stop has to interrupt the waiting
        // itself. A negative time counts as a failed stop.
        QVERIFY2(took >= 0 && took < 1000, qPrintable(QString::number(took)));
        QCOMPARE(run.kinds(), QStringList({"connected"}));
        QVERIFY(!run->playStarted());
    }

private:
    // H.264 clips here, HEVC in hevc_ and 10-bit HEVC in hevc10_. They are started once in
    // initTestCase() and stopped in cleanupTestCase().
    StreamServerThread streams_;
    StreamServerThread hevc_;
    StreamServerThread hevc10_;
    // Holds the certificate and key written by selfSignedCertificateIsAnError(); the directory is
    // removed with the test object.
    QTemporaryDir tmp_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestH265Thread)
#include "tst_h265thread.moc"
