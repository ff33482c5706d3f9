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
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "support/peakmeasuring.h"

#include <QDir>
#include <QStandardPaths>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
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

QStringList states(const DownloadsList& list)
{
    QStringList out;
    for (const QJsonValue& v : list.records())
        out << v.toObject().value("State").toString();
    return out;
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void freshHomeGetsItsDownloadsFolder();
    void namesFollowCameraAndStart();
    void progressTexts_data();
    void progressTexts();
    void clearKeepsRunningRecords();
    void loadReadsWhatWasSaved();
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
    void fullOrReadOnlyDiskFailsAtOnce_data();
    void fullOrReadOnlyDiskFailsAtOnce();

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
    StandinServerThread server_;
    FlvClip clip_;
    QByteArray mp4_;
};

void TestDownloads::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    QString error;
    QVERIFY2(clip_.load(media("av.flv"), &error), qPrintable(error));
    mp4_ = readFile(media("av-1min.mp4"));
    QVERIFY(!mp4_.isEmpty());
    DownloadThread::setRetryPause(20);
    DownloadThread::setInactivityTimeout(60000);
}

void TestDownloads::init()
{
    clearSettings();
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    auto store = brenvik::platform::openMainStore();
    store->setValue(QStringLiteral("DownloadsPath"), dir_.path());
}

void TestDownloads::cleanupTestCase() { server_.stop(); }

// A fresh home without a downloads folder and none chosen: the desktop's
// download folder is made and the piece lands there.
void TestDownloads::freshHomeGetsItsDownloadsFolder()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    brenvik::platform::openMainStore()->remove(QStringLiteral("DownloadsPath"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY2(folder.startsWith(home.path()) && !QFileInfo::exists(folder), qPrintable(folder));
    DownloadReply reply;
    reply.body = loopedFlv(clip_, 60000);
    serveDownload(server_.server(), "/download/fresh.flv", {reply});
    DownloadsList list;
    const QString file = add(list, "/download/fresh.flv", false, {}, 1);
    qputenv("HOME", oldHome);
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
        QCOMPARE(add(list, "/download/names.flv"), base + "(1)(2).mp4");
        QCOMPARE(states(list), QStringList({"3", "3", "3"}));
        list.stopAll();
    }
    // A finished file and a partial one left by a killed run take their names too.
    QFile(base + ".mp4").open(QIODevice::WriteOnly);
    QFile(base + "(1).mp4.part").open(QIODevice::WriteOnly);
    DownloadsList list;
    QCOMPARE(add(list, "/download/names.flv"), base + "(1)(2).mp4");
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
    // Nothing of a past run is running now; the rest of the record stays.
    QCOMPARE(states(list), QStringList({"0", "0"}));
    QCOMPARE(list.recordValue("/x/b.mp4", "Percent"), QStringLiteral("40%"));
    QCOMPARE(list.recordValue("/x/b.mp4", "CameraName"), QStringLiteral("Вход"));
    QCOMPARE(list.recordValue("/x/b.mp4", "CameraID"), QStringLiteral("12"));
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
    QVERIFY(!list.recordValue(file, "Progress").isEmpty());
    // Saved at once, with its last state.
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
}

