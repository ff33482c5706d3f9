// The watermark re-encoder fed real clips as its download hands it the
// body (all at once, or in pieces while it runs), with a semi-transparent
// PNG made here; the copies are read back with ffprobe and ffmpeg. What
// the network does is the download's, tested with the other ways.

#include "downloads/mediaprobe.h"
#include "downloads/overlaythread.h"
#include "downloads/piecefeed.h"
#include "support/caseisolation.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace brenvik::test;

namespace {

// One frame of a video file as an image, by ffmpeg.
QImage frameAt(const QString& path, double seconds, const QString& png)
{
    QProcess p;
    p.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-y", "-ss", QString::number(seconds),
                                                "-i", path, "-frames:v", "1", png});
    if (!p.waitForFinished(ToolBoundMs) || p.exitCode() != 0)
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

constexpr int64_t FeedBytes = 256 * 1024;

struct Run {
    explicit Run(const QString& output, const QString& watermark)
    {
        thread.input = feed;
        thread.output = output;
        thread.watermark = watermark;
        thread.outputFormat = QStringLiteral("mp4");
    }
    ~Run()
    {
        thread.requestStop();
        if (feeder.joinable())
            feeder.join();
        feed->detach();
    }
    bool finish(int ms = 120000) { return finished.wait(ms) || finished.count() > 0; }
    // `bytes` pushed from a thread of its own as room comes (told by the
    // feed, as the job hears it), then the end (or, with `cut`, a cut).
    void feedInPieces(const QByteArray& bytes, bool cut = false)
    {
        feed->setOnRoom([this] {
            std::lock_guard<std::mutex> lock(roomMutex);
            roomCame = true;
            roomCond.notify_all();
        });
        feeder = std::thread([this, bytes, cut] {
            for (int at = 0; at < bytes.size() && !thread.isStopRequested();) {
                const int64_t room = feed->room();
                if (room <= 0) {
                    // The feed calls back once it has room, or once the reader closed it.
                    std::unique_lock<std::mutex> lock(roomMutex);
                    roomCond.wait(lock, [this] { return roomCame; });
                    roomCame = false;
                    continue;
                }
                const int n = int(std::min<int64_t>({room, 7001, bytes.size() - at}));
                feed->push(bytes.mid(at, n));
                at += n;
            }
            cut ? feed->cut() : feed->finish();
        });
    }

    std::shared_ptr<PieceFeed> feed = std::make_shared<PieceFeed>(FeedBytes);
    OverlayThread thread;
    QSignalSpy finished{&thread, &QThread::finished};
    std::thread feeder;
    std::mutex roomMutex;
    std::condition_variable roomCond;
    bool roomCame = false;
};

} // namespace

class TestOverlayThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void watermarksTheClip_data();
    void watermarksTheClip();
    void stopHalfWayGivesShorterFile();
    void cutInputFails();
    void refusedInputsLeaveNoFile_data();
    void refusedInputsLeaveNoFile();
    void stopEndsAWait();
    void oversizedPictureIsRefused();

private:
    QTemporaryDir dir_;
    QString watermark_;
    QByteArray clip_;
    brenvik::test::CaseIsolation isolation_;
};

void TestOverlayThread::initTestCase()
{
    QVERIFY(dir_.isValid());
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

void TestOverlayThread::init() { isolation_.begin(); }

// No overlay thread of a case runs on into the next.
void TestOverlayThread::cleanup()
{
    QString left;
    QVERIFY2(isolation_.end(&left), qPrintable(left));
}

void TestOverlayThread::watermarksTheClip_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<bool>("inPieces");
    QTest::newRow("AAC stereo, copied") << media("av-stereo.flv") << "aac" << false;
    QTest::newRow("AAC stereo, in pieces past the feed's room") << media("av-stereo.flv") << "aac" << true;
    // Small pictures: the sound is what this row is about.
    QTest::newRow("G.711 mu-law, made AAC") << QStringLiteral(SMALL_MEDIA_DIR "/small-mulaw.flv") << "aac" << false;
}

