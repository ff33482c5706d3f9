// The intercom dialog on a real recording device: a private PulseAudio
// whose default source is the monitor of the null sink that a 1 kHz tone is
// played into. Run through tests/support/with-pulse.sh; without a server the
// test skips and says why.

#include "fakeintercom.h"
#include "intercom/intercomconnection.h"
#include "intercom/microphonelevel.h"
#include "intercom/playaudiodialog.h"
#include "platform/audiosink.h"
#include "platform/audiosource.h"
#include "platform/messagebox.h"
#include "support/audiotone.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "standin/demooperations.h"
#include "intercom/playaudiothread.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

using intercomtest::FakeIntercom;
namespace platform = brenvik::platform;

namespace {

// Sends a generated 1 kHz tone through real audio devices and checks that it is still 1 kHz at
// each stage. The first test plays it into the null sink, lets the dialog capture it from the
// monitor, and examines what the fake device and the recorder's file received; a file sender then
// passes the recording to a second device. The next test decodes those bytes, plays them and
// listens at the monitor. It depends on received_ from the first, so the slots must keep their
// order.
constexpr int ToneRate = 44100;

// Plays a 1 kHz tone into the default sink for as long as it lives.
class TonePlayer
{
public:
    TonePlayer()
    {
        sink_ = platform::createAudioSink();
        ok_ = sink_->start(platform::PcmFormat{ToneRate, 1}, ToneRate / 5);
        // The timer fires only while the event loop runs; the QTRY waits in the tests keep it
        // turning and so keep the tone going.
        QObject::connect(&timer_, &QTimer::timeout, [this] { feed(); });
        timer_.start(10);
        // Fills the buffer at once, without waiting for the first tick.
        feed();
    }
    ~TonePlayer() { sink_->stop(); }
    bool ok() const { return ok_; }

private:
    void feed()
    {
        // Rounds down to whole 16-bit samples: 4411 free bytes give 4410.
        const qint64 free = sink_->bytesFree() / 2 * 2;
        QByteArray block(int(free), Qt::Uninitialized);
        auto* s = reinterpret_cast<qint16*>(block.data());
        // n_ runs on from block to block, so the sine continues where it stopped. Restarting at 0
        // would put a jump at every block edge and spread energy to other frequencies.
        for (int i = 0; i < block.size() / 2; ++i, ++n_)
            s[i] = qint16(12000 * std::sin(2 * M_PI * 1000.0 * n_ / ToneRate));
        sink_->write(block.constData(), block.size());
    }
    std::unique_ptr<platform::AudioSink> sink_;
    QTimer timer_;
    qint64 n_ = 0;
    bool ok_ = false;
};

// mu-law bytes decoded by libavcodec to 16-bit samples.
QByteArray decodeMuLaw(const QByteArray& law)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Raw mu-law has no header, so the decoder must be told the rate and the channel layout.
    ctx->sample_rate = 8000;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    QByteArray out;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // Allocates the payload with the padding FFmpeg requires after it, which is why the bytes
        // are copied and not pointed at.
        av_new_packet(packet, law.size());
        memcpy(packet->data, law.constData(), law.size());
        if (avcodec_send_packet(ctx, packet) == 0) {
            // Each mu-law byte becomes one 16-bit sample, so 8000 bytes in, one second, give 16000
            // bytes out.
            while (avcodec_receive_frame(ctx, frame) == 0)
                out.append(reinterpret_cast<const char*>(frame->data[0]), frame->nb_samples * 2);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    return out;
}

bool isToneAt1k(const QByteArray& pcm, int rate)
{
    const QVector<double> x = audiotest::channel(pcm, 1, 0);
    const double at1k = audiotest::toneAmplitude(x, 1000, rate);
    const double off = audiotest::toneAmplitude(x, 1700, rate);
    qInfo() << "1 kHz" << at1k << "1.7 kHz" << off << "rms" << audiotest::rms(x);
    return at1k > 0.05 && at1k > 5 * off;
}

} // namespace

