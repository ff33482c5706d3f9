// The download list and its downloads against the in-process stand-in over
// real HTTP: the FLV, MP4 and watermark ways, scripted failures, the saved
// list in a real settings file; finished files are read back with ffprobe.

#include "downloads/downloadslist.h"
#include "downloads/downloadthread.h"
#include "downloads/downloadswidget.h"
#include "downloads/mediaprobe.h"
#include "platform/settingsstores.h"
#include "standin/downloadreplies.h"
#include "service/webapi.h"
#include "service/servicesession.h"
#include "support/standinfixture.h"
#include "support/testcertificate.h"
#include "support/testenvironment.h"
#include "support/peakmeasuring.h"

#include <QDir>
#include <QStandardPaths>
#include <QImage>
#include <QJsonObject>
#include <QLockFile>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

Q_DECLARE_METATYPE(DownloadReply)

using namespace brenvik::test;

namespace {

const QDateTime Start(QDate(2020, 3, 7), QTime(9, 5, 3));

void storeDownloads(const QByteArray& json)
{
    auto store = brenvik::platform::openMainStore();
    store->setValue(QStringLiteral("Downloads"), QString::fromUtf8(json));
    store->sync();
}

QJsonObject record(const QString& file, const QString& state)
{
    return QJsonObject{{"File", file}, {"State", state}, {"CameraID", 12}, {"CameraName", "Вход"},
                       {"Date", "07.03.2020"}, {"Duration", "15"}};
}

// The FLV `flv` without its sound tags from `fromMs` to `toMs`.
QByteArray withoutSound(const QByteArray& flv, quint32 fromMs, quint32 toMs)
{
    const auto byte = [&flv](int i) { return quint32(quint8(flv.at(i))); };
    const int headerSize = int(byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8));
    QByteArray out = flv.left(headerSize + 4);
    for (int p = headerSize + 4; p + 11 <= flv.size();) {
        const int size = int(byte(p + 1) << 16 | byte(p + 2) << 8 | byte(p + 3));
        const quint32 ms = byte(p + 7) << 24 | byte(p + 4) << 16 | byte(p + 5) << 8 | byte(p + 6);
        const int whole = 11 + size + 4;
        if (!(byte(p) == 8 && ms >= fromMs && ms < toMs))
            out += flv.mid(p, whole);
        p += whole;
    }
    return out;
}

QStringList states(const DownloadsList& list)
{
    QStringList out;
    for (const QJsonValue& v : list.records())
        out << v.toObject().value("State").toString();
    return out;
}

// The raw stored value of `key` in the record of `file` (load would rewrite a running state).
QString storedValue(const QString& file, const QString& key)
{
    const QString text = brenvik::platform::openMainStore()->value("Downloads").toString();
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
        if (v.toObject().value("File").toString() == file)
            return v.toObject().value(key).toString();
    return QString();
}

// Starts the download child with `args`; returns the file it names first, empty if none came.
QString startChild(QProcess& child, const QStringList& args)
{
    child.start(QStringLiteral(DOWNLOADCHILD_PATH), args);
    if (!child.waitForStarted(10000))
        return QString();
    QElapsedTimer waited;
    waited.start();
    while (!child.canReadLine() && waited.elapsed() < 20000)
        child.waitForReadyRead(1000);
    return QString::fromUtf8(child.readLine()).trimmed().mid(6);
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void freshHomeGetsItsDownloadsFolder();
    void namesFollowCameraAndStart();
    void progressTexts_data();
    void progressTexts();
    void clearKeepsRunningRecords();
    void loadReadsWhatWasSaved();
    void saveKeepsWhatAnotherRunChanged();
    void loadRefusesBadRecords_data();
    void loadRefusesBadRecords();
    void flvWayRemuxesThePiece_data();
    void flvWayRemuxesThePiece();
    void mp4WayStoresTheBody_data();
    void mp4WayStoresTheBody();
    void failuresLeaveNoFile_data();
    void failuresLeaveNoFile();
    void stopKeepsTheState();
    void exitStopsRunningDownloads();
    void watermarkWayPassesTheCopyOn();
    void demoCameraPieceOfFifteenMinutes();
    void longPieceKeepsMemoryFlat();
    void killedClientLeavesItsListAndNoFile_data();
    void killedClientLeavesItsListAndNoFile();
    void secondRunLeavesTheFirstOnesDownload();
    void killedWhileTheSaveLockIsHeldLeavesNoPartialFile();
    void cutOffIsDatedByTheServicesClock();
    void soundGapStaysAGap_data();
    void soundGapStaysAGap();
    void fullOrReadOnlyDiskFailsAtOnce_data();
    void fullOrReadOnlyDiskFailsAtOnce();
    void twoRunsAskingOnOneStore_data();
    void twoRunsAskingOnOneStore();

private:
    QString url(const QString& path) const { return server_.server()->selfUrl() + path; }
    QString add(DownloadsList& list, const QString& path, bool mp4 = false, const QString& watermark = {},
                int minutes = 15)
    {
        return list.addDownload(url(path), Start, 12, QStringLiteral("Вход"), Start, minutes, watermark, mp4);
    }

    // Half of an 8 s piece, then nothing more on an open connection.
    void serveStall(const QString& path)
    {
        DownloadReply stall;
        stall.body = loopedFlv(clip_, 8000);
        stall.stallAfter = stall.body.size() / 2;
        serveDownload(server_.server(), path, {stall});
    }

    QTemporaryDir dir_;
    QTemporaryDir marks_;
    QString watermark_;
    StandinServerThread server_;
    FlvClip clip_;
    FlvClip small_;   // for the watermark way, which re-encodes every try
    QByteArray mp4_;
    QByteArray home_;
    brenvik::test::CaseIsolation isolation_;
};

void TestDownloads::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    home_ = qgetenv("HOME");
    QString error;
    QVERIFY2(clip_.load(media("av.flv"), &error), qPrintable(error));
    QVERIFY2(small_.load(SMALL_MEDIA_DIR "/small-aac.flv", &error), qPrintable(error));
    mp4_ = readFile(media("av-1min.mp4"));
    QVERIFY(!mp4_.isEmpty());
    DownloadThread::setRetryPause(20);
    DownloadThread::setInactivityTimeout(60000);
    watermark_ = marks_.filePath("знак.png");
    QImage image(32, 16, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 160));
    QVERIFY(image.save(watermark_));
}

void TestDownloads::init()
{
    clearSettings();
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    auto store = brenvik::platform::openMainStore();
    store->setValue(QStringLiteral("DownloadsPath"), dir_.path());
    isolation_.begin();
    server_.server()->clearRequests();
}

// What a case changed is set back here, so that a failure does not reach the next.
void TestDownloads::cleanup()
{
    QString left;
    const bool idle = isolation_.end(&left, {server_.server()});
    qputenv("HOME", home_);
    DownloadThread::setRetryPause(20);
    DownloadThread::setInactivityTimeout(60000);
    QVERIFY2(idle, qPrintable(left));
}