void TestOverlayThread::watermarksTheClip()
{
    QFETCH(QString, clip);
    QFETCH(QString, audioCodec);
    QFETCH(bool, inPieces);
    const QByteArray bytes = readFile(clip);
    QVERIFY2(!bytes.isEmpty(), qPrintable(clip));
    const QString out = dir_.filePath(QStringLiteral("whole-%1-%2.mp4").arg(QFileInfo(clip).fileName()).arg(inPieces));
    Run run(out, watermark_);
    if (!inPieces) {
        run.feed = std::make_shared<PieceFeed>(bytes.size() + 1);
        run.thread.input = run.feed;
        run.feed->push(bytes);
        run.feed->finish();
    }
    run.thread.start();
    if (inPieces)
        run.feedInPieces(bytes);
    QVERIFY(run.finish());
    QCOMPARE(run.thread.result(), 0);
    QCOMPARE(run.feed->taken(), qint64(bytes.size()));

    const auto want = summarize(probe(clip));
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
    QCOMPARE(decodedVideoFrames(out), decodedVideoFrames(clip));
    const QString lengths = soundAndVideoLengths(out, want.value("video").duration);
    QVERIFY2(lengths.isEmpty(), qPrintable(lengths));
    const QString errors = decodeErrors(out);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    if (clip != media("av-stereo.flv"))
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
    const QString out = dir_.filePath(QStringLiteral("stopped.mp4"));
    Run run(out, watermark_);
    run.feed->push(clip_.left(clip_.size() / 2));  // the rest never comes
    run.thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.feed->taken() == clip_.size() / 2 || run.finished.count() > 0, 60000);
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

// The download's request failed half-way: the copy fails, it is not whole.
void TestOverlayThread::cutInputFails()
{
    const QString out = dir_.filePath(QStringLiteral("cut.mp4"));
    Run run(out, watermark_);
    run.thread.start();
    run.feedInPieces(clip_.left(clip_.size() / 2), true);
    QVERIFY(run.finish());
    QVERIFY2(run.thread.result() < 0, qPrintable(QString::number(run.thread.result())));
    QVERIFY2(run.thread.failure().contains(QRegularExpression("^[^A-Za-z]*[А-Яа-я]")), qPrintable(run.thread.failure()));
}

void TestOverlayThread::refusedInputsLeaveNoFile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("an HTML page") << QByteArray("<html><body>Not found</body></html>\n");
    QTest::newRow("the FLV head alone") << clip_.left(13);
    QTest::newRow("FLV tags cut in the first") << clip_.left(40);
}

void TestOverlayThread::refusedInputsLeaveNoFile()
{
    QFETCH(QByteArray, body);
    const QString out = dir_.filePath(QStringLiteral("refused-%1.mp4").arg(QTest::currentDataTag()));
    Run run(out, watermark_);
    run.feed->push(body);
    run.feed->finish();
    run.thread.start();
    QVERIFY(run.finish());
    QVERIFY(run.thread.result() != 0);
    QVERIFY(!QFile::exists(out));
    QVERIFY2(run.thread.failure().contains(QRegularExpression("^[^A-Za-z]*[А-Яа-я]")), qPrintable(run.thread.failure()));
}

// A stop while nothing comes ends the thread at once.
void TestOverlayThread::stopEndsAWait()
{
    const QString out = dir_.filePath(QStringLiteral("mute.mp4"));
    Run run(out, watermark_);
    run.thread.start();
    QTRY_VERIFY(run.thread.isRunning());
    run.thread.requestStop();
    QVERIFY(run.finish(5000));
    QVERIFY(!QFile::exists(out));
}

// A piece that announces 8192x8192 is neither decoded nor encoded at that
// size: refused with its size, for good, with no file.
void TestOverlayThread::oversizedPictureIsRefused()
{
    const QByteArray huge = readFile(media("huge.flv"));
    QVERIFY(!huge.isEmpty());
    const QString out = dir_.filePath(QStringLiteral("huge.mp4"));
    Run run(out, watermark_);
    run.thread.start();
    run.feedInPieces(huge);
    QVERIFY(run.finish(60000));
    QCOMPARE(run.thread.result(), 1);
    QVERIFY2(run.thread.failure().contains("8192×8192"), qPrintable(run.thread.failure()));
    QVERIFY(!QFile::exists(out));
}

QTEST_GUILESS_MAIN(TestOverlayThread)
#include "tst_overlaythread.moc"
