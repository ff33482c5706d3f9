// The intercom dialog offscreen, against the stand-in's session paths, fake
// intercom devices on 127.0.0.1 and a fake microphone.

#include "fakeintercom.h"
#include "intercom/intercomconnection.h"
#include "intercom/microphonelevel.h"
#include "intercom/mulawencoder.h"
#include "intercom/playaudiodialog.h"
#include "platform/audiosource.h"
#include "platform/messagebox.h"
#include "service/apitrace.h"
#include "standin/demooperations.h"
#include "support/messagecapture.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

#include <sys/stat.h>

using intercomtest::FakeIntercom;
namespace platform = brenvik::platform;

namespace {

// Drives the intercom dialog through microphone streaming, file playback and recording, and checks
// the bytes the fake devices receive, the sessions closed and the messages shown. A streaming case
// scripts the reply to the open request with answerSessions, ticks cameras and clicks the dialog's
// own buttons; the dialog then connects to the ports named in that reply. Message boxes, file
// choosers and audio input go through hooks that share the test object's members, so init resets
// these before each case. Senders work in the background, so what a device receives is polled with
// the QTRY macros.
const QString Login = QStringLiteral("admin");
const QString Password = QStringLiteral("s3cr3t-intercom-pw");
const QString OpenPath = QStringLiteral("/api/openintercomaudiosessions");
const QString ClosePath = QStringLiteral("/api/closeintercomaudiosessions");

// One session of a scripted reply. Only the port and the type vary between cases; answerSessions
// fills in the rest. A closed port, port 0 or an unknown type makes that one sender fail.
struct Target
{
    int port;
    QString type;
};

// The flag is a QJsonValue, not an int, so that a record can carry the number 1 or the text "1".
QJsonObject camera(int id, const QString& name, const QJsonValue& isIntercom)
{
    return QJsonObject{{QStringLiteral("CameraID"), id}, {QStringLiteral("Name"), name},
                       {QStringLiteral("IsIntercom"), isIntercom}};
}

// Two intercoms, a camera flagged with the text "1", a plain camera.
QJsonArray cameras()
{
    // Only the two records with the number 1 are expected in the dialog's list. Row 0 is therefore
    // camera 1005 and row 1 camera 1006, and the cases that tick item(0) or item(1) depend on this
    // order.
    return QJsonArray{camera(1005, QStringLiteral("Домофон"), 1), camera(7, QStringLiteral("Двор"), QStringLiteral("1")),
                      camera(1006, QStringLiteral("Калитка"), 1), camera(8, QStringLiteral("Склад"), 0)};
}

// Builds a 1 kHz sine as 16-bit mono samples at 8000 Hz, so one period is 8 samples. With the
// default amplitude, sample 0 is 0, sample 1 is 4243 and sample 2 is the peak, 6000.
QByteArray pcm(int samples, int amplitude = 6000)
{
    // Two bytes a sample; the memory may start uninitialized because the loop writes every sample.
    QByteArray out(samples * 2, Qt::Uninitialized);
    auto* s = reinterpret_cast<qint16*>(out.data());
    for (int i = 0; i < samples; ++i)
        s[i] = qint16(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / 8000)));
    return out;
}

// Shortens the intercom waits for one scope. The destructor undoes this even when a failed check
// returns early from the case. Declare it before the dialog: locals go in reverse order, so the
// dialog is then still destroyed under the short waits.
class Timings
{
public:
    Timings(int waitMs, int stopWaitMs) : saved_(intercomTimings())
    {
        // Only the wait changes; the idle pass keeps the value saved a moment earlier in the
        // initializer list.
        setIntercomTimings(IntercomTimings{waitMs, saved_.idlePassMs});
        PlayAudioDialog::setStopWaitMs(stopWaitMs);
    }
    ~Timings()
    {
        setIntercomTimings(saved_);
        // The constructor saves no earlier stop wait, so this sets 5000 ms whatever was in force
        // before.
        PlayAudioDialog::setStopWaitMs(5000);
    }

private:
    IntercomTimings saved_;
};

} // namespace

