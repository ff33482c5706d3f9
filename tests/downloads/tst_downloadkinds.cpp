// Pieces of every kind the service sends, on the FLV, MP4 and watermark
// ways, against the in-process stand-in over real HTTP: every FLV sound
// format, every muxer (FFmpeg's, GStreamer's flvmux, one whose metadata does
// not name its sound), video tags that share a time stamp, and bodies that
// run on past the asked piece. The files are read back with ffprobe and
// compared picture by picture with FFmpeg's own copy (the watermark way:
// every picture drawn over).

#include "downloads/downloadthread.h"
#include "downloads/flvtags.h"
#include "downloads/mediaprobe.h"
#include "standin/downloadreplies.h"
#include "support/caseisolation.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "transport/maxima.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace brenvik::test;

namespace {

bool mp4Way(const QString& way) { return way == QLatin1String("MP4"); }

// The MP4 the service would send for `flv`: FFmpeg's copy, its sound made
// AAC where MP4 cannot carry it.
QByteArray serviceMp4(const QString& flv, const QString& folder)
{
    const QString out = folder + "/service.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-y", "-i", flv, "-c:v", "copy",
                                                     "-c:a", "aac", "-ac", "1", "-sn", "-dn", "-movflags", "+faststart",
                                                     out});
    if (!ffmpeg.waitForFinished(ToolBoundMs) || ffmpeg.exitCode() != 0)
        return {};
    return readFile(out);
}

// The decoded pictures of a file, each as RGB bytes.
QList<QByteArray> rawPictures(const QString& path, const QSize& size)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                                                     "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                                     "rgb24", "-"});
    QList<QByteArray> pictures;
    if (!ffmpeg.waitForFinished(ToolBoundMs) || ffmpeg.exitCode() != 0)
        return pictures;
    const QByteArray all = ffmpeg.readAllStandardOutput();
    const int bytes = size.width() * size.height() * 3;
    for (int at = 0; bytes > 0 && at + bytes <= all.size(); at += bytes)
        pictures << all.mid(at, bytes);
    return pictures;
}

// Empty when every picture of `marked` is the picture of `plain` at its
// place with the red mosaic over it: much of it turned redder, the rest as
// it was; else the first picture that is not.
QString everyPictureMarked(const QString& marked, const QString& plain, const QSize& size)
{
    const QList<QByteArray> ours = rawPictures(marked, size);
    const QList<QByteArray> theirs = rawPictures(plain, size);
    if (ours.isEmpty() || ours.size() != theirs.size())
        return QStringLiteral("%1 pictures, %2 in FFmpeg's copy").arg(ours.size()).arg(theirs.size());
    const int pixels = size.width() * size.height();
    for (int i = 0; i < ours.size(); ++i) {
        const auto* a = reinterpret_cast<const uchar*>(ours.at(i).constData());
        const auto* b = reinterpret_cast<const uchar*>(theirs.at(i).constData());
        int redder = 0;
        qint64 rest = 0;
        int restPixels = 0;
        for (int p = 0; p < pixels; ++p) {
            const int shift = (a[3 * p] - a[3 * p + 1]) - (b[3 * p] - b[3 * p + 1]);
            if (shift > 30) {
                ++redder;
            } else if (shift < 10) {
                for (int c = 0; c < 3; ++c)
                    rest += std::abs(a[3 * p + c] - b[3 * p + c]);
                ++restPixels;
            }
        }
        const double restDifference = restPixels > 0 ? double(rest) / (3.0 * restPixels) : 0;
        if (redder < pixels / 5 || restDifference > 12)
            return QStringLiteral("picture %1: %2 of %3 points drawn over, the rest %4 apart")
                .arg(i)
                .arg(redder)
                .arg(pixels)
                .arg(restDifference);
    }
    return {};
}

} // namespace

class TestDownloadKinds : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void everyKindOnEveryWay_data();
    void everyKindOnEveryWay();
    void bodyThatRunsOn_data();
    void bodyThatRunsOn();

private:
    QString url(const QString& path) const { return server_.server()->selfUrl() + path; }
    // A download of `path` asked `askedMs` long, run to its end; its progress reports in `percents`.
    bool download(DownloadThread* download, const QString& path, const QString& way, qint64 askedMs,
                  QList<qint64>* percents);

    QTemporaryDir dir_;
    QTemporaryDir marks_;
    QString watermark_;
    StandinServerThread server_;
    CaseIsolation isolation_;
};

void TestDownloadKinds::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    watermark_ = marks_.filePath("знак.png");
    QVERIFY(writeWatermark(watermark_));
    DownloadThread::setRetryPause(20);
}

void TestDownloadKinds::init()
{
    isolation_.begin();
    server_.server()->clearRequests();
}

// A row leaves no download or request of its own under way, and the bound as it was.
void TestDownloadKinds::cleanup()
{
    QString left;
    const bool idle = isolation_.end(&left, {server_.server()});
    DownloadThread::setLargestRate(transport::maxima::StreamBitsPerSecond);
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    QVERIFY2(idle, qPrintable(left));
}