void TestDownloads::cleanupTestCase() { server_.stop(); }

// A fresh home without a downloads folder and none chosen: the desktop's
// download folder is made and the piece lands there.
void TestDownloads::freshHomeGetsItsDownloadsFolder()
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    brenvik::platform::openMainStore()->remove(QStringLiteral("DownloadsPath"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY2(folder.startsWith(home.path()) && !QFileInfo::exists(folder), qPrintable(folder));
    DownloadReply reply;
    reply.body = loopedFlv(clip_, 60000);
    serveDownload(server_.server(), "/download/fresh.flv", {reply});
    DownloadsList list;
    const QString file = add(list, "/download/fresh.flv", false, {}, 1);
    qputenv("HOME", home_);
    QCOMPARE(QFileInfo(file).absolutePath(), QDir::cleanPath(folder));
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("2"), 60000);
    QVERIFY(QFile::exists(file));
}

void TestDownloads::namesFollowCameraAndStart()
{
    DownloadReply stall;
    stall.body = loopedFlv(clip_, 4000);
    stall.stallAfter = 0;
    serveDownload(server_.server(), "/download/names.flv", {stall});
    const QString base = dir_.filePath("video-12-0703-090503-15");
    {
        DownloadsList list;
        // Two requests while the first runs get names of their own.
        QCOMPARE(add(list, "/download/names.flv"), base + ".mp4");
        QCOMPARE(add(list, "/download/names.flv"), base + "(1).mp4");
        QCOMPARE(add(list, "/download/names.flv"), base + "(2).mp4");
        QCOMPARE(states(list), QStringList({"3", "3", "3"}));
        list.stopAll();
    }
    // A finished file and a partial one left by a killed run take their
    // names too; one suffix, never one behind another.
    QFile(base + ".mp4").open(QIODevice::WriteOnly);
    QFile(base + "(1).mp4.part").open(QIODevice::WriteOnly);
    DownloadsList list;
    QCOMPARE(add(list, "/download/names.flv"), base + "(2).mp4");
    QCOMPARE(add(list, "/download/names.flv"), base + "(3).mp4");
    list.stopAll();
}

void TestDownloads::progressTexts_data()
{
    QTest::addColumn<qint64>("progress");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QStringList>("texts");  // Percent, Progress, Speed, ReceiveTime
    QTest::newRow("bytes") << qint64(24000) << qint64(1048000) << 512.0
                           << QStringList({"2%", "24000", "512.0\u00a0Байт/с", "00:33:20"});
    QTest::newRow("size unknown") << qint64(5000) << qint64(-1) << 512.0
                                  << QStringList({"0%", "5000", "512.0\u00a0Байт/с", "00:00:00"});
    QTest::newRow("kilobytes") << qint64(500000) << qint64(1000000) << 12800.0
                               << QStringList({"50%", "500000", "12.5\u00a0КБайт/с", "00:00:40"});
    QTest::newRow("megabytes") << qint64(0) << qint64(31457280) << 3145728.0
                               << QStringList({"0%", "0", "3.0\u00a0МБайт/с", "00:00:10"});
    QTest::newRow("no speed") << qint64(10) << qint64(100) << 0.0 << QStringList({"10%", "10", "", ""});
    QTest::newRow("a day or more left") << qint64(0) << qint64(100000000) << 1.0
                                        << QStringList({"0%", "0", "1.0\u00a0Байт/с", ""});
}

void TestDownloads::progressTexts()
{
    QFETCH(qint64, progress);
    QFETCH(qint64, total);
    QFETCH(double, speed);
    QFETCH(QStringList, texts);
    storeDownloads(QJsonDocument(QJsonArray{record("/x/a.mp4", "2")}).toJson());
    DownloadsList list;
    list.load();
    list.updateRecord("/x/a.mp4", "State", "1");
    QVERIFY(QMetaObject::invokeMethod(&list, "onProgress", Q_ARG(QString, "/x/a.mp4"), Q_ARG(qint64, progress),
                                      Q_ARG(qint64, total), Q_ARG(double, speed)));
    QStringList got;
    for (const char* key : {"Percent", "Progress", "Speed", "ReceiveTime"})
        got << list.recordValue("/x/a.mp4", key);
    QCOMPARE(got, texts);

    // A download still preparing shows no progress.
    list.updateRecord("/x/a.mp4", "State", "3");
    QVERIFY(QMetaObject::invokeMethod(&list, "onProgress", Q_ARG(QString, "/x/a.mp4"), Q_ARG(qint64, 99),
                                      Q_ARG(qint64, 100), Q_ARG(double, 5.0)));
    QCOMPARE(list.recordValue("/x/a.mp4", "Progress"), texts.at(1));
}

void TestDownloads::clearKeepsRunningRecords()
{
    auto at = [this](const char* name) { return dir_.filePath(QString::fromLatin1(name)); };
    storeDownloads(QJsonDocument(QJsonArray{record(at("a.mp4"), "2"), record(at("b.mp4"), "2"),
                                            record(at("c.mp4"), "0"), record(at("d.mp4"), "2")})
                       .toJson());
    DownloadsList list;
    list.load();
    // Two records of one file change together.
    list.updateRecord(at("b.mp4"), "State", "1");
    list.updateRecord(at("d.mp4"), "State", "3");
    list.updateRecord(at("a.mp4"), "State", "2");
    // Records that go take their partial files along.
    for (const char* name : {"b.mp4.part", "c.mp4.part"})
        QVERIFY(QFile(at(name)).open(QIODevice::WriteOnly));
    list.clear();
    QCOMPARE(states(list), QStringList({"1", "3"}));
    QCOMPARE(list.records().at(0).toObject().value("File").toString(), at("b.mp4"));
    QVERIFY(!QFile::exists(at("c.mp4.part")));
    QVERIFY(QFile::exists(at("b.mp4.part")));
    list.remove(at("b.mp4"));
    QCOMPARE(states(list), QStringList({"3"}));
    QVERIFY(!QFile::exists(at("b.mp4.part")));
}

void TestDownloads::loadReadsWhatWasSaved()
{
    {
        storeDownloads(QJsonDocument(QJsonArray{record("/x/a.mp4", "2"), record("/x/b.mp4", "0")}).toJson());
        DownloadsList list;
        list.load();
        list.updateRecord("/x/a.mp4", "State", "1");
        list.updateRecord("/x/b.mp4", "State", "3");
        list.updateRecord("/x/b.mp4", "Percent", "40%");
        list.save();
    }
    DownloadsList list;
    list.load();
    // Nothing of a past run is running now, nor partly loaded; the rest of the record stays.
    QCOMPARE(states(list), QStringList({"0", "0"}));
    QCOMPARE(list.recordValue("/x/b.mp4", "Percent"), QString());
    QCOMPARE(list.recordValue("/x/b.mp4", "CameraName"), QStringLiteral("Вход"));
    QCOMPARE(list.recordValue("/x/b.mp4", "CameraID"), QStringLiteral("12"));
}