// Qt Test calls the private slots by name: initTestCase and cleanupTestCase once, init and cleanup
// around each case and each data row. A failed check only returns from the current function, so
// whatever must be undone belongs in cleanup or in a destructor.
class TestPlayAudioDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture_.startAndLogin(), qPrintable(fixture_.lastError()));
        ops_ = DemoOperations::install(*fixture_.server());
        // Records each box as "title/text" and answers at once, so that no modal box blocks the
        // run. A box with another button text or with a window frame adds an extra entry, which
        // breaks the exact comparisons of messages_.
        platform::setMessageBoxHook([this](QWidget*, const platform::MessageBoxRequest& r) {
            messages_.append(r.title + QLatin1Char('/') + r.text);
            // The program's white box.
            if (r.actionButtonText != QLatin1String("OK") || !(r.windowFlags & Qt::FramelessWindowHint))
                messages_.append(QStringLiteral("wrong box"));
            return QMessageBox::Ok;
        });
        // Answers with whatever chosenFile_ holds at the time of the call. An empty string, the
        // state after init, stands for a cancelled chooser.
        platform::setFileDialogHook([this](QWidget*, const platform::FileDialogRequest& r) {
            chooserCaptions_.append(r.caption);
            return chosenFile_;
        });
    }

    void cleanupTestCase()
    {
        // The two hooks capture this object, so they have to go before it does.
        platform::setMessageBoxHook(nullptr);
        platform::setFileDialogHook(nullptr);
        platform::setAudioSourceFactory({});
    }

    void init()
    {
        messages_.clear();
        chooserCaptions_.clear();
        chosenFile_.clear();
        // A new microphone for each case starts with no forced format, no start failure and a
        // start count of zero.
        mic_ = platform::FakeMicrophone::create();
        platform::setAudioSourceFactory(mic_->sourceFactory());
        fixture_->removeHandler(OpenPath);
        fixture_.beginCase();
        capture_ = std::make_unique<brenvik::test::MessageCapture>();
        // Cases compare with this baseline instead of an absolute number, so close requests made
        // by earlier cases do not matter.
        closesBefore_ = fixture_->requestCount(ClosePath);
    }

    void cleanup()
    {
        // The results are taken first and checked last: QVERIFY2 returns on failure, and the
        // handler and the message capture must be released in that case too.
        const bool idle = fixture_.endCase();
        const QString left = fixture_.lastError();
        fixture_->removeHandler(OpenPath);
        // Read before the capture is destroyed. The text joins the captured messages with the API
        // trace, so one search covers both.
        const QString text = capture_->text() + apiTraceLines().join(QLatin1Char('\n'));
        capture_.reset();
        QVERIFY2(idle, qPrintable(left));
        // An empty result is the pass: neither the login nor the password may turn up in what the
        // program logged during the case.
        QCOMPARE(intercomtest::secretIn(text, Login, Password), QString());
    }

    void layoutAndList()
    {
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        QCOMPARE(dialog.intercomList()->count(), 2);
        QCOMPARE(dialog.intercomList()->item(0)->text(), QStringLiteral("Домофон"));
        QCOMPARE(dialog.intercomList()->item(1)->text(), QStringLiteral("Калитка"));
        QCOMPARE(dialog.size(), QSize(500, 500));
        // Without a parent the record button is not shown along with the dialog, which the
        // visibility check below confirms.
        QVERIFY(!dialog.recordButton()->parent());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.recordButton()->isVisible());
        QVERIFY(!dialog.levelMeter()->isVisible());
        QVERIFY(!dialog.stopButton()->isEnabled());

        // One row is ticked by hand first, so the select-all box meets a mixed list: ticking it
        // must reach the other row, and unticking it must also clear this one.
        dialog.intercomList()->item(1)->setCheckState(Qt::Checked);
        dialog.selectAllBox()->setCheckState(Qt::Checked);
        QCOMPARE(dialog.intercomList()->item(0)->checkState(), Qt::Checked);
        dialog.selectAllBox()->setCheckState(Qt::Unchecked);
        QCOMPARE(dialog.intercomList()->item(1)->checkState(), Qt::Unchecked);

        chosenFile_ = QStringLiteral("/tmp/a.ul");
        dialog.onBrowseButtonClicked();
        QCOMPARE(chooserCaptions_.last(), QStringLiteral("Выброр файла"));
        QCOMPARE(dialog.filePathEdit()->text(), chosenFile_);

        // The label runs through a cycle of six: one to five dots, then blank. The seventh call
        // has to give a single dot again.
        for (const char* dots : {".", "..", "...", "....", ".....", "", "."}) {
            dialog.visualiseAudioPlaying();
            QCOMPARE(dialog.playingLabel()->text(), QString::fromLatin1(dots));
        }
    }

    // Both intercoms get their head and the encoded block; one stop closes
    // both sessions once.
    void microphoneStreamsToEveryTickedIntercom()
    {
        FakeIntercom beward, hik;
        QVERIFY(beward.start(FakeIntercom::Record));
        QVERIFY(hik.start(FakeIntercom::Record));
        // The sessions get the IDs 71 and 72 in this order, which the close request further down
        // must name.
        answerSessions({{beward.port(), QStringLiteral("Beward")}, {hik.port(), QStringLiteral("HikVision")}});

        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        dialog.show();
        dialog.selectAllBox()->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
        QCOMPARE(messages_, QStringList());
        QCOMPARE(dialog.microphoneButton()->text(), QStringLiteral("Откл. микрофон"));
        QVERIFY(!dialog.playButton()->isEnabled());
        QVERIFY(mic_->isRunning());
        // Only the presence of both camera IDs is checked, not their order.
        const QStringList opened = fieldOf(OpenPath, QStringLiteral("CameraIDList"));
        QVERIFY2(opened.last().contains(QLatin1String("1005")) && opened.last().contains(QLatin1String("1006")),
                 qPrintable(opened.last()));

        // The expected heads come from the program's own builder. This case therefore proves that
        // the head is sent once, whole and ahead of the audio, not that its text is right.
        const QByteArray bewardHead = buildIntercomRequestHead(QStringLiteral("Beward"), Login, Password);
        const QByteArray hikHead = buildIntercomRequestHead(QStringLiteral("HikVision"), Login, Password);
        // Both heads must have arrived before the microphone is fed, so that the later comparison
        // sees exactly one block after the head.
        QTRY_COMPARE(beward.bytes(0), bewardHead);
        QTRY_COMPARE(hik.bytes(0), hikHead);
        QTRY_VERIFY(dialog.levelMeter()->isVisible());

        // 160 samples are 320 bytes of PCM, or 20 ms at 8000 Hz. Mu-law takes one byte a sample,
        // so 160 bytes go out.
        const QByteArray block = pcm(160);
        QVERIFY(mic_->feed(block));
        const QByteArray law = encodeMuLawBuffer(block);
        QCOMPARE(law.size(), 160);
        // The framing depends on the type: Beward gets the text "--audio" after the block,
        // HikVision the bare bytes.
        QTRY_COMPARE(beward.bytes(0), bewardHead + law + "--audio");
        QTRY_COMPARE(hik.bytes(0), hikHead + law);
        // A peak of 6000 out of 32767 already reads as full level, so the meter is not linear over
        // the whole 16-bit range.
        QVERIFY(dialog.levelMeter()->level() == 1.0);

        // The click stops the streaming, and the direct call after it is a second stop. That one
        // must do nothing: the count below allows a single close request.
        QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
        dialog.stopMicrophoneStreaming();
        QCOMPARE(dialog.runningSenders(), 0);
        QVERIFY(!mic_->isRunning());
        QCOMPARE(fixture_->requestCount(ClosePath), closesBefore_ + 1);
        QCOMPARE(fieldOf(ClosePath, QStringLiteral("IDList")).last(), QStringLiteral("[71, 72]"));
        QCOMPARE(dialog.microphoneButton()->text(), QStringLiteral("Микрофон"));
        QVERIFY(dialog.microphoneButton()->isEnabled() && dialog.playButton()->isEnabled());
        QVERIFY(!dialog.stopButton()->isEnabled());
        QTRY_VERIFY(!dialog.levelMeter()->isVisible());
        // Nothing more reaches the devices.
        QVERIFY(!mic_->feed(block));
        // Still one connection each: stopping must not make a sender connect again.
        QCOMPARE(beward.connectionCount(), 1);
        QCOMPARE(hik.connectionCount(), 1);
    }

    void messages_data()
    {
        // The first word of the situation picks the button, the last one the obstacle. The message
        // is in the "title/text" form that the message box hook records.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        const QString noTick = QStringLiteral("Ошибка!/Необходимо выбрать хотя бы один домофон.");
        const QString noSessions = QStringLiteral("Ошибка!/Данные для связи не получены.");
        QTest::newRow("microphone, nothing ticked") << "mic untick" << noTick;
        QTest::newRow("file, nothing ticked") << "file untick" << noTick;
        QTest::newRow("microphone, no sessions") << "mic nosessions" << noSessions;
        QTest::newRow("file, no sessions") << "file nosessions" << noSessions;
        QTest::newRow("file, empty path") << "file nopath" << QStringLiteral("Ошибка!/Необходимо выбрать айдио файл.");
        QTest::newRow("file, unopenable") << "file missing" << QStringLiteral("Ошибка!/Невозможно открыть файл.");
        QTest::newRow("file, past the size bound") << "file toolong" << QStringLiteral("Ошибка!/Невозможно открыть файл.");
        QTest::newRow("file, a pipe") << "file pipe" << QStringLiteral("Ошибка!/Невозможно открыть файл.");
        QTest::newRow("capture does not start")
            << "mic nocapture" << QStringLiteral("Ошибка!/Не удалось инициализировать устройство записи.");
    }
    void messages()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        QTemporaryDir dir;
        if (situation.endsWith(QLatin1String("nosessions")))
            answerSessions({});
        else
            answerSessions({{intercomtest::closedPort(), QStringLiteral("Beward")}});
        // Set before the click, because the microphone is started from within it.
        mic_->setStartFails(situation.endsWith(QLatin1String("nocapture")));
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        if (!situation.endsWith(QLatin1String("untick")))
            dialog.intercomList()->item(0)->setCheckState(Qt::Checked);
        if (situation == QLatin1String("file missing")) {
            dialog.filePathEdit()->setText(dir.filePath(QStringLiteral("none.ul")));
        } else if (situation == QLatin1String("file toolong")) {
            // Sparse: nothing of it is written.
            QFile file(dir.filePath(QStringLiteral("long.ul")));
            // One byte past the bound is the smallest size that must be refused.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(PlayAudioDialog::MaxAudioFileBytes + 1));
            file.close();
            dialog.filePathEdit()->setText(file.fileName());
        } else if (situation == QLatin1String("file pipe")) {
            // Nothing ever writes to it: an open would wait for ever, a read never end.
            const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("pipe.ul")));
            QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
            dialog.filePathEdit()->setText(QFile::decodeName(fifo));
        } else if (!situation.endsWith(QLatin1String("nopath"))) {
            dialog.filePathEdit()->setText(QStringLiteral(BRENVIK_INTERCOM_MEDIA "/tone1k.ul"));
        }
        // Taken just before the click, so that the check below counts only the requests this click
        // makes.
        const int opens = fixture_->requestCount(OpenPath);
        QTest::mouseClick(situation.startsWith(QLatin1String("mic")) ? dialog.microphoneButton() : dialog.playButton(),
                          Qt::LeftButton);
        QCOMPARE(messages_, QStringList{message});
        QCOMPARE(dialog.runningSenders(), 0);
        QVERIFY(dialog.sessions().isEmpty());
        QVERIFY(!mic_->isRunning());
        // Only the "no sessions" message contains this word, and only those rows may reach the
        // service. For the others the count must not move: ticks, file and capture are all checked
        // before any session is opened, so none is left to close.
        if (message.contains(QStringLiteral("связи")))
            QVERIFY(fixture_->requestCount(OpenPath) > opens);
        else
            QCOMPARE(fixture_->requestCount(OpenPath), opens);
        QCOMPARE(dialog.microphoneButton()->text(), QStringLiteral("Микрофон"));
        QVERIFY(dialog.microphoneButton()->isEnabled() && dialog.playButton()->isEnabled());
        QVERIFY(!dialog.stopButton()->isEnabled());
        if (situation.endsWith(QLatin1String("nocapture"))) {
            QVERIFY(apiTraceLines().last().endsWith(
                QStringLiteral("PlayAudioDialog, audio input start error: %1").arg(int(QAudio::OpenError))));
        }
    }

    // Unknown types, bad ports, unreachable hosts: one warning each, the
    // good device streams on.
    void failingMicrophoneSendersWarn()
    {
        FakeIntercom good;
        QVERIFY(good.start(FakeIntercom::Record));
        // Four sessions come back for two ticked cameras; the dialog starts a sender for each
        // session, not for each camera. Three of them fail in different ways: closed port, unknown
        // type and port 0.
        answerSessions({{intercomtest::closedPort(), QStringLiteral("Beward")},
                        {good.port(), QStringLiteral("HikVision")},
                        {good.port(), QStringLiteral("Acme")},
                        {0, QStringLiteral("Beward")}});
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        dialog.selectAllBox()->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
        const QString warning = QStringLiteral("Предупреждение./Удалось подключиться не ко всем устроствам.");
        QTRY_COMPARE(messages_, QStringList({warning, warning, warning}));
        QTRY_VERIFY(!good.bytes(0).isEmpty());
        const int head = good.bytes(0).size();
        mic_->feed(pcm(400));
        // 400 samples add exactly 400 bytes, since HikVision audio has no framing.
        QTRY_COMPARE(good.bytes(0).size(), head + 400);
        // Failed senders still count as running here: a microphone failure is only warned about
        // and does not end the stream.
        QCOMPARE(dialog.runningSenders(), 4);
        QCOMPARE(dialog.microphoneButton()->text(), QStringLiteral("Откл. микрофон"));
    }

    // One file sender that cannot connect stops them all.
    void failingFileSenderStopsAll()
    {
        FakeIntercom good;
        QVERIFY(good.start(FakeIntercom::Record));
        answerSessions({{good.port(), QStringLiteral("HikVision")}, {intercomtest::closedPort(), QStringLiteral("Beward")}});
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        dialog.selectAllBox()->setCheckState(Qt::Checked);
        dialog.filePathEdit()->setText(QStringLiteral(BRENVIK_INTERCOM_MEDIA "/tone1k.ul"));
        QTest::mouseClick(dialog.playButton(), Qt::LeftButton);
        QVERIFY(dialog.stopButton()->isEnabled());
        QTRY_COMPARE(messages_, QStringList{QStringLiteral("Ошибка./Не удалось подключиться ко всем устройствам.")});
        QCOMPARE(dialog.runningSenders(), 0);
        QVERIFY(dialog.sessions().isEmpty());
        QCOMPARE(fixture_->requestCount(ClosePath), closesBefore_ + 1);
        QVERIFY(dialog.playButton()->isEnabled() && dialog.microphoneButton()->isEnabled());
        QVERIFY(!dialog.stopButton()->isEnabled());
        // The failure has already closed the sessions, so this extra stop must not send a second
        // close request.
        dialog.stopFilePlayback();
        QCOMPARE(fixture_->requestCount(ClosePath), closesBefore_ + 1);
    }

    // The file reaches the device byte for byte; stopping ends the sender.
    void filePlaysUntilStopped()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        answerSessions({{device.port(), QStringLiteral("HikVision")}});
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        // Row 1 is camera 1006, the only ID the open request may carry.
        dialog.intercomList()->item(1)->setCheckState(Qt::Checked);
        QFile tone(QStringLiteral(BRENVIK_INTERCOM_MEDIA "/tone1k.ul"));
        QVERIFY(tone.open(QIODevice::ReadOnly));
        const QByteArray file = tone.readAll();
        dialog.filePathEdit()->setText(tone.fileName());
        QTest::mouseClick(dialog.playButton(), Qt::LeftButton);
        QCOMPARE(fieldOf(OpenPath, QStringLiteral("CameraIDList")).last(), QStringLiteral("[1006]"));
        const QByteArray head = buildIntercomRequestHead(QStringLiteral("HikVision"), Login, Password);
        // Compares the whole content, so a lost, repeated or additional byte fails the case. The
        // ten seconds leave room for a sender that paces the file.
        QTRY_VERIFY_WITH_TIMEOUT(device.bytes(0) == head + file, 10000);
        // The label is blank at one step in six, so a further connection is accepted as well as a
        // sign that playback goes on.
        QTRY_VERIFY(!dialog.playingLabel()->text().isEmpty() || device.connectionCount() > 1);
        QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
        QCOMPARE(dialog.runningSenders(), 0);
        QCOMPARE(fixture_->requestCount(ClosePath), closesBefore_ + 1);
        QVERIFY(messages_.isEmpty());
    }

    // A device that stops reading the file: a warning says so, once.
    void stalledDeviceIsReported()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Stall));
        // The 1000 ms wait is the one second quoted in the warning below; change both together.
        Timings timings(1000, 200);
        answerSessions({{device.port(), QStringLiteral("HikVision")}});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("minute.ul"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A minute of sound at one byte a sample: 8000 * 60 = 480000 bytes.
        file.write(QByteArray(8000 * 60, char(0x7f)));
        file.close();
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        dialog.intercomList()->item(1)->setCheckState(Qt::Checked);
        dialog.filePathEdit()->setText(path);
        QTest::mouseClick(dialog.playButton(), Qt::LeftButton);
        // The text has a no-break space between the number and the unit, written as an escape
        // because it looks like a plain space.
        const QString warning = QStringLiteral(
            "Предупреждение./Домофон 127.0.0.1 не принимает звук дольше 1\u00a0с: передача файла начнётся заново.");
        QTRY_COMPARE_WITH_TIMEOUT(messages_, QStringList{warning}, 20000);
        // A second connection shows that the transfer really starts again, as the warning
        // announces.
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() >= 2, 20000);
        QTest::mouseClick(dialog.stopButton(), Qt::LeftButton);
        QCOMPARE(dialog.runningSenders(), 0);
        QCOMPARE(messages_, QStringList{warning});
    }

    // A device that never reads: closing the dialog takes one deadline at most.
    void closingWhileASenderHangs()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Stall));
        // With a 30 s wait for the device, only the 300 ms stop wait can end the senders within
        // the limit checked below.
        Timings timings(30000, 300);
        answerSessions({{device.port(), QStringLiteral("HikVision")}, {device.port(), QStringLiteral("HikVision")}});
        QElapsedTimer closing;
        {
            // The inner block ends the dialog's life at its brace. The timer is declared outside
            // and started as the last statement, so it measures little more than the destructor.
            PlayAudioDialog dialog;
            dialog.listIntercoms(cameras());
            dialog.selectAllBox()->setCheckState(Qt::Checked);
            QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
            // Both senders must be connected before the feed, so that both have a device that
            // reads nothing.
            QTRY_COMPARE(device.connectionCount(), 2);
            // Eight blocks of 262144 samples come to 2097152 bytes of mu-law for each device,
            // about 262 seconds of sound.
            for (int i = 0; i < 8; ++i)
                mic_->feed(pcm(1 << 18));
            closing.start();
        }
        QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
        // Destroying the dialog has to close the sessions as well, with one request for both.
        QCOMPARE(fixture_->requestCount(ClosePath), closesBefore_ + 1);
        QVERIFY(messages_.isEmpty());
    }

    void recording()
    {
        QTemporaryDir dir;
        PlayAudioDialog dialog;
        // Cancelled: nothing starts.
        dialog.startRecorder();
        QVERIFY(!mic_->isRunning());
        QCOMPARE(dialog.recordButton()->text(), QStringLiteral("Записать"));
        // A file that cannot be made: nothing starts either.
        chosenFile_ = dir.filePath(QStringLiteral("no/such/dir.ul"));
        dialog.startRecorder();
        QVERIFY(!mic_->isRunning());
        // The count tells "never started" from "started and stopped again", which isRunning alone
        // would not.
        QCOMPARE(mic_->startCount(), 0);

        chosenFile_ = dir.filePath(QStringLiteral("rec.ul"));
        dialog.startRecorder();
        QVERIFY(mic_->isRunning());
        QCOMPARE(dialog.recordButton()->text(), QStringLiteral("Стоп"));
        // 8000 samples, 16000 bytes. Cut every 1601 bytes they make ten pieces, the last of 1591,
        // and the odd length splits samples between two feeds. The recorder must carry the half
        // sample over, or the rest of the file would be garbled.
        const QByteArray second = pcm(8000);
        for (int at = 0; at < second.size(); at += 1601)   // odd cuts
            QVERIFY(mic_->feed(second.mid(at, 1601)));
        dialog.onButtonRecordAudioClicked();   // the button again stops
        QVERIFY(!mic_->isRunning());
        QCOMPARE(dialog.recordButton()->text(), QStringLiteral("Записать"));
        // The finished recording becomes the file to play.
        QCOMPARE(dialog.filePathEdit()->text(), chosenFile_);
        QFile rec(chosenFile_);
        QVERIFY(rec.open(QIODevice::ReadOnly));
        // Encoding the whole second in one go must give the same bytes as the recording made piece
        // by piece.
        QCOMPARE(rec.readAll(), encodeMuLawBuffer(second));
        // No side file.
        QVERIFY(!QFile::exists(chosenFile_ + QStringLiteral(".g711u")));
    }

    // A 44.1 kHz stereo microphone reaches the intercom as 8000 Hz mono.
    void nearestFormatIsConverted()
    {
        QAudioFormat stereo;
        stereo.setSampleRate(44100);
        stereo.setChannelCount(2);
        stereo.setSampleSize(16);
        stereo.setCodec(QStringLiteral("audio/pcm"));
        stereo.setByteOrder(QAudioFormat::LittleEndian);
        stereo.setSampleType(QAudioFormat::SignedInt);
        // The microphone now offers nothing but this format, so the dialog has to take it and
        // convert.
        mic_->setOnlyFormat(stereo);
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        answerSessions({{device.port(), QStringLiteral("HikVision")}});
        PlayAudioDialog dialog;
        dialog.listIntercoms(cameras());
        dialog.intercomList()->item(0)->setCheckState(Qt::Checked);
        QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
        QCOMPARE(mic_->lastFormat(), stereo);
        QTRY_VERIFY(!device.bytes(0).isEmpty());
        const int head = device.bytes(0).size();
        // A frame is two channels of two bytes, so one second is 44100 * 4 = 176400 bytes. Silence
        // will do, as only the number of bytes is checked.
        QByteArray frames(44100 * 4, '\0');   // one second of silence
        mic_->feed(frames);
        // One second should come out as 8000 bytes. The lower bound allows up to 199 samples,
        // about 25 ms, to be held back in the conversion.
        QTRY_VERIFY(device.bytes(0).size() - head > 7800);
        // Gives surplus bytes time to arrive, so that the upper bound below means something.
        QTest::qWait(50);
        QVERIFY(device.bytes(0).size() - head <= 8000);
    }

