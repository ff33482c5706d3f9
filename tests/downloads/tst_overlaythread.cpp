// The watermark re-encoder against the in-process stand-in: real HTTP and
// TLS, real clips, a semi-transparent PNG made here; the copies are read
// back with ffprobe and ffmpeg.

#include "downloads/mediaprobe.h"
#include "downloads/overlaythread.h"
#include "standin/standinserver.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace brenvik::test;

namespace {

// An HTTP head with Content-Length for `size` bytes of FLV.
QByteArray head(qint64 size)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " + QByteArray::number(size)
           + "\r\n\r\n";
}

// One frame of a video file as an image, by ffmpeg.
QImage frameAt(const QString& path, double seconds, const QString& png)
{
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-y", "-ss", QString::number(seconds),
                                                "-i", path, "-frames:v", "1", png});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Mean absolute difference of the colour channels over a rectangle.
double meanDifference(const QImage& a, const QImage& b, const QRect& area)
{
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * area.width() * area.height());
}

struct Run {
    explicit Run(const QString& url, const QString& output, const QString& watermark)
    {
        thread.url = url;
        thread.output = output;
        thread.watermark = watermark;
        thread.outputFormat = QStringLiteral("mp4");
    }
    bool finish(int ms = 120000) { return finished.wait(ms) || finished.count() > 0; }
    QList<int> states() const
    {
        QList<int> out;
        for (const QList<QVariant>& args : stateSpy)
            out << args.at(1).toInt();
        return out;
    }

    OverlayThread thread;
    QSignalSpy finished{&thread, &QThread::finished};
    QSignalSpy progress{&thread, &OverlayThread::downloadProgress};
    QSignalSpy stateSpy{&thread, &OverlayThread::stateChanged};
};

} // namespace

class TestOverlayThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void watermarksTheClip_data();
    void watermarksTheClip();
    void stopHalfWayGivesShorterFile();
    void droppedConnectionFails();
    void refusedInputsLeaveNoFile_data();
    void refusedInputsLeaveNoFile();
    void stopEndsTheRetries();

private:
    QString serve(const QString& path, const QByteArray& body, qint64 declared, bool close);

    QTemporaryDir dir_;
    StandinServerThread server_;
    QString watermark_;
    QByteArray clip_;
};

void TestOverlayThread::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    clip_ = readFile(media("av-stereo.flv"));
    QVERIFY(!clip_.isEmpty());
    // Blanks, graph and option separators, a quote and Cyrillic in the image's path.
    const QString folder = dir_.filePath(QStringLiteral("знак, [wm]; it's:a=b"));
    QVERIFY(QDir().mkpath(folder));
    watermark_ = folder + QStringLiteral("/водяной знак.png");
    QImage image(32, 16, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 160));
    QVERIFY(image.save(watermark_));
    OverlayThread::setRetryPause(0);
}

void TestOverlayThread::cleanupTestCase() { server_.stop(); }

// Serves `body` under `path`, declaring `declared` bytes; `close` ends the
// connection after the body, otherwise it stays open (a stall).
QString TestOverlayThread::serve(const QString& path, const QByteArray& body, qint64 declared, bool close)
{
    server_.server()->setSocketHandler(path, [body, declared, close](const StandinServer::Request&, QTcpSocket* socket) {
        socket->write(head(declared) + body);
        if (close)
            socket->disconnectFromHost();
    });
    return server_.server()->selfUrl() + path;
}

void TestOverlayThread::watermarksTheClip_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("audioCodec");
    QTest::newRow("AAC stereo, copied") << "av-stereo.flv" << "aac";
    QTest::newRow("G.711 mu-law, made AAC") << "mulaw.flv" << "aac";
}

void TestOverlayThread::watermarksTheClip()
{
    QFETCH(QString, clip);
    QFETCH(QString, audioCodec);
    const QByteArray bytes = readFile(media(clip));
    const QString url = serve(QStringLiteral("/download/whole-%1").arg(clip), bytes, bytes.size(), false);
    const QString out = dir_.filePath(QStringLiteral("whole-%1.mp4").arg(clip));
    Run run(url, out, watermark_);
    run.thread.start();
    QVERIFY(run.finish());
    QCOMPARE(run.thread.result(), 0);
    QVERIFY(!run.states().isEmpty());
    QVERIFY(!run.states().contains(0));
    QVERIFY(!run.progress.isEmpty());
    const qint64 estimate = run.thread.sizeEstimate();
    QCOMPARE(run.progress.last(), QList<QVariant>({estimate, estimate}));

    const auto want = summarize(probe(media(clip)));
    const auto got = summarize(probe(out));
    QCOMPARE(got.keys(), want.keys());
    QCOMPARE(got.value("video").codec, want.value("video").codec);
    QCOMPARE(got.value("audio").codec, audioCodec);
    QCOMPARE(got.value("video").packets, want.value("video").packets);
    if (audioCodec == want.value("audio").codec)
        QCOMPARE(got.value("audio").packets, want.value("audio").packets);
    QVERIFY(got.value("video").ordered);
    QVERIFY(got.value("audio").ordered);
    // Every frame of the source decodes from the copy, the last one too.
    QCOMPARE(decodedVideoFrames(out), decodedVideoFrames(media(clip)));
    const QString lengths = soundAndVideoLengths(out, want.value("video").duration);
    QVERIFY2(lengths.isEmpty(), qPrintable(lengths));
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    if (clip != "av-stereo.flv")
        return;

    // The mosaic: ten rotated copies of the image's diagonal (35 px) a side, from the top left.
    const QImage source = frameAt(media("av-stereo.flv"), 2.0, dir_.filePath("source.png"));
    const QImage marked = frameAt(out, 2.0, dir_.filePath("marked.png"));
    QVERIFY(!source.isNull() && !marked.isNull());
    QCOMPARE(marked.size(), source.size());
    const double inside = meanDifference(source, marked, QRect(0, 0, 340, 340));
    const double outside = meanDifference(source, marked, QRect(360, 0, source.width() - 360, source.height()));
    QVERIFY2(inside > 20, qPrintable(QString::number(inside)));
    QVERIFY2(outside < 6, qPrintable(QString::number(outside)));
}

