// The online event client: the stream cutter on its own, then the client
// against the stand-in's "/event/online", which writes NUL-terminated
// objects in scripted pieces on real sockets; and the sharing of one client
// by several users.

#include "events/onlineeventstream.h"
#include "events/onlineeventsthread.h"
#include "events/onlineeventsusers.h"
#include "service/servicesession.h"
#include "standin/onlineeventfeed.h"
#include "support/messagecapture.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include <atomic>
#include <memory>

Q_DECLARE_METATYPE(OnlineEventFeed::Step)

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

// The pauses between the arrivals of the requests, in milliseconds.
QList<qint64> gaps(const QList<StandinServer::Request>& requests)
{
    QList<qint64> list;
    for (int i = 1; i < requests.size(); ++i)
        list << requests.at(i).arrivalMs - requests.at(i - 1).arrivalMs;
    return list;
}

// The pauses between the client's own sends of its requests, in
// milliseconds. The service's arrivals may come closer by what setting up
// the first connection took; the client's sends never do. A send is seen at
// its "Начало запроса", a moment after the client starts the poll's clock.
class RequestStarts : public QObject
{
public:
    explicit RequestStarts(OnlineEventsThread& client)
    {
        clock_.start();
        connect(&client, &OnlineEventsThread::onlineEventsState, this, [this](const QString& text) {
            if (text.endsWith(QStringLiteral("Начало запроса")))
                starts_ << clock_.nsecsElapsed();
        });
    }
    // Rounded up: a pause of the client's own clock is not made shorter by
    // the moment between its clock's start and the state it sends.
    QList<qint64> gaps() const
    {
        QList<qint64> list;
        for (int i = 1; i < starts_.size(); ++i)
            list << (starts_.at(i) - starts_.at(i - 1) + 999999) / 1000000;
        return list;
    }
    int count() const { return starts_.size(); }

private:
    QElapsedTimer clock_;
    QList<qint64> starts_;
};

QString join(const QList<qint64>& values)
{
    QStringList texts;
    for (qint64 v : values)
        texts << QString::number(v);
    return texts.join(QLatin1Char(','));
}

// The pauses of the clients made while it lives.
struct ShortPauses
{
    ShortPauses(int minMs, int maxMs) { OnlineEventsThread::setDefaultPauses(minMs, maxMs); }
    ~ShortPauses()
    {
        OnlineEventsThread::setDefaultPauses(OnlineEventsThread::DefaultMinPauseMs,
                                             OnlineEventsThread::DefaultMaxPauseMs);
    }
};

} // namespace