// Two lists on one store: each save writes only the records its own run
// changed, over what the store holds by then.
void TestDownloads::saveKeepsWhatAnotherRunChanged()
{
    storeDownloads(QJsonDocument(QJsonArray{record("/x/a.mp4", "2"), record("/x/b.mp4", "0"),
                                            record("/x/c.mp4", "2")})
                       .toJson());
    DownloadsList first;
    first.load();
    DownloadsList second;
    second.load();
    first.remove("/x/a.mp4");
    second.updateRecord("/x/b.mp4", "CameraName", "Двор");
    second.save();
    first.updateRecord("/x/c.mp4", "Percent", "100%");
    first.save();
    DownloadsList read;
    read.load();
    QCOMPARE(states(read), QStringList({"0", "2"}));
    QCOMPARE(read.recordValue("/x/b.mp4", "CameraName"), QStringLiteral("Двор"));
    QCOMPARE(read.recordValue("/x/c.mp4", "Percent"), QStringLiteral("100%"));
    // Each list sees the other's changes after its own next save.
    QCOMPARE(first.recordValue("/x/b.mp4", "CameraName"), QStringLiteral("Двор"));
    second.save();
    QCOMPARE(second.records().size(), 2);
}

void TestDownloads::loadRefusesBadRecords_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("states");
    QTest::newRow("no JSON") << QByteArray("Downloads?") << QStringList();
    QTest::newRow("an object") << QByteArray(R"({"File":"/x/a.mp4","State":"2"})") << QStringList();
    QTest::newRow("no objects") << QByteArray("[1, \"a\", null]") << QStringList();
    QTest::newRow("no File") << QByteArray(R"([{"State":"2"}])") << QStringList({"0"});
    QTest::newRow("State no number") << QByteArray(R"([{"File":"/x/a.mp4","State":"zwei"}])") << QStringList({"0"});
    QTest::newRow("State a JSON number") << QByteArray(R"([{"File":"/x/a.mp4","State":2}])") << QStringList({"0"});
    QTest::newRow("loaded") << QByteArray(R"([{"File":"/x/a.mp4","State":"2"}])") << QStringList({"2"});
}

void TestDownloads::loadRefusesBadRecords()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, states);
    storeDownloads(stored);
    DownloadsList list;
    list.load();
    QCOMPARE(::states(list), states);
}

void TestDownloads::flvWayRemuxesThePiece_data()
{
    QTest::addColumn<bool>("dropFirst");
    QTest::newRow("whole") << false;
    QTest::newRow("dropped half-way, then whole") << true;
}

void TestDownloads::flvWayRemuxesThePiece()
{
    QFETCH(bool, dropFirst);
    DownloadReply reply;
    reply.body = loopedFlv(clip_, 60000);  // six loops of the clip
    reply.chunkBytes = 64 * 1024;
    reply.chunkIntervalMs = 10;
    DownloadReply dropped = reply;
    dropped.withLength = false;
    dropped.dropAfter = reply.body.size() / 2;
    const QString path = dropFirst ? "/download/12-again.flv" : "/download/12.flv";
    serveDownload(server_.server(), path, dropFirst ? QList<DownloadReply>{dropped, reply} : QList<DownloadReply>{reply});
    server_.server()->clearRequests();
    DownloadsList list;
    const QString file = add(list, path, false, {}, 1);
    QCOMPARE(list.recordValue(file, "State"), QStringLiteral("3"));
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("1"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("2"), 60000);
    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    const auto got = summarize(probe(file));
    QCOMPARE(got.keys(), QStringList({"audio", "video"}));
    QVERIFY2(std::abs(got.value("video").duration - 60.0) <= 0.05, qPrintable(QString::number(got.value("video").duration)));
    QCOMPARE(server_.server()->requestCount(path), dropFirst ? 2 : 1);
    QVERIFY(got.value("video").ordered);
    QVERIFY(got.value("audio").ordered);
    const QString errors = decodeErrors(file);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    // The row shows the file as it lies, and no time left.
    QCOMPARE(list.recordValue(file, "Progress").toLongLong(), QFileInfo(file).size());
    QCOMPARE(list.recordValue(file, "ReceiveTime"), QString());
    // Saved at once, with its last state and all of it loaded.
    QTRY_COMPARE(storedValue(file, "State"), QStringLiteral("2"));
    QCOMPARE(storedValue(file, "Percent"), QStringLiteral("100%"));
    DownloadsList again;
    again.load();
    QCOMPARE(again.recordValue(file, "State"), QStringLiteral("2"));
}

void TestDownloads::mp4WayStoresTheBody_data()
{
    QTest::addColumn<QList<DownloadReply>>("replies");
    QTest::addColumn<int>("requests");
    DownloadReply whole;
    whole.contentType = "video/mp4";
    whole.body = mp4_;
    whole.chunkBytes = 16 * 1024;
    whole.chunkIntervalMs = 2;
    DownloadReply dropped = whole;
    dropped.dropAfter = mp4_.size() / 2;
    DownloadReply missing;
    missing.status = 404;
    missing.contentType = "text/html";
    missing.body = "<html>Not found</html>";
    QTest::newRow("whole") << QList<DownloadReply>{whole} << 1;
    QTest::newRow("dropped half-way, then whole") << QList<DownloadReply>{dropped, whole} << 2;
    QTest::newRow("404, then whole") << QList<DownloadReply>{missing, missing, whole} << 3;
}

