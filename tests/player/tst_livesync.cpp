// Live sound against its picture, on both stream threads: a stand-in camera
// sends a clip whose flashes and beeps fall together (every 2 s a white
// picture and a beep begin at once), at 25 and at 1 picture a second; its
// sound is played through Qt's real output into a PulseAudio null sink and
// heard back at the sink's monitor, its pictures are taken where a tile
// takes them. Each flash must reach the screen within 0.1 s of its beep
// reaching the speaker. Run through tests/support/with-pulse.sh, which
// starts a private server; without one the test skips and says why.

#include "platform/audiosink.h"
#include "player/ffmpegthread.h"
#include "player/h265thread.h"
#include "service/startupvalues.h"
#include "playertestsupport.h"
#include "standin/streamserver.h"
#include "support/audiotone.h"
#include "support/testenvironment.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int CameraId = 7;
constexpr int CaptureRate = 44100;
// Flashes (and beeps) heard after the first second of the stream count.
constexpr qint64 SettleMs = 1500;
constexpr int Flashes = 4;

QString mediaPath(const QString& name) { return QStringLiteral(BRENVIK_MEDIA_DIR "/") + name; }

// Where each beep of a capture begins (ms of the test's clock): a sample
// past a tenth of full scale after 0.3 s of quiet.
QList<double> beepsHeard(const QByteArray& pcm, double firstSampleMs)
{
    QList<double> onsets;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const int count = int(pcm.size() / 2);
    int quiet = CaptureRate;
    for (int i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) > 32767 / 10) {
            if (quiet >= CaptureRate * 3 / 10)
                onsets << firstSampleMs + double(i) * 1000.0 / CaptureRate;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

} // namespace

class TestLiveSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString sink = qEnvironmentVariable("BRENVIK_PULSE_SINK");
        if (sink.isEmpty()) {
            QString why = qEnvironmentVariable("BRENVIK_PULSE_UNAVAILABLE");
            if (why.isEmpty())
                why = QStringLiteral("not started through tests/support/with-pulse.sh");
            if (brenvik::test::serversRequired())
                QFAIL(qPrintable(QStringLiteral("no PulseAudio null sink: ") + why));
            QSKIP(qPrintable(QStringLiteral("no PulseAudio null sink: ") + why));
        }
        // Never the developer's own sound server: the wrapper gives a scratch runtime folder.
        QVERIFY(qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(QStringLiteral("/tmp/pulse.")));
        QLoggingCategory::setFilterRules(QStringLiteral("brenvik.player.audio.debug=false"));
        brenvik::platform::prepareAudioOutput();
        QCOMPARE(QAudioDeviceInfo::defaultOutputDevice().deviceName(), sink);
        FFmpegVideoThread::setIdleInterval(5);
        decoderType = -1;
        prebufferFrames = 0;
    }

    void flashAndBeepTogether_data()
    {
        QTest::addColumn<bool>("gpuThread");
        QTest::addColumn<QString>("clip");
        for (const bool gpu : {false, true})
            for (const char* clip : {"sync-25fps.flv", "sync-1fps.flv"})
                QTest::addRow("%s, %s", gpu ? "HTTP-FLV thread" : "default thread", clip) << gpu << clip;
    }

    void flashAndBeepTogether()
    {
        QFETCH(bool, gpuThread);
        QFETCH(QString, clip);
        StreamServerThread server;
        QVERIFY2(server.start(mediaPath(clip), mediaPath(clip)), qPrintable(server.errorString()));
        server.server()->setCameraSound(CameraId, true);
        // In real time, as a camera sends: nothing of the next picture is here ahead of it.
        server.server()->setLeadMs(0);
        const QString url = server.server()->liveUrl(CameraId);

        QAudioFormat format;
        format.setSampleRate(CaptureRate);
        format.setChannelCount(1);
        format.setSampleSize(16);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setSampleType(QAudioFormat::SignedInt);
        QAudioInput input(QAudioDeviceInfo::defaultInputDevice(), format);
        input.setBufferSize(CaptureRate / 50 * 2);
        QIODevice* monitor = input.start();
        QVERIFY(monitor);

        QElapsedTimer clock;
        clock.start();
        QByteArray captured;
        // The capture's clock: sample i was played at firstSampleMs + i / rate;
        // the read that came soonest after its samples tells where that lies.
        double firstSampleMs = 1e18;
        auto readCapture = [&] {
            captured += monitor->readAll();
            const double now = double(clock.nsecsElapsed()) / 1e6;
            firstSampleMs = std::min(firstSampleMs, now - double(captured.size() / 2) * 1000.0 / CaptureRate);
        };
        QTimer reader;
        connect(&reader, &QTimer::timeout, this, readCapture);
        reader.start(5);

        std::unique_ptr<FFmpegThread> thread;
        if (gpuThread)
            thread = std::make_unique<H265Thread>(CameraId, QDateTime(), 0, nullptr, 1, QJsonObject(), 1.0);
        else
            thread = std::make_unique<FFmpegThread>(CameraId, QDateTime(), 0, nullptr, 1, QJsonObject(), 1.0);
        thread->setUrlSource([url](QString*) { return url; });
        thread->setOutputSize(160, 90, false);
        // Where a tile takes its pictures: queued to the GUI thread.
        QList<double> flashes;
        bool lastBright = false;
        FFmpegThread* stream = thread.get();
        connect(stream, &FFmpegThread::onFrame, this, [&](int, const QPixmap& picture) {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            stream->frameShown();
            const QImage image = picture.toImage().convertToFormat(QImage::Format_Grayscale8);
            const bool bright = !image.isNull() && qGray(image.pixel(image.width() / 2, image.height() / 2)) > 128;
            if (bright && !lastBright)
                flashes << now;
            lastBright = bright;
        });
        thread->start();
        // Four flashes (the first at the start) and each one's beep heard.
        QTRY_VERIFY_WITH_TIMEOUT(flashes.size() >= Flashes && beepsHeard(captured, firstSampleMs).size() >= Flashes,
                                 30000);
        thread->stop();
        QVERIFY(thread->wait(10000));
        reader.stop();
        readCapture();
        input.stop();

        const QList<double> beeps = beepsHeard(captured, firstSampleMs);
        const double startMs = flashes.isEmpty() ? 0 : flashes.first();
        QStringList pairs;
        double worst = 0;
        int counted = 0;
        for (const double flash : flashes) {
            if (flash < startMs + SettleMs)
                continue;
            double nearest = 1e18;
            for (const double beep : beeps)
                if (std::abs(beep - flash) < std::abs(nearest - flash))
                    nearest = beep;
            const double offset = flash - nearest;  // > 0: the picture after its sound
            pairs << QString::number(offset, 'f', 0);
            worst = std::max(worst, std::abs(offset));
            ++counted;
        }
        qInfo("%s: %lld flashes, %lld beeps; picture after its sound by (ms) %s",
              QTest::currentDataTag(), qint64(flashes.size()), qint64(beeps.size()),
              qPrintable(pairs.join(QStringLiteral(", "))));
        QVERIFY2(counted >= Flashes - 1, qPrintable(QStringLiteral("%1 flashes").arg(flashes.size())));
        QVERIFY2(worst <= 100, qPrintable(pairs.join(QStringLiteral(", "))));
    }
};

BRENVIK_AUDIO_TEST_MAIN(TestLiveSync)
#include "tst_livesync.moc"
