// Four camera tiles on live streams that announce a picture past the bound
// (8192x8192 in the metadata, in the configuration record or in parameter
// sets sent in-band without one; 20000x8000 and 65536x1024 in the record),
// served by the stand-in's stream server on 127.0.0.1, each wall in a
// process of its own (tilewallchild): every tile refuses its stream before a
// decoder allocates for it and goes on reconnecting until it offers the
// retry, and the wall's peak memory stays near that of four tiles playing a
// normal stream. A stream of tags without media is refused within seconds,
// at little CPU, and takes the reconnect schedule.

#include "support/testenvironment.h"
#include "support/peakmeasuring.h"

#include "parametersetbytes.h"
#include "playertestsupport.h"
#include "player/streamcontroller.h"
#include "standin/streamserver.h"
#include "support/streampeer.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using playertest::mediaPath;

namespace {

constexpr int Tiles = 4;
// Within this of the normal wall: one 8192x8192 picture is 96 MiB, so a
// single tile whose decoder got as far as one picture crosses it.
constexpr qint64 BoundKiB = 100 * 1024;

struct TileState
{
    qint64 shown = -1;
    int errors = -1;
    int inARow = -1;
    int refused = -1;
    qint64 firstErrorMs = -1;
    QString text;
};

struct WallRun
{
    int exitCode = -1;
    QList<TileState> tiles;
    qint64 peakKiB = 0;
    qint64 baseKiB = 0;
    qint64 cpuMs = -1;
    QByteArray output;
};

// Runs the child on one stream server's live streams of cameras 1 to 4.
WallRun runWall(const StreamServerThread& server, int decoder, const char* until, int count)
{
    QStringList args{QString::number(decoder), QString::fromLatin1(until), QString::number(count)};
    for (int i = 1; i <= Tiles; ++i)
        args << server.server()->liveUrl(i);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(brenvik::test::peakMeasuringEnvironment());
    child.start(QStringLiteral(TILEWALLCHILD_PATH), args);
    WallRun run;
    if (!child.waitForFinished(150000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = child.readAllStandardOutput();
    const QRegularExpression tile(QStringLiteral(
        "^tile (\\d+) shown (\\d+) errors (\\d+) in-a-row (\\d+) refused (\\d+) first-error (-?\\d+) text (.*)$"));
    const QRegularExpression peak(QStringLiteral("^peak (\\d+) base (\\d+) cpu (\\d+)$"));
    for (const QByteArray& raw : run.output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch t = tile.match(line);
        if (t.hasMatch())
            run.tiles.append({t.captured(2).toLongLong(), t.captured(3).toInt(), t.captured(4).toInt(),
                              t.captured(5).toInt(), t.captured(6).toLongLong(), t.captured(7)});
        const QRegularExpressionMatch p = peak.match(line);
        if (p.hasMatch()) {
            run.peakKiB = p.captured(1).toLongLong();
            run.baseKiB = p.captured(2).toLongLong();
            run.cpuMs = p.captured(3).toLongLong();
        }
    }
    return run;
}

// Writes the bytes to `dir` and serves them as every camera's live stream.
bool serve(StreamServerThread* server, const QTemporaryDir& dir, const QString& name, const QByteArray& flv)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(flv) != flv.size())
        return false;
    out.close();
    return server->start(path, path);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestOversizedWall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        QVERIFY2(normal_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(normal_.errorString()));
        QVERIFY2(huge_.start(mediaPath("huge.flv"), mediaPath("huge.flv")), qPrintable(huge_.errorString()));
        // The same stream with the metadata's size zeroed: only the
        // configuration record's parameter sets tell the size.
        QByteArray flv = readFile(mediaPath("huge.flv"));
        QVERIFY(!flv.isEmpty());
        for (const QByteArray& key : {QByteArray("\x00\x05width\x00", 8), QByteArray("\x00\x06height\x00", 9)}) {
            const int at = flv.indexOf(key);
            QVERIFY(at > 0);
            flv.replace(at + key.size(), 8, QByteArray(8, '\0'));
        }
        QVERIFY(serve(&hugeSps_, tmp_, QStringLiteral("huge-sps.flv"), flv));
        // No sequence header: the parameter sets in front of each key frame, in Annex B.
        QVERIFY(serve(&hugeInBand_, tmp_, QStringLiteral("huge-inband.flv"), flvtest::inBandAnnexB(flv)));
        // A normal clip whose record announces sides past 16384.
        const QByteArray clip = readFile(mediaPath("video.flv"));
        QVERIFY(!clip.isEmpty());
        QVERIFY(serve(&wide_, tmp_, QStringLiteral("20000x8000.flv"),
                      flvtest::withRecordSps(clip, flvtest::h264Sps(20000, 8000))));
        QVERIFY(serve(&widest_, tmp_, QStringLiteral("65536x1024.flv"),
                      flvtest::withRecordSps(clip, flvtest::h264Sps(65536, 1024))));
        QVERIFY(serve(&empty_, tmp_, QStringLiteral("empty-tags.flv"), flvtest::zeroLengthTags(100000)));
    }

