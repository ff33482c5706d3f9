// The online event client: the stream cutter on its own, then the client
// against the stand-in's "/event/online", which writes NUL-terminated
// objects in scripted pieces on real sockets; and the sharing of one client
// by several users.

#include "events/onlineeventstream.h"
#include "events/onlineeventsthread.h"
#include "events/onlineeventsusers.h"
#include "service/servicesession.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString OnlinePath = QStringLiteral("/event/online");

QByteArray onlineEvent(const QString& cameraId, const QString& subject = QStringLiteral("Движение"))
{
    const QJsonObject o{{"CameraID", cameraId}, {"EventSubjectName", subject}, {"CreationDate", "2024-07-16 10:20:30"}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + QByteArray(1, '\0');
}

QByteArray nul(const QByteArray& text)
{
    return text + QByteArray(1, '\0');
}

QStringList cameraIds(const QJsonArray& list)
{
    QStringList ids;
    for (const QJsonValue& v : list)
        ids << v.toObject().value(QStringLiteral("CameraID")).toString();
    return ids;
}

QStringList cameraIds(const QList<QJsonObject>& list)
{
    QJsonArray array;
    for (const QJsonObject& o : list)
        array.append(o);
    return cameraIds(array);
}

// What "/event/online" does for one request: pieces written one after
// another (each its own HTTP chunk), then the end of the body.
struct Script
{
    enum class End { Clean, Error, Open };
    QList<QByteArray> pieces;
    End end = End::Clean;
    int gapMs = 20;
};

QByteArray chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Request i gets script i; the later ones stay open without data.
void installScripts(StandinServer* server, const QList<Script>& scripts)
{
    auto list = std::make_shared<QList<Script>>(scripts);
    auto next = std::make_shared<int>(0);   // the server's thread only
    server->setSocketHandler(OnlinePath, [list, next](const StandinServer::Request&, QTcpSocket* socket) {
        // One request per connection: the handler owns the socket.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        const int index = (*next)++;
        if (index >= list->size())
            return;
        const Script script = list->at(index);
        int at = 0;
        for (const QByteArray& piece : script.pieces) {
            at += script.gapMs;
            QTimer::singleShot(at, socket, [socket, piece] { socket->write(chunk(piece)); });
        }
        at += script.gapMs;
        QTimer::singleShot(at, socket, [socket, end = script.end] {
            if (end == Script::End::Clean) {
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
            }
            else if (end == Script::End::Error)
                socket->abort();
        });
    });
}

} // namespace

