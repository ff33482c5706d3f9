// The analytics feed client against a scripted feed server on 127.0.0.1:
// the request it sends, how it cuts replies from what arrives, and how it
// reconnects after bad replies, silence and refusals.

#include "support/testenvironment.h"

#include "player/videoanalyticsclient.h"
#include "support/scriptedserver.h"
#include "support/stallprobe.h"
#include "support/tracesince.h"
#include "service/apitrace.h"
#include "service/secretmask.h"
#include "support/messagecapture.h"
#include "standin/feedevents.h"
#include "standin/streamserver.h"
#include "support/streampeer.h"
#include "playertestsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QElapsedTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using Pieces = QList<QByteArray>;

// Accepts feed connections; answers each request with what the script says.
class FeedServer : public QObject
{
public:
    // Called for each request: which connection (0 first) and which request on it.
    std::function<void(QTcpSocket* socket, int connection, int request)> onRequest;

    FeedServer()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                const int connection = connections++;
                auto* buffer = new QByteArray;
                auto* requestsOnIt = new int(0);
                connect(socket, &QObject::destroyed, [buffer, requestsOnIt] {
                    delete buffer;
                    delete requestsOnIt;
                });
                connect(socket, &QTcpSocket::readyRead, this, [=] {
                    buffer->append(socket->readAll());
                    int end;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        requests.append(buffer->left(end + 4));
                        buffer->remove(0, end + 4);
                        if (onRequest)
                            onRequest(socket, connection, (*requestsOnIt)++);
                    }
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path = QStringLiteral("/rtsp/live/5.flv")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

    int connections = 0;
    QList<QByteArray> requests;

private:
    QTcpServer server_;
};

// Writes the pieces one after another, `pauseMs` apart.
void writePieces(QTcpSocket* socket, Pieces pieces, int pauseMs)
{
    if (pieces.isEmpty() || !socket)
        return;
    socket->write(pieces.takeFirst());
    socket->flush();
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(pauseMs, socket, [alive, pieces, pauseMs] { writePieces(alive, pieces, pauseMs); });
}

QByteArray reply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

Pieces bytewise(const QByteArray& bytes)
{
    Pieces pieces;
    for (char c : bytes)
        pieces.append(QByteArray(1, c));
    return pieces;
}

using brenvik::test::TraceSince;

} // namespace

class TestVideoAnalyticsClient : public QObject
{
    Q_OBJECT

private slots:
    void init() { VideoAnalyticsClient::setIntervals({2000, 20}); }

