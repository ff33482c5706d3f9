// The senders against the stand-in's intercom device, reached as the
// client reaches it: intercom sessions opened through the web API.

#include "service/apitrace.h"
#include "fakeintercom.h"
#include "service/webapi.h"
#include "intercom/intercomconnection.h"
#include "intercom/playaudiothread.h"
#include "standin/demooperations.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// Each case opens its session for this camera and expects exactly one record back.
constexpr int IntercomCamera = 1005;

// Gives an empty array when the file cannot be opened, so a missing file shows up as size 0 in the
// caller's check against 8000.
QByteArray toneFile()
{
    QFile f(QStringLiteral(BRENVIK_INTERCOM_MEDIA "/tone1k.ul"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestIntercomStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here stops the whole run: Qt Test runs no test function once initTestCase()
        // has failed.
        QVERIFY2(fixture_.startAndLogin(), qPrintable(fixture_.lastError()));
        ops_ = DemoOperations::install(*fixture_.server());
        QVERIFY(ops_->intercomDevice());
    }

    // A fresh demo: its device where the sessions point by default, no session open.
    void init()
    {
        ops_ = DemoOperations::install(*fixture_.server());
        ops_->intercomDevice()->clear();
        fixture_.beginCase();
        capture_ = std::make_unique<brenvik::test::MessageCapture>();
    }

    void cleanup()
    {
        // Everything is gathered and the capture is dropped before the first check, because a
        // failing QVERIFY2 returns at once. With a check placed earlier, the capture would stay in
        // place after this case.
        const bool idle = fixture_.endCase();
        const QString left = fixture_.lastError();
        // Messages and API trace are joined, so one search covers both places where the device's
        // login or password could turn up.
        const QString text = capture_->text() + apiTraceLines().join(QLatin1Char('\n'));
        capture_.reset();
        QVERIFY2(idle, qPrintable(left));
        QCOMPARE(intercomtest::secretIn(text, DemoOperations::intercomLogin(), DemoOperations::intercomPassword()),
                 QString());
    }

    // The file sender plays the tone file; the device keeps it byte for byte.
    void filePlaysToTheDevice_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("Beward") << "Beward";
        QTest::newRow("HikVision") << "HikVision";
    }
    void filePlaysToTheDevice()
    {
        QFETCH(QString, type);
        const QByteArray tone = toneFile();
        QCOMPARE(tone.size(), 8000);
        // Must come before the session is opened: the record returned for the session carries the
        // type set here, as the IntercomType check below shows.
        ops_->setIntercomDevice(QStringLiteral("127.0.0.1"), 0, type);
        const QJsonArray sessions = openIntercomAudioSessions({IntercomCamera});
        QCOMPARE(sessions.size(), 1);
        const QJsonObject record = sessions.at(0).toObject();
        QCOMPARE(record.value(QStringLiteral("IntercomType")).toString(), type);

        PlayAudioThread sender(record, tone);
        QList<int> errors;
        QObject context;   // its pending calls go before the list
        // The signal comes from a thread object, but with a context object the lambda runs in the
        // thread of `context`, which is the test's. The list is therefore touched by one thread
        // only, while QTRY_VERIFY below runs the event loop.
        connect(&sender, &PlayAudioThread::error, &context, [&errors](int code) { errors.append(code); });
        sender.start();
        const auto device = ops_->intercomDevice();
        // The emptiness test comes first because at(0) needs an element. Comparing the whole array
        // makes the wait last until the final byte has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!device->streams().isEmpty() && device->streams().at(0).audio == tone, 10000);
        sender.requestStop();
        QVERIFY(sender.wait(5000));
        QVERIFY(errors.isEmpty());
        QCOMPARE(device->streams().at(0).intercomType, type);
        QCOMPARE(device->refusedCount(), 0);

        // Kept beside the test for a look at its spectrum.
        QFile kept(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("intercom-kept-%1.ul").arg(type)));
        // Truncate drops the bytes of an earlier run, and the type in the file name keeps the two
        // rows from overwriting each other.
        QVERIFY(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kept.write(device->streams().at(0).audio);

        closeIntercomAudioSessions({record.value(QStringLiteral("ID")).toInt()});
    }

    // A wrong password, or no open session: the device refuses the head.
    void deviceChecksTheAccount()
    {
        ops_->setIntercomDevice(QStringLiteral("127.0.0.1"), 0, QStringLiteral("HikVision"));
        const QJsonArray sessions = openIntercomAudioSessions({IntercomCamera});
        QCOMPARE(sessions.size(), 1);
        // toObject() gives a separate object, so `sessions` still holds the right password for the
        // second half of the test.
        QJsonObject wrong = sessions.at(0).toObject();
        wrong.insert(QStringLiteral("Password"), QStringLiteral("not-it"));
        const auto device = ops_->intercomDevice();
        {
            PlayAudioThread sender(wrong, QByteArray(1200, '\x55'));
            sender.start();
            // The check is a lower bound, so a sender that is refused more than once before it
            // stops passes as well.
            QTRY_VERIFY(device->refusedCount() >= 1);
            sender.requestStop();
            QVERIFY(sender.wait(5000));
        }
        // From here on the password is right and only the session is gone, so the second refusal
        // cannot be put down to the account.
        closeIntercomAudioSessions({sessions.at(0).toObject().value(QStringLiteral("ID")).toInt()});
        // The base for the second half: only a refusal beyond this count ends the wait below.
        const int refused = device->refusedCount();
        {
            PlayAudioThread sender(sessions.at(0).toObject(), QByteArray(1200, '\x55'));
            sender.start();
            QTRY_VERIFY(device->refusedCount() > refused);
            sender.requestStop();
            QVERIFY(sender.wait(5000));
        }
        QVERIFY(device->streams().isEmpty());
    }

    // Audio that arrives together with the head is kept too.
    void bytesBehindTheHeadAreKept()
    {
        const QJsonArray sessions = openIntercomAudioSessions({IntercomCamera});
        QCOMPARE(sessions.size(), 1);
        // A plain socket is used so that the head and the first audio go out in a single write.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), fixture_.server()->port());
        QVERIFY(socket.waitForConnected(5000));
        // The fill byte does not occur in "--audio", so a separator left in the kept audio would
        // show. Of the 1014 bytes behind the head, 500 + 7 + 500 + 7, the device has to keep 1000.
        const QByteArray audio(500, '\x42');
        socket.write(buildIntercomRequestHead(QStringLiteral("Beward"), DemoOperations::intercomLogin(),
                                              DemoOperations::intercomPassword())
                     + audio + "--audio" + audio + "--audio");
        const auto device = ops_->intercomDevice();
        QTRY_VERIFY(!device->streams().isEmpty() && device->streams().at(0).audio == audio + audio);
        socket.disconnectFromHost();
        // Waits until the device has noticed the disconnect, and only then closes the session.
        QTRY_VERIFY(!device->streams().at(0).open);
        closeIntercomAudioSessions({sessions.at(0).toObject().value(QStringLiteral("ID")).toInt()});
    }

private:
    // Logged in once and used by all cases. Being declared first, it is destroyed last, after the
    // operations and the capture.
    brenvik::test::StandinFixture fixture_;
    std::shared_ptr<DemoOperations> ops_;
    // Exists from init() to cleanup(), so it holds the messages of one case.
    std::unique_ptr<brenvik::test::MessageCapture> capture_;
};

BRENVIK_TEST_MAIN(TestIntercomStandin)
#include "tst_intercomstandin.moc"