void TestDownloads::mp4WayStoresTheBody()
{
    QFETCH(QList<DownloadReply>, replies);
    QFETCH(int, requests);
    const QString path = QStringLiteral("/download/%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-');
    serveDownload(server_.server(), path, replies);
    server_.server()->clearRequests();
    DownloadsList list;
    const QString file = add(list, path, true, {}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("2"), 60000);
    QCOMPARE(readFile(file), mp4_);  // nothing twice
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QCOMPARE(server_.server()->requestCount(path), requests);
    QCOMPARE(list.recordValue(file, "Progress").toLongLong(), QFileInfo(file).size());
    QCOMPARE(list.recordValue(file, "ReceiveTime"), QString());
}

// What a misbehaving service sends, each way (FLV, MP4, watermark): the
// failed state with the same reason in Russian on every way, as many
// requests as the retry rule allows, in bounded time, no file and no
// partial file.
void TestDownloads::failuresLeaveNoFile_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("way");
    QTest::addColumn<DownloadReply>("reply");
    QTest::addColumn<QString>("reason");   // a pattern
    QTest::addColumn<int>("requests");
    const int tries = DownloadThread::MaxTries;
    DownloadReply json;
    json.contentType = "application/json; charset=utf-8";
    json.body = R"({"ErrorCode":4,"Error":"Архив камеры не найден"})";
    DownloadReply empty;
    DownloadReply missing;
    missing.status = 404;
    missing.body = "<html>Not found</html>";
    DownloadReply failing;
    failing.status = 500;
    failing.contentType = "text/html";
    failing.body = "<html>Internal error</html>";
    DownloadReply page;
    page.contentType = "text/html";
    page.body = "<html><body>Сервис недоступен</body></html>\n";
    DownloadReply redirect;
    redirect.status = 302;
    redirect.contentType = "text/html";
    redirect.location = "http://127.0.0.1:1/elsewhere";
    redirect.body = "<html>Moved</html>";
    DownloadReply noContent;
    noContent.status = 204;
    DownloadReply flv;
    flv.body = loopedFlv(clip_, 60000);
    DownloadReply dropped = flv;
    dropped.dropAfter = flv.body.size() / 2;
    DownloadReply openEnded = flv;  // no length: the close looks like the end
    openEnded.dropAfter = flv.body.size() / 6;
    openEnded.withLength = false;
    DownloadReply chunkedCut = dropped;  // in chunks, the last one never comes
    chunkedCut.chunked = true;
    DownloadReply shorter;
    shorter.body = loopedFlv(clip_, 10000);
    DownloadReply stalled = flv;
    stalled.stallAfter = flv.body.size() / 3;
    DownloadReply silent;            // stands for nothing at all: not even a head
    silent.status = 0;
    DownloadReply mp4;
    mp4.contentType = "video/mp4";
    mp4.body = mp4_;
    DownloadReply mp4Dropped = mp4;
    mp4Dropped.dropAfter = mp4_.size() / 2;
    DownloadReply mp4OpenEnded = mp4;
    mp4OpenEnded.dropAfter = mp4_.size() / 6;
    mp4OpenEnded.withLength = false;
    DownloadReply mp4ChunkedCut = mp4Dropped;
    mp4ChunkedCut.chunked = true;
    DownloadReply mp4Shorter = mp4;
    mp4Shorter.body = readFile(SMALL_MEDIA_DIR "/small-10s.mp4");
    DownloadReply mp4Stalled = mp4;
    mp4Stalled.stallAfter = mp4_.size() / 3;
    const QString nothingCame = QStringLiteral("За 0.3\u00a0с не пришло ничего");
    DownloadReply headerFlood = flv;  // ten times the bound of header lines
    headerFlood.padHeaderLines = 2000;
    DownloadReply mp4HeaderFlood = mp4;
    mp4HeaderFlood.padHeaderLines = 2000;
    DownloadReply endlessError = failing;  // an error page that never ends
    endlessError.endless = true;

    // The FLV replies again, of the small clip: what the watermark way gets.
    const qint64 shorterSize = shorter.body.size();
    auto small = [this, shorterSize](DownloadReply reply) {
        if (reply.body.startsWith("FLV")) {
            const qint64 size = reply.body.size();
            reply.body = loopedFlv(small_, size == shorterSize ? 10000 : 60000);
            if (reply.dropAfter >= 0)
                reply.dropAfter = reply.dropAfter * reply.body.size() / size;
            if (reply.stallAfter >= 0)
                reply.stallAfter = reply.stallAfter * reply.body.size() / size;
        }
        return reply;
    };
    struct Row {
        const char* name;
        DownloadReply flvReply, mp4Reply;
        QString reason;
        int requests;
    };
    const QList<Row> rows = {
        {"JSON error", json, json, "отказал в загрузке: Архив камеры не найден", 1},
        {"empty body", empty, empty, "не прислал ничего", 1},
        {"404", missing, missing, "HTTP 404", tries},
        {"500", failing, failing, "HTTP 500", tries},
        {"HTML page with 200", page, page, "не видео", 1},
        {"redirect", redirect, redirect, "HTTP 302", 1},
        {"204", noContent, noContent, "HTTP 204", 1},
        {"dropped half-way", dropped, mp4Dropped, "закрылось после", tries},
        {"chunked, cut short", chunkedCut, mp4ChunkedCut, "оборвал ответ", tries},
        {"close-delimited, cut short", openEnded, mp4OpenEnded, QStringLiteral("из 60.0\u00a0с"), tries},
        {"shorter than asked", shorter, mp4Shorter, QStringLiteral("10\\.[01]\u00a0с из 60\\.0\u00a0с"), tries},
        {"stall after the head", stalled, mp4Stalled, nothingCame, tries},
        {"stall before the head", silent, silent, nothingCame, tries},
        {"header flood", headerFlood, mp4HeaderFlood, "Заголовки ответа сервера слишком велики", 1},
        {"error page without end", endlessError, endlessError, "HTTP 500", tries},
    };
    for (const Row& row : rows) {
        QTest::addRow("FLV, %s", row.name) << "http" << "FLV" << row.flvReply << row.reason << row.requests;
        QTest::addRow("MP4, %s", row.name) << "http" << "MP4" << row.mp4Reply << row.reason << row.requests;
        QTest::addRow("watermark, %s", row.name) << "http" << "watermark" << small(row.flvReply) << row.reason
                                                  << row.requests;
    }
    for (const char* way : {"FLV", "MP4", "watermark"}) {
        QTest::addRow("%s, ftp URL", way) << "ftp" << way << empty << "только адреса http и https" << 0;
        QTest::addRow("%s, folder cannot be made", way) << "missing" << way << json << "не удалось создать" << 0;
        QTest::addRow("%s, connection refused", way) << "refused" << way << empty << "отклонил соединение" << 0;
        QTest::addRow("%s, self-signed certificate", way) << "tls" << way << flv << "защищённое соединение" << 0;
    }
}

namespace {

// Russian: Cyrillic words, and of the Latin alphabet only the names of
// formats and protocols, quoted names («mdat») and paths.
bool russian(QString text)
{
    text.remove(QRegularExpression("«[^»]*»|\\S*/\\S*|HTTP|MP4|FLV|JSON|AAC|https?\\b"));
    return text.contains(QRegularExpression("[А-Яа-яЁё]")) && !text.contains(QRegularExpression("[A-Za-z]"));
}

} // namespace

