// The web API client against a service that breaks, hangs and lies: each
// reply of a scripted service on 127.0.0.1 ends the request with a clear
// error within the request's bound, and the next request works.

#include "service/servicesession.h"
#include "service/webapi.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "transport/hostilepeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>


using Reply = StandinServer::Reply;

namespace {

constexpr int RequestBoundMs = 1500;
constexpr qint64 ReplyLimit = 1024 * 1024;
// A loaded machine may add this much to the bound.
constexpr int SlackMs = 8000;
// A request given up ends at once; its thread's end may wait for a starved core.
constexpr int DrainBoundMs = 10000;

// What the scripted service does with one request, on its socket.
enum class Script {
    Body,            // the given body as a whole reply
    CutMidBody,      // half the body, then the connection closes
    LengthPastBody,  // a length longer than the body, the connection held
    NeverEnds,       // one byte every 100 ms
    AnnouncedPast,   // a length past the bound, then one byte every 100 ms
    HeaderFlood,     // 2 MB of header lines, then no more
    EndlessHeaders,  // a header line every 50 ms
    GzipBomb,        // a small gzip body that inflates to 16 MiB
    Gzip,            // the body gzipped, as a service that compresses sends it
    RawDeflate,      // the body as raw deflate, under "deflate"
    GzipCut,         // the body gzipped, its end missing
};

using brenvik::test::compressed;
using brenvik::test::gzipOfZeros;

QByteArray head(int status, const QByteArray& type, qint64 length, const QByteArray& extra = QByteArray())
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + type
           + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + extra + "\r\n";
}

// Writes `chunk` every `ms` on the socket's thread until the client goes.
void drip(QTcpSocket* socket, const QByteArray& chunk, int ms)
{
    auto* timer = new QTimer(socket);
    QPointer<QTcpSocket> guard(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [guard, chunk] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            guard->write(chunk);
    });
    timer->start(ms);
}