// What a misbehaving service sends, each way: the failed state with its
// reason, as many requests as the retry rule allows, no file and no partial file.
void TestDownloads::failuresLeaveNoFile_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("mp4");
    QTest::addColumn<DownloadReply>("reply");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("requests");
    const int tries = DownloadThread::MaxTries;
    DownloadReply json;
    json.contentType = "application/json; charset=utf-8";
    json.body = R"({"ErrorCode":4,"Error":"Архив камеры не найден"})";
    DownloadReply empty;
    DownloadReply missing;
    missing.status = 404;
    missing.body = "<html>Not found</html>";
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
    DownloadReply openEnded = dropped;  // no length: the close looks like the end
    openEnded.withLength = false;
    DownloadReply shorter;
    shorter.body = loopedFlv(clip_, 30000);
    DownloadReply stalled = flv;
    stalled.stallAfter = flv.body.size() / 3;
    DownloadReply mp4;
    mp4.contentType = "video/mp4";
    mp4.body = mp4_;
    DownloadReply mp4Dropped = mp4;
    mp4Dropped.dropAfter = mp4_.size() / 2;
    DownloadReply mp4OpenEnded = mp4Dropped;
    mp4OpenEnded.withLength = false;
    DownloadReply mp4Stalled = mp4;
    mp4Stalled.stallAfter = mp4_.size() / 3;
    QTest::newRow("FLV, JSON error") << "http" << false << json << "not an FLV stream" << 1;
    QTest::newRow("FLV, empty body") << "http" << false << empty << "no video" << 1;
    QTest::newRow("FLV, 404") << "http" << false << missing << "Адрес не найден на сервере (код ответа 404)" << tries;
    QTest::newRow("FLV, HTML page with 200") << "http" << false << page << "not an FLV stream" << 1;
    QTest::newRow("FLV, redirect") << "http" << false << redirect << "redirected the download (HTTP 302)" << 1;
    QTest::newRow("FLV, 204") << "http" << false << noContent << "no content (HTTP 204)" << 1;
    QTest::newRow("FLV, dropped half-way") << "http" << false << dropped << "closed after" << tries;
    QTest::newRow("FLV, close-delimited, cut short") << "http" << false << openEnded << "of the 60.0 s asked" << tries;
    QTest::newRow("FLV, shorter than asked") << "http" << false << shorter << "holds 30.0 s of the 60.0 s" << tries;
    QTest::newRow("FLV, stall") << "http" << false << stalled << "Nothing came" << tries;
    QTest::newRow("MP4, JSON error") << "http" << true << json << "Архив камеры не найден" << 1;
    QTest::newRow("MP4, empty body") << "http" << true << empty << "sent nothing" << 1;
    QTest::newRow("MP4, HTML page with 200") << "http" << true << page << "no MP4 video" << 1;
    QTest::newRow("MP4, redirect") << "http" << true << redirect << "redirected the download (HTTP 302)" << 1;
    QTest::newRow("MP4, 204") << "http" << true << noContent << "no content (HTTP 204)" << 1;
    QTest::newRow("MP4, 404 each time") << "http" << true << missing << "Адрес не найден на сервере (код ответа 404)" << tries;
    QTest::newRow("MP4, dropped half-way") << "http" << true << mp4Dropped << "closed after" << tries;
    QTest::newRow("MP4, close-delimited, cut short") << "http" << true << mp4OpenEnded << "ends inside" << tries;
    QTest::newRow("MP4, stall") << "http" << true << mp4Stalled << "Nothing came" << tries;
    QTest::newRow("ftp URL") << "ftp" << false << empty << "Only http and https" << 0;
    QTest::newRow("folder cannot be made") << "missing" << false << json << "не удалось создать" << 0;
}