void TestDownloads::failuresLeaveNoFile()
{
    QFETCH(QString, scheme);
    QFETCH(QString, way);
    QFETCH(DownloadReply, reply);
    QFETCH(QString, reason);
    QFETCH(int, requests);
    const QString path = QStringLiteral("/download/fail-%1.flv").arg(QTest::currentDataTag()).replace(' ', '-');
    if (reply.status == 0)
        server_.server()->setSocketHandler(path, [](const StandinServer::Request&, QTcpSocket*) {});
    else
        serveDownload(server_.server(), path, {reply});
    server_.server()->clearRequests();
    if (scheme == "missing") {  // a folder that cannot be made: a file stands in its way
        QFile(dir_.filePath("plain")).open(QIODevice::WriteOnly);
        brenvik::platform::openMainStore()->setValue(QStringLiteral("DownloadsPath"), dir_.filePath("plain/sub"));
    }
    const bool stalls = reply.stallAfter >= 0 || reply.status == 0;
    DownloadThread::setInactivityTimeout(stalls ? 300 : 60000);
    const bool mp4 = way == "MP4";
    const QString watermark = way == "watermark" ? watermark_ : QString();
    // A port nobody listens on, and a service whose certificate nobody vouches for.
    QString address = url(path);
    StandinServerThread tls;
    if (scheme == "ftp") {
        address = "ftp://127.0.0.1" + path;
    } else if (scheme == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        address = QStringLiteral("http://127.0.0.1:%1%2").arg(closed.serverPort()).arg(path);
    } else if (scheme == "tls") {
        TestCertificate certificate;
        QVERIFY(QDir().mkpath(dir_.filePath("tls")));
        QVERIFY2(certificate.create(dir_.filePath("tls")), qPrintable(certificate.error));
        StandinServer::Options options;
        options.certificatePath = certificate.certificatePath;
        options.privateKeyPath = certificate.keyPath;
        QVERIFY2(tls.start(options), qPrintable(tls.errorString()));
        serveDownload(tls.server(), path, {reply});
        address = tls.server()->selfUrl() + path;
    }
    DownloadsList list;
    QElapsedTimer took;
    took.start();
    const QString file = list.addDownload(address, Start, 12, "Вход", Start, 1, watermark, mp4);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("0"), 90000);
    DownloadThread::setInactivityTimeout(60000);
    qInfo() << QTest::currentDataTag() << "failed after" << took.elapsed() << "ms:" << list.recordValue(file, "Error");
    QCOMPARE(DownloadsWidget::stateText(list.recordValue(file, "State").toInt()), QStringLiteral("Ошибка"));
    const QString error = list.recordValue(file, "Error");
    QVERIFY2(error.contains(QRegularExpression(reason)), qPrintable(error));
    QVERIFY2(russian(error), qPrintable(error));
    // A cut names the bytes that came of those announced.
    if (reply.dropAfter >= 0 && reply.withLength && !reply.chunked) {
        const QString cut = QStringLiteral("после %1 из %2 байт").arg(reply.dropAfter).arg(reply.body.size());
        QVERIFY2(error.contains(cut), qPrintable(error));
    }
    QCOMPARE(list.recordValue(file, "Percent"), QString());
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    if (scheme == "refused" || scheme == "tls") {
        QVERIFY2(error.endsWith(QStringLiteral("(попыток: %1)").arg(DownloadThread::MaxTries)), qPrintable(error));
        return;
    }
    // Asked again up to the bound, each try one request that reached the
    // service (on a busy machine a try given up for silence may end before
    // the stand-in has read its request).
    if (requests > 1) {
        QVERIFY2(error.endsWith(QStringLiteral("(попыток: %1)").arg(requests)), qPrintable(error));
        const int count = server_.server()->requestCount(path);
        if (stalls)
            QVERIFY2(count >= 1 && count <= requests, qPrintable(QString::number(count)));
        else
            QCOMPARE(count, requests);
    } else {
        QCOMPARE(server_.server()->requestCount(path), requests);
    }
}

void TestDownloads::stopKeepsTheState()
{
    serveStall("/download/stop.flv");
    DownloadsList list;
    const QString file = add(list, "/download/stop.flv");
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("1"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DownloadThread::partPath(file)), 20000);
    list.stopDownload(file);
    QTRY_VERIFY(!QFile::exists(DownloadThread::partPath(file)));  // on the download's thread
    QTest::qWait(200);  // a late finished() would show here
    QCOMPARE(list.recordValue(file, "State"), QStringLiteral("1"));
    QVERIFY(!QFile::exists(file));
}

// At exit (the list's end) running downloads stop, their partial files go and the list is saved.
void TestDownloads::exitStopsRunningDownloads()
{
    serveStall("/download/exit.flv");
    QString file;
    {
        DownloadsList list;
        file = add(list, "/download/exit.flv");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DownloadThread::partPath(file)), 20000);
        list.updateRecord(file, "CameraName", "Двор");  // changed, not saved yet
    }
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QVERIFY(!QFile::exists(file));
    DownloadsList list;
    list.load();
    QCOMPARE(list.recordValue(file, "CameraName"), QStringLiteral("Двор"));
    QCOMPARE(list.recordValue(file, "State"), QStringLiteral("0"));
}

void TestDownloads::watermarkWayPassesTheCopyOn()
{
    DownloadReply reply;
    reply.body = readFile(media("av-stereo.flv"));
    serveDownload(server_.server(), "/download/marked.flv", {reply});
    const QString watermark = dir_.filePath("знак.png");
    QImage image(32, 16, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 160));
    QVERIFY(image.save(watermark));
    DownloadsList list;
    const QString file = add(list, "/download/marked.flv", false, watermark, 0);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("2"), 120000);
    QVERIFY(QFile::exists(file));
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QCOMPARE(summarize(probe(file)).keys(), QStringList({"audio", "video"}));
    // The copy's own size, not the bytes of the piece it was made from.
    QCOMPARE(list.recordValue(file, "Progress").toLongLong(), QFileInfo(file).size());
    QCOMPARE(list.recordValue(file, "ReceiveTime"), QString());
    QCOMPARE(list.recordValue(file, "Percent"), QStringLiteral("100%"));
}

// A demo camera's 15 minutes, asked for through the web API of the stand-in.
void TestDownloads::demoCameraPieceOfFifteenMinutes()
{
    StandinFixture standin;
    QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
    QString error;
    QVERIFY2(serveDemoDownloads(standin.server(), standin->cameras(), media("av.flv"), media("video.flv"),
                                media("av.mp4"), &error),
             qPrintable(error));
    int camera = 0;
    for (const QJsonValue& v : standin->cameras())
        if (v.toObject().value("Sound").toInt() != 0 && camera == 0)
            camera = v.toObject().value("CameraID").toInt();
    QVERIFY(camera != 0);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const QString downloadUrl = getDownloadURL(camera, start, 15, "flv");
    QVERIFY2(downloadUrl.contains("/download/"), qPrintable(downloadUrl));
    DownloadsList list;
    const QString file = list.addDownload(downloadUrl, QDateTime::currentDateTime(), camera, "Вход", start, 15, {}, false);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("2"), 120000);
    QProcess p;
    p.start(QStringLiteral(FFPROBE_EXECUTABLE), {"-v", "error", "-show_streams", "-of", "json", file});
    QVERIFY(p.waitForFinished(ToolBoundMs));
    QMap<QString, double> durations;
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray())
        durations[v.toObject().value("codec_type").toString()] = v.toObject().value("duration").toString().toDouble();
    QCOMPARE(durations.keys(), QStringList({"audio", "video"}));
    for (double d : durations)
        QVERIFY2(std::abs(d - 900.0) < 0.1, qPrintable(QString::number(d)));
    // The MP4 way: the service's MP4 of the length asked.
    const QString mp4Url = getDownloadURL(camera, start, 15, "mp4");
    const QString mp4File = list.addDownload(mp4Url, QDateTime::currentDateTime(), camera, "Вход", start, 15, {}, true);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(mp4File, "State"), QStringLiteral("2"), 60000);
    const auto mp4Got = summarize(probe(mp4File));
    QCOMPARE(mp4Got.keys(), QStringList({"audio", "video"}));
    QVERIFY2(std::abs(mp4Got.value("video").duration - 900.0) < 0.5, qPrintable(QString::number(mp4Got.value("video").duration)));
}

