#include "standin/standinserver.h"
#include "support/caseisolation.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

namespace {

struct HttpReply
{
    // Stays 0 when the three characters at the code's place in the status line are not a number.
    int status = 0;
    // The status line and the headers, without the blank line that ends them.
    QByteArray head;
    QByteArray body;
};

// Reads replies framed by Content-Length from `data`, removing them.
QList<HttpReply> takeReplies(QByteArray& data)
{
    QList<HttpReply> replies;
    // One read may bring several replies or part of one. The loop runs until no complete reply is
    // left, and the unfinished tail stays in data for the next call.
    for (;;) {
        const int end = data.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        HttpReply r;
        r.head = data.left(end);
        // The leading line break ties the name to the start of a header line, so a header whose
        // name merely ends in these words does not match. Case is ignored.
        static const QRegularExpression length(QStringLiteral("(?i)\r\ncontent-length: *(\\d+)"));
        const auto m = length.match(QString::fromLatin1(r.head));
        // Without the header the body counts as empty. A reply framed by closing the connection
        // would thus lose its body, which would stay in data.
        const int size = m.hasMatch() ? m.captured(1).toInt() : 0;
        // The 4 is the blank line's two CR LF pairs. With end at 40 and a length of 10 the reply
        // takes 54 bytes; at 53 nothing is removed and the next call starts over.
        if (data.size() < end + 4 + size)
            break;
        // In "HTTP/1.1 404 Not Found" the version takes indexes 0 to 7 and the space index 8, so
        // the code is the three characters from 9.
        r.status = r.head.mid(9, 3).toInt();
        r.body = data.mid(end + 4, size);
        data.remove(0, end + 4 + size);
        replies.append(r);
    }
    return replies;
}

// extraHeaders must bring its own line ends, as in "X-Test: 1\r\n", because the blank line is
// added right behind it. The body goes out as given and its length is counted in bytes, so callers
// do the percent-encoding themselves.
QByteArray post(const QByteArray& path, const QByteArray& body, const QByteArray& extraHeaders = QByteArray())
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// Sends `request` and collects what comes back until `count` replies arrived
// or the server closed the connection.
struct Exchange
{
    QList<HttpReply> replies;
    // Bytes that did not form a complete reply; empty when the server sent nothing beyond the
    // replies.
    QByteArray rest;
    bool closed = false;
};

// Uses the socket's blocking waits, so the caller's event loop does not run meanwhile and the
// server has to answer without it. The segments are written in order on one connection.
Exchange exchange(quint16 port, const QList<QByteArray>& segments, int count, int pauseMs = 0, bool awaitClose = false)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A failed connection returns the defaults, with closed still false, so a test that expects
    // the server to hang up cannot pass because nobody was listening.
    if (!socket.waitForConnected(3000))
        return result;
    for (const QByteArray& segment : segments) {
        socket.write(segment);
        // Pushes the segment out before the pause. Without both, TCP could hand the server several
        // segments in one read.
        socket.waitForBytesWritten(3000);
        if (pauseMs > 0)
            QThread::msleep(static_cast<unsigned long>(pauseMs));
    }
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    // Ends at enough replies, a closed connection or 5 seconds, whichever comes first. The short
    // waits inside let the three conditions be looked at again about every 100 ms.
    while (result.replies.size() < count && socket.state() == QAbstractSocket::ConnectedState
           && timer.elapsed() < 5000) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
        result.replies += takeReplies(data);
    }
    // The last reply may be complete before the server's close arrives. Without this wait closed
    // would be read too early.
    if (awaitClose && socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForDisconnected(2000);
    // Picks up bytes that came together with the close. Replies beyond count are kept too, so a
    // test comparing the size notices a surplus one.
    data += socket.readAll();
    result.replies += takeReplies(data);
    result.closed = socket.state() == QAbstractSocket::UnconnectedState;
    result.rest = data;
    return result;
}

} // namespace

