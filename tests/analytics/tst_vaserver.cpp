/*
 * Runs VAServer against real loopback sockets and checks what reaches its clients, how long its
 * calls take and which connections survive. A case usually listens on port 0 to get a free port,
 * starts the server's thread, connects clients and waits for clientCount() before it sends. The Qt
 * sockets on the client side live in the test's own thread, so their data moves only while a QTRY
 * macro or qWait() runs the event loop. One case replaces the raw readers with a VAClient to check
 * both ends together.
 */
#include "analytics/relaysettings.h"
#include "analytics/vaclient.h"
#include "analytics/vaserver.h"
#include "support/testenvironment.h"
#include "support/caseisolation.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds an array holding one object. The filler key is added only when given, to make a document
// as large as a case needs.
QJsonDocument snapshot(int cameraId, int count, const QString& filler = QString())
{
    QJsonObject o{{"CameraID", cameraId}, {"Count", count}};
    if (!filler.isEmpty())
        o.insert("Filler", filler);
    return QJsonDocument(QJsonArray{o});
}

// A relay client that reads every message and checks its framing.
struct Reader {
    QTcpSocket socket;
    QByteArray buffer;
    QList<QByteArray> payloads;
    bool badFrame = false;

    explicit Reader(quint16 port)
    {
        // TCP keeps no message borders, so one signal may bring half a message or several. Bytes
        // gather in buffer, and the loop cuts off each complete one: a 10-byte payload takes 14
        // bytes, 4 for the big-endian length and 10 for the text.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            while (buffer.size() >= 4) {
                const qint32 n = qFromBigEndian<qint32>(buffer.constData());
                // The length is checked before any wait for the payload. After a bad one the
                // stream can't be realigned, so the bytes stay in place and parsing goes no
                // further.
                if (n < 0 || n > analytics::RelayMaxMessageSize) {
                    badFrame = true;
                    return;
                }
                // An incomplete message stays in buffer with its header, which is read again at
                // the next signal.
                if (buffer.size() - 4 < n)
                    return;
                payloads << buffer.mid(4, n);
                buffer.remove(0, 4 + n);
            }
        });
        // Only begins connecting; the event loop completes it, so callers wait for the server's
        // client count.
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool disconnected() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

// A client that connects and never reads, with a small receive window.
struct Stalled {
    // Stays -1 when no connection was made, which the destructor and the test both check.
    int fd = -1;
    explicit Stalled(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before connect(), because the receive window is negotiated during the handshake. The
        // smaller it is, the sooner the server's writes back up.
        int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Blocks only until the kernel completes the handshake, which needs no accept by the
        // server's thread.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Stalled()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Milliseconds that f takes, run synchronously in the calling thread.
qint64 timed(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return t.elapsed();
}

} // namespace

class TestVAServer : public QObject
{
    Q_OBJECT

    brenvik::test::CaseIsolation isolation_;

private slots:
    void init() { isolation_.begin(); }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }

    void everyClientReceivesEachDocument()
    {
        VAServer server;
        QVERIFY(server.listen(0));
        server.start();
        Reader a(server.serverPort());
        Reader b(server.serverPort());
        // Both readers are expected to get the first document, so nothing is sent until the server
        // counts both.
        QTRY_COMPARE(server.clientCount(), 2);

        const QJsonDocument first = snapshot(7, 3);
        server.send(first);
        QTRY_COMPARE(a.payloads.size(), 1);
        QTRY_COMPARE(b.payloads.size(), 1);
        // The indented text of the document, as UTF-8.
        QCOMPARE(a.payloads.at(0), first.toJson(QJsonDocument::Indented));
        QCOMPARE(b.payloads.at(0), a.payloads.at(0));

        const QJsonDocument second(QJsonArray{QJsonObject{{"CameraID", 9}, {"Name", u8"Касса №2"}}});
        server.send(second);
        QTRY_COMPARE(a.payloads.size(), 2);
        QTRY_COMPARE(b.payloads.size(), 2);
        // Compared after parsing, which shows that the Cyrillic name survives the trip through
        // UTF-8.
        QCOMPARE(QJsonDocument::fromJson(a.payloads.at(1)), second);
        QCOMPARE(QJsonDocument::fromJson(b.payloads.at(1)), second);

        // One client leaves; the other still gets the next document.
        a.socket.abort();
        // The abort reaches the server's thread some time later, so the count is polled rather
        // than read once.
        QTRY_COMPARE(server.clientCount(), 1);
        server.send(QJsonDocument(QJsonArray()));
        QTRY_COMPARE(b.payloads.size(), 3);
        // An empty array in indented form ends with a newline, which trimmed() takes off before
        // the comparison.
        QCOMPARE(b.payloads.at(2).trimmed(), QByteArray("[\n]"));
        QVERIFY(!a.badFrame && !b.badFrame);

        // Stopping closes the remaining connection.
        server.stop();
        // Checked without waiting: stop() must not return before the thread has ended.
        QVERIFY(server.isFinished());
        QTRY_VERIFY(b.disconnected());
        QCOMPARE(server.serverPort(), quint16(0));
    }

