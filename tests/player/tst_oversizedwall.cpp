// Four camera tiles on live streams that announce 8192x8192, served by the
// stand-in's stream server on 127.0.0.1, each wall in a process of its own
// (tilewallchild): every tile refuses its stream before a decoder allocates
// for it and goes on reconnecting until it offers the retry, and the wall's
// peak memory stays near that of four tiles playing a normal stream.

#include "support/testenvironment.h"
#include "support/peakmeasuring.h"

#include "playertestsupport.h"
#include "player/streamcontroller.h"
#include "standin/streamserver.h"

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
    QString text;
};

struct WallRun
{
    int exitCode = -1;
    QList<TileState> tiles;
    qint64 peakKiB = 0;
    qint64 baseKiB = 0;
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
    const QRegularExpression tile(QStringLiteral("^tile (\\d+) shown (\\d+) errors (\\d+) in-a-row (\\d+) refused (\\d+) text (.*)$"));
    const QRegularExpression peak(QStringLiteral("^peak (\\d+) base (\\d+)$"));
    for (const QByteArray& raw : run.output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch t = tile.match(line);
        if (t.hasMatch())
            run.tiles.append({t.captured(2).toLongLong(), t.captured(3).toInt(), t.captured(4).toInt(),
                              t.captured(5).toInt(), t.captured(6)});
        const QRegularExpressionMatch p = peak.match(line);
        if (p.hasMatch()) {
            run.peakKiB = p.captured(1).toLongLong();
            run.baseKiB = p.captured(2).toLongLong();
        }
    }
    return run;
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
        QFile file(mediaPath("huge.flv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray flv = file.readAll();
        for (const QByteArray& key : {QByteArray("\x00\x05width\x00", 8), QByteArray("\x00\x06height\x00", 9)}) {
            const int at = flv.indexOf(key);
            QVERIFY(at > 0);
            flv.replace(at + key.size(), 8, QByteArray(8, '\0'));
        }
        const QString spsOnly = tmp_.filePath(QStringLiteral("huge-sps.flv"));
        QFile out(spsOnly);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(flv) == flv.size());
        out.close();
        QVERIFY2(hugeSps_.start(spsOnly, spsOnly), qPrintable(hugeSps_.errorString()));
    }

    void fourOversizedTilesStayNearANormalWall_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<bool>("sizeInMetadata");
        // Refused before the stream starts: the errors come in a row and the
        // tile offers the retry. The GPU thread starts on the metadata and
        // refuses at the first key frame, so each attempt is a first one.
        QTest::addColumn<bool>("offersRetry");
        QTest::newRow("software, size in the metadata") << 0 << true << true;
        QTest::newRow("software, size in the parameter sets") << 0 << false << true;
        QTest::newRow("GPU thread, size in the metadata") << 1 << true << true;
        QTest::newRow("GPU thread, size in the parameter sets") << 1 << false << false;
    }
    void fourOversizedTilesStayNearANormalWall()
    {
        QFETCH(int, decoder);
        QFETCH(bool, sizeInMetadata);
        QFETCH(bool, offersRetry);
        if (!normalPeakKiB_.contains(decoder)) {
            const WallRun normal = runWall(normal_, decoder, "pictures", 25);
            QVERIFY2(normal.exitCode == 0 && normal.peakKiB > 0, normal.output.constData());
            normalPeakKiB_.insert(decoder, normal.peakKiB);
        }
        const qint64 normalPeak = normalPeakKiB_.value(decoder);

        const WallRun run = runWall(sizeInMetadata ? huge_ : hugeSps_, decoder, "errors", StreamController::FirstRetryOfferAttempt);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QCOMPARE(run.tiles.size(), Tiles);
        for (const TileState& tile : run.tiles) {
            QCOMPARE(tile.shown, qint64(0));
            QVERIFY2(tile.refused > 0, run.output.constData());
            if (offersRetry) {
                QVERIFY2(tile.inARow >= StreamController::FirstRetryOfferAttempt, run.output.constData());
                QVERIFY2(tile.text.contains(QStringLiteral("Нажмите, чтобы повторить попытку")), qPrintable(tile.text));
            }
        }
        const QByteArray figures = "peak " + QByteArray::number(run.peakKiB) + " kB against "
                                   + QByteArray::number(normalPeak) + " kB of the normal wall";
        QVERIFY2(run.peakKiB > 0 && run.peakKiB < normalPeak + BoundKiB, figures.constData());
        qInfo("%s", figures.constData());
    }

private:
    QTemporaryDir tmp_;
    StreamServerThread normal_;
    StreamServerThread huge_;
    StreamServerThread hugeSps_;
    QHash<int, qint64> normalPeakKiB_;
};

BRENVIK_TEST_MAIN(TestOversizedWall)
#include "tst_oversizedwall.moc"