void TestOverlayThread::stopHalfWayGivesShorterFile()
{
    const QString url = serve(QStringLiteral("/download/stall.flv"), clip_.left(clip_.size() / 2), clip_.size(), false);
    const QString out = dir_.filePath(QStringLiteral("stopped.mp4"));
    Run run(url, out, watermark_);
    run.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.thread.bytesRead() > clip_.size() / 4 || run.finished.count() > 0, 60000);
    QVERIFY(run.finished.isEmpty());  // it waits for the rest
    run.thread.requestStop();
    QVERIFY(run.finish(30000));
    QCOMPARE(run.thread.result(), 0);
    const auto got = summarize(probe(out));
    const int whole = summarize(probe(media("av-stereo.flv"))).value("video").packets;
    QVERIFY(got.value("video").packets > 0);
    QVERIFY(got.value("video").packets < whole);
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

void TestOverlayThread::droppedConnectionFails()
{
    const QString url = serve(QStringLiteral("/download/drop.flv"), clip_.left(clip_.size() / 2), clip_.size(), true);
    const QString out = dir_.filePath(QStringLiteral("dropped.mp4"));
    Run run(url, out, watermark_);
    run.thread.start();
    QVERIFY(run.finish());
    QVERIFY2(run.thread.result() < 0, qPrintable(QString::number(run.thread.result())));
    QCOMPARE(run.states().last(), 0);
}

void TestOverlayThread::refusedInputsLeaveNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");  // requests the stand-in sees; -1: not counted
    QTest::newRow("connection refused") << "refused" << -1;
    QTest::newRow("404") << "404" << OverlayThread::OpenTries;
    QTest::newRow("self-signed certificate") << "tls" << -1;
    QTest::newRow("file: URL") << "file" << 0;
    QTest::newRow("ftp URL") << "ftp" << 0;
}

void TestOverlayThread::refusedInputsLeaveNoFile()
{
    QFETCH(QString, kind);
    QFETCH(int, requests);
    StandinServerThread tls;
    QString url;
    const QString path = QStringLiteral("/download/refused-%1.flv").arg(kind);
    server_.server()->clearRequests();
    if (kind == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/x.flv").arg(closed.serverPort());
        closed.close();
    } else if (kind == "404") {
        server_.server()->setHandler(path, [](const StandinServer::Request&) {
            return StandinServer::Reply::html(404, "<html>Not found</html>");
        });
        url = server_.server()->selfUrl() + path;
    } else if (kind == "tls") {
        const QString cert = dir_.filePath("cert.pem");
        const QString key = dir_.filePath("key.pem");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        QVERIFY2(openssl.waitForStarted(3000), "openssl is not installed");
        QVERIFY(openssl.waitForFinished(20000));
        QCOMPARE(openssl.exitCode(), 0);
        StandinServer::Options options;
        options.certificatePath = cert;
        options.privateKeyPath = key;
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        const QByteArray clip = clip_;
        tls.server()->setSocketHandler(path, [clip](const StandinServer::Request&, QTcpSocket* socket) {
            socket->write(head(clip.size()) + clip);
        });
        url = tls.server()->selfUrl() + path;
    } else if (kind == "file") {
        url = QUrl::fromLocalFile(media("av-stereo.flv")).toString();
    } else {
        url = QStringLiteral("ftp://127.0.0.1/x.flv");
    }
    const QString out = dir_.filePath(QStringLiteral("refused-%1.mp4").arg(kind));
    Run run(url, out, watermark_);
    run.thread.start();
    QVERIFY(run.finish());
    QCOMPARE(run.thread.result(), 1);
    QVERIFY(!QFile::exists(out));
    QVERIFY(run.progress.isEmpty());
    if (requests >= 0)
        QCOMPARE(server_.server()->requestCount(path), requests);
}

// A refusing server is tried again after a pause, which a stop cuts short.
void TestOverlayThread::stopEndsTheRetries()
{
    const QString path = QStringLiteral("/download/missing.flv");
    server_.server()->clearRequests();
    server_.server()->setHandler(path, [](const StandinServer::Request&) {
        return StandinServer::Reply::html(404, "<html>Not found</html>");
    });
    OverlayThread::setRetryPause(60000);
    const QString out = dir_.filePath(QStringLiteral("missing.mp4"));
    Run run(server_.server()->selfUrl() + path, out, watermark_);
    run.thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(server_.server()->requestCount(path), 1, 20000);
    run.thread.requestStop();
    const bool ended = run.finish(5000);
    OverlayThread::setRetryPause(0);
    QVERIFY(ended);
    QCOMPARE(server_.server()->requestCount(path), 1);
    QCOMPARE(run.thread.result(), 1);
    QVERIFY(!QFile::exists(out));
}

QTEST_GUILESS_MAIN(TestOverlayThread)
#include "tst_overlaythread.moc"
