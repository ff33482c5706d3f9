// The microphone and file senders against fake devices on 127.0.0.1.

#include "fakeintercom.h"
#include "intercom/intercomconnection.h"
#include "intercom/microphonesocket.h"
#include "intercom/mulawencoder.h"
#include "intercom/playaudiothread.h"
#include "intercom/streammicrophonethread.h"
#include "support/messagecapture.h"
#include "support/testenvironment.h"
#include "support/caseisolation.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using namespace intercomtest;

namespace {

const QString Password = QStringLiteral("s3cret-pw");

QJsonObject session(int port, const QString& type)
{
    return QJsonObject{{QStringLiteral("ID"), 1},
                       {QStringLiteral("Login"), QStringLiteral("admin")},
                       {QStringLiteral("Password"), Password},
                       {QStringLiteral("IP"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("Port"), port},
                       {QStringLiteral("IntercomType"), type}};
}

QByteArray headOf(const QString& type)
{
    return buildIntercomRequestHead(type, QStringLiteral("admin"), Password);
}

QByteArray pcm(int samples, int seed)
{
    QByteArray out;
    for (int i = 0; i < samples; ++i) {
        const qint16 s = qint16((i * 997 + seed * 31) % 65536 - 32768);
        out.append(char(s & 0xFF));
        out.append(char((s >> 8) & 0xFF));
    }
    return out;
}

QByteArray fileBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + 3) & 0xFF);
    return out;
}

// What a device must receive for one whole pass over `file`.
QByteArray passOf(const QByteArray& file, const QString& type)
{
    const int block = intercomFileBlockBytes(type);
    QByteArray out;
    for (int at = 0; at < file.size(); at += block)
        out += file.mid(at, block) + (type == QLatin1String("Beward") ? QByteArray("--audio") : QByteArray());
    return out;
}

// Feeds captured blocks to a sender on another thread, as the dialog does.
class Microphone : public QObject
{
    Q_OBJECT
signals:
    void audioData(const QByteArray& pcm);
};

// A microphone sender in a thread of its own, wired as the dialog wires it.
struct MicrophoneRun
{
    explicit MicrophoneRun(const QJsonObject& record)
    {
        sender = new MicrophoneSocket(record);
        sender->moveToOwnThread(&thread);
        QObject::connect(&microphone, &Microphone::audioData, sender, &MicrophoneSocket::processReadData);
        QObject::connect(sender, &MicrophoneSocket::error, &receiver, [this](int code) { errors.append(code); });
        thread.start();
    }
    ~MicrophoneRun()
    {
        thread.quit();
        thread.wait();
    }
    // Returns once the sender has handled everything sent to it before.
    void flush()
    {
        QMetaObject::invokeMethod(sender, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }

    QList<int> errors;
    QObject receiver;
    QThread thread;
    Microphone microphone;
    QPointer<MicrophoneSocket> sender;
};

class Timings
{
public:
    Timings(int waitMs, int idlePassMs) : saved_(intercomTimings())
    {
        setIntercomTimings(IntercomTimings{waitMs, idlePassMs});
    }
    ~Timings() { setIntercomTimings(saved_); }

private:
    IntercomTimings saved_;
};

} // namespace

class TestIntercomSenders : public QObject
{
    Q_OBJECT

    brenvik::test::CaseIsolation isolation_;

private slots:
    void init()
    {
        isolation_.begin();
        capture_ = std::make_unique<brenvik::test::MessageCapture>();
    }

    // No sender writes the password or the Basic credentials anywhere, and none is left running.
    void cleanup()
    {
        QString left;
        const bool isolated = isolation_.end(&left);
        const QString text = capture_->text();
        capture_.reset();
        QCOMPARE(secretIn(text, QStringLiteral("admin"), Password), QString());
        QVERIFY2(isolated, qPrintable(left));
    }