    // send() returns at once whatever the clients do; a client that never
    // reads is dropped after the write timeout and holds no one else up.
    void stalledClientHoldsNothing()
    {
        VAServer server;
        // A send that waited on the stalled client would take most of this.
        constexpr int WriteTimeoutMs = 1000;
        server.setWriteTimeout(WriteTimeoutMs);
        QVERIFY(server.listen(0));
        server.start();
        Stalled stalled(server.serverPort());
        QVERIFY(stalled.fd >= 0);
        Reader reader(server.serverPort());
        QTRY_COMPARE(server.clientCount(), 2);

        // About 1 MB a document, enough to fill the socket buffers of a client that never reads
        // after a few sends.
        const QString filler(1000 * 1000, QLatin1Char('q'));
        qint64 longestSend = 0;
        int sent = 0;
        QElapsedTimer t;
        t.start();
        // Runs until the stalled client is gone and at least five documents were sent, or for 10
        // seconds at most. The qWait() in each pass paces the sends and lets the reader take in
        // its data.
        while (t.elapsed() < 10000 && (server.clientCount() > 1 || sent < 5)) {
            const QJsonDocument document = snapshot(1, sent, filler);
            longestSend = qMax(longestSend, timed([&] { server.send(document); }));
            ++sent;
            QTest::qWait(20);
        }
        QCOMPARE(server.clientCount(), 1);
        // The limit is 500 ms, half the write timeout, so a send that sat out the timeout can't
        // pass.
        QVERIFY2(longestSend < WriteTimeoutMs / 2, qPrintable(QString::number(longestSend)));

        // Fewer than were sent is accepted, since the server may skip documents while it is busy.
        QTRY_VERIFY(reader.payloads.size() >= 3);
        QVERIFY(!reader.badFrame);
        int lastCount = -1;
        for (const QByteArray& p : qAsConst(reader.payloads)) {
            const QJsonDocument d = QJsonDocument::fromJson(p);
            QVERIFY(!d.isNull());
            const int count = d.array().at(0).toObject().value("Count").toInt();
            // Gaps pass but repeats and steps back don't: 0, 1, 4 is fine, 0, 1, 1 fails. Starting
            // at -1 admits the first count, 0.
            QVERIFY(count > lastCount); // whole snapshots, in order
            lastCount = count;
        }

        QVERIFY(timed([&] { server.stop(); }) < 1000);
        QVERIFY(server.isFinished());
    }

    // Clients send nothing: one that floods the server is dropped once past
    // the bound, and the others go on receiving.
    void floodingClientIsDropped()
    {
        VAServer server;
        QVERIFY(server.listen(0));
        server.start();
        QTcpSocket flood;
        flood.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(flood.waitForConnected(5000));
        Reader reader(server.serverPort());
        QTRY_COMPARE(server.clientCount(), 2);
        // Tops up whenever less than 64 KiB is pending, so the flood never runs dry while the
        // client's own queue stays below 128 KiB.
        QObject::connect(&flood, &QTcpSocket::bytesWritten, &flood, [&flood] {
            if (flood.bytesToWrite() < 64 * 1024)
                flood.write(QByteArray(64 * 1024, 'f'));
        });
        // The first write sets the cycle going, as bytesWritten comes only after data has gone
        // out.
        flood.write(QByteArray(64 * 1024, 'f'));
        QTRY_VERIFY_WITH_TIMEOUT(flood.state() == QAbstractSocket::UnconnectedState, 20000);
        QTRY_COMPARE(server.clientCount(), 1);
        server.send(snapshot(3, 1));
        QTRY_COMPARE(reader.payloads.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(reader.payloads.at(0)), snapshot(3, 1));
        server.stop();
    }