// One minute and ten minutes (about 80 MB) through a client of its own: the
// peak memory grows by the same few MB whatever the length; the file is whole.
void TestDownloads::longPieceKeepsMemoryFlat()
{
    QMap<int, qint64> grownKb;
    for (int minutes : {1, 10}) {
        DownloadReply reply;
        reply.body = loopedFlv(clip_, quint32(minutes) * 60000);
        reply.chunkBytes = 256 * 1024;
        reply.chunkIntervalMs = 1;
        const QString path = QStringLiteral("/download/long-%1.flv").arg(minutes);
        serveDownload(server_.server(), path, {reply});
        QProcess child;
        child.setProcessEnvironment(brenvik::test::peakMeasuringEnvironment());
        child.start(QStringLiteral(DOWNLOADCHILD_PATH), {url(path), QString::number(minutes)});
        QVERIFY(child.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 20000);
        const QString file = QString::fromUtf8(child.readLine()).trimmed().mid(6);
        QVERIFY(child.waitForFinished(240000));
        const QStringList ended = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(' ');
        QCOMPARE(ended.value(0), QStringLiteral("ended"));
        QCOMPARE(ended.value(1), QStringLiteral("2"));
        grownKb[minutes] = ended.value(2).toLongLong();
        const QMap<QString, double> lengths = streamDurations(file);
        QVERIFY2(std::abs(lengths.value("video") - minutes * 60.0) < 0.1, qPrintable(QString::number(lengths.value("video"))));
        QFile::remove(file);
    }
    qInfo() << "peak memory grew by" << grownKb.value(1) << "kB for a minute," << grownKb.value(10) << "kB for ten";
    QVERIFY2(grownKb.value(10) - grownKb.value(1) < 8 * 1024, "the memory follows the length");
}

// A client killed with SIGKILL, right after asking or in mid-transfer: the
// list as last saved, the record no longer running, no file under its name.
void TestDownloads::killedClientLeavesItsListAndNoFile_data()
{
    QTest::addColumn<bool>("midTransfer");
    QTest::newRow("right after addDownload") << false;
    QTest::newRow("mid-transfer") << true;
}

void TestDownloads::killedClientLeavesItsListAndNoFile()
{
    QFETCH(bool, midTransfer);
    storeDownloads(QJsonDocument(QJsonArray{record("/x/old.mp4", "2")}).toJson());
    DownloadReply paced;
    paced.body = loopedFlv(clip_, 20000);
    paced.chunkBytes = 8 * 1024;
    paced.chunkIntervalMs = 20;
    if (!midTransfer)
        paced.stallAfter = 0;  // nothing comes: the download stays preparing until the kill
    serveDownload(server_.server(), "/download/killed.flv", {paced});
    QProcess child;
    child.start(QStringLiteral(DOWNLOADCHILD_PATH), {url("/download/killed.flv")});
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 20000);
    const QString file = QString::fromUtf8(child.readLine()).trimmed().mid(6);
    QVERIFY2(file.endsWith("video-12-0703-090503-15.mp4"), qPrintable(file));
    if (midTransfer) {
        QTRY_COMPARE_WITH_TIMEOUT(storedValue(file, "State"), QStringLiteral("1"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DownloadThread::partPath(file)), 20000);
    } else {
        QTRY_COMPARE(storedValue(file, "State"), QStringLiteral("3"));
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));

    // The next run saves what it found at once: ended by TERM, it has left it.
    QProcess next;
    next.start(QStringLiteral(DOWNLOADCHILD_PATH), {"-"});
    QVERIFY(next.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(storedValue(file, "State"), QStringLiteral("0"), 20000);
    ::kill(pid_t(next.processId()), SIGTERM);
    QVERIFY(next.waitForFinished(10000));
    QVERIFY2(storedValue(file, "Error").startsWith("Загрузка прервана"), qPrintable(storedValue(file, "Error")));

    DownloadsList list;
    list.load();
    QCOMPARE(states(list), QStringList({"2", "0"}));
    QCOMPARE(list.recordValue(file, "CameraName"), QStringLiteral("Вход"));
    QCOMPARE(list.recordValue(file, "RecordDate"), QStringLiteral("07.03.2020 - 09:05"));
    QVERIFY(!QFile::exists(file));
    // The record says why; the killed run's partial file is gone, and the
    // name stays its record's: the same piece asked again takes the next.
    QVERIFY2(list.recordValue(file, "Error").startsWith("Загрузка прервана"), qPrintable(list.recordValue(file, "Error")));
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QVERIFY(add(list, "/download/names.flv").endsWith("-15(1).mp4"));
    list.stopAll();
}

// Two runs on one store, the second started while the first downloads: the
// second leaves the first one's running record and partial file alone, and
// neither run's saves undo the other's records.
void TestDownloads::secondRunLeavesTheFirstOnesDownload()
{
    storeDownloads(QJsonDocument(QJsonArray{record("/x/old.mp4", "2")}).toJson());
    DownloadReply paced;
    paced.body = loopedFlv(clip_, 60000);
    paced.chunkBytes = 32 * 1024;
    paced.chunkIntervalMs = 20;
    serveDownload(server_.server(), "/download/first.flv", {paced});
    DownloadReply whole;
    whole.body = paced.body;
    serveDownload(server_.server(), "/download/second.flv", {whole});
    QProcess first;
    const QString firstFile = startChild(first, {url("/download/first.flv"), "1"});
    QVERIFY(!firstFile.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(storedValue(firstFile, "State"), QStringLiteral("1"), 20000);
    QProcess second;
    const QString secondFile = startChild(second, {url("/download/second.flv"), "1"});
    QVERIFY(!secondFile.isEmpty());
    QVERIFY(secondFile != firstFile);
    QCOMPARE(storedValue(firstFile, "State"), QStringLiteral("1"));
    QVERIFY(first.waitForFinished(ToolBoundMs));
    QVERIFY(second.waitForFinished(ToolBoundMs));
    QCOMPARE(QString::fromUtf8(first.readAllStandardOutput()).section(' ', 0, 1), QStringLiteral("ended 2"));
    QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()).section(' ', 0, 1), QStringLiteral("ended 2"));
    QVERIFY(QFile::exists(firstFile));
    QVERIFY(QFile::exists(secondFile));
    DownloadsList list;
    list.load();
    QCOMPARE(states(list), QStringList({"2", "2", "2"}));
    QCOMPARE(list.recordValue(firstFile, "Error"), QString());
}