    // Both "rtsp" become "va", no query, no host line; the trace masks "auth".
    void requestOfTheStreamUrl()
    {
        FeedServer server;
        VideoAnalyticsClient client;
        const TraceSince since;
        client.start(server.url(QStringLiteral("/rtsp/live/rtsp5.flv?auth=s3cr3t&light=1")));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
        QCOMPARE(server.requests.first(), QByteArray("GET /va/live/va5.flv HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        const QStringList trace = apiTraceLines();
        QVERIFY(std::none_of(trace.cbegin(), trace.cend(), [](const QString& l) { return l.contains("s3cr3t"); }));
        QCOMPARE(since.count(QStringLiteral("VideoAnalyticsClient::start: translationURL=")), 1);
    }

    // A stream URL of a megabyte reaches the log as its masked head and its
    // length, in every line that quotes it.
    void longUrlIsCutInTheLog()
    {
        FeedServer server;
        const QString url = server.url(QStringLiteral("/rtsp/live/rtsp5.flv?pad=%1&auth=s3cr3t")
                                           .arg(QString(1 << 20, QLatin1Char('p'))));
        brenvik::test::MessageCapture capture;
        VideoAnalyticsClient client;
        client.start(url);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
        const QStringList lines = brenvik::test::MessageCapture::text().split(QLatin1Char('\n'));
        const QString length = QStringLiteral("[%1 characters]").arg(maskSecrets(url).size());
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
            return line.contains(QStringLiteral("translationURL=")) && line.endsWith(length);
        }));
        for (const QString& line : lines)
            QVERIFY2(line.size() < LoggedTextChars + 100 && !line.contains(QStringLiteral("s3cr3t")), qPrintable(line.left(200)));
    }

    void defaultPorts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("port");
        QTest::newRow("http") << "http://cam.example/rtsp/1" << 80;
        QTest::newRow("https") << "https://cam.example/rtsp/1" << 443;
        QTest::newRow("rtsp") << "rtsp://cam.example/rtsp/1" << 554;
        QTest::newRow("rtmp") << "rtmp://cam.example/live/1" << 1935;
        QTest::newRow("explicit") << "https://cam.example:8443/rtsp/1" << 8443;
    }
    void defaultPorts()
    {
        QFETCH(QString, url);
        QFETCH(int, port);
        QCOMPARE(int(VideoAnalyticsClient::feedPort(QUrl(url))), port);
    }

    // What arrives, and the texts cut from it; each complete reply asks again.
    void repliesCut_data()
    {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("connections");
        const QByteArray one = reply(R"({"ActivityIndexerEvent":{},"PTS":40000})");
        QTest::newRow("length 0") << Pieces{reply("")} << QStringList{""} << 1;
        QTest::newRow("one byte at a time") << bytewise(one) << QStringList{R"({"ActivityIndexerEvent":{},"PTS":40000})"}
                                            << 1;
        // The second answers no request: the first is taken, the connection dropped.
        QTest::newRow("two replies in one read") << Pieces{reply("[1]") + reply("[2]")} << QStringList{"[1]"} << 2;
        QTest::newRow("NUL in the body") << Pieces{reply(QByteArray("ab\0cd", 5))} << QStringList{"ab"} << 1;
        QTest::newRow("header name in any case, blanks after the colon")
            << Pieces{QByteArray("HTTP/1.1 200 OK\r\ncontent-LENGTH: \t 2 \r\n\r\n[]")} << QStringList{"[]"} << 1;
    }
    void repliesCut()
    {
        QFETCH(Pieces, pieces);
        QFETCH(QStringList, texts);
        QFETCH(int, connections);
        // A reply written a byte at a time takes a starved core longer than
        // the usual no-answer interval: the cutting is tested here, not that.
        VideoAnalyticsClient::setIntervals({60000, 20});
        FeedServer server;
        server.onRequest = [&](QTcpSocket* socket, int connection, int request) {
            if (connection == 0 && request == 0)
                writePieces(socket, pieces, 2);
        };
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        const TraceSince trace;
        client.start(server.url());
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), texts.size(), 10000);
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(received.at(i).at(0).toString(), texts.at(i));
        // One new request per reply, on the same connection while its replies are sound.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1 + texts.size(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, connections, 5000);
        QCOMPARE(trace.count(QStringLiteral("VideoAnalyticsClient::onError")), connections - 1);
        QCOMPARE(client.connectionErrorCount(), 0);
        QCOMPARE(received.size(), texts.size());
    }

    // Hostile feeds, served from a thread of their own: bodies are read as
    // events off the GUI thread under their bounds (a reply of 20 000
    // rectangles at +-1e308 or of a million small items gives the first
    // MaxEventsPerReply events, deep nesting none), a head past its bound
    // and a body that never ends reconnect, and replies pushed faster than
    // the reading, unasked, drop their connection after the first. For each
    // row the GUI thread's longest stall, the peak memory over the start and
    // the processor time stay small, and a normal reply on the next
    // connection gets through.
    void hostileFeeds_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("events");   // without "PTS"; -1: any number
        QTest::addColumn<int>("connections");
        // Each hostile reply comes with more bytes than it asked for, which drop its connection.
        QTest::newRow("20 000 rectangles") << 0 << AnalyticsFeedReader::MaxEventsPerReply << 2;
        QTest::newRow("deep nesting") << 1 << 0 << 2;
        QTest::newRow("a million small items") << 2 << AnalyticsFeedReader::MaxEventsPerReply << 2;
        QTest::newRow("a head of 100 000 lines") << 3 << 0 << 2;
        QTest::newRow("a body that never ends") << 4 << 0 << 2;
        QTest::newRow("1 MB replies faster than the reading") << 5 << -1 << 2;
    }
    void hostileFeeds()
    {
        QFETCH(int, row);
        QFETCH(int, events);
        QFETCH(int, connections);
        VideoAnalyticsClient::setIntervals({3000, 20});
        const QByteArray marker = reply(QByteArray(R"([{"PTS":1}])"));
        const QByteArray rect = R"({"ActivityIndexerEvent":{"Rect":[1e308,-1e308,1e308,-1e308]}},)";
        QByteArray flood = "[" + QByteArray(R"({"ActivityIndexerEvent":{"Rect":[1,2,3,4]}},)").repeated(20000);
        flood.chop(1);
        flood = reply(flood + "]");
        brenvik::test::ScriptedServer server;
        QVERIFY(server.start([=](int connection) {
            if (connection > 0)
                return brenvik::test::Script{marker, {}};
            switch (row) {
            case 0:
                return brenvik::test::Script{reply("[" + rect.repeated(20000) + "{}]") + marker, {}};
            case 1:
                return brenvik::test::Script{reply(QByteArray(100000, '[') + QByteArray(100000, ']')) + marker, {}};
            case 2:
                return brenvik::test::Script{reply("[" + QByteArray("{},").repeated(1000000) + "{}]") + marker, {}};
            case 3: {
                QByteArray head = "HTTP/1.1 200 OK\r\n";
                for (int i = 0; i < 100000; ++i)
                    head += "X-Pad-" + QByteArray::number(i) + ": x\r\n";
                return brenvik::test::Script{head, {}};
            }
            case 4:
                return brenvik::test::Script{"HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\n[" + rect, {}};
            default: {
                auto sent = std::make_shared<int>(0);
                return brenvik::test::Script{{}, [sent, flood, marker] {
                                                 ++*sent;
                                                 return *sent <= 300 ? flood : *sent == 301 ? marker : QByteArray();
                                             }};
            }
            }
        }));
        VideoAnalyticsClient client;
        int total = 0;
        bool lastSeen = false;
        connect(&client, &VideoAnalyticsClient::eventsReceived, this, [&](const QList<QJsonObject>& list) {
            for (const QJsonObject& event : list) {
                if (event.contains(QLatin1String("PTS")))
                    lastSeen = true;
                else
                    ++total;
            }
        });
        const qint64 baseKiB = brenvik::test::resetPeakResidentKiB();
        const brenvik::test::CpuProbe cpu;
        qint64 longest = 0;
        {
            const brenvik::test::StallProbe probe;
            client.start(QStringLiteral("http://127.0.0.1:%1/rtsp/live/5.flv").arg(server.port()));
            QTRY_VERIFY_WITH_TIMEOUT(lastSeen, 60000);
            // What a starved core adds to a gap is not the client's.
            longest = probe.longestHeldMs();
        }
        const qint64 peakKiB = brenvik::test::peakResidentKiB() - baseKiB;
        client.stop();
        QVERIFY(AnalyticsFeedReader::waitForIdle(10000));
        qInfo("longest GUI stall %lld ms, peak %lld kB over the start, CPU %lld ms (GUI thread %lld ms), %d events",
              longest, peakKiB, cpu.processCpuMs(), cpu.threadCpuMs(), total);
        if (events >= 0)
            QCOMPARE(total, events);
        QCOMPARE(server.connections(), connections);
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        QVERIFY2(peakKiB < 192 * 1024 + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(peakKiB)));
        // What reaches the GUI thread is the events, a bounded number of them.
        QVERIFY2(cpu.threadCpuMs() < 2000, qPrintable(QString::number(cpu.threadCpuMs())));
    }

    // A head split in two: no second request until the reply is whole.
    void splitHeadAsksOnce()
    {
        FeedServer server;
        int requestsAtSecondPiece = -1;
        server.onRequest = [&](QTcpSocket* socket, int, int request) {
            if (request != 0)
                return;
            socket->write("HTTP/1.1 200 OK\r\nConte");
            QPointer<QTcpSocket> alive(socket);
            QTimer::singleShot(300, socket, [&, alive] {
                requestsAtSecondPiece = server.requests.size();
                alive->write("nt-Length: 2\r\n\r\n[]");
            });
        };
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(server.url());
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(requestsAtSecondPiece, 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 5000);
    }

    // Bad replies: one error each, a new connection, nothing waited for or kept.
    void badRepliesReconnect_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("length -1") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n[]");
        QTest::newRow("length 2^31") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n[]");
        QTest::newRow("length 100 MB") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n[]");
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n[]");
        QTest::newRow("not 200") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("not HTTP") << QByteArray("garbage\0\xff", 9);
        QTest::newRow("a second colon in the length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9:9\r\nContent-Length: 2\r\n\r\n[]");
        QTest::newRow("blank before the colon") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n[]");
        QTest::newRow("length on a folded line") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length:\r\n 2\r\n\r\n[]");
        QTest::newRow("header line past its bound")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Pad: ") + QByteArray(9000, 'x') + "\r\n\r\n";
        // Not even a line's end: the bound of the line being read.
        QTest::newRow("head that never ends") << QByteArray("HTTP/1.1 200 OK\r\n") + QByteArray(200 * 1024, 'x');
    }
    void badRepliesReconnect()
    {
        QFETCH(QByteArray, bytes);
        FeedServer server;
        server.onRequest = [&](QTcpSocket* socket, int connection, int) {
            if (connection == 0) {
                // The bad reply, then more of it: still one reconnect.
                writePieces(socket, {bytes, QByteArray(64, 'y'), QByteArray(64, 'z')}, 5);
            }
        };
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        const TraceSince trace;
        client.start(server.url());
        QTRY_COMPARE_WITH_TIMEOUT(server.connections, 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 5000);
        QCOMPARE(received.size(), 0);
        QCOMPARE(trace.count(QStringLiteral("VideoAnalyticsClient::onError")), 1);
        QCOMPARE(client.connectionErrorCount(), 0); // connected again
    }

    // Without a length, or without any answer, the no-answer interval reconnects.
    void silenceReconnects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n[]");
        QTest::newRow("half a body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1,");
        QTest::newRow("nothing") << QByteArray();
    }
    void silenceReconnects()
    {
        QFETCH(QByteArray, bytes);
        VideoAnalyticsClient::setIntervals({300, 20});
        FeedServer server;
        server.onRequest = [&](QTcpSocket* socket, int connection, int) {
            if (connection == 0 && !bytes.isEmpty())
                socket->write(bytes);
        };
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        QElapsedTimer waited;
        waited.start();
        const TraceSince trace;
        client.start(server.url());
        // At least: a starved test thread may take in several reconnects at once.
        QTRY_VERIFY_WITH_TIMEOUT(server.connections >= 2, 10000);
        QVERIFY(waited.elapsed() >= 300);
        QCOMPARE(received.size(), 0);
        QVERIFY(trace.count(QStringLiteral("VideoAnalyticsClient::onNoResponseTimer")) >= 1);
    }

    // A refused port: the start and ten retries, then none.
    void refusalGivesElevenAttempts()
    {
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        VideoAnalyticsClient::setIntervals({2000, 5});
        VideoAnalyticsClient client;
        const TraceSince trace;
        client.start(QStringLiteral("http://127.0.0.1:%1/rtsp/live/5.flv").arg(port));
        QTRY_COMPARE_WITH_TIMEOUT(client.connectionErrorCount(), 11, 20000);
        QCOMPARE(trace.count(QStringLiteral("VideoAnalyticsClient::onError")), 11);
        QCOMPARE(trace.count(QStringLiteral("error=0, connectionErrorCount=10")), 1);
        QTest::qWait(200); // the longest pause would have been 55 ms
        QCOMPARE(client.connectionErrorCount(), 11);
    }

    // Deleting the client cancels its pending reconnect.
    void deletedClientConnectsNoMore()
    {
        VideoAnalyticsClient::setIntervals({2000, 200});
        FeedServer server;
        server.onRequest = [](QTcpSocket* socket, int, int) { socket->write("HTTP/1.1 500 Oops\r\n\r\n"); };
        auto* client = new VideoAnalyticsClient;
        const TraceSince trace;
        client->start(server.url());
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(trace.count(QStringLiteral("connectionErrorCount=1")) >= 1, 5000);
        client->stop();
        delete client;
        QTest::qWait(600);
        QCOMPARE(server.connections, 1);
    }
};

