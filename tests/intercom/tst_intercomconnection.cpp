// Request heads, opening the connection and writing audio, against fake
// devices on 127.0.0.1.

#include "fakeintercom.h"
#include "intercom/intercomconnection.h"
#include "intercom/microphonesocket.h"
#include "support/messagecapture.h"
#include "support/scriptedserver.h"
#include "support/stallprobe.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace intercomtest;
using brenvik::test::MessageCapture;

namespace {

// Checks how an intercom's request head is built, how a session record is read, and how a
// connection is opened, refused and written to, with fake devices on loopback at the other end.
// The table-driven slots compare built heads and parsed ports with expected values. The rest open
// a socket with openIntercomConnection, usually push audio through sendIntercomAudio, and compare
// what the device received or how long the call took. The Socket alias owns every connection
// opened directly, so a check that returns early still closes it. The wait limits are shared
// settings, which Timings replaces for one scope.
const QByteArray BewardHead =
    "POST /cgi-bin/transmitaudio_cgi?user=admin&pwd=p&ss w HTTP/1.1\r\n"
    "Content-Type: G.711U;boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";

// Takes the credentials already in Base64, so a row can state a fixed literal or have Qt encode
// them, independently of the builder being tested.
QByteArray hikHead(const QByteArray& base64)
{
    return "PUT /ISAPI/System/TwoWayAudio/channels/1/audioData HTTP/1.1\r\nAuthorization: Basic " + base64
        + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
}

struct SocketDeleter
{
    // unique_ptr skips its deleter for a null pointer, so a refused opening never gets here; only
    // real connections are passed to closeIntercomConnection.
    void operator()(QTcpSocket* s) const { closeIntercomConnection(s); }
};
using Socket = std::unique_ptr<QTcpSocket, SocketDeleter>;

// Shortens the wait for one scope. The destructor puts the old values back even when a QVERIFY
// returns early, so later tests don't inherit them. Declare it before the Socket: locals are
// destroyed in reverse order, and the socket then closes while the short wait still holds.
class Timings
{
public:
    explicit Timings(int waitMs) : saved_(intercomTimings())
    {
        // Starts from the saved values, so that every setting but waitMs keeps what it had.
        IntercomTimings t = saved_;
        t.waitMs = waitMs;
        setIntercomTimings(t);
    }
    ~Timings() { setIntercomTimings(saved_); }

private:
    IntercomTimings saved_;
};

} // namespace

