// The notification sound through Qt Multimedia into a private PulseAudio
// null sink, captured at its monitor. Run through tests/support/with-pulse.sh.

#include "platform/notificationsound.h"
#include "support/testenvironment.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QElapsedTimer>
#include <QSoundEffect>

namespace {

constexpr int CaptureRate = 8000;

// Milliseconds from now until the monitor carries sound; -1 when none came within `ms`.
qint64 msUntilSound(QIODevice* monitor, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray captured;
    while (timer.elapsed() < ms) {
        QTest::qWait(5);
        captured = monitor->readAll();
        const auto* s = reinterpret_cast<const qint16*>(captured.constData());
        for (int i = 0; i < captured.size() / 2; ++i) {
            if (qAbs(s[i]) > 500)
                return timer.elapsed();
        }
    }
    return -1;
}

// Waits until the monitor has been silent for `quietMs`.
bool waitForSilence(QIODevice* monitor, int quietMs, int ms)
{
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer quiet;
    quiet.start();
    while (timer.elapsed() < ms) {
        QTest::qWait(5);
        const QByteArray captured = monitor->readAll();
        const auto* s = reinterpret_cast<const qint16*>(captured.constData());
        for (int i = 0; i < captured.size() / 2; ++i) {
            if (qAbs(s[i]) > 500) {
                quiet.restart();
                break;
            }
        }
        if (quiet.elapsed() >= quietMs)
            return true;
    }
    return false;
}

} // namespace

class TestNotificationSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QByteArray reason = qgetenv("BRENVIK_PULSE_UNAVAILABLE");
        if (!reason.isEmpty())
            BRENVIK_SKIP_OR_FAIL(reason.constData());
        if (qEnvironmentVariableIsEmpty("BRENVIK_PULSE_SINK"))
            BRENVIK_SKIP_OR_FAIL("run through tests/support/with-pulse.sh");
    }

    void beepReachesTheSpeakersEachTime()
    {
        QAudioFormat format;
        format.setSampleRate(CaptureRate);
        format.setChannelCount(1);
        format.setSampleSize(16);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setSampleType(QAudioFormat::SignedInt);
        QAudioInput input(QAudioDeviceInfo::defaultInputDevice(), format);
        QIODevice* monitor = input.start();
        QVERIFY(monitor);
        QVERIFY(waitForSilence(monitor, 300, 5000));

        brenvik::platform::SoundEffectNotificationSound sound;
        // Asked before it has loaded: it plays once it has.
        sound.play(QStringLiteral(":/images/beep.wav"));
        const qint64 first = msUntilSound(monitor, 3000);
        QVERIFY2(first >= 0, "no sound arrived at the monitor");
        QSoundEffect* effect = sound.effect(QStringLiteral(":/images/beep.wav"));
        QVERIFY(effect);
        QCOMPARE(effect->status(), QSoundEffect::Ready);
        QCOMPARE(effect->loopCount(), 1);

        // Once over, the same effect sounds again.
        QVERIFY(waitForSilence(monitor, 300, 5000));
        sound.play(QStringLiteral(":/images/beep.wav"));
        QVERIFY2(msUntilSound(monitor, 3000) >= 0, "the second beep did not arrive");
        qInfo("first beep at the monitor after %lld ms", first);

        // A missing file is no sound and no harm.
        sound.play(QStringLiteral(":/images/no-such-sound.wav"));
        QTRY_COMPARE(sound.effect(QStringLiteral(":/images/no-such-sound.wav"))->status(), QSoundEffect::Error);
        input.stop();
    }
};

BRENVIK_TEST_MAIN(TestNotificationSound)
#include "tst_notificationsound.moc"