void TestDownloadKinds::cleanupTestCase() { server_.stop(); }

bool TestDownloadKinds::download(DownloadThread* download, const QString& path, const QString& way, qint64 askedMs,
                                 QList<qint64>* percents)
{
    download->url = url(path);
    download->filePath = dir_.filePath("piece.mp4");
    download->mp4 = mp4Way(way);
    download->watermark = way == "watermark" ? watermark_ : QString();
    download->durationMs = askedMs;
    // The share the manager shows, as the download list reckons it.
    connect(download, &DownloadThread::progress, this, [percents](const QString&, qint64 received, qint64 total, double) {
        percents->append(total >= 1 ? received * 100 / total : 0);
    });
    QSignalSpy finished(download, &DownloadThread::finished);
    download->start();
    return finished.wait(ToolBoundMs) || !finished.isEmpty();
}

// Every FLV sound (AAC and MP3 copied, the rest made AAC), every muxer
// (GStreamer's, whose metadata repeated in the stream FFmpeg's reader takes
// for a text track; sound the metadata does not name) and video tags that
// share a stamp, on every way: the file is whole, picture and sound and
// nothing else, its sound as long as its picture, and its pictures FFmpeg's
// copy's, every one (the watermark way: each drawn over, in its order).
void TestDownloadKinds::everyKindOnEveryWay_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("equalFrom");  // -1: the clip as it is; else three tags from there share a stamp
    QTest::addColumn<QString>("sound");
    const struct {
        const char* clip;
        int equalFrom;
        const char* sound;
    } kinds[] = {
        {"sound-nellymoser-8000.flv", -1, "aac"},  {"sound-nellymoser-11025.flv", -1, "aac"},
        {"sound-nellymoser-16000.flv", -1, "aac"}, {"sound-nellymoser-22050.flv", -1, "aac"},
        {"sound-libspeex-16000.flv", -1, "aac"},   {"sound-adpcm_swf-22050.flv", -1, "aac"},
        {"sound-pcm_s16le-11025.flv", -1, "aac"},  {"sound-pcm_u8-5512.flv", -1, "aac"},
        {"sound-libmp3lame-44100.flv", -1, "mp3"}, {"sound-aac-44100.flv", -1, "aac"},
        {"small-mulaw.flv", -1, "aac"},            {"small-alaw.flv", -1, "aac"},
        {"pyramid.flv", 0, "aac"},                 {"pyramid.flv", 61, "aac"},
        {"gst-aac.flv", -1, "aac"},                {"gst-mp3.flv", -1, "mp3"},
        {"nameless-aac.flv", -1, "aac"},
    };
    for (const char* way : {"FLV", "MP4", "watermark"}) {
        for (const auto& kind : kinds) {
            const char* sound = mp4Way(way) && QByteArray(kind.sound) == "mp3" ? "aac" : kind.sound;
            QTest::addRow("%s, %s%s", way, kind.clip,
                          kind.equalFrom < 0 ? "" : kind.equalFrom == 0 ? ", first three at 0" : ", three alike")
                << way << kind.clip << kind.equalFrom << sound;
        }
    }
}

void TestDownloadKinds::everyKindOnEveryWay()
{
    QFETCH(QString, way);
    QFETCH(QString, clip);
    QFETCH(int, equalFrom);
    QFETCH(QString, sound);
    QByteArray flv = readFile(QStringLiteral(SMALL_MEDIA_DIR "/") + clip);
    QVERIFY(!flv.isEmpty());
    int frames = 0;
    if (equalFrom >= 0)
        flv = withEqualStamps(flv, equalFrom, &frames);
    const QString source = dir_.filePath("source.flv");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(flv);
    }
    const QString copy = dir_.filePath("ffmpeg.mp4");
    QVERIFY(ffmpegCopy(source, copy, true));
    const QStringList want = pictureHashes(copy);
    QVERIFY(!want.isEmpty());
    QVERIFY(equalFrom < 0 || want.size() == frames);
    const double seconds = summarize(probe(copy)).value("video").duration;

    DownloadReply reply;
    reply.body = mp4Way(way) ? serviceMp4(source, dir_.path()) : flv;
    QVERIFY(!reply.body.isEmpty());
    reply.chunkBytes = 16 * 1024;
    reply.chunkIntervalMs = 1;
    const QString path = QStringLiteral("/download/kind-%1.flv").arg(QTest::currentDataTag()).replace(' ', '-');
    serveDownload(server_.server(), path, {reply});
    DownloadThread piece;
    QList<qint64> percents;
    QVERIFY(download(&piece, path, way, qint64(seconds * 1000), &percents));
    QVERIFY2(piece.state() == DownloadThread::Loaded, qPrintable(piece.errorString()));

    const auto got = summarize(probe(piece.filePath));
    QCOMPARE(got.keys(), QStringList({"audio", "video"}));
    QCOMPARE(got.value("audio").codec, sound);
    QVERIFY(got.value("video").ordered && got.value("audio").ordered);
    const QString lengths = soundAndVideoLengths(piece.filePath, seconds);
    QVERIFY2(lengths.isEmpty(), qPrintable(lengths));
    const QStringList pictures = pictureHashes(piece.filePath);
    if (way == "watermark") {
        QCOMPARE(pictures.size(), want.size());
        QSize size;
        for (const QJsonValue& stream : probe(copy).value("streams").toArray())
            if (stream.toObject().value("codec_type").toString() == "video")
                size = QSize(stream.toObject().value("width").toInt(), stream.toObject().value("height").toInt());
        const QString marked = everyPictureMarked(piece.filePath, copy, size);
        QVERIFY2(marked.isEmpty(), qPrintable(marked));
    } else {
        QCOMPARE(pictures, want);
    }
    const QString errors = decodeErrors(piece.filePath);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY(std::all_of(percents.begin(), percents.end(), [](qint64 p) { return p < 100; }));
}