class TestOnlineEvents : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    QString server_;   // the account's own online event server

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
        server_ = onlineEventServer();
        QVERIFY(server_.startsWith(QStringLiteral("http://127.0.0.1:")));
    }

    void init()
    {
        standin->removeHandler(OnlinePath);
        standin.beginCase();
    }

    void cleanup()
    {
        const bool idle = standin.endCase();
        const QString left = standin.lastError();
        standin->removeHandler(OnlinePath);
        OnlineEventsThread::setDefaultPauses(OnlineEventsThread::DefaultMinPauseMs,
                                             OnlineEventsThread::DefaultMaxPauseMs);
        QVERIFY2(idle, qPrintable(left));
        if (onlineEventServer() != server_)
            useServer(server_);
    }

    // The cutter over every way of cutting the same bytes into pieces: junk
    // and a stray terminator before the first "{", nested objects, braces,
    // an escaped quote and a backslash inside a string, a service message and
    // an object that does not parse (kept as an empty one). Every cut lands
    // somewhere awkward: inside a string, after a backslash, between "}" and
    // its NUL, between objects.
    void cutterSplitsAnywhere_data()
    {
        QTest::addColumn<int>("cuts");
        QTest::newRow("two pieces") << 1;
        QTest::newRow("three pieces") << 2;
        QTest::newRow("byte by byte") << -1;
    }

    void cutterSplitsAnywhere()
    {
        QFETCH(int, cuts);
        const QByteArray bytes = nul("xx}") + "junk" + onlineEvent("1")
                                 + nul("{\"CameraID\":\"2\",\"N\":\"a}{\\\"}\\\\\",\"Inner\":{\"A\":{\"B\":1}}}")
                                 + nul(R"({"Qt":"ping"})") + nul("{not json}") + onlineEvent("3");
        const auto check = [&bytes](const QList<int>& at) {
            OnlineEventStream stream;
            QList<QJsonObject> objects;
            int from = 0;
            int refused = 0;
            for (int cut : at + QList<int>{int(bytes.size())}) {
                int now = 0;
                objects += stream.append(bytes.mid(from, cut - from), nullptr, &now);
                refused += now;
                from = cut;
            }
            QList<QJsonObject> events;
            for (const QJsonObject& o : objects)
                if (OnlineEventStream::isEvent(o))
                    events << o;
            // The object that does not parse is refused, never an empty event.
            QCOMPARE(cameraIds(events), (QStringList{"1", "2", "3"}));
            QCOMPARE(events.at(1).value("N").toString(), QStringLiteral("a}{\"}\\"));
            QCOMPARE(refused, 1);
            QVERIFY(!stream.lastRefusal().isEmpty());
            QCOMPARE(stream.pendingBytes(), 0);
        };
        const int n = int(bytes.size());
        if (cuts < 0) {
            QList<int> every;
            for (int i = 1; i < n; ++i)
                every << i;
            check(every);
        }
        for (int a = 0; cuts > 0 && a <= n; ++a) {
            if (cuts == 1)
                check({a});
            for (int b = a; cuts == 2 && b <= n; ++b)
                check({a, b});
            if (QTest::currentTestFailed())
                return;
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
    // of the body is followed by the next request.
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
        // The head the client has always sent, in its order and nothing more.
        QList<QByteArray> names;
        for (const auto& header : request.headers)
            names << header.first;
        QCOMPARE(names, (QList<QByteArray>{"Host", "Content-Type", "User-Agent", "Accept-Encoding", "Connection",
                                           "Accept-Language"}));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        QCOMPARE(request.header("Connection"), QByteArray("Keep-Alive"));
        QCOMPARE(client.requestsSent(), 1);
        // The re-poll is waiting for data: not receiving yet.
        QVERIFY(client.isIdle());
    }

    // The bound of the list: the oldest go first; service messages never count.
    void eventListIsBounded()
    {
        OnlineEventList list;
        QList<QJsonObject> objects;
        for (int i = 0; i < OnlineEventList::MaxEvents + 200; ++i) {
            objects << QJsonObject{{"CameraID", QString::number(i % 7)}, {"N", i}};
            objects << QJsonObject{{"Qt", "keepalive"}};
        }
        QCOMPARE(list.append(objects), OnlineEventList::MaxEvents + 200);
        QCOMPARE(list.events().size(), OnlineEventList::MaxEvents);
        QCOMPARE(list.events().first().toObject().value("N").toInt(), 200);
        QCOMPARE(list.append({QJsonObject{{"Qt", "keepalive"}}}), 0);
        QCOMPARE(list.events().size(), OnlineEventList::MaxEvents);

        // Taking one camera's events leaves the others in order.
        const QJsonArray taken = list.take(3);
        QVERIFY(!taken.isEmpty());
        for (const QJsonValue& v : taken)
            QCOMPARE(OnlineEventList::cameraIdOf(v.toObject()), 3);
        QCOMPARE(list.events().size() + taken.size(), OnlineEventList::MaxEvents);
        QVERIFY(list.take(3).isEmpty());
        QCOMPARE(OnlineEventList::cameraIdOf(QJsonObject{{"CameraID", "abc"}}), 0);
        QCOMPARE(OnlineEventList::cameraIdOf(QJsonObject{{"CameraID", 12}}), 0);
    }

    // An endpoint that answers at once is asked at most once a second (the
    // real pause), and the client keeps asking.
    void answersAtOnceAreNotAFlood()
    {
        auto feed = OnlineEventFeed::install(*standin.server());
        feed->setAnswer(OnlineEventFeed::Answer::Empty);
        OnlineEventsThread client;
        const RequestStarts starts(client);
        client.sendOnlineEventsRequest();
        QTRY_VERIFY_WITH_TIMEOUT(standin->requestCount(OnlinePath) >= 3, 15000);
        client.stop();
        QVERIFY(starts.count() >= 3);
        const QList<qint64> between = starts.gaps();
        for (qint64 gap : between)
            QVERIFY2(gap >= OnlineEventsThread::DefaultMinPauseMs, qPrintable(join(between)));
        QVERIFY(client.isIdle());
        QCOMPARE(client.pendingPauseMs(), 0);
    }

    // Whatever ends a poll fast, empty or failed, the next request waits;
    // failures make the pause grow up to its bound, and the service's events
    // come through once it streams again.
    void pausesAndRecovery_data()
    {
        using A = OnlineEventFeed::Answer;
        using Step = OnlineEventFeed::Step;
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<int>>("minGaps");   // at 50 ms, bound 200 ms
        QTest::newRow("errors") << QList<Step>{{A::Status, 500}, {A::Status, 503}, {A::Status, 500}, {A::Status, 502}}
                                << QList<int>{50, 100, 200, 200};
        // Qt itself sends a request again once when the connection closes
        // without an answer; the client's pause follows the second.
        QTest::newRow("dropped connections") << QList<Step>{{A::Drop}, {A::Drop}, {A::Drop}, {A::Drop}}
                                             << QList<int>{0, 50, 0, 100};
        QTest::newRow("204") << QList<Step>{{A::NoContent}, {A::NoContent}, {A::NoContent}}
                             << QList<int>{50, 100, 200};
        QTest::newRow("redirects") << QList<Step>{{A::Status, 302}, {A::Status, 301}} << QList<int>{50, 100};
        QTest::newRow("empty 200s") << QList<Step>{{A::Empty}, {A::Empty}, {A::Empty}} << QList<int>{50, 50, 50};
        QTest::newRow("an error after an empty 200")
            << QList<Step>{{A::Status, 500}, {A::Empty}, {A::Status, 500}} << QList<int>{50, 50, 50};
    }

    void pausesAndRecovery()
    {
        QFETCH(QList<OnlineEventFeed::Step>, steps);
        QFETCH(QList<int>, minGaps);
        ShortPauses pauses(50, 200);
        auto feed = OnlineEventFeed::install(*standin.server());
        feed->script(steps);
        feed->push(QJsonDocument::fromJson(onlineEvent("61").chopped(1)).object());
        OnlineEventsThread client;
        QSignalSpy loaded(&client, &OnlineEventsThread::onlineEventsLoaded);
        client.sendOnlineEventsRequest();
        QTRY_COMPARE_WITH_TIMEOUT(cameraIds(client.events()), QStringList{"61"}, 15000);
        QCOMPARE(standin->requestCount(OnlinePath), steps.size() + 1);
        const QList<qint64> between = gaps(standin->requests(OnlinePath));
        for (int i = 0; i < minGaps.size(); ++i)
            QVERIFY2(between.at(i) >= minGaps.at(i), qPrintable(join(between)));
        QVERIFY(!loaded.isEmpty());
        // The stream is open: receiving, no pause pending.
        QVERIFY(!client.isIdle());
        QCOMPARE(client.pendingPauseMs(), 0);
        client.stop();
    }

    // Bad bodies: the client goes on, within its bounds, and the next
    // request's events arrive.
    void badBodies_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QStringList>("first");    // events of the bad body
        QTest::addColumn<bool>("open");            // the bad body never ends
        const QByteArray event = onlineEvent("71");
        QList<QByteArray> bytes;
        for (char c : event)
            bytes << QByteArray(1, c);
        QList<QByteArray> endless{"{\"CameraID\":\"70\",\"Text\":\""};
        for (int i = 0; i < 8; ++i)
            endless << QByteArray(256 * 1024, 'a');
        QList<QByteArray> keepAlives;
        for (int i = 0; i < 5; ++i)
            keepAlives << OnlineEventFeed::keepAlive();
        QTest::newRow("junk") << QList<QByteArray>{"garbage", nul("}}"), QByteArray(3000, '\x7f'), nul("]")} << 5
                              << QStringList{} << false;
        QTest::newRow("an object split at every byte") << bytes << 1 << QStringList{"71"} << false;
        QTest::newRow("a body that never ends") << endless << 5 << QStringList{} << true;
        QTest::newRow("keep-alives only") << keepAlives << 5 << QStringList{} << false;
    }

    void badBodies()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, gapMs);
        QFETCH(QStringList, first);
        QFETCH(bool, open);
        ShortPauses pauses(100, 400);
        installScripts(standin.server(), {Script{pieces, open ? Script::End::Open : Script::End::Clean, gapMs},
                                          Script{{onlineEvent("79")}, Script::End::Open}});
        OnlineEventsThread client;
        QSignalSpy loaded(&client, &OnlineEventsThread::onlineEventsLoaded);
        const RequestStarts starts(client);
        client.sendOnlineEventsRequest();
        QTRY_COMPARE_WITH_TIMEOUT(cameraIds(client.events()), first + QStringList{"79"}, 15000);
        QCOMPARE(standin->requestCount(OnlinePath), 2);
        QCOMPARE(starts.count(), 2);
        const QList<qint64> between = starts.gaps();
        QVERIFY2(between.first() >= 100, qPrintable(join(between)));
        if (first.isEmpty())
            QCOMPARE(loaded.count(), 1);
        client.stop();
    }

    // Hostile streams: each ends (or is held back) within its bounds, with a
    // clear reason, the GUI thread going on, the process not growing by what
    // the service sends; the next request's event arrives.
    void hostileStreams_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a header flood") << QStringLiteral("headers");
        QTest::newRow("faster than the parser") << QStringLiteral("flood");
        QTest::newRow("a million small items") << QStringLiteral("items");
        QTest::newRow("deep nesting") << QStringLiteral("deep");
        QTest::newRow("an object that never ends") << QStringLiteral("endless");
        QTest::newRow("an error page that never ends") << QStringLiteral("errorpage");
    }

    void hostileStreams()
    {
        QFETCH(QString, kind);
        ShortPauses pauses(50, 200);
        // Written by the stand-in's thread, read here once it is done.
        auto written = std::make_shared<std::atomic<qint64>>(0);
        constexpr qint64 FloodBytes = 200ll * 1024 * 1024;
        auto next = std::make_shared<int>(0);   // the server's thread only
        standin->setSocketHandler(OnlinePath, [kind, written, next](const StandinServer::Request&, QTcpSocket* socket) {
            const int index = (*next)++;
            if (index > 0) {
                socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                              + chunk(onlineEvent("99")));
                return;
            }
            QByteArray head = kind == QLatin1String("errorpage")
                                  ? "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                                  : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
            if (kind == QLatin1String("headers")) {
                // Ten times the bound.
                for (int i = 0; i < 2000; ++i)
                    head += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n";
            }
            socket->write(head + "\r\n");
            if (kind == QLatin1String("items")) {
                socket->write(chunk(nul("{\"CameraID\":\"5\",\"A\":[" + QByteArray("0,").repeated(400000) + "0]}")));
            } else if (kind == QLatin1String("deep")) {
                const QByteArray deep = "{\"CameraID\":\"6\",\"A\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
                for (int i = 0; i < 3; ++i)
                    socket->write(chunk(nul(deep)));
            } else if (kind == QLatin1String("endless") || kind == QLatin1String("errorpage")) {
                // One object's bytes without its terminator (or a page), without end.
                const QByteArray piece = chunk(QByteArray(256 * 1024, ' '));
                socket->write(chunk("{\"CameraID\":\"8\",\"A\":\""));
                auto feed = [socket, piece] {
                    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 2 * piece.size())
                        socket->write(piece);
                };
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
                feed();
                return;
            } else if (kind == QLatin1String("flood")) {
                // Valid events without pause, as fast as the client takes them.
                const QByteArray piece = chunk(onlineEvent("7").repeated(8000));
                auto feed = [socket, piece, written] {
                    while (socket->bytesToWrite() < 2 * piece.size() && written->load() < FloodBytes) {
                        socket->write(piece);
                        *written += piece.size();
                    }
                    if (written->load() >= FloodBytes && socket->bytesToWrite() == 0) {
                        socket->write("0\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                };
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
                feed();
                return;
            }
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
        });
        const qint64 before = brenvik::test::resetPeakResidentKiB();
        const brenvik::test::CpuProbe cpu;
        OnlineEventsThread client;
        qint64 longest = 0;
        {
            const brenvik::test::StallProbe probe;
            client.sendOnlineEventsRequest();
            // The list (a minute of events, under the flood) is read once the
            // next request brings "99", not on every look: the wait's own work
            // would be this thread's.
            // The flood's 200 MB are parsed whole first: minutes on a starved core.
            QTRY_VERIFY_WITH_TIMEOUT(standin->requestCount(OnlinePath) >= 2, 300000);
            QTRY_VERIFY_WITH_TIMEOUT(cameraIds(client.events()).contains(QStringLiteral("99")), 60000);
            longest = probe.longestMs();
        }
        const qint64 grown = brenvik::test::peakResidentKiB() - before;
        client.stop();
        standin->removeHandler(OnlinePath);
        for (const QJsonValue& v : client.events())
            QVERIFY2(!v.toObject().isEmpty(), "an empty event");
        const QStringList ids = cameraIds(client.events());
        QVERIFY(!ids.contains(QStringLiteral("5")));
        QVERIFY(!ids.contains(QStringLiteral("6")));
        if (kind == QLatin1String("flood"))
            QVERIFY(written->load() >= FloodBytes);
        qInfo().noquote() << kind << "grown KiB" << grown << "longest stall ms" << longest << "CPU ms"
                          << cpu.processCpuMs() << "GUI thread CPU ms" << cpu.threadCpuMs();
        QVERIFY(!ids.contains(QStringLiteral("8")));
        QVERIFY2(grown < 96 * 1024 + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(grown)));
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
        // The reading and parsing are the reader's thread's; this one takes what it brings, a few times a second:
        // a small share of the process's work, whatever a build makes of each part (a sanitizer's far more).
        QVERIFY2(cpu.threadCpuMs() < std::max<qint64>(1500, cpu.processCpuMs() / 4),
                 qPrintable(QStringLiteral("%1 of %2").arg(cpu.threadCpuMs()).arg(cpu.processCpuMs())));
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
    // URL, not with the reason of a 404.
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
        QVERIFY2(log.contains(QStringLiteral("OnlineEventsThread: HTTP status 404")), qPrintable(log));
        QCOMPARE(client.lastError(), QStringLiteral("Адрес не найден на сервере (код ответа 404)"));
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
        useServer(server);
        OnlineEventsThread client;
        QSignalSpy states(&client, &OnlineEventsThread::onlineEventsState);
        client.sendOnlineEventsRequest();
        QCOMPARE(states.count(), 0);
        QVERIFY(client.isIdle());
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
        QCOMPARE(cameraIds(users.takeEvents(51)), QStringList{"51"});
        QVERIFY(users.events().isEmpty());
        users.stop(&a);
        users.stop(&a);
        QCOMPARE(users.client(), client);
        QVERIFY(users.isRunning());
        users.stop(&b);
        QVERIFY(!users.client());
        QVERIFY(!users.isRunning());
        QVERIFY(users.events().isEmpty());
        QVERIFY(users.takeEvents(51).isEmpty());
    }
};

BRENVIK_TEST_MAIN(TestOnlineEvents)
#include "tst_onlineevents.moc"