    // The tiles' child has gone with its streams.
    void init()
    {
        isolation_.begin();
        for (StreamServerThread* s : servers())
            s->server()->clearRequests();
    }
    void cleanup()
    {
        QList<brenvik::test::CaseIsolation::Peer> peers;
        for (StreamServerThread* s : servers())
            peers.append(brenvik::test::streamPeer(s->server()));
        QString left;
        QVERIFY2(isolation_.end(&left, peers), qPrintable(left));
    }

    void fourOversizedTilesStayNearANormalWall_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<int>("stream");
        // Refused before the first picture: the errors come in a row and the
        // tile offers the retry, on both threads.
        const char* streams[] = {"8192x8192 in the metadata", "8192x8192 in the record", "8192x8192 in-band, no record",
                                 "20000x8000 in the record", "65536x1024 in the record"};
        for (int decoder = 0; decoder < 2; ++decoder) {
            for (int i = 0; i < 5; ++i) {
                QTest::addRow("%s, %s", decoder ? "GPU thread" : "software", streams[i]) << decoder << i;
            }
        }
    }
    void fourOversizedTilesStayNearANormalWall()
    {
        QFETCH(int, decoder);
        QFETCH(int, stream);
        if (!normalPeakKiB_.contains(decoder)) {
            const WallRun normal = runWall(normal_, decoder, "pictures", 25);
            QVERIFY2(normal.exitCode == 0 && normal.peakKiB > 0, normal.output.constData());
            normalPeakKiB_.insert(decoder, normal.peakKiB);
        }
        const qint64 normalPeak = normalPeakKiB_.value(decoder);

        const StreamServerThread* servers[] = {&huge_, &hugeSps_, &hugeInBand_, &wide_, &widest_};
        const WallRun run = runWall(*servers[stream], decoder, "errors", StreamController::FirstRetryOfferAttempt);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QCOMPARE(run.tiles.size(), Tiles);
        for (const TileState& tile : run.tiles) {
            QCOMPARE(tile.shown, qint64(0));
            QVERIFY2(tile.refused > 0, run.output.constData());
            QVERIFY2(tile.inARow >= StreamController::FirstRetryOfferAttempt, run.output.constData());
            QVERIFY2(tile.text.contains(QStringLiteral("Нажмите, чтобы повторить попытку")), qPrintable(tile.text));
        }
        const QByteArray figures = "peak " + QByteArray::number(run.peakKiB) + " kB against "
                                   + QByteArray::number(normalPeak) + " kB of the normal wall";
        QVERIFY2(run.peakKiB > 0 && run.peakKiB < normalPeak + BoundKiB, figures.constData());
        qInfo("%s", figures.constData());
    }

    // Tags of no data at all, as fast as the socket takes them: each tile
    // gives up on them within seconds (not the open time-out), spends little
    // CPU on them, and reconnects on its own schedule.
    void tagsWithoutMediaAreRefusedAtLittleCpu_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::newRow("software") << 0;
        QTest::newRow("GPU thread") << 1;
    }
    void tagsWithoutMediaAreRefusedAtLittleCpu()
    {
        QFETCH(int, decoder);
        constexpr int Errors = 2;
        const WallRun run = runWall(empty_, decoder, "backoff", Errors);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QCOMPARE(run.tiles.size(), Tiles);
        for (const TileState& tile : run.tiles) {
            QCOMPARE(tile.shown, qint64(0));
            QVERIFY2(tile.refused > 0, run.output.constData());
            QVERIFY2(tile.firstErrorMs >= 0 && tile.firstErrorMs < FirstRefusalMs, run.output.constData());
            // Counted in a row: the back-off of the schedule, not a reconnect at once.
            QVERIFY2(tile.inARow == tile.errors && tile.errors >= Errors, run.output.constData());
        }
        const QByteArray figures = "CPU " + QByteArray::number(run.cpuMs) + " ms for " + QByteArray::number(Tiles)
                                   + " tiles refused twice";
        QVERIFY2(run.cpuMs >= 0 && run.cpuMs < MaxCpuMs, figures.constData());
        qInfo("%s", figures.constData());
    }

private:
    QList<StreamServerThread*> servers() { return {&normal_, &huge_, &hugeSps_, &hugeInBand_, &wide_, &widest_, &empty_}; }

    // The open time-out is 25 s; one core per tile spun through it.
    static constexpr qint64 FirstRefusalMs = 10000;
    static constexpr qint64 MaxCpuMs = 5000;

    QTemporaryDir tmp_;
    StreamServerThread normal_;
    StreamServerThread huge_;
    StreamServerThread hugeSps_;
    StreamServerThread hugeInBand_;
    StreamServerThread wide_;
    StreamServerThread widest_;
    StreamServerThread empty_;
    QHash<int, qint64> normalPeakKiB_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestOversizedWall)
#include "tst_oversizedwall.moc"