// A service that sends the piece on and on, without a length: the download
// ends at the asked length, whole, checked and loaded, on one request, its
// share never at 100 before; a body whose clock never goes on, or whose
// file never ends, fails once it is past what the asked length can hold
// (the largest rate lowered to a little above the clip's, so that the test
// stays small) with the reason, and leaves no file.
void TestDownloadKinds::bodyThatRunsOn_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("kind");
    for (const char* way : {"FLV", "MP4", "watermark"}) {
        QTest::addRow("%s, the piece on and on", way) << way << "on";
        QTest::addRow("%s, %s", way, mp4Way(way) ? "a file that never ends" : "a clock that never goes on")
            << way << "never";
    }
}

void TestDownloadKinds::bodyThatRunsOn()
{
    QFETCH(QString, way);
    QFETCH(QString, kind);
    const qint64 askedMs = 20000;
    DownloadReply reply;
    reply.endless = true;
    QByteArray mp4;
    if (!mp4Way(way)) {
        reply.body = readFile(SMALL_MEDIA_DIR "/small-aac.flv");  // 10 s, looped on
        reply.frozen = kind == "never";
    } else if (kind == "on") {
        mp4 = serviceMp4(SMALL_MEDIA_DIR "/small-aac.flv", dir_.path());
        reply.contentType = "video/mp4";
        reply.body = mp4;  // the file again and again
    } else {
        // A file whose "mdat" runs to the end of the body, which never comes.
        reply.contentType = "video/mp4";
        const QByteArray service = serviceMp4(SMALL_MEDIA_DIR "/small-aac.flv", dir_.path());
        reply.body = service.left(int(service.indexOf("mdat")) - 4) + QByteArray("\0\0\0\0mdat", 8)
                     + QByteArray(64 * 1024, '\x11');
    }
    QVERIFY(reply.body.size() > 1000);
    if (kind == "never")
        DownloadThread::setLargestRate(1000 * 1000);
    else
        reply.chunkBytes = 16 * 1024;  // paced, so that the share is shown on the way
    reply.chunkIntervalMs = 20;
    const QString path = QStringLiteral("/download/endless-%1.flv").arg(QTest::currentDataTag()).replace(' ', '-');
    serveDownload(server_.server(), path, {reply});
    DownloadThread piece;
    QList<qint64> percents;
    QVERIFY(download(&piece, path, way, kind == "on" && mp4Way(way) ? 10000 : askedMs, &percents));
    qInfo() << QTest::currentDataTag() << piece.state() << piece.errorString() << "shares" << percents.size()
            << (percents.isEmpty() ? 0 : *std::max_element(percents.begin(), percents.end()));
    QVERIFY(std::all_of(percents.begin(), percents.end(), [](qint64 p) { return p < 100; }));
    QCOMPARE(server_.server()->requestCount(path), 1);
    if (kind == "never") {
        QCOMPARE(piece.state(), int(DownloadThread::Error));
        QVERIFY2(piece.errorString().contains(QStringLiteral("в 20.0\u00a0с записи столько не бывает")),
                 qPrintable(piece.errorString()));
        QVERIFY(!QFile::exists(piece.filePath));
        QVERIFY(!QFile::exists(DownloadThread::partPath(piece.filePath)));
        return;
    }
    QVERIFY2(piece.state() == DownloadThread::Loaded, qPrintable(piece.errorString()));
    QVERIFY(!percents.isEmpty() && *std::max_element(percents.begin(), percents.end()) > 0);
    if (mp4Way(way)) {
        QCOMPARE(readFile(piece.filePath), mp4);  // the file once, nothing of what ran on
        return;
    }
    const auto got = summarize(probe(piece.filePath));
    QCOMPARE(got.keys(), QStringList({"audio", "video"}));
    QVERIFY2(std::abs(got.value("video").duration - askedMs / 1000.0) <= 0.1,
             qPrintable(QString::number(got.value("video").duration)));
    QVERIFY2(std::abs(got.value("audio").duration - askedMs / 1000.0) <= 0.1,
             qPrintable(QString::number(got.value("audio").duration)));
    const QString errors = decodeErrors(piece.filePath);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

BRENVIK_TEST_MAIN(TestDownloadKinds)
#include "tst_downloadkinds.moc"