class TestOnlineEvents : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;

    void useServer(const QString& server)
    {
        QJsonObject settings = standin->userSettings();
        settings.insert(QStringLiteral("OnlineEventServer"), server);
        standin->setUserSettings(settings);
        QVERIFY2(standin.login(), qPrintable(standin.lastError()));
        QCOMPARE(onlineEventServer(), server);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        QVERIFY(onlineEventServer().startsWith(QStringLiteral("http://127.0.0.1:")));
    }

    void init()
    {
        standin->removeHandler(OnlinePath);
        standin->clearRequests();
    }

    // The cutter over every way of splitting the same bytes: junk and a stray
    // terminator before the first "{", nested objects, a service message and
    // an object that does not parse (kept as an empty one).
    void cutterSplitsAnywhere()
    {
        const QByteArray bytes = nul("xx}") + "junk" + onlineEvent("1") + nul(R"({"CameraID":"2","Inner":{"A":{"B":1}}})")
                                 + nul(R"({"Qt":"ping"})") + nul("{not json}") + onlineEvent("3");
        for (int split = 0; split <= bytes.size(); ++split) {
            OnlineEventStream stream;
            QList<QJsonObject> objects = stream.append(bytes.left(split));
            objects += stream.append(bytes.mid(split));
            QList<QJsonObject> events;
            for (const QJsonObject& o : objects)
                if (OnlineEventStream::isEvent(o))
                    events << o;
            QCOMPARE(cameraIds(events), (QStringList{"1", "2", "", "3"}));
            QVERIFY(events.at(2).isEmpty());
            QCOMPARE(stream.pendingBytes(), 0);
        }
    }

    void cutterBoundsWhatWaits()
    {
        OnlineEventStream stream;
        bool overflow = true;
        QVERIFY(stream.append(QByteArray(4096, 'x'), &overflow).isEmpty());
        QVERIFY(!overflow);
        QCOMPARE(stream.pendingBytes(), 0);   // no "{": nothing can start here

        QVERIFY(stream.append("{\"CameraID\":\"1\"," + QByteArray(OnlineEventStream::MaxPendingBytes / 2, ' '),
                              &overflow)
                    .isEmpty());
        QVERIFY(!overflow);
        QVERIFY(stream.append(QByteArray(OnlineEventStream::MaxPendingBytes, ' '), &overflow).isEmpty());
        QVERIFY(overflow);
        QCOMPARE(stream.pendingBytes(), 0);
        QCOMPARE(cameraIds(stream.append(onlineEvent("7"), &overflow)), QStringList{"7"});
        QVERIFY(!overflow);
    }

    // Pieces split mid-object, two objects in one piece (one signal), junk
    // before "{", nested braces and a skipped service message; the clean end
    // of the body re-polls at once.
    void clientCollectsScriptedPieces()
    {
        const QByteArray first = onlineEvent("11");
        const QByteArray nested = nul(R"({"CameraID":"13","Extra":{"X":{}}})");
        installScripts(standin.server(), {Script{{nul("garbage") + first.left(9), first.mid(9), onlineEvent("12") + nested,
                                                  nul(R"({"Qt":"keepalive"})")},
                                                 Script::End::Clean}});
        OnlineEventsThread client;
        QSignalSpy loaded(&client, &OnlineEventsThread::onlineEventsLoaded);
        QSignalSpy states(&client, &OnlineEventsThread::onlineEventsState);
        client.sendOnlineEventsRequest();
        QVERIFY(client.isIdle());

        QTRY_COMPARE(standin->requestCount(OnlinePath), 2);
        QCOMPARE(cameraIds(client.events()), (QStringList{"11", "12", "13"}));
        // One signal for each piece received while the list is not empty;
        // 12 and 13 came in one piece, so no piece ever counted 2. (Pieces
        // may merge on a busy machine, never split here.)
        QStringList texts;
        int nonEmptyPieces = 0;
        for (const QList<QVariant>& s : states) {
            texts << s.at(0).toString().mid(9);
            if (texts.last().startsWith(QStringLiteral("Ответ получен")) && !texts.last().endsWith(QLatin1String(" 0")))
                ++nonEmptyPieces;
        }
        QCOMPARE(loaded.count(), nonEmptyPieces);
        QVERIFY(!texts.contains(QStringLiteral("Ответ получен, событий: 2")));
        QCOMPARE(texts.first(), QStringLiteral("Начало запроса"));
        QCOMPARE(texts.mid(texts.size() - 3),
                 (QStringList{"Ответ получен, событий: 3", "Запрос завершен", "Начало запроса"}));
        const StandinServer::Request request = standin->requests(OnlinePath).first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.query, "auth=" + QUrl::toPercentEncoding(sessionId()));
        QCOMPARE(request.header("User-Agent"), QByteArray("Qt/1.0.9"));
        // The re-poll is waiting for data: not receiving yet.
        QVERIFY(client.isIdle());
    }

    // A body that ends with an error is not polled again.
    void errorEndsThePoll()
    {
        installScripts(standin.server(), {Script{{onlineEvent("21")}, Script::End::Error}});
        OnlineEventsThread client;
        QSignalSpy states(&client, &OnlineEventsThread::onlineEventsState);
        client.sendOnlineEventsRequest();
        QTRY_VERIFY(!states.isEmpty() && states.last().at(0).toString().endsWith(QStringLiteral("Запрос завершен")));
        QVERIFY(client.isIdle());
        QCOMPARE(cameraIds(client.events()), QStringList{"21"});
        QCOMPARE(standin->requestCount(OnlinePath), 1);
    }

    // 2 MiB without a terminator: the buffer is emptied and the request made
    // again, and the new one's events arrive.
    void endlessObjectIsDropped()
    {
        QList<QByteArray> flood{"{\"CameraID\":\"30\",\"Text\":\""};
        for (int i = 0; i < 8; ++i)
            flood << QByteArray(256 * 1024, 'a');
        installScripts(standin.server(), {Script{flood, Script::End::Open, 5}, Script{{onlineEvent("31")}, Script::End::Open}});
        OnlineEventsThread client;
        client.sendOnlineEventsRequest();
        QTRY_COMPARE_WITH_TIMEOUT(cameraIds(client.events()), QStringList{"31"}, 15000);
        QCOMPARE(standin->requestCount(OnlinePath), 2);
    }

    // stop while receiving: one "Запрос завершен", idle, no new request.
    void stopWhileReceiving()
    {
        installScripts(standin.server(), {Script{{onlineEvent("41")}, Script::End::Open}});
        OnlineEventsThread client;
        QSignalSpy states(&client, &OnlineEventsThread::onlineEventsState);
        client.sendOnlineEventsRequest();
        QTRY_VERIFY(!client.isIdle());
        states.clear();
        client.stop();
        QVERIFY(client.isIdle());
        QCOMPARE(states.count(), 1);
        QVERIFY(states.first().at(0).toString().endsWith(QStringLiteral("Запрос завершен")));
        client.stop();
        QCOMPARE(states.count(), 1);
        QCOMPARE(standin->requestCount(OnlinePath), 1);
        QCOMPARE(cameraIds(client.events()), QStringList{"41"});
    }

    // The session id never reaches the debug output: not with the request's
    // URL, not in Qt's error text of a 404.
    void noSessionIdInTheLog()
    {
        standin->setHandler(OnlinePath, [](const StandinServer::Request&) {
            return StandinServer::Reply::html(404, "<html>{\"CameraID\":\"1\"}</html>");
        });
        brenvik::test::MessageCapture capture;
        OnlineEventsThread client;
        QSignalSpy states(&client, &OnlineEventsThread::onlineEventsState);
        client.sendOnlineEventsRequest();
        QTRY_VERIFY(!states.isEmpty() && states.last().at(0).toString().endsWith(QStringLiteral("Запрос завершен")));
        QVERIFY(client.events().isEmpty());
        const QString log = brenvik::test::MessageCapture::text();
        QVERIFY2(log.contains(QStringLiteral("OnlineEventsThread: 203:")), qPrintable(log));
        QVERIFY(!sessionId().isEmpty());
        QVERIFY2(!log.contains(sessionId()), qPrintable(log));
        QCOMPARE(standin->requestCount(OnlinePath), 1);
    }

    // Only http and https servers are asked; nothing else is even tried.
    void onlyHttpServers_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("empty") << QString();
        QTest::newRow("file") << QStringLiteral("file:///etc");
        QTest::newRow("qrc") << QStringLiteral("qrc:/images");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:21");
        QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:80");
    }
    void onlyHttpServers()
    {
        QFETCH(QString, server);
        const QString saved = onlineEventServer();
        useServer(server);
        OnlineEventsThread client;
        QSignalSpy states(&client, &OnlineEventsThread::onlineEventsState);
        client.sendOnlineEventsRequest();
        QCOMPARE(states.count(), 0);
        QVERIFY(client.isIdle());
        useServer(saved);
    }

    // Users share one client: it outlives the first that lets go and keeps its list.
    void sharedByItsUsers()
    {
        // The second start restarts the request.
        installScripts(standin.server(), {Script{{onlineEvent("51")}, Script::End::Open},
                                          Script{{onlineEvent("51")}, Script::End::Open}});
        OnlineEventsUsers users;
        int a = 0;
        int b = 0;
        OnlineEventsThread* client = users.start(&a);
        QCOMPARE(users.start(&b), client);
        QTRY_VERIFY(users.isRunning());
        QTRY_VERIFY(cameraIds(users.events()).contains(QStringLiteral("51")));
        users.stop(&a);
        users.stop(&a);
        QCOMPARE(users.client(), client);
        QVERIFY(users.isRunning());
        users.stop(&b);
        QVERIFY(!users.client());
        QVERIFY(!users.isRunning());
        QVERIFY(users.events().isEmpty());
    }
};

BRENVIK_TEST_MAIN(TestOnlineEvents)
#include "tst_onlineevents.moc"
