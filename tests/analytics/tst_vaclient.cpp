/*
 * Runs the relay client against servers on the loopback address and checks what it delivers and
 * when it reconnects. Most tests use a Peer, whose server and client share the test's thread, so
 * bytes and connections move only while a wait spins the event loop. The usual order is listen,
 * start the client, accept, wait until the client reports itself connected, write framed bytes,
 * then compare the documents collected from the signal. The hostile cases swap the Peer for a
 * scripted server and also measure stalls, memory and processor time.
 */
#include "analytics/relaysettings.h"
#include "analytics/relayframing.h"
#include "analytics/vaclient.h"
#include "support/scriptedserver.h"
#include "support/stallprobe.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Short, so that the tests run quickly. Checks that no further connection comes wait a multiple of
// it, 200 to 400 ms, so a stray reconnect would have had time to show up.
constexpr int ReconnectDelayMs = 100;

// Builds the four-byte big-endian length that precedes a payload: 50 becomes 00 00 00 32. The
// value is signed and not checked here, so tests can also send negative or oversized lengths.
QByteArray head(qint32 n)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian<qint32>(n, b.data());
    return b;
}

// The length counts the payload alone, not the four bytes of the head, so a 26-byte payload makes
// a 30-byte message.
QByteArray message(const QByteArray& payload)
{
    return head(payload.size()) + payload;
}

// A null document, which the client delivers for an empty or unparsable payload, gets the text
// "null" so it can stand in the expected lists beside real ones.
QString shown(const QJsonDocument& d)
{
    return d.isNull() ? QStringLiteral("null") : QString::fromUtf8(d.toJson(QJsonDocument::Compact));
}

// A fake relay server on 127.0.0.1 and a client connected to it.
struct Peer {
    QTcpServer server;
    VAClient client;
    QStringList received;
    // The server owns its accepted sockets; the QPointer turns null if one is deleted. Each
    // successful accept() replaces it, so a test that still needs the earlier socket must copy it
    // first.
    QPointer<QTcpSocket> connection;
    int connections = 0;

    Peer()
    {
        // Set before any start(), so that the first reconnect already uses the short delay. The
        // lambda captures this, so a Peer has to stay where it was constructed.
        client.setReconnectDelay(ReconnectDelayMs);
        QObject::connect(&client, &VAClient::vaDataReceived,
                         [this](QJsonDocument& d) { received << shown(d); });
    }

    // Port 0 lets the system choose a free port, which address() then reads back; address() is
    // therefore useful only after listen() has succeeded.
    bool listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

    // Waits for the client's next connection.
    bool accept(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Polls with qWait rather than a blocking wait, because the client needs the same event
        // loop to make its connection. On timeout it returns false and leaves the previous
        // connection and the count untouched.
        while (!server.hasPendingConnections() && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        if (!server.hasPendingConnections())
            return false;
        connection = server.nextPendingConnection();
        ++connections;
        return connection != nullptr;
    }
    // Connections made since the last accept that nobody took.
    bool moreConnectionsWithin(int ms)
    {
        QTest::qWait(ms);
        return server.hasPendingConnections();
    }

    // Needs an accepted connection. Flushing and waiting pushes the bytes out now, so that two
    // calls in a row are not simply joined in the socket's write buffer.
    void write(const QByteArray& bytes)
    {
        connection->write(bytes);
        connection->flush();
        connection->waitForBytesWritten(2000);
    }
};

} // namespace

// Each test builds its own Peer or server, so no connection or document carries over to the next.
// A slot with a _data partner runs once per row of that table.
class TestVAClient : public QObject
{
    Q_OBJECT

private slots:
    // Chunks are written one by one, with time between them to arrive as
    // separate reads; after each chunk the number of documents so far.
    void cutsTheStreamIntoDocuments_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("countsAfterChunk");
        QTest::addColumn<QStringList>("expected");