    void neverBlocksOutsideItsRunningTime()
    {
        // Before the thread runs and after it stopped, documents are dropped.
        VAServer server;
        QVERIFY(server.listen(0));
        // The server is listening but its thread has not started, so a send that waited for the
        // thread would hang here.
        QVERIFY(timed([&] { server.send(snapshot(1, 1)); server.send(snapshot(1, 2)); }) < 100);

        // A port in use fails to listen; the thread still runs and stops.
        VAServer second;
        QVERIFY(!second.listen(server.serverPort()));
        QCOMPARE(second.serverPort(), quint16(0));
        second.start();
        QVERIFY(timed([&] { second.send(snapshot(1, 3)); }) < 100);
        QVERIFY(timed([&] { second.stop(); }) < 1000);
        QVERIFY(second.isFinished());
        QVERIFY(timed([&] { second.send(snapshot(1, 4)); }) < 100);
        second.stop(); // again: harmless

        // A server that never ran releases its port.
        const quint16 port = server.serverPort();
        // The port was read beforehand because serverPort() may no longer give it after a stop.
        // The probe can bind only if the listening socket is really closed.
        server.stop();
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, port));
    }

    void tooLongDocumentIsNotSent()
    {
        VAServer server;
        QVERIFY(server.listen(0));
        server.start();
        Reader reader(server.serverPort());
        QTRY_COMPARE(server.clientCount(), 1);

        // The filler alone has as many characters as the limit, so the JSON around it pushes the
        // text over.
        server.send(snapshot(1, 1, QString(analytics::RelayMaxMessageSize, QLatin1Char('z'))));
        // Dropped while the thread is still busy with the long one.
        const QJsonDocument small = snapshot(2, 2);
        QElapsedTimer t;
        t.start();
        // Repeats the short document because any single send may be dropped. The first payload to
        // arrive must be this one, and the connection must outlive the refused document.
        while (reader.payloads.isEmpty() && t.elapsed() < 10000) {
            server.send(small);
            QTest::qWait(50);
        }
        QVERIFY(!reader.payloads.isEmpty());
        QCOMPARE(QJsonDocument::fromJson(reader.payloads.at(0)), small);
        QCOMPARE(server.clientCount(), 1);
    }

    // The two ends together, across a restart of the server on its port.
    void relaysToVAClientAcrossServerRestart()
    {
        auto server = std::make_unique<VAServer>();
        QVERIFY(server->listen(0));
        const quint16 port = server->serverPort();
        server->start();

        VAClient client;
        client.setReconnectDelay(100);
        QList<QJsonDocument> received;
        // The signal hands over a reference, so the document is copied into the list for the later
        // comparisons.
        connect(&client, &VAClient::vaDataReceived, &client,
                [&received](QJsonDocument& d) { received << d; });
        QVERIFY(client.start(QStringLiteral("127.0.0.1:%1").arg(port)));
        QTRY_COMPARE(server->clientCount(), 1);

        const QJsonDocument first = snapshot(3, 10);
        server->send(first);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0), first);

        server->stop();
        // The new server is built before the old one is destroyed. Listening on the same port
        // works only because stop() has already released it.
        server = std::make_unique<VAServer>();
        QVERIFY(server->listen(port));
        server->start();
        // The client is not touched here: it has to notice the loss and reconnect by itself, which
        // the 100 ms delay keeps well inside the 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 1, 10000);

        const QJsonDocument second = snapshot(3, 11);
        server->send(second);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(1), second);
        client.stop();
        QTRY_COMPARE(server->clientCount(), 0);
    }
};

BRENVIK_TEST_MAIN(TestVAServer)
#include "tst_vaserver.moc"
