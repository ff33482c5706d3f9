// The watermark re-encoder against the in-process stand-in: real HTTP and
// TLS, real clips, a semi-transparent PNG made here; the copies are read
// back with ffprobe and ffmpeg.

#include "downloads/mediaprobe.h"
#include "downloads/overlaythread.h"
#include "standin/standinserver.h"
#include "support/caseisolation.h"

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

// An HTTP head with Content-Length for `size` bytes of FLV (none: the close ends the body).
QByteArray head(qint64 size)
{
    if (size < 0)
        return "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " + QByteArray::number(size)
           + "\r\n\r\n";
}

// One frame of a video file as an image, by ffmpeg.
QImage frameAt(const QString& path, double seconds, const QString& png)
{
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-y", "-ss", QString::number(seconds),
                                                "-i", path, "-frames:v", "1", png});
    // Its end, however long a starved machine holds it; the test's own time-out is later.
    if (!p.waitForFinished(240000) || p.exitCode() != 0)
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
    void init();
    void cleanup();
    void cleanupTestCase();
    void watermarksTheClip_data();
    void watermarksTheClip();
    void stopHalfWayGivesShorterFile();
    void droppedConnectionFails();
    void refusedInputsLeaveNoFile_data();
    void refusedInputsLeaveNoFile();
    void stallIsGivenUp_data();
    void stallIsGivenUp();
    void stopEndsAStall();
    void oversizedPictureIsRefused();

private:
    QString serve(const QString& path, const QByteArray& body, qint64 declared, bool close);

    QTemporaryDir dir_;
    StandinServerThread server_;
    QString watermark_;
    QByteArray clip_;
    brenvik::test::CaseIsolation isolation_;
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
}

void TestOverlayThread::init()
{
    isolation_.begin();
    server_.server()->clearRequests();
}

void TestOverlayThread::cleanup()
{
    QString left;
    QVERIFY2(isolation_.end(&left, {server_.server()}), qPrintable(left));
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
    QTest::addColumn<bool>("withLength");
    QTest::newRow("AAC stereo, copied") << "av-stereo.flv" << "aac" << true;
    QTest::newRow("AAC stereo, close-delimited") << "av-stereo.flv" << "aac" << false;
    QTest::newRow("G.711 mu-law, made AAC") << "mulaw.flv" << "aac" << true;
}

void TestOverlayThread::watermarksTheClip()
{
    QFETCH(QString, clip);
    QFETCH(QString, audioCodec);
    QFETCH(bool, withLength);
    const QByteArray bytes = readFile(media(clip));
    const QString url = serve(QStringLiteral("/download/whole-%1-%2").arg(clip).arg(withLength), bytes,
                              withLength ? bytes.size() : -1, !withLength);
    const QString out = dir_.filePath(QStringLiteral("whole-%1-%2.mp4").arg(clip).arg(withLength));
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
    QVERIFY2(run.thread.failure().startsWith("Соединение закрылось после"), qPrintable(run.thread.failure()));
    QVERIFY(run.thread.retryable());
}

void TestOverlayThread::refusedInputsLeaveNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");  // requests the stand-in sees; -1: not counted
    QTest::newRow("connection refused") << "refused" << -1;
    QTest::newRow("404") << "404" << 1;  // asking again is the download's matter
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
    QVERIFY2(run.thread.failure().contains(QRegularExpression("^[^A-Za-z]*[А-Яа-я]")), qPrintable(run.thread.failure()));
    if (requests >= 0)
        QCOMPARE(server_.server()->requestCount(path), requests);
}

// A server that stops sending, before its head or half-way through the
// body: given up once nothing has come for the inactivity time.
void TestOverlayThread::stallIsGivenUp_data()
{
    QTest::addColumn<bool>("withHead");
    QTest::newRow("before the head") << false;
    QTest::newRow("after half the body") << true;
}

void TestOverlayThread::stallIsGivenUp()
{
    QFETCH(bool, withHead);
    const QString path = QStringLiteral("/download/silent-%1.flv").arg(withHead);
    QString url = server_.server()->selfUrl() + path;
    if (withHead)
        url = serve(path, clip_.left(clip_.size() / 2), clip_.size(), false);
    else
        server_.server()->setSocketHandler(path, [](const StandinServer::Request&, QTcpSocket*) {});
    const QString out = dir_.filePath(QStringLiteral("silent-%1.mp4").arg(withHead));
    Run run(url, out, watermark_);
    run.thread.inactivityMs = 300;
    run.thread.start();
    QVERIFY(run.finish(30000));
    QVERIFY(run.thread.result() != 0);
    QVERIFY2(run.thread.failure().startsWith(QStringLiteral("За 0.3\u00a0с не пришло ничего")), qPrintable(run.thread.failure()));
    QVERIFY(run.thread.retryable());
    if (!withHead)
        QVERIFY(!QFile::exists(out));  // a copy begun is the download's to remove
}

// A stop while the server says nothing ends the thread at once.
void TestOverlayThread::stopEndsAStall()
{
    const QString path = QStringLiteral("/download/mute.flv");
    server_.server()->clearRequests();
    server_.server()->setSocketHandler(path, [](const StandinServer::Request&, QTcpSocket*) {});
    const QString out = dir_.filePath(QStringLiteral("mute.mp4"));
    Run run(server_.server()->selfUrl() + path, out, watermark_);
    run.thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(server_.server()->requestCount(path), 1, 20000);
    run.thread.requestStop();
    QVERIFY(run.finish(5000));
    QCOMPARE(server_.server()->requestCount(path), 1);
    QVERIFY(!QFile::exists(out));
}

// A piece that announces 8192x8192 is neither decoded nor encoded at that
// size: refused with its size, for good, with no file.
void TestOverlayThread::oversizedPictureIsRefused()
{
    const QByteArray huge = readFile(media("huge.flv"));
    QVERIFY(!huge.isEmpty());
    const QString url = serve(QStringLiteral("/download/huge.flv"), huge, huge.size(), true);
    const QString out = dir_.filePath(QStringLiteral("huge.mp4"));
    Run run(url, out, watermark_);
    run.thread.start();
    QVERIFY(run.finish(60000));
    QCOMPARE(run.thread.result(), 1);
    QVERIFY2(run.thread.failure().contains("8192×8192"), qPrintable(run.thread.failure()));
    QVERIFY(!run.thread.retryable());
    QVERIFY(!QFile::exists(out));
}

QTEST_GUILESS_MAIN(TestOverlayThread)
#include "tst_overlaythread.moc"
