// A stand-in camera's sound, read over HTTP-FLV and played by the audio
// thread through Qt's real output into a PulseAudio null sink, heard back at
// the sink's monitor. Run through tests/support/with-pulse.sh, which starts a
// private server; without one the test skips and says why.

#include "audiotestsupport.h"

#include "platform/audiosink.h"
#include "player/ffmpegaudiothread.h"
#include "standin/streamserver.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QElapsedTimer>
#include <QLoggingCategory>

using namespace audiotest;

namespace {

QString mediaPath(const char* name)
{
    return QStringLiteral(BRENVIK_MEDIA_DIR "/") + QLatin1String(name);
}

constexpr int CaptureRate = 44100;
constexpr int CameraId = 7;

} // namespace

class TestAudioPulse : public QObject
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
        QCOMPARE(QAudioDeviceInfo::defaultInputDevice().deviceName(), sink + QStringLiteral(".monitor"));
    }

    void cameraSoundReachesTheSink()
    {
        StreamServerThread server;
        QVERIFY2(server.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(server.errorString()));
        server.server()->setCameraSound(CameraId, true);

        AVFormatContext* format = nullptr;
        const QByteArray url = server.server()->liveUrl(CameraId).toUtf8();
        QCOMPARE(avformat_open_input(&format, url.constData(), nullptr, nullptr), 0);
        QVERIFY(avformat_find_stream_info(format, nullptr) >= 0);
        const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        QVERIFY(audio >= 0);
        AVCodecContext* decoder = AudioPackets::openDecoder(format->streams[audio]);
        QVERIFY(decoder);

        QAudioFormat captureFormat;
        captureFormat.setSampleRate(CaptureRate);
        captureFormat.setChannelCount(1);
        captureFormat.setSampleSize(16);
        captureFormat.setCodec(QStringLiteral("audio/pcm"));
        captureFormat.setByteOrder(QAudioFormat::LittleEndian);
        captureFormat.setSampleType(QAudioFormat::SignedInt);
        QAudioInput input(QAudioDeviceInfo::defaultInputDevice(), captureFormat);
        QIODevice* monitor = input.start();
        QVERIFY(monitor);

        QByteArray captured;
        int firstSound = -1;       // sample index
        qint64 firstSoundMs = -1;  // after the first packet was queued
        {
            FFmpegAudioThread thread(decoder, format->streams[audio]->time_base);
            thread.start();
            QElapsedTimer timer;
            timer.start();
            qint64 firstPacketMs = -1;
            AVPacket* packet = av_packet_alloc();
            while (timer.elapsed() < 15000) {
                if (av_read_frame(format, packet) < 0)
                    break;
                if (packet->stream_index == audio) {
                    if (firstPacketMs < 0)
                        firstPacketMs = timer.elapsed();
                    thread.enqueuePacket(av_packet_clone(packet));
                }
                av_packet_unref(packet);
                QCoreApplication::processEvents();
                captured += monitor->readAll();
                const auto* s = reinterpret_cast<const qint16*>(captured.constData());
                for (int i = 0; firstSound < 0 && i < captured.size() / 2; ++i) {
                    if (qAbs(s[i]) > 300) {
                        firstSound = i;
                        firstSoundMs = timer.elapsed() - firstPacketMs;
                    }
                }
                if (firstSound >= 0 && captured.size() / 2 - firstSound >= 2 * CaptureRate)
                    break;
            }
            av_packet_free(&packet);

            QVERIFY(thread.hasOutput());
            QCOMPARE(thread.outputFormat(), (brenvik::platform::PcmFormat{44100, 1}));
            QVERIFY(thread.decodedFrames() > 40);
            QVERIFY(thread.finish(2000));
        }
        input.stop();
        avcodec_free_context(&decoder);
        avformat_close_input(&format);

        QVERIFY2(firstSound >= 0, "no sound arrived at the monitor");
        qInfo("first sound at the monitor %lld ms after the first packet", firstSoundMs);
        // The server starts the stream once the device buffer is full: a fifth
        // of a second, not seconds.
        QVERIFY2(firstSoundMs < 800, qPrintable(QString::number(firstSoundMs)));
        // What arrived: the clip's 1 kHz tone at its level (amplitude 1/8),
        // not at another pitch (wrong rate or channel count). A loaded machine
        // may leave gaps in the capture: the clearest quarter second counts.
        const QVector<double> heard = channel(captured.mid(firstSound * 2), 1, 0);
        const int window = CaptureRate / 4;
        QVERIFY(heard.size() > 2 * window);
        QVector<double> best;
        double tone = 0;
        for (int at = 0; at + window <= heard.size(); at += window / 5) {
            const QVector<double> part = heard.mid(at, window);
            const double level = toneAmplitude(part, 1000, CaptureRate);
            if (level > tone) {
                tone = level;
                best = part;
            }
        }
        QVERIFY2(tone > 0.08, qPrintable(QString::number(tone)));
        QVERIFY2(tone > 10 * toneAmplitude(best, 1300, CaptureRate), qPrintable(QString::number(tone)));
        QVERIFY2(tone > 10 * toneAmplitude(best, 500, CaptureRate), qPrintable(QString::number(tone)));
    }
};

BRENVIK_AUDIO_TEST_MAIN(TestAudioPulse)
#include "tst_audiopulse.moc"