        // The payload has 26 bytes and the whole message 30, which places the cuts below: left(2)
        // ends inside the head, left(4) right after it, and left(11) seven bytes into the payload.
        const QByteArray a = message(R"([{"CameraID":7,"Count":3}])");
        const QByteArray b = message(R"([{"CameraID":9}])");
        const QByteArray cyr = message(u8"[\"Очередь\"]");
        const QStringList ab{R"([{"CameraID":7,"Count":3}])", R"([{"CameraID":9}])"};

        QTest::newRow("whole") << QList<QByteArray>{a} << QList<int>{1} << QStringList{ab.at(0)};
        QTest::newRow("split in the head")
            << QList<QByteArray>{a.left(2), a.mid(2)} << QList<int>{0, 1} << QStringList{ab.at(0)};
        QTest::newRow("head alone, then payload")
            << QList<QByteArray>{a.left(4), a.mid(4)} << QList<int>{0, 1} << QStringList{ab.at(0)};
        QTest::newRow("split in the payload")
            << QList<QByteArray>{a.left(11), a.mid(11)} << QList<int>{0, 1} << QStringList{ab.at(0)};
        QTest::newRow("two in one read") << QList<QByteArray>{a + b} << QList<int>{2} << ab;
        // The first chunk holds all of the first message plus the second one's head and two
        // payload bytes, so one document is due at once and the rest must be kept for the next
        // read.
        QTest::newRow("one and a half, then the rest")
            << QList<QByteArray>{a + b.left(6), b.mid(6)} << QList<int>{1, 2} << ab;
        // Four head bytes, the two bytes of the opening bracket and quote, then the first of the
        // two bytes that encode the first letter. Decoding each read separately would spoil that
        // letter.
        QTest::newRow("split inside a UTF-8 letter")
            << QList<QByteArray>{cyr.left(4 + 3), cyr.mid(4 + 3)} << QList<int>{0, 1}
            << QStringList{u8"[\"Очередь\"]"};
        // A length of zero is a valid message: it yields a null document, and cutting goes on with
        // the bytes right behind it.
        QTest::newRow("empty payload, then a document")
            << QList<QByteArray>{head(0) + a} << QList<int>{2} << QStringList{"null", ab.at(0)};
        // A payload that fails to parse costs only itself. It arrives as a null document, the
        // connection stays, and the next message is read normally.
        QTest::newRow("not JSON") << QList<QByteArray>{message("{\"CameraID\":"), b} << QList<int>{1, 2}
                                  << QStringList{"null", ab.at(1)};
        // The explicit size of 7 keeps the NUL and the text after it in the payload. Only the part
        // before the NUL is expected as a document, while the length still covers all seven bytes.
        QTest::newRow("NUL ends the text")
            << QList<QByteArray>{message(QByteArray("[1]\0[2]", 7))} << QList<int>{1} << QStringList{"[1]"};
    }

    void cutsTheStreamIntoDocuments()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, countsAfterChunk);
        QFETCH(QStringList, expected);

        Peer peer;
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        for (int i = 0; i < chunks.size(); ++i) {
            peer.write(chunks.at(i));
            // The fixed wait matters where the count should not change: QTRY_COMPARE passes at
            // once on a match, so without it a document delivered too early would go unnoticed.
            QTest::qWait(40);
            QTRY_COMPARE(peer.received.size(), countsAfterChunk.at(i));
        }
        QCOMPARE(peer.received, expected);
        QVERIFY(peer.client.isConnected());
    }

    void acceptsTheLongestMessage()
    {
        Peer peer;
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        // An array padded with spaces to exactly the allowed size, so it tests the limit itself
        // and still parses to a tiny document. The row one byte longer in the next test must be
        // refused.
        QByteArray payload(analytics::RelayMaxMessageSize, ' ');
        payload[0] = '[';
        payload[payload.size() - 1] = ']';
        peer.connection->write(message(payload));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, 10000);
        QCOMPARE(peer.received.at(0), QStringLiteral("[]"));
        QVERIFY(peer.client.isConnected());
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 2));
    }

    // A head the stream cannot be cut by drops the connection; one reconnect
    // follows after the delay and the new connection starts from a clean buffer.
    void badLengthReconnects_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("-1") << qint32(-1);
        QTest::newRow("-4") << qint32(-4);
        // Adding the four head bytes to this length gives 2147483648, one more than a qint32 can
        // hold, so a total computed in that type would overflow. In the row for -4 the same sum
        // would be 0.
        QTest::newRow("0x7FFFFFFC") << qint32(0x7FFFFFFC);
        QTest::newRow("0x7FFFFFFF") << qint32(0x7FFFFFFF);
        QTest::newRow("100 MB") << qint32(100 * 1000 * 1000);
        QTest::newRow("one past 16 MiB") << qint32(analytics::RelayMaxMessageSize + 1);
    }

    void badLengthReconnects()
    {
        QFETCH(qint32, length);
        Peer peer;
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());

        QPointer<QTcpSocket> first = peer.connection;
        QElapsedTimer sinceHead;
        sinceHead.start();
        // The 64 extra bytes are there to be discarded. If they survived into the next connection,
        // they would be read as the head of the message sent there and "[42]" would not arrive.
        peer.write(head(length) + QByteArray(64, 'x'));
        QTRY_VERIFY(first->state() == QAbstractSocket::UnconnectedState);

        QVERIFY(peer.accept());
        // Not at once: the delay holds (coarse timers may be 5 % early).
        QVERIFY2(sinceHead.elapsed() >= ReconnectDelayMs * 9 / 10,
                 qPrintable(QString::number(sinceHead.elapsed())));
        QTRY_VERIFY(peer.client.isConnected());
        peer.write(message("[42]"));
        QTRY_COMPARE(peer.received, QStringList{"[42]"});
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 3));
        QCOMPARE(peer.connections, 2);
    }

    void dropMidMessageThenWholeMessage()
    {
        Peer peer;
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        // Promises 50 bytes and sends 10. Were those 14 bytes kept, the 20-byte message on the
        // next connection would be taken as more of the same payload, 34 of 54 bytes, and no
        // document would come out.
        peer.write(head(50) + QByteArray(10, 'x'));
        QTest::qWait(30);
        peer.connection->abort();

        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        peer.write(message(R"([{"CameraID":5}])"));
        QTRY_COMPARE(peer.received, QStringList{R"([{"CameraID":5}])"});
        QTest::qWait(50);
        QCOMPARE(peer.received.size(), 1);
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 3));
    }

    void closedConnectionMakesOneReconnect()
    {
        Peer peer;
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        // The client sees both an error and a disconnect.
        peer.connection->disconnectFromHost();
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        // If the error and the disconnect each scheduled a reconnect, the second connection would
        // turn up within this wait.
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 4));
        QVERIFY(!peer.client.isReconnectScheduled());
    }

    void refusedConnectionIsRetried()
    {
        Peer peer;
        // A port bound but not listening refuses connections and stays ours,
        // so no other process can take it before the peer listens on it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        // The zeroed structure leaves the port at 0, so bind picks a free one and getsockname
        // below reads back which.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(ntohs(at.sin_port));

        QVERIFY(peer.client.start(address));
        QTRY_VERIFY(peer.client.isReconnectScheduled());
        QTest::qWait(ReconnectDelayMs * 3); // a few refused attempts
        // From here the port accepts connections. The descriptor must already be listening when it
        // is handed to QTcpServer, which then takes it over.
        QVERIFY(::listen(fd, 8) == 0);
        QVERIFY(peer.server.setSocketDescriptor(fd));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
    }

    void stopCancelsTheScheduledReconnect()
    {
        Peer peer;
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        // Aborting makes the client schedule a reconnect; stop() has to come while that timer is
        // still pending, or the test would not exercise the cancelling.
        peer.connection->abort();
        QTRY_VERIFY(peer.client.isReconnectScheduled());
        peer.client.stop();
        QVERIFY(!peer.client.isReconnectScheduled());
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 3));
        QVERIFY(!peer.client.isConnected());
    }

    void rejectedAddressStartsNothing()
    {
        Peer peer;
        QVERIFY(peer.listen());
        const QString port = QString::number(peer.server.serverPort());
        // A missing port, an extra field, a port that is no number, and port 0. The second
        // contains the real port, so a parser that ignored the tail would connect and be caught by
        // the last check.
        for (const QString& address : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:") + port + ":1",
                                       QStringLiteral("127.0.0.1:port"), QStringLiteral("127.0.0.1:0")}) {
            QVERIFY2(!peer.client.start(address), qPrintable(address));
            QVERIFY(!peer.client.isReconnectScheduled());
        }
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 2));
    }

    // A hostile relay server, on a thread of its own, against the client:
    // messages faster than they can be built, one of a million small
    // items, deep nesting, one that never ends. The documents are built off
    // the GUI thread under the relay's bounds; the GUI thread's longest
    // stall, the peak memory over the start and the processor time stay
    // small, and a normal message after the hostile ones (or on the next
    // connection) arrives. A relay message has no header lines.
    void hostileServers_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("connections");   // made until the marker came
        QTest::newRow("1 MiB messages faster than they are built") << 0 << 1;
        QTest::newRow("a million small items") << 1 << 1;
        QTest::newRow("nested 100 000 deep") << 2 << 1;
        // Two connections, because the marker is sent only on the second one, after the client has
        // given up on the first.
        QTest::newRow("a message that never ends") << 3 << 2;
    }
    void hostileServers()
    {
        QFETCH(int, row);
        QFETCH(int, connections);
        const QByteArray marker = message(R"([{"CameraID":424242}])");
        QByteArray item = R"({"CameraID":1,"In":5,"Out":7,"CrossingLine.DetectionLines":[[0.1,0.2,0.3,0.4]]},)";
        // An item is 80 bytes, so 13107 copies fit. With the last comma removed and the brackets
        // added, the payload is 1048561 bytes, just under 1 MiB.
        QByteArray big = "[" + item.repeated((1024 * 1024) / item.size());
        big.chop(1);
        big += "]";
        // The closing "{}" adds one more, so the array has 1000001 items in about 3 MB: well
        // within the message size limit but above the item limit.
        QByteArray million = "[" + QByteArray("{},").repeated(1000000) + "{}]";
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        brenvik::test::ScriptedServer server;
        QVERIFY(server.start(
            [=](int connection) {
                // Every connection after the first gets just the marker, whatever the row, so a
                // client that dropped the hostile stream can still finish.
                if (connection > 0)
                    return brenvik::test::Script{marker, {}};
                switch (row) {
                case 0: {
                    // The count sits behind a shared pointer so that copies of the lambda share
                    // it. Calls 1 to 300 return the big message, call 301 the marker, and later
                    // calls nothing.
                    auto sent = std::make_shared<int>(0);
                    const QByteArray m = message(big);
                    return brenvik::test::Script{{}, [sent, m, marker] {
                                                     ++*sent;
                                                     return *sent <= 300 ? m : *sent == 301 ? marker : QByteArray();
                                                 }};
                }
                case 1:
                    return brenvik::test::Script{message(million) + marker, {}};
                case 2:
                    return brenvik::test::Script{message(deep) + marker, {}};
                default:
                    // A head of the longest message, a part of it, then nothing.
                    return brenvik::test::Script{head(analytics::RelayMaxMessageSize) + "["
                                                     + QByteArray(1024 * 1024, ' '), {}};
                }
            },
            brenvik::test::ScriptedServer::Start::OnConnect));

        VAClient client;
        client.setReconnectDelay(ReconnectDelayMs);
        // Ends the row whose message never completes: without a timeout the client would wait for
        // the missing bytes and never reach the second connection.
        client.setMessageTimeout(1000);
        int documents = 0;
        int largest = 0;
        bool markerSeen = false;
        QObject::connect(&client, &VAClient::vaDataReceived, [&](QJsonDocument& d) {
            ++documents;
            largest = std::max(largest, int(d.array().size()));
            // A null or non-array document gives an empty array, whose first element reads as 0,
            // so hostile documents need no special case. Once set, the flag stays set.
            markerSeen = markerSeen || d.array().at(0).toObject().value("CameraID").toInt() == 424242;
        });
        // Taken after the payloads are built, so their memory belongs to the baseline and not to
        // the measured growth.
        const qint64 baseKiB = brenvik::test::resetPeakResidentKiB();
        const brenvik::test::CpuProbe cpu;
        qint64 stallMs = 0;
        qint64 busyMs = 0;
        {
            const brenvik::test::StallProbe probe;
            QVERIFY(client.start(QStringLiteral("127.0.0.1:%1").arg(server.port())));
            QTRY_VERIFY_WITH_TIMEOUT(markerSeen, 120000);
            stallMs = probe.longestMs();
            busyMs = probe.longestBusyMs();
        }
        const qint64 peakKiB = brenvik::test::peakResidentKiB() - baseKiB;
        qInfo("longest GUI stall %lld ms (%lld ms of it work there), peak %lld kB over the start, CPU %lld ms "
              "(GUI thread %lld ms), %d documents",
              stallMs, busyMs, peakKiB, cpu.processCpuMs(), cpu.threadCpuMs(), documents);
        client.stop();
        QCOMPARE(server.connections(), connections);
        // Work on the GUI thread within one gap; the whole gap, waits
        // included, past what an overloaded machine's scheduling makes of it.
        QVERIFY2(busyMs < 500, qPrintable(QString::number(busyMs)));
        QVERIFY2(stallMs < 5000, qPrintable(QString::number(stallMs)));
        // A 16 MiB message, its document and the socket's buffers, with room.
        QVERIFY2(peakKiB < 192 * 1024 + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(peakKiB)));
        // Built off the GUI thread: what reaches it is a bounded number of documents.
        QVERIFY2(cpu.threadCpuMs() < 2000, qPrintable(QString::number(cpu.threadCpuMs())));
        // The oversized array is delivered cut to exactly the item limit, not dropped as a whole.
        if (row == 1)
            QCOMPARE(largest, analytics::RelayMaxItems);
        // 300 big messages and the marker at most. Fewer is fine, since the client need not
        // deliver every one of a flood, but the marker must get through.
        if (row == 0)
            QVERIFY(documents <= 301);
    }

    // A receiver may stop the client while it is still cutting a read.
    void stopInsideTheSignal()
    {
        Peer peer;
        // Connected after the Peer's own handler, and Qt calls receivers in connection order, so
        // "[1]" is recorded before stop() runs.
        QObject::connect(&peer.client, &VAClient::vaDataReceived, &peer.client,
                         [&peer](QJsonDocument&) { peer.client.stop(); });
        QVERIFY(peer.listen());
        QVERIFY(peer.client.start(peer.address()));
        QVERIFY(peer.accept());
        QTRY_VERIFY(peer.client.isConnected());
        // One write, so all three messages are likely to be in a single read; after the stop the
        // two left in the buffer must not be delivered.
        peer.write(message("[1]") + message("[2]") + message("[3]"));
        QTRY_COMPARE(peer.received, QStringList{"[1]"});
        QTest::qWait(50);
        QCOMPARE(peer.received, QStringList{"[1]"});
        QVERIFY(!peer.client.isReconnectScheduled());
        QVERIFY(!peer.moreConnectionsWithin(ReconnectDelayMs * 2));
    }
};

// The .moc include that follows is needed because a Q_OBJECT class is defined in a source file; Qt
// Test finds the slots to run through that generated code.
BRENVIK_TEST_MAIN(TestVAClient)
#include "tst_vaclient.moc"
