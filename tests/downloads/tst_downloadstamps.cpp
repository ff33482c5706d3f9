// Downloads of pieces whose camera clock steps (back, to 0, far ahead) or
// whose sound loses a packet or seconds, on the FLV, MP4 and watermark ways
// against the in-process stand-in over real HTTP; the files are read back
// with ffprobe and ffmpeg.

#include "downloads/downloadthread.h"
#include "downloads/mediaprobe.h"
#include "standin/downloadreplies.h"
#include "support/caseisolation.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace brenvik::test;

class TestDownloadStamps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void steppedClockAndLostSound_data();
    void steppedClockAndLostSound();

private:
    QString url(const QString& path) const { return server_.server()->selfUrl() + path; }

    QTemporaryDir dir_;
    QTemporaryDir marks_;
    QString watermark_;
    StandinServerThread server_;
    brenvik::test::CaseIsolation isolation_;
    QHash<QString, double> firstBeeps_;  // a fixture's first beep, from its first picture
};

void TestDownloadStamps::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    watermark_ = marks_.filePath("знак.png");
    QVERIFY(writeWatermark(watermark_));
    for (const char* clip : {"beeps-aac.flv", "beeps-mulaw.flv"}) {
        const QString source = QStringLiteral(SMALL_MEDIA_DIR "/") + clip;
        const QList<double> beeps = beepOnsets(source);
        QVERIFY2(beeps.size() == 6, qPrintable(source));
        firstBeeps_.insert(clip, beeps.first() - summarize(probe(source)).value("video").start);
    }
}

void TestDownloadStamps::init()
{
    isolation_.begin();
    server_.server()->clearRequests();
}

// A row leaves no download or request of its own under way for the next.
void TestDownloadStamps::cleanup()
{
    QString left;
    const bool idle = isolation_.end(&left, {server_.server()});
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    QVERIFY2(idle, qPrintable(left));
}

void TestDownloadStamps::cleanupTestCase() { server_.stop(); }

namespace {

// The clip (of `PeriodMs` of pictures; its sound cut to that) again and
// again, the n-th time with stamps from starts[n] on (a camera clock that
// steps between them); sound tags that lie in [soundFrom, soundTo) of the
// piece's own time are left out.
constexpr quint32 PeriodMs = 6000;

// With `restarts`, the camera starts again at each start: its metadata and
// sequence headers come again, stamped with the start, and its picture
// begins `RestartVideoLagMs` after its sound (as an encoder starting up).
constexpr quint32 RestartVideoLagMs = 30;

QByteArray clipTimes(const FlvClip& clip, const QList<quint32>& starts, qint64 soundFrom, qint64 soundTo,
                     bool restarts)
{
    QByteArray out = clip.fileHeader + clip.headerTags;
    for (int n = 0; n < starts.size(); ++n) {
        for (int at = 0; restarts && n > 0 && at + 11 <= clip.headerTags.size();) {
            const auto* head = reinterpret_cast<const uchar*>(clip.headerTags.constData() + at);
            const int size = 11 + (head[1] << 16 | head[2] << 8 | head[3]) + 4;
            QByteArray tag = clip.headerTags.mid(at, size);
            FlvClip::setTimestamp(&tag, starts.at(n));
            out += tag;
            at += size;
        }
        for (const FlvClip::Tag& tag : clip.media) {
            if ((tag.header && n > 0) || (tag.type == 8 && tag.timestamp >= PeriodMs))
                continue;
            const qint64 at = qint64(n) * PeriodMs + tag.timestamp;
            if (tag.type == 8 && at >= soundFrom && at < soundTo)
                continue;
            QByteArray bytes = tag.bytes;
            const quint32 lag = restarts && n > 0 && tag.type == 9 ? RestartVideoLagMs : 0;
            FlvClip::setTimestamp(&bytes, starts.at(n) + tag.timestamp + lag);
            out += bytes;
        }
    }
    return out;
}

int soundTags(const QByteArray& flv)
{
    FlvClip parsed;
    QString error;
    if (!parsed.parse(flv, &error))
        return -1;
    int n = 0;
    for (const FlvClip::Tag& tag : parsed.media)
        n += tag.type == 8 && !tag.header;
    return n;
}

// The MP4 the service would send for `flv`, made by ffmpeg (which keeps a
// hole in the sound as a hole).
QByteArray mp4Of(const QByteArray& flv, const QString& folder)
{
    QFile in(folder + "/piece.flv");
    if (!in.open(QIODevice::WriteOnly) || in.write(flv) != flv.size())
        return {};
    in.close();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral(FFMPEG_EXECUTABLE), {"-v", "error", "-nostdin", "-y", "-i", in.fileName(), "-c", "copy",
                                                     "-movflags", "+faststart", folder + "/piece.mp4"});
    if (!ffmpeg.waitForFinished(ToolBoundMs) || ffmpeg.exitCode() != 0)
        return {};
    return readFile(folder + "/piece.mp4");
}

} // namespace