// A client killed right after asking while another run holds the save lock
// (its own PID in the lock file): nothing is left on disk under a name that
// no record in the store names. A start then removes the partial files of
// the folder that no record names (an older version's, a killed run's), but
// not one that a live run marked as its own, nor another program's.
void TestDownloads::killedWhileTheSaveLockIsHeldLeavesNoPartialFile()
{
    const QString locks = QFileInfo(brenvik::platform::openMainStore()->fileName()).absolutePath();
    QVERIFY(QDir().mkpath(locks));
    QLockFile saving(locks + "/downloads-save.lock");
    QVERIFY(saving.tryLock(0));
    serveStall("/download/locked.flv");
    auto unnamedParts = [this] {
        QSet<QString> named;
        const QString text = brenvik::platform::openMainStore()->value("Downloads").toString();
        for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
            named << v.toObject().value("File").toString() + ".part";
        QStringList unnamed;
        for (const QFileInfo& info : QDir(dir_.path()).entryInfoList({"*.part"}, QDir::Files))
            if (!named.contains(info.absoluteFilePath()))
                unnamed << info.fileName();
        return unnamed;
    };
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        const QString file = startChild(child, {url("/download/locked.flv")});
        QVERIFY(!file.isEmpty());
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(unnamedParts(), QStringList());
    }
    saving.unlock();

    // A live run, waiting for the service, whose record the store lost (a
    // save of another run over it, before its own next save).
    server_.server()->setSocketHandler("/download/silent.flv", [](const StandinServer::Request&, QTcpSocket*) {});
    DownloadsList alive;
    const QString held = add(alive, "/download/silent.flv");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(DownloadThread::partPath(held)), 20000);
    storeDownloads("[]");
    auto touch = [this](const char* name, const QByteArray& content) {
        QFile part(dir_.filePath(QString::fromLatin1(name)));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(content);
    };
    touch("video-12-0101-000000-1.mp4.part", "");                                // an older version's
    touch("video-12-0101-000000-2.mp4.part", "brenvik-download 1-2-3\n");        // a killed run's mark
    touch("report.pdf.part", "another program's");
    DownloadsList next;
    next.load();
    next.save();  // after the look at the folder, which goes first
    QVERIFY(!QFile::exists(dir_.filePath("video-12-0101-000000-1.mp4.part")));
    QVERIFY(!QFile::exists(dir_.filePath("video-12-0101-000000-2.mp4.part")));
    QVERIFY(QFile::exists(dir_.filePath("report.pdf.part")));
    QVERIFY(QFile::exists(DownloadThread::partPath(held)));
    alive.stopAll();
}

// The list loads before the login: a record found cut off is dated by the
// service's clock once it is known, not by this machine's at the load.
void TestDownloads::cutOffIsDatedByTheServicesClock()
{
    storeDownloads(QJsonDocument(QJsonArray{record("/x/cut.mp4", "1")}).toJson());
    QElapsedTimer sinceLoad;
    sinceLoad.start();
    DownloadsList list;
    list.load();
    StandinFixture standin;
    QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
    const QDateTime serverTime(QDate(2030, 1, 2), QTime(3, 4, 5));
    standin.server()->setServerTime(serverTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    QVERIFY(getCurrentTime().isValid());
    // Found at the load: the service's time then, however long the login took.
    const qint64 tookMs = sinceLoad.elapsed();
    const QString error = list.recordValue("/x/cut.mp4", "Error");
    const QRegularExpressionMatch dated = QRegularExpression("обнаружено (\\S+ \\S+)\\)").match(error);
    QVERIFY2(dated.hasMatch(), qPrintable(error));
    const QDateTime found = QDateTime::fromString(dated.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    QVERIFY2(found <= serverTime && found >= serverTime.addMSecs(-tookMs - 1000), qPrintable(error));
    QCOMPARE(list.records().at(0).toObject().value("Error").toString(), error);
    list.save();
    QVERIFY2(storedValue("/x/cut.mp4", "Error") == error, qPrintable(storedValue("/x/cut.mp4", "Error")));
}

// G.711 sound with 10 s missing from the middle, on the ways that make it
// AAC: after the gap the sound comes at its own time, not 10 s early.
void TestDownloads::soundGapStaysAGap_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("marked");
    for (const char* clip : {"small-mulaw.flv", "small-alaw.flv"}) {
        QTest::addRow("%s, FLV", clip) << clip << false;
        QTest::addRow("%s, watermark", clip) << clip << true;
    }
}

void TestDownloads::soundGapStaysAGap()
{
    QFETCH(QString, clip);
    QFETCH(bool, marked);
    FlvClip source;
    QString error;
    QVERIFY2(source.load(QStringLiteral(SMALL_MEDIA_DIR "/") + clip, &error), qPrintable(error));
    DownloadReply reply;
    reply.body = withoutSound(loopedFlv(source, 60000), 20000, 30000);
    const QString path = QStringLiteral("/download/gap-%1-%2.flv").arg(clip).arg(marked);
    serveDownload(server_.server(), path, {reply});
    DownloadsList list;
    const QString file = add(list, path, false, marked ? watermark_ : QString(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("2"), 120000);
    const auto got = summarize(probe(file));
    QCOMPARE(got.value("audio").codec, QStringLiteral("aac"));
    const QList<qint64> pts = got.value("audio").pts;
    QVERIFY(pts.size() > 100);
    int gapAt = 1;
    for (int i = 1; i < pts.size(); ++i)
        if (pts.at(i) - pts.at(i - 1) > pts.at(gapAt) - pts.at(gapAt - 1))
            gapAt = i;
    const qint64 gap = pts.at(gapAt) - pts.at(gapAt - 1);
    QVERIFY2(gap > 9800 && gap < 10300, qPrintable(QString::number(gap)));
    QVERIFY2(std::abs(pts.at(gapAt) - 30000) < 150, qPrintable(QString::number(pts.at(gapAt))));
    QVERIFY2(pts.last() > 59000, qPrintable(QString::number(pts.last())));
}

// A full disk and a read-only folder, on a small tmpfs of a user namespace
// (root ignores permission bits): state 0 at once, with the reason, no file.
void TestDownloads::fullOrReadOnlyDiskFailsAtOnce_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("reason");
    for (const char* way : {"FLV", "MP4", "watermark"}) {
        QTest::addRow("%s, disk full", way) << way << "size=256k" << "не хватает места";
        // A write the full disk cuts short in its middle says so too.
        QTest::addRow("%s, disk full in a write", way) << way << "size=200k" << "не хватает места";
        QTest::addRow("%s, no room for a file", way) << way << "nr_inodes=1" << "не хватает места";
        QTest::addRow("%s, read-only folder", way) << way << "ro" << "нельзя записать";
    }
}

void TestDownloads::fullOrReadOnlyDiskFailsAtOnce()
{
    QFETCH(QString, way);
    QFETCH(QString, mount);
    QFETCH(QString, reason);
    QProcess probe;
    probe.start("unshare", {"-rm", "true"});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        BRENVIK_SKIP_OR_FAIL("user namespaces are refused here (unshare -rm)");
    const QString folder = dir_.filePath("small");
    QVERIFY(QDir().mkpath(folder));
    DownloadReply reply;
    reply.body = way == "MP4" ? mp4_ : loopedFlv(way == "FLV" ? clip_ : small_, 60000);
    reply.contentType = way == "MP4" ? "video/mp4" : "video/x-flv";
    reply.chunkBytes = 64 * 1024 + 100;  // not pages: the disk fills inside a write
    reply.chunkIntervalMs = 5;
    const QString path = QStringLiteral("/download/full-%1.flv").arg(QTest::currentDataTag()).replace(' ', '-');
    serveDownload(server_.server(), path, {reply});
    brenvik::platform::openMainStore()->setValue("DownloadsPath", folder);
    // The child mounts the tmpfs over the folder and downloads into it.
    const QString script =
        QStringLiteral("mount -t tmpfs -o %1 none \"$1\" && exec \"$2\" \"$3\" - 12 \"$4\"").arg(mount);
    const QString childWay = way == "MP4" ? "mp4" : way == "watermark" ? "watermark=" + watermark_ : "flv";
    QProcess child;
    child.start("unshare", {"-rm", "sh", "-c", script, "sh", folder, DOWNLOADCHILD_PATH, url(path), childWay});
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 20000);
    const QString file = QString::fromUtf8(child.readLine()).trimmed().mid(6);
    QVERIFY2(!file.isEmpty(), child.readAllStandardError().constData());
    QTRY_COMPARE_WITH_TIMEOUT(storedValue(file, "State"), QStringLiteral("0"), 30000);
    QVERIFY2(storedValue(file, "Error").contains(reason), qPrintable(storedValue(file, "Error")));
    // Nothing partial is left in the mount: the child still runs and lists it.
    QProcess list;
    list.start("nsenter", {"-t", QString::number(child.processId()), "-U", "-m", "--preserve-credentials", "ls", "-A", folder});
    list.waitForFinished(10000);
    const QString listed = QString::fromUtf8(list.readAllStandardOutput()).trimmed();
    child.kill();
    child.waitForFinished(10000);
    if (list.exitCode() == 0)
        QCOMPARE(listed, QString());
    QVERIFY(!QFile::exists(file));
}