private:
    // Scripts the reply to the next open requests: one session per target, with IDs counted up
    // from 71 and everything but port and type the same. An empty list gives a valid reply without
    // sessions.
    void answerSessions(const QList<Target>& targets)
    {
        QJsonArray sessions;
        int id = 71;
        for (const Target& t : targets) {
            sessions.append(QJsonObject{{QStringLiteral("ID"), id++},
                                        {QStringLiteral("CameraID"), 1005},
                                        {QStringLiteral("Login"), Login},
                                        {QStringLiteral("Password"), Password},
                                        {QStringLiteral("IP"), QStringLiteral("127.0.0.1")},
                                        {QStringLiteral("Port"), t.port},
                                        {QStringLiteral("IntercomType"), t.type}});
        }
        // The array is captured by value because the handler runs long after this function has
        // returned.
        fixture_->setHandler(OpenPath, [sessions](const StandinServer::Request&) {
            return StandinServer::Reply::json(QJsonObject{{QStringLiteral("Sessions"), sessions}});
        });
    }

    // Collects one field from the recorded requests to a path. Callers take last(), so they must
    // make sure that a request was made: last() is not allowed on an empty list.
    QStringList fieldOf(const QString& path, const QString& name) const
    {
        QStringList values;
        for (const StandinServer::Request& r : fixture_->requests(path))
            values.append(r.field(name));
        return values;
    }

    brenvik::test::StandinFixture fixture_;
    std::shared_ptr<DemoOperations> ops_;
    std::shared_ptr<platform::FakeMicrophone> mic_;
    // Exists only between init and cleanup.
    std::unique_ptr<brenvik::test::MessageCapture> capture_;
    QStringList messages_;
    QStringList chooserCaptions_;
    QString chosenFile_;
    int closesBefore_ = 0;
};

BRENVIK_TEST_MAIN(TestPlayAudioDialog)
#include "tst_playaudiodialog.moc"