StandinServer::SocketHandler scripted(Script script, int status, QByteArray type, QByteArray body)
{
    return [=](const StandinServer::Request&, QTcpSocket* socket) {
        switch (script) {
        case Script::Body:
            socket->write(head(status, type, body.size()) + body);
            socket->flush();
            socket->disconnectFromHost();
            break;
        case Script::CutMidBody:
            socket->write(head(status, type, body.size()) + body.left(body.size() / 2));
            socket->flush();
            socket->disconnectFromHost();
            break;
        case Script::LengthPastBody:
            socket->write(head(status, type, body.size() + 1000) + body);
            break;
        case Script::NeverEnds:
            socket->write(head(status, type, ReplyLimit / 2) + "[");
            drip(socket, " ", 100);
            break;
        case Script::AnnouncedPast:
            socket->write(head(status, type, 1 << 30) + "[");
            drip(socket, " ", 100);
            break;
        case Script::HeaderFlood: {
            QByteArray lines = "HTTP/1.1 200 OK\r\n";
            while (lines.size() < 2 * 1024 * 1024)
                lines += "X-Pad: " + QByteArray(100, 'x') + "\r\n";
            socket->write(lines);
            break;
        }
        case Script::EndlessHeaders:
            socket->write("HTTP/1.1 200 OK\r\n");
            drip(socket, "X-Pad: " + QByteArray(100, 'x') + "\r\n", 50);
            break;
        case Script::GzipBomb: {
            const QByteArray gz = gzipOfZeros(16 * 1024 * 1024);
            socket->write(head(200, type, gz.size(), "Content-Encoding: gzip\r\n") + gz);
            break;
        }
        case Script::Gzip:
        case Script::RawDeflate:
        case Script::GzipCut: {
            QByteArray packed = compressed(body, script == Script::RawDeflate ? -15 : 15 + 16);
            if (script == Script::GzipCut)
                packed.chop(12);
            const QByteArray encoding = script == Script::RawDeflate ? "deflate" : "gzip";
            socket->write(head(200, type, packed.size(), "Content-Encoding: " + encoding + "\r\n") + packed);
            socket->flush();
            socket->disconnectFromHost();
            break;
        }
        }
    };
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestHostileService : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    StandinServer* server() { return standin.server(); }

    // The program goes on: the next request is answered.
    void nextRequestWorks()
    {
        QJsonDocument reply;
        QString error;
        QVERIFY2(apiPost(QStringLiteral("/api/echo"), QUrlQuery(), &reply, &error), qPrintable(error));
        QCOMPARE(reply.object().value(QStringLiteral("ok")).toInt(), 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        server()->setHandler(QStringLiteral("/api/echo"), [](const StandinServer::Request&) {
            return Reply::json(QJsonObject{{QStringLiteral("ok"), 1}});
        });
        setApiRequestTimeout(RequestBoundMs);
        setApiReplyLimit(ReplyLimit);
        setApiStopPollInterval(20);
    }

    void cleanupTestCase()
    {
        setApiRequestTimeout(0);
        setApiReplyLimit(0);
        standin.stop();
    }

    void init()
    {
        setApiRequestTimeout(RequestBoundMs);
        standin.beginCase();
    }

    // The scripted service is taken away here, so that a failure does not reach the next case.
    void cleanup()
    {
        const bool idle = standin.endCase({}, DrainBoundMs);
        const QString left = standin.lastError();
        setApiReplyLimit(ReplyLimit);
        for (const char* path : {"/api/hostile", "/api/bomb", "/api/headers", "/api/getCameras", "/api/getEvents",
                                 "/api/getDownloadURL", "/api/getPTZ", "/api/login", "/api/GetLastEventsOfCameras"})
            server()->removeHandler(QLatin1String(path));
        QVERIFY2(idle, qPrintable(left));
        if (sessionId().isEmpty())
            QVERIFY2(standin.login(), qPrintable(standin.lastError()));
    }

    void repliesEndWithAClearError_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("parsed");    // apiPost's result
        QTest::addColumn<QString>("error");  // a part of the error text; empty: any non-empty one

        const QByteArray json = "application/json";
        const QByteArray html = "text/html";
        const QByteArray page = "<html><body><h1>Error</h1></body></html>";
        QTest::newRow("invalid JSON") << Script::Body << 200 << json << QByteArray("{\"a\": ") << false << QString();
        QTest::newRow("text, not JSON") << Script::Body << 200 << json << QByteArray("\"a string\"") << false << QString();
        QTest::newRow("too deep") << Script::Body << 200 << json << nested(100000) << false
                                  << QStringLiteral("вложен глубже");
        QTest::newRow("deep, under the parser's own bound") << Script::Body << 200 << json << nested(500) << false
                                                            << QStringLiteral("вложен глубже");
        QTest::newRow("500 HTML page") << Script::Body << 500 << html << page << false << QString();
        QTest::newRow("401 HTML page") << Script::Body << 401 << html << page << false << QString();
        QTest::newRow("302 HTML page") << Script::Body << 302 << html << page << false << QString();
        QTest::newRow("500 error object") << Script::Body << 500 << json
                                          << QByteArray("{\"ErrorCode\": 5, \"Error\": \"<b>Сбой</b>\"}") << false
                                          << QStringLiteral("<b>Сбой</b>");
        QTest::newRow("cut mid-body") << Script::CutMidBody << 200 << json << QByteArray("[1, 2, 3, 4, 5, 6, 7, 8]")
                                      << false << QString();
        QTest::newRow("length past the body") << Script::LengthPastBody << 200 << json << QByteArray("[]") << false
                                              << QStringLiteral("Сервер не ответил");
        QTest::newRow("never ends") << Script::NeverEnds << 200 << json << QByteArray() << false
                                    << QStringLiteral("Сервер не ответил");
        QTest::newRow("announced past the size bound") << Script::AnnouncedPast << 200 << json << QByteArray() << false
                                                       << QStringLiteral("Ответ сервера больше");
        QTest::newRow("2 MB of headers") << Script::HeaderFlood << 200 << json << QByteArray() << false << QString();
        QTest::newRow("endless headers") << Script::EndlessHeaders << 200 << json << QByteArray() << false
                                         << QString();
        QTest::newRow("past the size bound") << Script::Body << 200 << json
                                             << "[" + QByteArray(int(ReplyLimit), ' ') + "]" << false
                                             << QStringLiteral("Ответ сервера больше");
        QTest::newRow("gzip bomb") << Script::GzipBomb << 200 << json << QByteArray() << false
                                   << QStringLiteral("Ответ сервера больше");
        const QByteArray cameras = "[" + QByteArray("{\"CameraID\": 1, \"Name\": \"Вход\"},").repeated(5000) + "0]";
        QTest::newRow("gzip") << Script::Gzip << 200 << json << cameras << true << QString();
        QTest::newRow("raw deflate") << Script::RawDeflate << 200 << json << cameras << true << QString();
        QTest::newRow("gzip cut short") << Script::GzipCut << 200 << json << cameras << false
                                        << QStringLiteral("повреждён");
        QTest::newRow("huge numbers") << Script::Body << 200 << json
                                      << QByteArray("[{\"CameraID\": 1e308, \"Time\": -1e308, \"ID\": 1.8e19}]")
                                      << true << QString();
        QTest::newRow("a large array") << Script::Body << 200 << json
                                       << "[" + QByteArray("0,").repeated(100000) + "0]" << true << QString();
    }

    void repliesEndWithAClearError()
    {
        QFETCH(Script, script);
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(bool, parsed);
        QFETCH(QString, error);
        const QString path = QStringLiteral("/api/hostile");
        server()->setSocketHandler(path, scripted(script, status, type, body));
        // A reply refused for its size or its damage meets that bound, however
        // slow the machine: the time bound is not what races it.
        const bool timeBound = error.isEmpty() || error.startsWith(QStringLiteral("Сервер не ответил"));
        if (!timeBound)
            setApiRequestTimeout(60000);

        QElapsedTimer timer;
        timer.start();
        QJsonDocument reply;
        QString got;
        const bool ok = apiPost(path, QUrlQuery(), &reply, &got);
        const qint64 took = timer.elapsed();
        server()->removeHandler(path);

        QCOMPARE(ok, parsed);
        if (!parsed) {
            QVERIFY(!got.isEmpty());
            if (!error.isEmpty())
                QVERIFY2(got.contains(error), qPrintable(got));
        }
        QVERIFY2(took < RequestBoundMs + SlackMs, qPrintable(QString::number(took)));
        nextRequestWorks();
    }

    // A compressed reply is inflated only as far as the bound: the process
    // does not take what the bomb would inflate to.
    void bombTakesNoMoreThanTheBound()
    {
        const QByteArray gz = gzipOfZeros(qint64(512) * 1024 * 1024);
        const QString path = QStringLiteral("/api/bomb");
        server()->setSocketHandler(path, [gz](const StandinServer::Request&, QTcpSocket* socket) {
            socket->write(head(200, "application/json", gz.size(), "Content-Encoding: gzip\r\n") + gz);
        });
        const qint64 before = brenvik::test::resetPeakResidentKiB();
        QString error;
        QVERIFY(!apiPost(path, QUrlQuery(), nullptr, &error));
        const qint64 grown = brenvik::test::peakResidentKiB() - before;
        server()->removeHandler(path);
        QVERIFY2(error.contains(QStringLiteral("Ответ сервера больше")), qPrintable(error));
        // The bound, one chunk of the network layer and a margin.
        QVERIFY2(grown < (ReplyLimit + 24 * 1024 * 1024) / 1024 + brenvik::test::heldFreedMemoryKiB(),
                 qPrintable(QString::number(grown)));
        nextRequestWorks();
    }

    // 20 000 header lines: the request ends in an error and the calling
    // thread's event loop goes on meanwhile.
    void manyHeadersKeepTheCallerResponsive()
    {
        const QString path = QStringLiteral("/api/headers");
        server()->setSocketHandler(path, [](const StandinServer::Request&, QTcpSocket* socket) {
            QByteArray lines = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            for (int i = 0; i < 20000; ++i)
                lines += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n";
            socket->write(lines + "Content-Length: 2\r\n\r\n{}");
        });
        QString error;
        bool ok = true;
        qint64 longest = 0;
        {
            const brenvik::test::StallProbe probe;
            ok = apiPost(path, QUrlQuery(), nullptr, &error);
            longest = probe.longestMs();
        }
        server()->removeHandler(path);
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        nextRequestWorks();
    }

    // The operations read only what they expect and take the rest as no result.
    void operationsTakeWrongShapesAsNoResult_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("object for array") << QByteArray("{\"Cameras\": [], \"URL\": 5}");
        QTest::newRow("error object") << QByteArray("{\"ErrorCode\": 9, \"Error\": \"нет\", \"URL\": \"x\"}");
        QTest::newRow("string for object") << QByteArray("{\"URL\": \"no scheme\"}");
        QTest::newRow("HTML") << QByteArray("<html></html>");
    }

    void operationsTakeWrongShapesAsNoResult()
    {
        QFETCH(QByteArray, body);
        const QStringList paths{QStringLiteral("/api/getCameras"), QStringLiteral("/api/getEvents"),
                                QStringLiteral("/api/getDownloadURL"), QStringLiteral("/api/getPTZ")};
        for (const QString& path : paths)
            server()->setHandler(path, [body](const StandinServer::Request&) {
                return Reply::raw(200, "application/json", body);
            });
        QVERIFY(getCameras().isEmpty());
        QVERIFY(getCameraEvents(1, QDateTime(), 0, QDateTime(), 0, 100, true).isEmpty());
        QCOMPARE(getDownloadURL(1, QDateTime::currentDateTime(), 5, QStringLiteral("mp4")), QString());
        for (const QString& path : paths)
            server()->removeHandler(path);
        nextRequestWorks();
    }

    void loginRepliesThatCarryNoSession_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("SessionID not text") << QByteArray("{\"SessionID\": 5}");
        QTest::newRow("SessionID empty") << QByteArray("{\"SessionID\": \"\"}");
        QTest::newRow("Error not text") << QByteArray("{\"ErrorCode\": 1, \"Error\": [1]}");
    }

    void loginRepliesThatCarryNoSession()
    {
        QFETCH(QByteArray, body);
        server()->setHandler(QStringLiteral("/api/login"), [body](const StandinServer::Request&) {
            return Reply::raw(200, "application/json", body);
        });
        QString error;
        const bool ok = loginSession(StandinServer::demoLogin(), StandinServer::demoPassword(), &error);
        server()->removeHandler(QStringLiteral("/api/login"));
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QCOMPARE(sessionId(), QString());
        QVERIFY(standin.login());
    }

    // What a reply may cost to build is bounded by what was asked: a page of
    // a million small rows, 100 asked, builds 100 of them; a million values
    // and more where a record was asked are refused before anything is built.
    void replyCostIsBoundedByTheAsking_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("rows");   // what the call returns; -1: refused

        QByteArray million = "[";
        million.reserve(28 * 1000 * 1000);
        for (int i = 0; i < 1000000; ++i)
            million += "{\"ID\":" + QByteArray::number(2000000 - i) + ",\"CameraID\":\"1\"},";
        million += "{}]";
        QTest::newRow("a million rows, 100 asked") << QStringLiteral("/api/getEvents") << million << 100;
        QTest::newRow("a million rows for a record") << QStringLiteral("/api/getPTZ")
                                                     << "{\"Rows\":" + million + "}" << -1;
        QTest::newRow("a million rows for one camera's last events")
            << QStringLiteral("/api/GetLastEventsOfCameras") << million << -1;
        QTest::newRow("a million cameras") << QStringLiteral("/api/getCameras") << million << -1;
        QTest::newRow("a million sessions for one intercom")
            << QStringLiteral("/api/openintercomaudiosessions") << "{\"Sessions\":" + million + "}" << -1;
    }

    void replyCostIsBoundedByTheAsking()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, rows);
        setApiReplyLimit(0);   // the readers' table's
        setApiRequestTimeout(60000);
        server()->setHandler(path, [body](const StandinServer::Request&) {
            return Reply::raw(200, "application/json", body);
        });
        const qint64 before = brenvik::test::resetPeakResidentKiB();
        int got = 0;
        qint64 longest = 0;
        const brenvik::test::CpuProbe cpu;
        {
            const brenvik::test::StallProbe probe;
            if (path == QLatin1String("/api/getEvents"))
                got = getCameraEvents(1, QDateTime(), 0, QDateTime(), 0, rows, true).size();
            else if (path == QLatin1String("/api/getPTZ"))
                got = requestPtz(1).isEmpty() ? -1 : 1;
            else if (path == QLatin1String("/api/getCameras"))
                got = getCameras().isEmpty() ? -1 : 1;
            else if (path == QLatin1String("/api/openintercomaudiosessions"))
                got = openIntercomAudioSessions({1}).isEmpty() ? -1 : 1;
            else
                got = getLastEventsOfCameras({1}).isEmpty() ? -1 : 1;
            longest = probe.longestMs();
        }
        const qint64 grown = brenvik::test::peakResidentKiB() - before;
        qInfo("longest stall %lld ms, peak %lld kB over the start, CPU %lld ms, of it the calling thread's %lld ms",
              longest, grown, cpu.processCpuMs(), cpu.threadCpuMs());
        // The reply is read and built on the request's thread.
        QVERIFY2(cpu.threadCpuMs() < 300, qPrintable(QString::number(cpu.threadCpuMs())));
        server()->removeHandler(path);
        QCOMPARE(got, rows);
        // The body in the stand-in, on the wire and in the reply, and a margin:
        // building all the rows took 500 MB and more.
        QVERIFY2(grown < 4 * body.size() / 1024 + 48 * 1024 + brenvik::test::heldFreedMemoryKiB(),
                 qPrintable(QString::number(grown)));
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        nextRequestWorks();
    }

    // A page holds no more events than were asked for.
    void eventPagesAreCutToTheCount()
    {
        QJsonArray many;
        for (int i = 0; i < 300; ++i)
            many.append(QJsonObject{{QStringLiteral("ID"), 1000 - i}});
        server()->setHandler(QStringLiteral("/api/getEvents"),
                             [many](const StandinServer::Request&) { return Reply::json(many); });
        const QJsonArray page = getCameraEvents(1, QDateTime(), 0, QDateTime(), 0, 100, true);
        server()->removeHandler(QStringLiteral("/api/getEvents"));
        QCOMPARE(page.size(), 100);
        QCOMPARE(page.first().toObject().value(QStringLiteral("ID")).toInt(), 1000);
        QCOMPARE(readEventsPage(QJsonDocument(many), 1).size(), 1);
    }
};

BRENVIK_TEST_MAIN(TestHostileService)
#include "tst_hostileservice.moc"