// A camera whose clock steps inside the piece (back 5 s, back to 0, 60 s
// ahead; a restart that sends its headers again and starts its picture
// after its sound) and sound that loses a packet or 10 s, on every way: the file
// lasts what was recorded, its picture never stands still longer than a
// frame or two, every frame and every sound packet is there, and each beep
// of the sound lies within 0.1 s of where its picture is. The MP4 way stores
// the service's file: its rows are those an MP4 can carry (holes in the
// sound); its stamps cannot step back.
void TestDownloadStamps::steppedClockAndLostSound_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QList<quint32>>("starts");
    QTest::addColumn<qint64>("soundFrom");
    QTest::addColumn<qint64>("soundTo");
    QTest::addColumn<bool>("restarts");
    struct Fault {
        const char* name;
        QList<quint32> starts;
        qint64 soundFrom, soundTo;
        bool mp4;
        bool restarts = false;
    };
    const QList<Fault> faults = {
        {"stamps back 5 s", {0, 1000}, -1, -1, false},
        {"restart at 0", {0, 0}, -1, -1, false},
        {"camera restarts, headers again", {0, 0}, -1, -1, false, true},
        {"forward 60 s", {0, 66000}, -1, -1, false},
        {"one lost sound packet", {0, 6000}, 3500, 3600, true},
        {"a 10 s sound gap", {0, 6000, 12000}, 4500, 14500, true},
    };
    for (const Fault& fault : faults) {
        for (const char* way : {"FLV", "MP4", "watermark"}) {
            for (const char* clip : {"beeps-aac.flv", "beeps-mulaw.flv"}) {
                const bool mp4 = QByteArray(way) == "MP4";
                if (mp4 && (!fault.mp4 || QByteArray(clip) != "beeps-aac.flv"))
                    continue;
                QTest::addRow("%s, %s, %s", way, fault.name, clip)
                    << way << clip << fault.starts << fault.soundFrom << fault.soundTo << fault.restarts;
            }
        }
    }
}

void TestDownloadStamps::steppedClockAndLostSound()
{
    QFETCH(QString, way);
    QFETCH(QString, clip);
    QFETCH(QList<quint32>, starts);
    QFETCH(qint64, soundFrom);
    QFETCH(qint64, soundTo);
    QFETCH(bool, restarts);
    const QString source = QStringLiteral(SMALL_MEDIA_DIR "/") + clip;
    FlvClip beeps;
    QString error;
    QVERIFY2(beeps.load(source, &error), qPrintable(error));
    const QByteArray flv = clipTimes(beeps, starts, soundFrom, soundTo, restarts);
    const qint64 lengthMs = qint64(starts.size()) * PeriodMs;
    DownloadReply reply;
    reply.body = way == "MP4" ? mp4Of(flv, dir_.path()) : flv;
    QVERIFY(!reply.body.isEmpty());
    const QString path = QStringLiteral("/download/stepped-%1.flv").arg(QTest::currentDataTag()).replace(' ', '-');
    serveDownload(server_.server(), path, {reply});

    DownloadThread download;
    download.url = url(path);
    download.filePath = dir_.filePath("stepped.mp4");
    download.mp4 = way == "MP4";
    download.watermark = way == "watermark" ? watermark_ : QString();
    download.durationMs = lengthMs;
    QSignalSpy finished(&download, &DownloadThread::finished);
    download.start();
    QVERIFY(finished.wait(120000) || !finished.isEmpty());
    QVERIFY2(download.state() == DownloadThread::Loaded, qPrintable(download.errorString()));

    const auto got = summarize(probe(download.filePath));
    const StreamSummary video = got.value("video");
    const StreamSummary audio = got.value("audio");
    QCOMPARE(video.packets, int(starts.size()) * 150);
    QVERIFY(video.ordered && audio.ordered);
    QVERIFY2(std::abs(video.duration - lengthMs / 1000.0) <= 0.1, qPrintable(QString::number(video.duration)));
    QVERIFY2(video.largestStep <= 0.12, qPrintable(QString::number(video.largestStep)));
    // Copied sound keeps every packet the service sent, and the hole of a
    // lost one; sound made AAC makes a lost packet up with silence.
    const bool copied = clip == "beeps-aac.flv";
    const bool gap = soundTo - soundFrom > 1000;
    const bool lost = soundTo > soundFrom && !gap;
    if (copied)
        QCOMPARE(audio.packets, soundTags(flv));
    const double largestSoundStep = gap ? 10.0 : copied ? (lost ? 0.256 : 0.128) : 0.064;
    QVERIFY2(std::abs(audio.largestStep - largestSoundStep) <= (gap ? 0.3 : 0.01),
             qPrintable(QString::number(audio.largestStep)));
    const double soundEnd = audio.start + audio.duration;
    QVERIFY2(std::abs(soundEnd - (video.start + video.duration)) <= 0.15,
             qPrintable(QStringLiteral("sound ends at %1 s, the picture at %2 s").arg(soundEnd).arg(video.start + video.duration)));

    // Each beep at its picture: where the source's own first beep lies
    // against its first picture, plus its second (the beeps whose sound, or
    // what decodes into it, is gone are not heard).
    QVERIFY(firstBeeps_.contains(clip));
    const double offset = firstBeeps_.value(clip);
    QList<double> want;
    for (qint64 k = 0; k < lengthMs / 1000; ++k)
        if (soundTo <= soundFrom || k * 1000 + 400 <= soundFrom || k * 1000 - 200 >= soundTo)
            want << double(k) + offset;
    QList<double> heard;
    for (double at : beepOnsets(download.filePath))
        heard << at - video.start;
    QCOMPARE(heard.size(), want.size());
    double worst = 0;
    for (int i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(heard.at(i) - want.at(i)));
    qInfo("%s: %.3f s, largest step %.3f s, %d frames, %d sound packets, sound step %.3f s, beeps off by %.3f s at most",
          QTest::currentDataTag(), video.duration, video.largestStep, video.packets, audio.packets, audio.largestStep,
          worst);
    for (int i = 0; i < want.size(); ++i)
        QVERIFY2(std::abs(heard.at(i) - want.at(i)) <= 0.1,
                 qPrintable(QStringLiteral("beep %1 at %2 s, its picture at %3 s").arg(i).arg(heard.at(i)).arg(want.at(i))));
}

BRENVIK_TEST_MAIN(TestDownloadStamps)
#include "tst_downloadstamps.moc"