class TestStandin : public QObject
{
    Q_OBJECT

private:
    StandinServerThread runner;
    brenvik::test::CaseIsolation isolation;
    StandinServer* server() { return runner.server(); }
    quint16 port() { return runner.server()->port(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
    }

    void init()
    {
        isolation.begin();
        server()->clearRequests();
    }

    void cleanup()
    {
        QString left;
        // The verdict is taken while the overrides still stand but checked last: QVERIFY2 returns
        // on failure, and the lines between must have run or the next case would inherit this
        // one's script.
        const bool isolated = isolation.end(&left, {server()});
        server()->clearOverrides();
        server()->removeHandler(QStringLiteral("/api/stream"));
        QVERIFY2(isolated, qPrintable(left));
    }

    void keepAliveAnswersInOrderAndRecords()
    {
        const QByteArray first = post("/api/login", "Login=demo&Password=demo&X=a%2Bb+c");
        const QByteArray second = post("/api/nothing", QByteArray(), "X-Test: 1\r\n");
        // Both requests go out in a single write. The server has to split them by their lengths,
        // keep the connection open after the first and answer in the order sent.
        const Exchange ex = exchange(port(), {first + second}, 2);
        QCOMPARE(ex.replies.size(), 2);
        QCOMPARE(ex.replies[0].status, 200);
        QVERIFY(QJsonDocument::fromJson(ex.replies[0].body).object().contains(QStringLiteral("SessionID")));
        QCOMPARE(ex.replies[1].status, 404);
        QCOMPARE(QJsonDocument::fromJson(ex.replies[1].body).object(),
                 (QJsonObject{{QStringLiteral("ErrorCode"), 404}, {QStringLiteral("Error"), QStringLiteral("Unknown method")}}));

        const QList<StandinServer::Request> requests = server()->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        // The recorded body is the undecoded text; only field decodes.
        QCOMPARE(requests[0].body, QByteArray("Login=demo&Password=demo&X=a%2Bb+c"));
        QCOMPARE(requests[0].fieldNames(), (QStringList{QStringLiteral("Login"), QStringLiteral("Password"), QStringLiteral("X")}));
        // In form encoding %2B is a plus and a bare plus is a space, so "a%2Bb+c" reads "a+b c".
        // Turning %2B into a plus before replacing pluses would give "a b c".
        QCOMPARE(requests[0].field(QStringLiteral("X")), QStringLiteral("a+b c"));
        QCOMPARE(requests[1].header("x-test"), QByteArray("1"));
    }

    void bodyInSegmentsAndConnectionClose()
    {
        const QByteArray request = post("/api/settings", "A=1", "Connection: close\r\n");
        // The cut at byte 20 falls inside "HTTP/1.1" and the one at 50 inside "Content-Type", so
        // neither the request line nor the headers arrive whole. The body comes with the third
        // piece.
        const Exchange ex = exchange(port(), {request.left(20), request.mid(20, 30), request.mid(50)}, 1, 50, true);
        QCOMPARE(ex.replies.size(), 1);
        QCOMPARE(ex.replies[0].status, 200);
        QVERIFY(ex.replies[0].head.contains("Connection: close"));
        QVERIFY(ex.closed);
        QCOMPARE(server()->requests().constFirst().field(QStringLiteral("A")), QStringLiteral("1"));
    }

    void refusesBadOrOversizedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // No blank line ends this header, so the server has to refuse it by its size alone and not
        // wait for the end.
        QTest::newRow("header too large")
            << QByteArray("POST /api/x HTTP/1.1\r\nX-Big: " + QByteArray(StandinServer::MaxHeaderBytes + 10, 'a')) << 431;
        // Only the headers are sent, announcing one byte over the limit. The refusal has to come
        // from the number, since no body follows.
        QTest::newRow("body too large")
            << QByteArray("POST /api/x HTTP/1.1\r\nContent-Length: "
                          + QByteArray::number(StandinServer::MaxBodyBytes + 1) + "\r\n\r\n")
            << 413;
        QTest::newRow("bad request line") << QByteArray("HELLO\r\n\r\n") << 400;
        QTest::newRow("bad length") << QByteArray("POST /api/x HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400;
        // A chunked body announces no length, and 411 is HTTP's "Length Required".
        QTest::newRow("chunked") << QByteArray("POST /api/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 411;
    }

    void refusesBadOrOversizedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const Exchange ex = exchange(port(), {request}, 1, 0, true);
        QCOMPARE(ex.replies.size(), 1);
        QCOMPARE(ex.replies[0].status, status);
        QVERIFY(ex.closed);
        // A refused request leaves no trace in the log, so counts in other tests cover accepted
        // requests only.
        QCOMPARE(server()->requestCount(), 0);
    }

    void scriptedDelayDropAndTakeOver()
    {
        server()->setDelay(QStringLiteral("/api/settings"), 300);
        QElapsedTimer timer;
        timer.start();
        Exchange ex = exchange(port(), {post("/api/settings", QByteArray())}, 1);
        QCOMPARE(ex.replies.size(), 1);
        // The clock starts before the connection is made, so it covers the whole delay. The bound
        // is 10 ms under the 300 that were set.
        QVERIFY(timer.elapsed() >= 290);

        server()->dropPath(QStringLiteral("/api/getCameras"));
        ex = exchange(port(), {post("/api/getCameras", QByteArray())}, 1, 0, true);
        QVERIFY(ex.replies.isEmpty());
        // A drop means not a single byte before the close; a partial reply would show up here.
        QVERIFY(ex.rest.isEmpty());
        QVERIFY(ex.closed);

        // The handler writes to the socket itself, so it also has to write the Content-Length by
        // which takeReplies finds the end. The removal in cleanup belongs to this handler.
        server()->setSocketHandler(QStringLiteral("/api/stream"), [](const StandinServer::Request& request, QTcpSocket* socket) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(request.body.size()) + "\r\n\r\n"
                          + request.body);
        });
        ex = exchange(port(), {post("/api/stream", "echo-me")}, 1);
        QCOMPARE(ex.replies.size(), 1);
        QCOMPARE(ex.replies[0].body, QByteArray("echo-me"));
    }

    void sessionsAndAccounts()
    {
        server()->addAccount(QStringLiteral("оператор"), QStringLiteral("p+w"));
        // The login is the account name's UTF-8 bytes, two for each Cyrillic letter,
        // percent-encoded. The password's plus must be %2B, as a bare one would arrive as a space.
        Exchange ex = exchange(port(), {post("/api/login", "Login=%D0%BE%D0%BF%D0%B5%D1%80%D0%B0%D1%82%D0%BE%D1%80&Password=p%2Bw")}, 1);
        // value(0) gives an empty reply when none came, so the failure shows in the check below
        // and not as an index out of range.
        const QString id = QJsonDocument::fromJson(ex.replies.value(0).body).object().value(QStringLiteral("SessionID")).toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(server()->lastSessionId(), id);

        ex = exchange(port(), {post("/api/login", "Login=demo&Password=wrong")}, 1);
        const QJsonObject refused = QJsonDocument::fromJson(ex.replies.value(0).body).object();
        QCOMPARE(refused.value(QStringLiteral("ErrorCode")).toInt(), 1);
        QCOMPARE(refused.value(QStringLiteral("Error")).toString(), QStringLiteral("Неверный логин или пароль"));

        const QByteArray withId = "SessionID=" + QUrl::toPercentEncoding(id);
        ex = exchange(port(), {post("/api/getCameras", withId)}, 1);
        QVERIFY(QJsonDocument::fromJson(ex.replies.value(0).body).isArray());
        server()->expireSession();
        // An expired, an empty and an unknown id get the same ErrorCode 2. The first was accepted
        // just above, so it is the expiry that turns it away.
        for (const QByteArray& body : {withId, QByteArray("SessionID="), QByteArray("SessionID=forged")}) {
            ex = exchange(port(), {post("/api/getCameras", body)}, 1);
            QCOMPARE(QJsonDocument::fromJson(ex.replies.value(0).body).object().value(QStringLiteral("ErrorCode")).toInt(), 2);
        }
    }

    void demoAccountCameras()
    {
        const QJsonArray cameras = StandinServer::demoCameras();
        QVERIFY(cameras.size() >= 10);
        QSet<QString> groups;
        int withSound = 0, withPtz = 0, fisheye = 0, intercoms = 0;
        QSet<int> ids;
        for (const QJsonValue& v : cameras) {
            const QJsonObject c = v.toObject();
            for (const char* key : {"CameraID", "AccountGroupID", "ParentAccountGroupID", "PTZ", "Sound", "LightStream",
                                    "IsEditable", "IsIntercom", "PermanentRecord"})
                QVERIFY2(c.value(QLatin1String(key)).isDouble(), key);
            for (const char* key : {"Name", "AccountObjectName", "ParentAccountGroupName", "Address"})
                QVERIFY2(c.value(QLatin1String(key)).isString(), key);
            QVERIFY(c.value(QStringLiteral("Devices")).isArray());
            QVERIFY(c.value(QStringLiteral("AccountGroups")).isArray());
            // The quota may come as a number or as text; both are accepted.
            QVERIFY(c.value(QStringLiteral("Quota")).isDouble() || c.value(QStringLiteral("Quota")).isString());
            const QJsonObject analytics = c.value(QStringLiteral("Analytics")).toObject();
            QVERIFY(analytics.value(QStringLiteral("Modules")).isArray() && analytics.contains(QStringLiteral("RO"))
                    && analytics.value(QStringLiteral("AllowedModules")).isArray());
            for (const QJsonValue& g : c.value(QStringLiteral("AccountGroups")).toArray())
                groups.insert(g[QStringLiteral("Name")].toString());
            ids.insert(c.value(QStringLiteral("CameraID")).toInt());
            // The comparison adds 1 or 0, so a value such as 2 still counts as one camera.
            withSound += c.value(QStringLiteral("Sound")).toInt() != 0;
            withPtz += c.value(QStringLiteral("PTZ")).toInt() != 0;
            fisheye += c.value(QStringLiteral("Fisheye")).toInt() != 0;
            intercoms += c.value(QStringLiteral("IsIntercom")).toInt() == 1;
        }
        // The set drops duplicates, so equal sizes mean that no two cameras share an id.
        QCOMPARE(ids.size(), cameras.size());
        QVERIFY(groups.size() >= 3);
        QVERIFY(withSound >= 2);
        QCOMPARE(withPtz, 1);
        QCOMPARE(fisheye, 1);
        QCOMPARE(intercoms, 1);
    }

    void executablePrintsItsPortAndServes()
    {
        QProcess process;
        // Port 0 lets the system choose a free port. The program has to print the real one, which
        // the test reads back.
        process.start(QStringLiteral(BRENVIK_STANDIN_EXECUTABLE), {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(process.waitForStarted(5000));
        QByteArray line;
        QElapsedTimer timer;
        timer.start();
        // The output may arrive in pieces, so they are joined until the line end is there.
        while (!line.contains('\n') && timer.elapsed() < 5000) {
            process.waitForReadyRead(100);
            line += process.readAllStandardOutput();
        }
        // Anchored at both ends: anything printed before or after the line fails the match.
        static const QRegularExpression format(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n$"));
        const auto m = format.match(QString::fromLatin1(line));
        QVERIFY2(m.hasMatch(), line.constData());
        const Exchange ex = exchange(quint16(m.captured(1).toUInt()), {post("/api/login", "Login=demo&Password=demo")}, 1);
        QCOMPARE(ex.replies.size(), 1);
        QVERIFY(QJsonDocument::fromJson(ex.replies[0].body).object().contains(QStringLiteral("SessionID")));
        process.kill();
        QVERIFY(process.waitForFinished(5000));

        QProcess bad;
        // 70000 is above the highest port, 65535. Cut to 16 bits it would become 4464, and the
        // program would go on to listen there instead of ending with 1.
        bad.start(QStringLiteral(BRENVIK_STANDIN_EXECUTABLE), {QStringLiteral("--port"), QStringLiteral("70000")});
        QVERIFY(bad.waitForFinished(5000));
        QCOMPARE(bad.exitCode(), 1);
    }

    void cleanupTestCase()
    {
        runner.stop();
    }
};

// The .moc file included below is needed because the Q_OBJECT class is declared in a .cpp file.
BRENVIK_TEST_MAIN(TestStandin)
#include "tst_standin.moc"