// Two runs on one store asking at about the same time: the same piece while
// both wait for the service, the same piece with both writing at once,
// different pieces, the same piece with the first run killed half-way.
// Each download ends as it really ended, each under a name of its own, and
// no complete file (an older one of the same name among them) is deleted or
// overwritten.
void TestDownloads::twoRunsAskingOnOneStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("same piece, both preparing") << "preparing";
    QTest::newRow("same piece, both writing") << "writing";
    QTest::newRow("different pieces") << "different";
    QTest::newRow("same piece, one killed with -9") << "killed";
}

void TestDownloads::twoRunsAskingOnOneStore()
{
    QFETCH(QString, kind);
    const QString older = dir_.filePath("video-12-0703-090503-1.mp4");
    {
        QFile file(older);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an older piece");
    }
    storeDownloads(QJsonDocument(QJsonArray{record(older, "2")}).toJson());

    // Each request gets its head and `first` bytes of the body at once; the
    // rest once `together` requests have come. The killed run's request
    // gets nothing more.
    const QByteArray body = loopedFlv(small_, 60000);
    const qint64 first = kind == "preparing" ? 0 : body.size() / 2;
    const int together = kind == "preparing" || kind == "writing" ? 2 : 1;
    struct Gate {
        QList<QPointer<QTcpSocket>> waiting;
        int came = 0;
    };
    auto gate = std::make_shared<Gate>();
    const bool killed = kind == "killed";
    const auto handler = [gate, body, first, together, killed](const StandinServer::Request&, QTcpSocket* socket) {
        const int n = gate->came++;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body.left(int(first)));
        if (killed && n == 0)
            return;
        gate->waiting << socket;
        if (gate->waiting.size() < together)
            return;
        for (const QPointer<QTcpSocket>& waiting : gate->waiting) {
            if (!waiting)
                continue;
            waiting->write(body.mid(int(first)));
            waiting->disconnectFromHost();
        }
        gate->waiting.clear();
    };
    const QString pathA = QStringLiteral("/download/runs-%1-a.flv").arg(kind);
    const QString pathB = kind == "different" ? QStringLiteral("/download/runs-%1-b.flv").arg(kind) : pathA;
    server_.server()->setSocketHandler(pathA, handler);
    server_.server()->setSocketHandler(pathB, handler);
    server_.server()->clearRequests();

    auto ended = [](QProcess& run) {
        if (!run.waitForFinished(ToolBoundMs))
            return QString();
        return QString::fromUtf8(run.readAllStandardOutput()).section(' ', 0, 1);
    };
    QProcess a;
    const QString fileA = startChild(a, {url(pathA), "1", "12"});
    QVERIFY(!fileA.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(server_.server()->requestCount(pathA) >= 1, 20000);
    if (killed)
        QTRY_COMPARE_WITH_TIMEOUT(storedValue(fileA, "State"), QStringLiteral("1"), 20000);
    QProcess b;
    const QString fileB = startChild(b, {url(pathB), "1", kind == "different" ? "13" : "12"});
    QVERIFY(!fileB.isEmpty());
    QVERIFY2(fileA != fileB && fileA != older && fileB != older, qPrintable(fileA + " " + fileB));
    if (killed) {
        ::kill(pid_t(a.processId()), SIGKILL);
        QVERIFY(a.waitForFinished(10000));
    } else {
        QCOMPARE(ended(a), QStringLiteral("ended 2"));
    }
    QCOMPARE(ended(b), QStringLiteral("ended 2"));

    QCOMPARE(readFile(older), QByteArray("an older piece"));
    QStringList whole = {fileB};
    if (!killed)
        whole << fileA;
    for (const QString& file : whole) {
        const auto got = summarize(probe(file));
        // The small clip's picture starts 0.128 s into its sound.
        QVERIFY2(std::abs(got.value("video").duration - 59.872) <= 0.05,
                 qPrintable(file + " " + QString::number(got.value("video").duration)));
        QVERIFY2(got.value("video").ordered && got.value("audio").ordered, qPrintable(file));
        const QString errors = decodeErrors(file);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }
    DownloadsList list;
    list.load();
    QCOMPARE(list.recordValue(older, "State"), QStringLiteral("2"));
    QCOMPARE(list.recordValue(fileB, "State"), QStringLiteral("2"));
    QCOMPARE(list.recordValue(fileA, "State"), killed ? QStringLiteral("0") : QStringLiteral("2"));
    QCOMPARE(list.records().size(), 3);
    QVERIFY(list.recordValue(fileA, "Id") != list.recordValue(fileB, "Id"));
    if (killed) {
        QVERIFY2(list.recordValue(fileA, "Error").startsWith("Загрузка прервана"), qPrintable(list.recordValue(fileA, "Error")));
        QVERIFY(!QFile::exists(fileA));
        QVERIFY(!QFile::exists(DownloadThread::partPath(fileA)));
    }
}

BRENVIK_TEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