class TestIntercomPulse : public QObject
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
            BRENVIK_SKIP_OR_FAIL(qPrintable(QStringLiteral("no PulseAudio null sink: ") + why));
        }
        // Makes sure the sound server is the private one, so the tone and the recording stay out
        // of the user's session.
        QVERIFY(qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(QStringLiteral("/tmp/pulse.")));
        QVERIFY2(fixture_.startAndLogin(), qPrintable(fixture_.lastError()));
        ops_ = DemoOperations::install(*fixture_.server());
        platform::prepareAudioOutput();
        // With any other default input the dialog would record something else than the tone.
        QCOMPARE(QAudioDeviceInfo::defaultInputDevice().deviceName(), sink + QStringLiteral(".monitor"));
        // Answers message boxes at once, since a modal one would block the run, and keeps their
        // text for the test to check.
        platform::setMessageBoxHook([this](QWidget*, const platform::MessageBoxRequest& r) {
            messages_.append(r.text);
            return QMessageBox::Ok;
        });
        // Reads recording_ at the time of the call, so a test must set the path before it starts
        // the recorder.
        platform::setFileDialogHook([this](QWidget*, const platform::FileDialogRequest&) { return recording_; });
    }

    void init()
    {
        messages_.clear();
        fixture_.beginCase();
    }

    void cleanup()
    {
        // The outcome is stored and the handler removed before the check, because a failing
        // QVERIFY2 returns and would leave the handler to the next case.
        const bool idle = fixture_.endCase();
        const QString left = fixture_.lastError();
        fixture_->removeHandler(QStringLiteral("/api/openintercomaudiosessions"));
        QVERIFY2(idle, qPrintable(left));
    }

    // The tone in the sink, captured by the dialog, reaches the device as
    // mu-law at 1 kHz; then the recorder's file of it, played back, reaches
    // the device byte for byte and is heard again at the monitor.
    void toneBothWays()
    {
        FakeIntercom device;
        QVERIFY(device.start(FakeIntercom::Record));
        // HikVision is used because its audio has no trailers: everything after the head is pure
        // mu-law and can be decoded as it stands.
        const QJsonObject session{{QStringLiteral("ID"), 5},  {QStringLiteral("Login"), QStringLiteral("admin")},
                                  {QStringLiteral("Password"), QStringLiteral("pw")}, {QStringLiteral("IP"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("Port"), device.port()}, {QStringLiteral("IntercomType"), QStringLiteral("HikVision")}};
        const QByteArray head = buildIntercomRequestHead(QStringLiteral("HikVision"), QStringLiteral("admin"),
                                                         QStringLiteral("pw"));
        TonePlayer tone;
        QVERIFY(tone.ok());

        PlayAudioDialog dialog;
        dialog.listIntercoms(QJsonArray{QJsonObject{{QStringLiteral("CameraID"), 1005}, {QStringLiteral("Name"), QStringLiteral("Домофон")},
                                                    {QStringLiteral("IsIntercom"), 1}}});
        dialog.intercomList()->item(0)->setCheckState(Qt::Checked);
        // Set before the click, which makes the dialog ask for the sessions.
        fixture_->setHandler(QStringLiteral("/api/openintercomaudiosessions"), [session](const StandinServer::Request&) {
            return StandinServer::Reply::json(QJsonObject{{QStringLiteral("Sessions"), QJsonArray{session}}});
        });
        QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(QLatin1Char('\n'))));
        // Two seconds past the first second of capture.
        QTRY_VERIFY_WITH_TIMEOUT(device.bytes(0).size() > head.size() + 8000 * 3, 15000);
        QVERIFY(dialog.levelMeter()->level() > 0);
        QTest::mouseClick(dialog.microphoneButton(), Qt::LeftButton);
        const QByteArray law = device.bytes(0).mid(head.size());
        // Judges only the last second, 8000 bytes at one byte a sample, so start-up silence
        // doesn't count.
        QVERIFY(isToneAt1k(decodeMuLaw(law.right(8000)), 8000));

        QTemporaryDir dir;
        recording_ = dir.filePath(QStringLiteral("rec.ul"));
        dialog.startRecorder();
        // Written in blocks through the file's buffer: more than 1.5 s on disk.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording_).size() > 12000, 15000);
        dialog.stopRecorder();
        QFile rec(recording_);
        QVERIFY(rec.open(QIODevice::ReadOnly));
        const QByteArray recorded = rec.readAll();
        QVERIFY2(recorded.size() > 12000, qPrintable(QString::number(recorded.size())));
        QVERIFY(isToneAt1k(decodeMuLaw(recorded.right(8000)), 8000));
        QCOMPARE(dialog.filePathEdit()->text(), recording_);

        // A new device, so that its connection 0 holds only what the file sender writes.
        FakeIntercom second;
        QVERIFY(second.start(FakeIntercom::Record));
        QJsonObject to = session;
        to.insert(QStringLiteral("Port"), second.port());
        PlayAudioThread sender(to, recorded);
        sender.start();
        QTRY_VERIFY_WITH_TIMEOUT(second.bytes(0).size() >= head.size() + recorded.size(), 15000);
        // The sender starts the file again on a new connection until it is stopped. Connection 0
        // therefore holds exactly one pass and can be compared for equality.
        sender.requestStop();
        QVERIFY(sender.wait(5000));
        QCOMPARE(second.bytes(0), head + recorded);
        received_ = second.bytes(0).mid(head.size());
    }

    // What the device got, decoded and played, is heard at the monitor.
    void receivedAudioIsHeard()
    {
        // The tone of the last case has ended: the sink is silent but for this.
        QVERIFY(received_.size() > 12000);
        const QByteArray pcm = decodeMuLaw(received_);
        auto sink = platform::createAudioSink();
        // A small buffer: the server starts playing once it is full.
        QVERIFY(sink->start(platform::PcmFormat{8000, 1}, 4000));
        // The same layout the decoder produces, 16-bit mono at 8 kHz, so one second is 16000
        // bytes.
        QAudioFormat format;
        format.setSampleRate(8000);
        format.setChannelCount(1);
        format.setSampleSize(16);
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setSampleType(QAudioFormat::SignedInt);
        QAudioInput input(QAudioDeviceInfo::defaultInputDevice(), format);
        QIODevice* monitor = input.start();
        QVERIFY(monitor);
        QByteArray captured;
        QByteArray pending = pcm;
        QTimer feed;
        connect(&feed, &QTimer::timeout, [&] {
            const qint64 n = std::min<qint64>(sink->bytesFree(), pending.size());
            // Drops only what the sink accepted; the rest waits for the next tick.
            pending.remove(0, int(sink->write(pending.constData(), n)));
            captured += monitor->readAll();
        });
        feed.start(10);
        // Waits until everything is handed to the sink and five seconds, 80000 bytes, are
        // captured.
        QTRY_VERIFY_WITH_TIMEOUT(pending.isEmpty() && captured.size() > 16000 * 5, 20000);
        // The feed stops first, as its handler uses both the sink and the monitor.
        feed.stop();
        input.stop();
        sink->stop();
        // The loudest second of the capture holds the tone.
        QByteArray best;
        double bestRms = -1;
        // Slides a one-second window in quarter-second steps, as the tone's start within the
        // capture is not known. 80000 bytes give 17 windows; the starting value of -1 lets the
        // first one always count.
        for (int at = 0; at + 16000 <= captured.size(); at += 4000) {
            const double r = audiotest::rms(audiotest::channel(captured.mid(at, 16000), 1, 0));
            if (r > bestRms) {
                bestRms = r;
                best = captured.mid(at, 16000);
            }
        }
        QVERIFY(isToneAt1k(best, 8000));
    }

private:
    brenvik::test::StandinFixture fixture_;
    std::shared_ptr<DemoOperations> ops_;
    QStringList messages_;
    QString recording_;
    // Set at the very end of toneBothWays, so it stays empty if that test fails and
    // receivedAudioIsHeard then fails on its size check.
    QByteArray received_;
};

BRENVIK_AUDIO_TEST_MAIN(TestIntercomPulse)
#include "tst_intercompulse.moc"