    void microphoneToBeward()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        QByteArray first = pcm(160, 1);
        QByteArray second = pcm(77, 2);
        {
            MicrophoneRun run(session(device.port(), QStringLiteral("Beward")));
            // Blocks captured while the connection opens are sent once it is open.
            emit run.microphone.audioData(first);
            emit run.microphone.audioData(second);
            const QByteArray expected = headOf(QStringLiteral("Beward")) + encodeMuLawBuffer(first) + "--audio"
                + encodeMuLawBuffer(second) + "--audio";
            QTRY_COMPARE(device.bytes(0), expected);
            QVERIFY(run.errors.isEmpty());
            run.thread.quit();
            QVERIFY(run.thread.wait(5000));
            // Its thread's end closed the connection and deleted the sender.
            QVERIFY(run.sender.isNull());
        }
        QCOMPARE(device.connectionCount(), 1);
    }

    void microphoneUnreachable()
    {
        MicrophoneRun run(session(closedPort(), QStringLiteral("HikVision")));
        QTRY_COMPARE(run.errors, QList<int>{2});
        for (int i = 0; i < 3; ++i)
            emit run.microphone.audioData(pcm(160, i));
        run.flush();
        QCOMPARE(run.errors, QList<int>{2});
        QVERIFY(!capture_->text().contains(QStringLiteral("audio sent")));
    }

    void microphoneUnknownTypeIsAnError()
    {
        MicrophoneRun run(session(closedPort(), QStringLiteral("beward")));
        QTRY_COMPARE(run.errors, QList<int>{2});
    }

    // A device that stops reading: the block is lost, the connection stays.
    void microphoneKeepsItsConnectionWhenTheDeviceStalls()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Stall));
        Timings timings(300, 1000);
        MicrophoneRun run(session(device.port(), QStringLiteral("HikVision")));
        for (int i = 0; i < 4; ++i)
            emit run.microphone.audioData(pcm(1 << 20, i));
        run.flush();
        QTRY_VERIFY(capture_->text().count(QStringLiteral("audio sent error")) >= 2);
        QVERIFY(run.errors.isEmpty());
        QCOMPARE(device.connectionCount(), 1);
    }

    // 20 s of speech for a device that never reads: the sender keeps a
    // fraction of a second of it, the newest, and still stops at once.
    void microphoneBacklogIsBoundedWhenTheDeviceStalls()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Stall));
        MicrophoneRun run(session(device.port(), QStringLiteral("Beward")));
        QTRY_COMPARE(device.connectionCount(), 1);
        // In rounds, so that the system's buffer is surely full before the
        // last one: a burst alone may leave it room for what the backlog held.
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 50; ++i)
                emit run.microphone.audioData(pcm(320, round * 50 + i));   // 40 ms each
            run.flush();
        }
        QVERIFY(!run.sender.isNull());
        QVERIFY(run.sender->backlogBytes() > 0);
        QVERIFY2(run.sender->backlogBytes() <= MicrophoneSocket::maxBacklogBytes(),
                 qPrintable(QString::number(run.sender->backlogBytes())));
        QVERIFY(MicrophoneSocket::maxBacklogBytes() <= 8000 / 2);
        QVERIFY(capture_->text().contains(QStringLiteral("microphone block dropped")));
        run.thread.quit();
        QVERIFY(run.thread.wait(2000));
        QVERIFY(run.errors.isEmpty());
    }

    // A file goes to each device at the audio's own rate, 8000 bytes a
    // second: 10 s of audio take 10 s.
    void fileAudioAtItsOwnPace()
    {
        const QByteArray file = fileBytes(80000);
        const QStringList types{QStringLiteral("Beward"), QStringLiteral("HikVision")};
        std::vector<std::unique_ptr<FakeIntercom>> devices;
        std::vector<std::unique_ptr<PlayAudioThread>> senders;
        for (const QString& type : types) {
            devices.push_back(std::make_unique<FakeIntercom>());
            QVERIFY(devices.back()->start(FakeIntercom::Record));
            senders.push_back(std::make_unique<PlayAudioThread>(session(devices.back()->port(), type), file));
        }
        QElapsedTimer clock;
        clock.start();
        for (auto& sender : senders)
            sender->start();
        for (int i = 0; i < types.size(); ++i) {
            const QByteArray pass = headOf(types[i]) + passOf(file, types[i]);
            QTRY_VERIFY_WITH_TIMEOUT(devices[size_t(i)]->bytes(0).size() >= pass.size(), 20000);
            const qint64 ms = clock.elapsed();
            QCOMPARE(devices[size_t(i)]->bytes(0).left(pass.size()), pass);
            // The last block leaves when all the others have played.
            const qint64 due = qint64(10000) - 1000 * intercomFileBlockBytes(types[i]) / 8000;
            // Polled every 50 ms, after a start on a possibly loaded machine.
            QVERIFY2(ms >= due * 97 / 100 && ms <= due * 105 / 100 + 100,
                     qPrintable(types[i] + QStringLiteral(": %1 ms").arg(ms)));
        }
        for (auto& sender : senders) {
            sender->requestStop();
            QVERIFY(sender->wait(5000));
        }
    }

    void filePasses_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("HikVision, short last block") << "HikVision" << 1000;
        QTest::newRow("Beward, short last block") << "Beward" << 700;
        QTest::newRow("Beward, under one block") << "Beward" << 100;
    }
    // Whole passes, the last short block too, each on a new connection.
    void filePasses()
    {
        QFETCH(QString, type);
        QFETCH(int, size);
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        const QByteArray file = fileBytes(size);
        PlayAudioThread sender(session(device.port(), type), file);
        QList<int> errors;
        QObject context;   // its pending calls go before the counters
        connect(&sender, &PlayAudioThread::error, &context, [&errors](int code) { errors.append(code); });
        sender.start();
        const QByteArray pass = headOf(type) + passOf(file, type);
        QTRY_VERIFY(device.connectionCount() >= 3);
        sender.requestStop();
        QVERIFY(sender.wait(5000));
        QCOMPARE(device.bytes(0), pass);
        QTRY_COMPARE(device.bytes(1), pass);
        QVERIFY(errors.isEmpty());
    }

    void stopMidPassEndsIt()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        const QString type = QStringLiteral("HikVision");
        const QByteArray file = fileBytes(120 * 300);   // 3 s
        PlayAudioThread sender(session(device.port(), type), file);
        sender.start();
        const QByteArray head = headOf(type);
        QTRY_VERIFY(device.bytes(0).size() >= head.size() + 5 * 120);
        sender.requestStop();
        QVERIFY(sender.wait(2000));
        QTest::qWait(50);   // bytes still on their way
        const QByteArray got = device.bytes(0);
        QVERIFY((head + file).startsWith(got));
        QVERIFY2(got.size() < head.size() + file.size() / 2, qPrintable(QString::number(got.size())));
        QCOMPARE(device.connectionCount(), 1);
    }

    void passesThatDoNotGetThroughRest_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::newRow("empty file") << int(FakeIntercom::Record) << 0;
        QTest::newRow("dropping device") << int(FakeIntercom::Drop) << 2000;
    }
    // About one connection per rest at most, still until stopped.
    void passesThatDoNotGetThroughRest()
    {
        QFETCH(int, mode);
        QFETCH(int, size);
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Mode(mode)));
        constexpr int Rest = 300;
        Timings timings(2000, Rest);
        const QString type = QStringLiteral("HikVision");
        PlayAudioThread sender(session(device.port(), type), fileBytes(size));
        int playing = 0;
        QObject context;   // its pending calls go before the counters
        connect(&sender, &PlayAudioThread::playing, &context, [&playing] { ++playing; });
        QElapsedTimer running;
        running.start();
        sender.start();
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() >= 4, 15000);
        sender.requestStop();
        QVERIFY(sender.wait(5000));
        // Counted over the whole run: a device late to accept takes two connections at once.
        const qint64 ranMs = running.elapsed();
        const int connections = device.connectionCount();
        QVERIFY2(connections <= ranMs / (Rest - 50) + 1,
                 qPrintable(QStringLiteral("%1 connections in %2 ms").arg(connections).arg(ranMs)));
        if (size == 0) {
            QCOMPARE(device.bytes(0), headOf(type));
            QTRY_VERIFY(playing >= 4);
        }
    }

    // A device that stops reading: the system keeps only a fraction of a
    // second of the file for it, the write wait ends the pass with one clear
    // message, and the next pass reconnects.
    void fileSenderToAStalledDevice()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Stall));
        Timings timings(1000, 200);
        const QString type = QStringLiteral("HikVision");
        PlayAudioThread sender(session(device.port(), type), fileBytes(8000 * 120));   // two minutes
        QStringList messages;
        QObject context;   // its pending calls go before the counters
        connect(&sender, &PlayAudioThread::stalled, &context, [&messages](const QString& text) { messages << text; });
        sender.start();
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 20000);
        QCOMPARE(messages.first(),
                 QStringLiteral("Домофон 127.0.0.1 не принимает звук дольше 1\u00a0с: передача файла начнётся заново."));
        // What went into the first connection before it stalled.
        const QString log = capture_->text();
        const QString firstPass = log.left(log.indexOf(QStringLiteral("audio sent error")));
        const int taken = firstPass.count(QStringLiteral("audio sent ok. pos:")) * intercomFileBlockBytes(type);
        QVERIFY2(taken > 0 && taken < 32 * 1024, qPrintable(QString::number(taken)));
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() >= 2, 20000);
        sender.requestStop();
        QVERIFY(sender.wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(messages.size(), 1);
    }

    void fileSenderUnreachable_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("closed port") << "HikVision";
        QTest::newRow("unknown type") << "Hikvision";
    }
    void fileSenderUnreachable()
    {
        QFETCH(QString, type);
        PlayAudioThread sender(session(closedPort(), type), fileBytes(500));
        QList<int> errors;
        int playing = 0;
        QObject context;   // its pending calls go before the counters
        connect(&sender, &PlayAudioThread::error, &context, [&errors](int code) { errors.append(code); });
        connect(&sender, &PlayAudioThread::playing, &context, [&playing] { ++playing; });
        sender.start();
        QVERIFY(sender.wait(5000));
        QTRY_COMPARE(errors, QList<int>{1});
        QCOMPARE(playing, 0);
    }

    void streamThreadSendsQueuedBlocks()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        StreamMicrophoneThread sender(session(device.port(), QStringLiteral("Beward")));
        const QByteArray first = pcm(160, 3);
        const QByteArray second = pcm(160, 4);
        sender.processReadData(first);   // before the connection is open
        sender.start();
        sender.processReadData(second);
        QTRY_COMPARE(device.bytes(0), headOf(QStringLiteral("Beward")) + encodeMuLawBuffer(first) + "--audio"
                                          + encodeMuLawBuffer(second) + "--audio");
        sender.requestStop();
        QVERIFY(sender.wait(2000));
    }

    void streamThreadUnreachable()
    {
        StreamMicrophoneThread sender(session(closedPort(), QStringLiteral("Beward")));
        QList<int> errors;
        QObject context;   // its pending calls go before the counters
        connect(&sender, &StreamMicrophoneThread::error, &context, [&errors](int code) { errors.append(code); });
        sender.start();
        QVERIFY(sender.wait(5000));
        sender.processReadData(pcm(160, 1));   // dropped
        QTRY_COMPARE(errors, QList<int>{1});
    }

private:
    std::unique_ptr<brenvik::test::MessageCapture> capture_;
};

BRENVIK_TEST_MAIN(TestIntercomSenders)
#include "tst_intercomsenders.moc"