void TestDownloads::failuresLeaveNoFile()
{
    QFETCH(QString, scheme);
    QFETCH(bool, mp4);
    QFETCH(DownloadReply, reply);
    QFETCH(QString, reason);
    QFETCH(int, requests);
    const QString path = QStringLiteral("/download/fail-%1.flv").arg(QTest::currentDataTag()).replace(' ', '-');
    serveDownload(server_.server(), path, {reply});
    server_.server()->clearRequests();
    if (scheme == "missing") {  // a folder that cannot be made: a file stands in its way
        QFile(dir_.filePath("plain")).open(QIODevice::WriteOnly);
        brenvik::platform::openMainStore()->setValue(QStringLiteral("DownloadsPath"), dir_.filePath("plain/sub"));
    }
    DownloadThread::setInactivityTimeout(reply.stallAfter >= 0 ? 300 : 60000);
    DownloadsList list;
    QString file;
    if (scheme == "ftp")
        file = list.addDownload("ftp://127.0.0.1" + path, Start, 12, "Вход", Start, 1, {}, mp4);
    else
        file = add(list, path, mp4, {}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(list.recordValue(file, "State"), QStringLiteral("0"), 30000);
    DownloadThread::setInactivityTimeout(60000);
    QCOMPARE(DownloadsWidget::stateText(list.recordValue(file, "State").toInt()), QStringLiteral("Ошибка"));
    QVERIFY2(list.recordValue(file, "Error").contains(reason), qPrintable(list.recordValue(file, "Error")));
    QVERIFY(!QFile::exists(file));
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    // Asked again up to the bound (Qt itself may send a request twice on a closing connection).
    if (requests > 1) {
        QVERIFY(list.recordValue(file, "Error").endsWith(QStringLiteral("(%1 tries)").arg(requests)));
        QVERIFY(server_.server()->requestCount(path) >= requests);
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
        list.updateRecord(file, "Percent", "12%");  // changed, not saved yet
    }
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QVERIFY(!QFile::exists(file));
    DownloadsList list;
    list.load();
    QCOMPARE(list.recordValue(file, "Percent"), QStringLiteral("12%"));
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
    QVERIFY(!list.recordValue(file, "Progress").isEmpty());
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
    QVERIFY(p.waitForFinished(60000));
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

namespace {

// The raw stored value of `key` in the record of `file` (load would rewrite a running state).
QString storedValue(const QString& file, const QString& key)
{
    const QString text = brenvik::platform::openMainStore()->value("Downloads").toString();
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
        if (v.toObject().value("File").toString() == file)
            return v.toObject().value(key).toString();
    return QString();
}

} // namespace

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
        QCOMPARE(storedValue(file, "State"), QStringLiteral("3"));
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));

    DownloadsList list;
    list.load();
    QCOMPARE(states(list), QStringList({"2", "0"}));
    QCOMPARE(list.recordValue(file, "CameraName"), QStringLiteral("Вход"));
    QCOMPARE(list.recordValue(file, "RecordDate"), QStringLiteral("07.03.2020 - 09:05"));
    QVERIFY(!QFile::exists(file));
    // The record says why; the killed run's partial file is gone and its name free again.
    QVERIFY2(list.recordValue(file, "Error").startsWith("Загрузка прервана"), qPrintable(list.recordValue(file, "Error")));
    QVERIFY(!QFile::exists(DownloadThread::partPath(file)));
    QVERIFY(add(list, "/download/names.flv").endsWith("-15.mp4"));
    list.stopAll();
}

// A full disk and a read-only folder, on a small tmpfs of a user namespace
// (root ignores permission bits): state 0 at once, with the reason, no file.
void TestDownloads::fullOrReadOnlyDiskFailsAtOnce_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << "size=256k" << "No space left on device";
    QTest::newRow("read-only folder") << "ro" << "нельзя записать";
}

void TestDownloads::fullOrReadOnlyDiskFailsAtOnce()
{
    QFETCH(QString, mount);
    QFETCH(QString, reason);
    QProcess probe;
    probe.start("unshare", {"-rm", "true"});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        BRENVIK_SKIP_OR_FAIL("user namespaces are refused here (unshare -rm)");
    const QString folder = dir_.filePath("small");
    QVERIFY(QDir().mkpath(folder));
    DownloadReply reply;
    reply.body = loopedFlv(clip_, 20000);
    reply.chunkBytes = 64 * 1024;
    reply.chunkIntervalMs = 5;
    serveDownload(server_.server(), "/download/full.flv", {reply});
    brenvik::platform::openMainStore()->setValue("DownloadsPath", folder);
    // The child mounts the tmpfs over the folder and downloads into it.
    const QString script = QStringLiteral("mount -t tmpfs -o %1 none \"$1\" && exec \"$2\" \"$3\"").arg(mount);
    QProcess child;
    child.start("unshare", {"-rm", "sh", "-c", script, "sh", folder, DOWNLOADCHILD_PATH, url("/download/full.flv")});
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

BRENVIK_TEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