class TestIntercomConnection : public QObject
{
    Q_OBJECT

private slots:
    // An empty expected head means the builder must refuse the input.
    void heads_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("head");
        // The ampersand and the space go into the request line as they are, without
        // percent-encoding.
        QTest::newRow("Beward, raw account") << "Beward" << "admin" << "p&ss w" << BewardHead;
        QTest::newRow("HikVision, empty password") << "HikVision" << "admin" << "" << hikHead("YWRtaW46");
        // Login and password are joined with a colon, turned into UTF-8 and then encoded. The
        // password has a colon of its own, which Basic authentication allows because only the
        // first one separates the two.
        QTest::newRow("HikVision, UTF-8")
            << "HikVision" << QStringLiteral("оператор") << QStringLiteral("пароль:1")
            << hikHead(QStringLiteral("оператор:пароль:1").toUtf8().toBase64());
        // A password that looks like a QString::arg placeholder must come through as plain text,
        // and the Cyrillic login as raw UTF-8 bytes.
        QTest::newRow("Beward, UTF-8") << "Beward" << QStringLiteral("дверь") << "%2"
                                       << QByteArray("POST /cgi-bin/transmitaudio_cgi?user=")
                + QStringLiteral("дверь").toUtf8()
                + "&pwd=%2 HTTP/1.1\r\nContent-Type: G.711U;boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";
        // Type names match exactly: wrong case, an empty name or a trailing space each give no
        // head.
        for (const char* type : {"beward", "Hikvision", "HIKVISION", "", "Beward "})
            QTest::newRow(type) << type << "admin" << "x" << QByteArray();
        // A CR or LF in a credential could end the header line early and turn the rest into
        // another header. The NUL string is put together from a QChar because a plain literal
        // would end at the NUL.
        const QList<QPair<const char*, QString>> breaks = {
            {"CR", QStringLiteral("a\rb")}, {"LF", QStringLiteral("a\nb")}, {"NUL", QString(QChar(0)) + "b"}};
        for (const char* type : {"Beward", "HikVision"}) {
            for (const auto& b : breaks) {
                // Two types, three characters and two fields make twelve rows, each expecting an
                // empty head.
                QTest::addRow("%s, %s in login", type, b.first) << type << b.second << "x" << QByteArray();
                QTest::addRow("%s, %s in password", type, b.first) << type << "admin" << b.second << QByteArray();
            }
        }
    }
    void heads()
    {
        QFETCH(QString, type);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QByteArray, head);
        QCOMPARE(buildIntercomRequestHead(type, login, password), head);
    }

    // Zero stands for a port that is missing or not a number, and -1 for a number that cannot be a
    // port.
    void sessionRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("port");
        QTest::newRow("port") << QByteArray(R"({"Port": 8080})") << 8080;
        QTest::newRow("missing") << QByteArray(R"({})") << 0;
        QTest::newRow("above 16 bits") << QByteArray(R"({"Port": 70000})") << -1;
        // The first value past the 16-bit range; cut to 16 bits it would turn into 0 and look like
        // a missing port.
        QTest::newRow("65536") << QByteArray(R"({"Port": 65536})") << -1;
        QTest::newRow("negative") << QByteArray(R"({"Port": -80})") << -1;
        QTest::newRow("fraction") << QByteArray(R"({"Port": 80.5})") << -1;
        // No int can hold this value, yet it must end as the same plain -1 as the other bad
        // numbers.
        QTest::newRow("huge") << QByteArray(R"({"Port": 1e300})") << -1;
        QTest::newRow("text") << QByteArray(R"({"Port": "80"})") << 0;
    }
    void sessionRecord()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, port);
        QCOMPARE(IntercomSession::fromJson(QJsonDocument::fromJson(json).object()).port, port);
    }

    void sessionRecordFields()
    {
        const auto s = IntercomSession::fromJson(QJsonDocument::fromJson(
            R"({"ID": 7, "Login": "l", "Password": "p", "IP": "10.0.0.2", "Port": 80, "IntercomType": "HikVision"})")
                                                     .object());
        QCOMPARE(s.id, 7);
        QCOMPARE(s.login, QStringLiteral("l"));
        QCOMPARE(s.password, QStringLiteral("p"));
        QCOMPARE(s.ip, QStringLiteral("10.0.0.2"));
        QCOMPARE(s.intercomType, QStringLiteral("HikVision"));
        // Block and pause together set the pace: 120 bytes every 15 ms and 320 bytes every 40 ms
        // are both 8000 bytes a second. Change one and the other must follow.
        QCOMPARE(intercomFileBlockBytes(s.intercomType), 120);
        QCOMPARE(intercomFilePauseMicroseconds(s.intercomType), 15000);
        QCOMPARE(intercomFileBlockBytes(QStringLiteral("Beward")), 320);
        QCOMPARE(intercomFilePauseMicroseconds(QStringLiteral("Beward")), 40000);
        // An unknown type has a block size of 0, so code that steps through a file by this size
        // must rule that out first or it would never advance.
        QCOMPARE(intercomFileBlockBytes(QStringLiteral("beward")), 0);
    }

    // None of these reaches the device: the one good connection made after
    // them is the device's first.
    void refusedSessionsMakeNoConnection()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        const int port = device.port();
        struct Case
        {
            const char* name;
            QString ip;
            // An int rather than a 16-bit type, so the cases can hold -1 and 70000. Cut to 16
            // bits, 70000 would become 4464, a valid but wrong port.
            int port;
            QString login;
            QString password;
            QString type;
        };
        const QString ip = QStringLiteral("127.0.0.1");
        const QString admin = QStringLiteral("admin");
        const QList<Case> cases = {
            {"lower-case type", ip, port, admin, "x", "beward"},
            {"Hikvision", ip, port, admin, "x", "Hikvision"},
            {"no type", ip, port, admin, "x", ""},
            {"CR in password", ip, port, admin, "x\r\nHost: evil", "Beward"},
            {"LF in login", ip, port, "a\nb", "x", "HikVision"},
            {"NUL in password", ip, port, admin, QString(QChar(0)), "Beward"},
            {"empty IP", "", port, admin, "x", "Beward"},
            {"port 0", ip, 0, admin, "x", "Beward"},
            {"port 70000", ip, 70000, admin, "x", "Beward"},
            {"negative port", ip, -1, admin, "x", "HikVision"},
        };
        // One limit covers all ten cases, so a refusal that first waited for the network would
        // show up here.
        QElapsedTimer timer;
        timer.start();
        for (const Case& c : cases) {
            // A fresh capture for each case, so text logged by one is not blamed on the next.
            MessageCapture capture;
            Socket socket(openIntercomConnection(c.ip, c.port, c.login, c.password, c.type));
            QVERIFY2(!socket, c.name);
            QVERIFY2(!capture.text().contains(QStringLiteral("evil")), c.name);
        }
        QVERIFY(timer.elapsed() < 2000);
        // Connection 0 must belong to this valid session. Had a refused case reached the device,
        // the count would be above 1 or the head below would differ.
        Socket good(openIntercomConnection(ip, port, admin, QStringLiteral("x"), QStringLiteral("Beward")));
        QVERIFY(good);
        // Waits for the blank line that ends the head, as the bytes may arrive in pieces.
        QTRY_VERIFY(device.bytes(0).endsWith("\r\n\r\n"));
        QCOMPARE(device.connectionCount(), 1);
        QVERIFY(device.bytes(0).startsWith("POST /cgi-bin/transmitaudio_cgi?user=admin&pwd=x HTTP/1.1\r\n"));
    }

    void headAndAudioReachTheDevice_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("trailer");
        // Beward gets the trailer after each write, HikVision the bare audio.
        QTest::newRow("Beward") << "Beward" << BewardHead << QByteArray("--audio");
        QTest::newRow("HikVision") << "HikVision"
                                   << hikHead(QByteArray("admin:p&ss w").toBase64()) << QByteArray();
    }
    void headAndAudioReachTheDevice()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, trailer);
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        Socket socket(openIntercomConnection(QStringLiteral("127.0.0.1"), device.port(), QStringLiteral("admin"),
                                             QStringLiteral("p&ss w"), type));
        QVERIFY(socket);
        // The unique_ptr must be the only owner; a parent object would delete the socket a second
        // time.
        QVERIFY(!socket->parent());
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        // Nothing has been written yet, so opening the connection must itself have sent the head,
        // and no more than the head.
        QTRY_COMPARE(device.bytes(0), head);
        QByteArray first(160, '\x11');
        // A short block is a whole write too and gets its own trailer. After the head, Beward
        // receives 160 + 7 + 7 + 7 = 181 bytes and HikVision 167.
        QByteArray second(7, '\x22');
        QVERIFY(sendIntercomAudio(socket.get(), first, type));
        QVERIFY(sendIntercomAudio(socket.get(), second, type));
        QTRY_COMPARE(device.bytes(0), head + first + trailer + second + trailer);
        QCOMPARE(device.connectionCount(), 1);
    }

    void closedPortIsNullAtOnce()
    {
        // Loopback refuses a closed port straight away, so the call should return on the refusal
        // and not sit out a wait.
        QElapsedTimer timer;
        timer.start();
        Socket socket(openIntercomConnection(QStringLiteral("127.0.0.1"), closedPort(), QStringLiteral("admin"),
                                             QStringLiteral("x"), QStringLiteral("HikVision")));
        QVERIFY(!socket);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void silentDeviceIsNullAfterTheWait()
    {
        SilentDevice device;
        QVERIFY(device.isValid());
        Timings timings(400);
        QElapsedTimer timer;
        timer.start();
        Socket socket(openIntercomConnection(QStringLiteral("127.0.0.1"), device.port(), QStringLiteral("admin"),
                                             QStringLiteral("x"), QStringLiteral("Beward")));
        QVERIFY(!socket);
        // The lower bound sits 50 ms under the 400 ms wait to allow for coarse timers; the upper
        // one is wide for a loaded machine.
        QVERIFY2(timer.elapsed() >= 350 && timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    void stopFlagEndsTheWait()
    {
        SilentDevice device;
        QVERIFY(device.isValid());
        std::atomic<bool> stop{false};
        // Raises the flag from another thread while the opening call blocks this one. The wait
        // keeps its normal length here, so the flag has to be what ends it.
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            stop.store(true);
        });
        QElapsedTimer timer;
        timer.start();
        Socket socket(openIntercomConnection(QStringLiteral("127.0.0.1"), device.port(), QStringLiteral("admin"),
                                             QStringLiteral("x"), QStringLiteral("Beward"), &stop));
        // Joined before any check: a failing QVERIFY returns from the function, and destroying a
        // std::thread that is still joinable terminates the program.
        stopper.join();
        QVERIFY(!socket);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // A device that never reads: the write reports false within the wait and
    // the connection is left as it is.
    void stalledDeviceMakesTheWriteFalse()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Stall));
        Timings timings(300);
        Socket socket(openIntercomConnection(QStringLiteral("127.0.0.1"), device.port(), QStringLiteral("admin"),
                                             QStringLiteral("x"), QStringLiteral("HikVision")));
        QVERIFY(socket);
        // With a small send buffer the system takes little data on behalf of a device that doesn't
        // read, so the writes soon have to wait.
        shrinkSendBuffer(socket->socketDescriptor());
        MessageCapture capture;
        QElapsedTimer timer;
        timer.start();
        bool ok = true;
        // Offers up to 8 MiB in 1 MiB writes and stops at the first one that fails.
        for (int i = 0; i < 8 && ok; ++i)
            ok = sendIntercomAudio(socket.get(), QByteArray(1 << 20, '\x33'), QStringLiteral("HikVision"));
        QVERIFY(!ok);
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QVERIFY(capture.text().contains(QStringLiteral("error  DATA written(--audio) ")));
        QCOMPARE(device.connectionCount(), 1);
    }

    // A device that floods its replies, which are never read: the socket
    // holds at most its read buffer of them and TCP holds the device back,
    // whether the device reads the audio (the microphone socket's writes go
    // on) or stops reading it (the file sender's write fails within the
    // wait). Memory stays near the start, little processor time goes.
    void floodedRepliesAreHeldBack_data()
    {
        QTest::addColumn<bool>("deviceReads");
        QTest::addColumn<bool>("microphone");
        QTest::newRow("file sender, the device reads") << true << false;
        QTest::newRow("file sender, the device stops reading") << false << false;
        QTest::newRow("microphone socket, the device reads") << true << true;
    }
    void floodedRepliesAreHeldBack()
    {
        QFETCH(bool, deviceReads);
        QFETCH(bool, microphone);
        using brenvik::test::ScriptedServer;
        ScriptedServer device;
        // The inner lambda outlives this call, so it holds the filler by value. The copies share
        // one megabyte, since QByteArray copies only on change, and the server's own data hardly
        // adds to the measured peak.
        QVERIFY(device.start([](int) {
            const QByteArray filler(1024 * 1024, 'r');
            return brenvik::test::Script{"HTTP/1.1 200 OK\r\n\r\n", [filler] { return filler; }};
        }, deviceReads ? ScriptedServer::Start::OnRequest : ScriptedServer::Start::OnConnectReadingNothing));
        Timings timings(1000);
        // Taken once the device is running, so that only growth during the exchange counts.
        const qint64 baseKiB = brenvik::test::resetPeakResidentKiB();
        const brenvik::test::CpuProbe cpu;
        QElapsedTimer clock;
        clock.start();
        if (microphone) {
            QThread thread;
            // Has no parent, because Qt refuses to move an object with a parent to another thread.
            // The sender is deleted when its thread ends, so nothing here deletes it.
            auto* sender = new MicrophoneSocket(QJsonObject{{"ID", 1}, {"Login", "admin"}, {"Password", "p"},
                                                            {"IP", "127.0.0.1"}, {"Port", int(device.port())},
                                                            {"IntercomType", "HikVision"}});
            sender->moveToOwnThread(&thread);
            thread.start();
            // Half a second of speech, a block at a time, while the replies come.
            for (int i = 0; i < 25; ++i) {
                // Queued, so the block is handled in the sender's own thread. Its 640 bytes are
                // 320 samples of 16 bits and leave as 320 mu-law bytes, the step the check below
                // counts by.
                QMetaObject::invokeMethod(sender, [sender] { sender->processReadData(QByteArray(640, '\x10')); },
                                          Qt::QueuedConnection);
                QTRY_VERIFY(device.received() >= qint64(i + 1) * 320);
            }
            thread.quit();
            QVERIFY(thread.wait(5000));
        } else {
            Socket socket(openIntercomConnection(QStringLiteral("127.0.0.1"), device.port(), QStringLiteral("admin"),
                                                 QStringLiteral("x"), QStringLiteral("HikVision")));
            QVERIFY(socket);
            bool ok = true;
            // A reading device gets 25 small blocks, which must all succeed. One that has stopped
            // reading gets up to 4 MiB, more than the buffers should absorb, so a write has to
            // fail.
            for (int i = 0; i < (deviceReads ? 25 : 4) && ok; ++i) {
                ok = sendIntercomAudio(socket.get(), QByteArray(deviceReads ? 320 : 1 << 20, '\x33'),
                                       QStringLiteral("HikVision"));
                // Checked after each write, since writing also runs the socket's I/O and could
                // pull in more replies.
                QVERIFY(socket->bytesAvailable() <= IntercomReplyBufferBytes);
            }
            QCOMPARE(ok, deviceReads);
        }
        const qint64 peakKiB = brenvik::test::peakResidentKiB() - baseKiB;
        qInfo("peak %lld kB over the start, CPU %lld ms in %lld ms", peakKiB, cpu.processCpuMs(), clock.elapsed());
        // Unbounded, the socket took the flood at the speed of the loopback: a GB a second.
        QVERIFY2(peakKiB < 64 * 1024 + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(peakKiB)));
        // Half of the elapsed time, but no less than one second: a 3 s run may use 1500 ms, and a
        // 1 s run 1000 ms, so short runs don't fail on start-up cost.
        QVERIFY2(cpu.processCpuMs() < std::max<qint64>(1000, clock.elapsed() / 2),
                 qPrintable(QString::number(cpu.processCpuMs())));
    }

    void writeToNothingIsFalse()
    {
        QVERIFY(!sendIntercomAudio(nullptr, QByteArray(10, 'x'), QStringLiteral("Beward")));
        QTcpSocket unconnected;
        // Installed after the null call, so the message looked for can only come from the
        // unconnected socket.
        MessageCapture capture;
        QVERIFY(!sendIntercomAudio(&unconnected, QByteArray(10, 'x'), QStringLiteral("Beward")));
        QVERIFY(capture.text().contains(QStringLiteral("error write(DATA) ")));
    }
};

BRENVIK_TEST_MAIN(TestIntercomConnection)
#include "tst_intercomconnection.moc"