// The stand-in's feed beside a live stream, read by the client: one event per
// module and reply, "PTS" the stream's time being sent, about every 200 ms.
class TestStandinFeed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        VideoAnalyticsClient::setIntervals({});
        QVERIFY2(runner_.start(playertest::mediaPath("av.flv"), playertest::mediaPath("video.flv")),
                 qPrintable(runner_.errorString()));
    }
    void cleanupTestCase() { runner_.stop(); }
    void init()
    {
        isolation_.begin();
        runner_.server()->clearRequests();
    }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left, {brenvik::test::streamPeer(runner_.server())}), qPrintable(left));
    }

    void defaultEvents_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QJsonObject>("event");
        QTest::newRow("routing key") << "FaceDetection" << QJsonObject{{"FaceDetectionEvents", QJsonObject()}, {"PTS", 4e6}};
        QTest::newRow("shared key") << "PlateDetectionSlow" << QJsonObject{{"PlateDetectionEvents", QJsonObject()}, {"PTS", 4e6}};
        QTest::newRow("by Algorithm") << "SpekControl" << QJsonObject{{"Algorithm", "SpekControl"}, {"PTS", 4e6}};
        QTest::newRow("unknown") << "Nothing" << QJsonObject{{"PTS", 4e6}};
    }
    void defaultEvents()
    {
        QFETCH(QString, algorithm);
        QFETCH(QJsonObject, event);
        FeedEventContext context;
        context.algorithm = algorithm;
        context.streamMs = 4000;
        QCOMPARE(defaultFeedEvent(context), event);
        // Algorithms without a generator of their own get the default.
        context.algorithm = QStringLiteral("Nothing");
        QCOMPARE(feedEvent(context), defaultFeedEvent(context));
    }

    // The fire module's event carries smoke only when its settings switch it
    // on with the number 1, as the client's detector reads them.
    void smokeBySettings_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<bool>("smoke");
        QTest::newRow("absent") << QJsonObject() << false;
        QTest::newRow("1") << QJsonObject{{"SmokeDetection", 1}} << true;
        QTest::newRow("0") << QJsonObject{{"SmokeDetection", 0}} << false;
        QTest::newRow("text 1") << QJsonObject{{"SmokeDetection", "1"}} << false;
    }
    void smokeBySettings()
    {
        QFETCH(QJsonObject, settings);
        QFETCH(bool, smoke);
        FeedEventContext context;
        context.algorithm = QStringLiteral("FireAndSmokeDetection");
        context.settings = settings;
        context.streamMs = 4000;
        const QJsonObject event = feedEvent(context);
        QCOMPARE(event.value("FireDetectionEvent").toObject().value("StatusText"), QJsonValue("NORMAL"));
        QCOMPARE(event.value("SmokeDetectionEvent").isObject(), smoke);
        QCOMPARE(event.value("PTS"), QJsonValue(4e6));
    }

    void feedOfAPlayingCamera()
    {
        StreamServer* server = runner_.server();
        server->setCameraModules(
            7, QJsonArray{QJsonObject{{"algorithm", "ActivityIndexer"}, {"Settings", QJsonObject()}},
                          QJsonObject{{"algorithm", "FaceDetection"}, {"Settings", QJsonObject()}}});
        VideoAnalyticsClient client;
        QList<QJsonArray> texts;
        connect(&client, &VideoAnalyticsClient::dataReceived, this,
                [&](const QString& text) { texts.append(QJsonDocument::fromJson(text.toUtf8()).array()); });
        client.start(QStringLiteral("%1/rtsp/live/7.flv?light=0&auth=abc").arg(server->baseUrl()));
        // Held while the camera plays to nobody.
        QTest::qWait(500);
        QCOMPARE(texts.size(), 0);

        QTcpSocket viewer;
        viewer.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(viewer.waitForConnected(5000));
        viewer.write("GET /rtsp/live/7.flv HTTP/1.1\r\n\r\n");
        connect(&viewer, &QTcpSocket::readyRead, &viewer, [&] { viewer.readAll(); });
        QElapsedTimer timer;
        QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), 10000);
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(texts.size() >= 4, 10000);
        QVERIFY2(timer.elapsed() >= 450, qPrintable(QString::number(timer.elapsed())));
        double last = -1;
        for (const QJsonArray& events : texts) {
            QCOMPARE(events.size(), 2);
            QVERIFY(events.at(0).toObject().contains("ActivityIndexerEvent"));
            QVERIFY(events.at(1).toObject().contains("FaceDetectionEvents"));
            const double pts = events.at(0).toObject().value("PTS").toDouble();
            QCOMPARE(events.at(1).toObject().value("PTS").toDouble(), pts);
            QVERIFY(std::fmod(pts, 1000.0) == 0.0);
            QVERIFY(pts >= last);
            last = pts;
        }
        QVERIFY(last > 0);
        QVERIFY(server->requests().contains(QStringLiteral("/va/live/7.flv")));
        QCOMPARE(client.connectionErrorCount(), 0);
    }

private:
    StreamServerThread runner_;
    brenvik::test::CaseIsolation isolation_;
};

int main(int argc, char** argv)
{
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    TestVideoAnalyticsClient client;
    TestStandinFeed feed;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&client, argc, argv) | QTest::qExec(&feed, argc, argv);
}
#include "tst_videoanalyticsclient.moc"
