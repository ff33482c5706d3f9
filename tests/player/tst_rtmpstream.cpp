// The stream thread playing RTMP from a real RTMP server (nginx with its RTMP
// module on 127.0.0.1) fed by ffmpeg.

#include "support/testenvironment.h"

#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "support/caseisolation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

const char* const RtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// Listening without a port number makes the system pick an unused one. The probe closes as it goes
// out of scope, which releases the port for nginx to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Polls with real connections: each try waits up to 200 ms, then 50 ms passes before the next. The
// deadline is checked only before a try, so the call can overrun it by about 250 ms.
bool waitForListening(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// Asks first and kills only after 2 s, so it blocks for about 4 s at worst. A process that was
// never started returns at once, which lets cleanup run after a skipped setup.
void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace

// One nginx and one ffmpeg publisher serve the whole class: initTestCase starts them in that
// order, and the test plays back what ffmpeg pushes through nginx.
class TestRtmpStream : public QObject
{
    Q_OBJECT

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
        if (QString(NGINX_EXECUTABLE).isEmpty() || QString(NGINX_EXECUTABLE).endsWith("-NOTFOUND")
            || !QFile::exists(QString::fromLatin1(RtmpModule))) {
            const char* why = "nginx with its RTMP module is not installed (Debian packages nginx, libnginx-mod-rtmp)";
            if (brenvik::test::serversRequired())
                QFAIL(why);
            QSKIP(why);
        }
        QVERIFY(dir_.isValid());
        // The config names its log and pid files relative to the -p prefix, so this directory must
        // exist before nginx starts.
        QDir(dir_.path()).mkpath("logs");
        port_ = freePort();
        QFile conf(dir_.filePath("nginx.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // With no daemon and no master process, nginx stays the very process nginx_ holds, so
        // ending that one ends the server.
        conf.write(QStringLiteral("load_module %1;\n"
                                  "daemon off;\nmaster_process off;\n"
                                  "error_log logs/error.log info;\npid logs/nginx.pid;\n"
                                  "events { worker_connections 64; }\n"
                                  "rtmp { server { listen 127.0.0.1:%2; chunk_size 4096;\n"
                                  "  application live { live on; record off; wait_key on;\n"
                                  "    allow publish 127.0.0.1; deny publish all;\n"
                                  "    allow play 127.0.0.1; deny play all; } } }\n")
                       .arg(QString::fromLatin1(RtmpModule))
                       .arg(port_)
                       .toUtf8());
        conf.close();
        nginx_.setProcessChannelMode(QProcess::MergedChannels);
        nginx_.start(QStringLiteral(NGINX_EXECUTABLE),
                     {"-p", dir_.path(), "-c", conf.fileName(), "-e", dir_.filePath("logs/error.log")});
        QVERIFY2(nginx_.waitForStarted(5000), qPrintable(nginx_.errorString()));
        // A started process need not be accepting connections yet, and the publisher needs a
        // listening server to connect to.
        if (!waitForListening(port_, 5000))
            QFAIL(qPrintable("nginx does not listen: " + QString::fromUtf8(nginx_.readAll())));

        publisher_.setProcessChannelMode(QProcess::MergedChannels);
        // -re paces the generated input in real time, like a live camera. -g 25 at 25 fps gives a
        // key frame every second, which matters because wait_key holds a player's video back until
        // one. -t 60 must outlast the test's waits.
        publisher_.start(QStringLiteral(FFMPEG_EXECUTABLE),
                         {"-hide_banner", "-loglevel", "warning", "-nostdin", "-re",
                          "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                          "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
                          "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "1", "-b:a", "48k", "-t", "60",
                          "-f", "flv", streamUrl()});
        QVERIFY2(publisher_.waitForStarted(5000), qPrintable(publisher_.errorString()));
    }
    void cleanupTestCase()
    {
        endProcess(publisher_);
        endProcess(nginx_);
    }

    void playsLiveRtmp()
    {
        FFmpegVideoThread::setIdleInterval(5);
        FFmpegThread thread(21, QDateTime(), 0, nullptr, 1, QJsonObject(), 1.0);
        thread.setUrlSource([this](QString*) { return streamUrl(); });
        std::atomic<int> frames{0};
        std::atomic<int> badSize{0};
        thread.setDecodedFrameHook([&](const AVFrame* f) {
            frames.fetch_add(1);
            if (f->width != 640 || f->height != 360)
                badSize.fetch_add(1);
        });
        QList<QVariantList> started;
        QStringList errors;
        // With this as context, the slots run in the test thread while it processes events, so the
        // plain lists need no lock.
        connect(&thread, &FFmpegThread::onStarted, this,
                [&](int id, int w, int h, int rate, int ch) { started << QVariantList{id, w, h, rate, ch}; });
        connect(&thread, &FFmpegThread::onError, this, [&](int, const QString& e) { errors << e; });
        thread.start();

        // 25 frames are one second of video; the long limit also covers the publisher's own start.
        QTRY_VERIFY_WITH_TIMEOUT(frames.load() >= 25, 20000);
        // Comparing the whole list also proves that the stream started exactly once.
        QCOMPARE(started, QList<QVariantList>({{21, 640, 360, 44100, 1}}));
        QCOMPARE(badSize.load(), 0);
        QElapsedTimer timer;
        timer.start();
        thread.stop();
        QVERIFY(thread.wait(3000));
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        // Lets errors still queued from the ended thread arrive before the list is checked.
        QTest::qWait(50);
        QCOMPARE(errors, QStringList());
    }

private:
    QString streamUrl() const { return QStringLiteral("rtmp://127.0.0.1:%1/live/cam1").arg(port_); }

    // Declared before the processes, so the directory is removed only after they are destroyed.
    QTemporaryDir dir_;
    quint16 port_ = 0;
    QProcess nginx_;
    QProcess publisher_;
};

BRENVIK_TEST_MAIN(TestRtmpStream)
#include "tst_rtmpstream.moc"
