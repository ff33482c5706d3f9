// The audio decoding thread with real packets of real files, played into a
// fake device: the converted blocks for each sample format, mute, devices
// that are slow, blocked or missing, pacing, the pre-buffer and the stops.

#include "audiotestsupport.h"

#include "service/startupvalues.h"
#include "platform/audiosink.h"
#include "player/ffmpegaudiothread.h"
#include "playertestsupport.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>

using namespace audiotest;
using brenvik::platform::FakeAudioDevice;
using brenvik::platform::PcmFormat;

namespace {

// One audio thread over a file's packets, playing into a fake device on a virtual clock.
class Player
{
public:
    explicit Player(const AudioPackets& packets, bool useFakeDevice = true)
        : packets_(packets), decoder_(packets.openDecoder())
    {
        thread_ = std::make_unique<FFmpegAudioThread>(decoder_, packets.timeBase());
        thread_->setClock(clock);
        if (useFakeDevice)
            thread_->setSinkFactory(device->sinkFactory());
        QObject::connect(
            thread_.get(), &FFmpegAudioThread::onAudioFrame, thread_.get(),
            [this](void* data, int size, int duration) {
                QMutexLocker lock(&mutex_);
                blocks_.append(QByteArray(static_cast<const char*>(data), size));
                durations_.append(duration);
            },
            Qt::DirectConnection);
    }
    ~Player()
    {
        thread_.reset();
        avcodec_free_context(&decoder_);
    }

    FFmpegAudioThread& thread() { return *thread_; }
    AVCodecContext* decoder() const { return decoder_; }

    void feed(int from = 0, int to = -1)
    {
        if (to < 0)
            to = packets_.count();
        // As a stream arrives: never more than the queue holds.
        for (int i = from; i < to; ++i) {
            while (thread_->isRunning() && thread_->queuedPackets() >= FFmpegAudioThread::MaxQueuedPackets)
                QThread::msleep(1);
            thread_->enqueuePacket(packets_.clone(i));
        }
    }
    // Until `n` packets have left the queue (decoded or dropped as muted).
    bool waitTaken(int n, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return thread_->takenPackets() >= n; }, ms);
    }
    void playAll()
    {
        thread_->start();
        feed();
        QVERIFY(waitTaken(packets_.count()));
    }

    QList<QByteArray> blocks() const
    {
        QMutexLocker lock(&mutex_);
        return blocks_;
    }
    QList<int> durations() const
    {
        QMutexLocker lock(&mutex_);
        return durations_;
    }
    QByteArray output() const
    {
        QByteArray all;
        for (const QByteArray& b : blocks())
            all += b;
        return all;
    }

    std::shared_ptr<FakeAudioDevice> device = FakeAudioDevice::create();
    std::shared_ptr<playertest::VirtualClock> clock = std::make_shared<playertest::VirtualClock>();

private:
    const AudioPackets& packets_;
    AVCodecContext* decoder_;
    std::unique_ptr<FFmpegAudioThread> thread_;
    mutable QMutex mutex_;
    QList<QByteArray> blocks_;
    QList<int> durations_;
};

// Sleeps block until released, whatever the stop flag says: a thread stuck
// somewhere the stop cannot reach.
class GateClock : public PacingClock
{
public:
    qint64 nowMicroseconds() override { return 0; }
    void sleepMicroseconds(qint64, const std::atomic<bool>&) override
    {
        entered.release();
        gate.tryAcquire(1, 10000);
    }
    QSemaphore entered;
    QSemaphore gate;
};

// Every packet's time stamps moved by `shiftMs` from packet `from` on (1/1000 time bases).
void shiftStamps(const AudioPackets& packets, int from, qint64 shift)
{
    for (int i = from; i < packets.count(); ++i) {
        AVPacket* p = packets.at(i);
        if (shift == AV_NOPTS_VALUE) {
            p->pts = p->dts = AV_NOPTS_VALUE;
        } else {
            p->pts += shift;
            p->dts += shift;
        }
    }
}

double streamSpanMs(const AudioPackets& packets)
{
    const AVRational tb = packets.timeBase();
    const qint64 span = packets.at(packets.count() - 1)->pts - packets.at(0)->pts;
    return double(span) * tb.num / tb.den * 1000.0;
}

} // namespace

class TestFFmpegAudioThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One line per frame otherwise.
        QLoggingCategory::setFilterRules(QStringLiteral("brenvik.player.audio.debug=false"));
        FFmpegAudioThread::setIdleInterval(5);
        prebufferFrames = 0;
    }

    void cleanup() { prebufferFrames = 0; }

    void convertsToInterleaved16Bit_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QList<int>>("blockBytes");    // the sizes seen, in order of first appearance
        QTest::addColumn<int>("totalSamples");         // per channel; -1: about the stream's length
        QTest::addColumn<double>("seconds");

        QTest::newRow("AAC mono 44100 Hz (planar float)")
            << "av.flv" << 44100 << 1 << QList<int>{1024 * 2} << -1 << 10.0;
        QTest::newRow("AAC stereo 48000 Hz (planar float)")
            << "av-stereo.flv" << 48000 << 2 << QList<int>{1024 * 4} << -1 << 4.0;
        // 64000 samples: 62 packets of 1024 and one of 512.
        QTest::newRow("planar 16-bit stereo without a layout")
            << "s16p-stereo.nut" << 32000 << 2 << QList<int>{1024 * 4, 512 * 4} << 64000 << 2.0;
        // 6000 samples a packet: a block of 4096, then the 1904 left over.
        QTest::newRow("interleaved float stereo, frames longer than a block")
            << "f32-stereo.nut" << 48000 << 2 << QList<int>{4096 * 4, 1904 * 4} << 96000 << 2.0;
        QTest::newRow("G.711 mu-law mono (16-bit, unconverted)")
            << "mulaw.nut" << 8000 << 1 << QList<int>{160 * 2} << 96000 << 12.0;
    }

    void convertsToInterleaved16Bit()
    {
        QFETCH(QString, file);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QList<int>, blockBytes);
        QFETCH(int, totalSamples);
        QFETCH(double, seconds);

        AudioPackets packets(playertest::mediaPath(file.toUtf8().constData()));
        QVERIFY(packets.isValid());
        Player player(packets);
        player.playAll();
        const QList<QByteArray> blocks = player.blocks();
        const QByteArray output = player.output();

        // The device is opened once, on the audio thread, in the stream's format.
        QCOMPARE(player.device->startCount(), 1);
        QCOMPARE(player.device->format(), (PcmFormat{rate, channels}));
        // A fifth of a second of buffer: the sound is no later than that behind the picture.
        QCOMPARE(player.device->bufferBytes(), rate * channels * 2 / 5);
        QCOMPARE(player.device->madeOn(), &player.thread());
        QCOMPARE(player.thread().outputFormat(), (PcmFormat{rate, channels}));

        QList<int> sizes;
        for (const QByteArray& b : blocks) {
            if (!sizes.contains(b.size()))
                sizes.append(b.size());
        }
        QCOMPARE(sizes, blockBytes);
        const int frameBytes = channels * 2;
        if (totalSamples >= 0)
            QCOMPARE(output.size(), totalSamples * frameBytes);
        else
            QVERIFY2(qAbs(output.size() / double(frameBytes) / rate - seconds) < 0.1,
                     qPrintable(QString::number(output.size() / double(frameBytes) / rate)));
        // Every block carries the duration of its packet.
        for (int d : player.durations())
            QVERIFY(d > 0);

        // A device with room gets every block, in order.
        QCOMPARE(player.device->written(), output);
        QCOMPARE(player.thread().droppedPendingBytes(), qint64(0));

        // The tone is on the first channel at its own pitch; the second stays silent.
        const QVector<double> left = channel(output, channels, 0);
        QVERIFY2(toneAmplitude(left, 1000, rate) > 0.1, qPrintable(QString::number(toneAmplitude(left, 1000, rate))));
        QVERIFY(toneAmplitude(left, 1000, rate) > 20 * toneAmplitude(left, 1300, rate));
        if (channels == 2) {
            const QVector<double> right = channel(output, 2, 1);
            QVERIFY2(rms(right) < 0.01 * rms(left), qPrintable(QString::number(rms(right))));
        }

        // The device is closed and destroyed on the audio thread.
        QVERIFY(player.thread().finish(5000));
        QVERIFY(!player.device->isStarted());
        QCOMPARE(player.device->destroyedOn(), &player.thread());
    }

    // Muted sound: packets leave the queue and are freed, nothing is decoded
    // or handed out; unmuted, decoding picks up with the next packets.
    void mutedFreesPacketsUndecoded()
    {
        AudioPackets packets(playertest::mediaPath("av.flv"));
        QVERIFY(packets.isValid());
        Player player(packets);
        player.thread().setEnabled(false);
        player.thread().start();
        const int half = packets.count() / 2;
        player.feed(0, half);
        QVERIFY(player.waitTaken(half));
        QCOMPARE(player.thread().queuedPackets(), 0);
        QCOMPARE(player.thread().decodedFrames(), 0);
        QVERIFY(player.blocks().isEmpty());
        QVERIFY(player.device->written().isEmpty());

        player.thread().setEnabled(true);
        player.feed(half);
        QVERIFY(player.waitTaken(packets.count()));
        QVERIFY(player.thread().decodedFrames() >= packets.count() - half - 2);
        QCOMPARE(player.blocks().size(), player.thread().decodedFrames());
        QCOMPARE(player.device->written(), player.output());
    }

    // A device that takes less than the stream delivers: what it does not
    // take waits, at most about a second of it; the oldest bytes go first and
    // every write is a whole number of sample frames.
    void slowDeviceKeepsBacklogBounded_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::newRow("blocked") << qint64(0);
        QTest::newRow("1001 bytes at a time") << qint64(1001);
    }

    void slowDeviceKeepsBacklogBounded()
    {
        QFETCH(qint64, freeBytes);
        AudioPackets packets(playertest::mediaPath("av-stereo.flv"));
        QVERIFY(packets.isValid());
        Player player(packets);
        player.device->setFreeBytes(freeBytes);
        player.playAll();

        const QByteArray output = player.output();
        const int limit = FFmpegAudioThread::pendingLimitBytes(PcmFormat{48000, 2});
        QCOMPARE(limit, 48000 * 4);
        QVERIFY(output.size() > 3 * limit);
        QCOMPARE(player.thread().maxPendingBytes(), limit);
        QVERIFY(player.thread().pendingBytes() <= limit);
        QVERIFY(player.thread().droppedPendingBytes() > 0);

        // The device catches up: the backlog drains into it.
        player.device->setFreeBytes(-1);
        QVERIFY(QTest::qWaitFor([&] { return player.thread().pendingBytes() == 0; }, 5000));
        const QByteArray written = player.device->written();
        QCOMPARE(player.device->misalignedWrites(), 0);
        QCOMPARE(written.size() + player.thread().droppedPendingBytes(), qint64(output.size()));
        // The newest second survived whole.
        QVERIFY(written.endsWith(output.right(freeBytes == 0 ? limit : 4096 * 4)));
        if (freeBytes == 0)
            QCOMPARE(written, output.right(limit));
    }

    // No device takes the format: decoding goes on and the blocks are still
    // handed out; nothing is played and nothing fails.
    void noDeviceDecodesSilently_data()
    {
        QTest::addColumn<bool>("fakeDevice");
        QTest::newRow("device refuses the format") << true;
        QTest::newRow("Qt output without a sound server") << false;
    }

    void noDeviceDecodesSilently()
    {
        QFETCH(bool, fakeDevice);
        if (!fakeDevice && !QAudioDeviceInfo::defaultOutputDevice().isNull())
            QSKIP("this machine has a sound device (the test runs with PULSE_SERVER pointing nowhere)");

        AudioPackets packets(playertest::mediaPath("av.flv"));
        QVERIFY(packets.isValid());
        Player player(packets, fakeDevice);
        player.device->setFormatSupported(false);
        player.playAll();

        QVERIFY(!player.thread().hasOutput());
        QVERIFY(player.thread().isRunning());
        QVERIFY(player.thread().decodedFrames() >= packets.count() - 2);
        QCOMPARE(player.blocks().size(), player.thread().decodedFrames());
        QCOMPARE(player.blocks().first().size(), 1024 * 2);
        QCOMPARE(player.thread().pendingBytes(), 0);
        QVERIFY(player.device->written().isEmpty());
        QVERIFY(player.thread().finish(5000));
    }

    // Blocks are due when their time stamps say, relative to the first one.
    void pacesByTimeStamps_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<qint64>("shift");
        QTest::addColumn<double>("extraMs");  // slept beyond the stream's own span
        QTest::newRow("in time") << 0 << qint64(0) << 0.0;
        // Steps of more than 5 s either way re-anchor: the block after one is due at once.
        QTest::newRow("jump forward 10 s") << 100 << qint64(10000) << 0.0;
        QTest::newRow("jump forward 3 h") << 100 << qint64(10800000) << 0.0;
        QTest::newRow("jump back 3 h") << 100 << qint64(-10800000) << 0.0;
        // Under the bound nothing waits until the stamps are due again.
        QTest::newRow("jump back 5 s") << 100 << qint64(-5000) << -5000.0;
        QTest::newRow("no time stamps") << 0 << qint64(AV_NOPTS_VALUE) << 0.0;
    }

    void pacesByTimeStamps()
    {
        QFETCH(int, from);
        QFETCH(qint64, shift);
        QFETCH(double, extraMs);
        AudioPackets packets(playertest::mediaPath("av.flv"));
        QVERIFY(packets.isValid());
        const double span = streamSpanMs(packets);
        shiftStamps(packets, from, shift);
        Player player(packets);
        player.playAll();
        QVERIFY(player.blocks().size() >= packets.count() - 2);

        const double slept = player.clock->sleptMs();
        if (shift == AV_NOPTS_VALUE)
            QCOMPARE(slept, 0.0);
        else
            QVERIFY2(qAbs(slept - (span + extraMs)) < 50, qPrintable(QString::number(slept)));
    }

    // Without a clock of its own the thread paces in real time: the blocks come
    // out no faster than their time stamps say, the same blocks as unpaced.
    void pacesInRealTimeWithTheSteadyClock()
    {
        AudioPackets packets(playertest::mediaPath("av.flv"));
        QVERIFY(packets.isValid());
        const int n = std::min(packets.count(), 40);
        const AVRational tb = packets.timeBase();
        const double spanMs = double(packets.at(n - 1)->pts - packets.at(0)->pts) * tb.num / tb.den * 1000.0;
        QVERIFY(spanMs > 300);

        Player unpaced(packets);
        unpaced.thread().start();
        unpaced.feed(0, n);
        QVERIFY(unpaced.waitTaken(n));

        AVCodecContext* decoder = packets.openDecoder();
        auto device = FakeAudioDevice::create();
        QByteArray heard;
        QMutex heardMutex;
        {
            FFmpegAudioThread thread(decoder, packets.timeBase());
            thread.setSinkFactory(device->sinkFactory());
            QObject::connect(
                &thread, &FFmpegAudioThread::onAudioFrame, &thread,
                [&](void* data, int size, int) {
                    QMutexLocker lock(&heardMutex);
                    heard.append(static_cast<const char*>(data), size);
                },
                Qt::DirectConnection);
            QElapsedTimer timer;
            timer.start();
            thread.start();
            for (int i = 0; i < n; ++i)
                thread.enqueuePacket(packets.clone(i));
            QVERIFY(QTest::qWaitFor([&] { return thread.takenPackets() >= n; }, 15000));
            QVERIFY2(timer.elapsed() >= spanMs - 30, qPrintable(QString::number(timer.elapsed())));
            QVERIFY(thread.finish(5000));
        }
        avcodec_free_context(&decoder);
        QMutexLocker lock(&heardMutex);
        QCOMPARE(heard, unpaced.output());
    }

    // With a pre-buffer nothing is decoded before that many packets are queued;
    // one beyond the queue's bound ends when the queue is full.
    void prebuffers_data()
    {
        QTest::addColumn<int>("prebuffer");
        QTest::newRow("30 packets") << 30;
        QTest::newRow("more than the queue holds") << FFmpegAudioThread::MaxQueuedPackets + 50;
    }

    void prebuffers()
    {
        QFETCH(int, prebuffer);
        AudioPackets packets(playertest::mediaPath("mulaw.nut"));
        QVERIFY(packets.count() > FFmpegAudioThread::MaxQueuedPackets);
        prebufferFrames = prebuffer;
        Player player(packets);
        player.thread().start();
        const int waitFor = std::min(prebuffer, int(FFmpegAudioThread::MaxQueuedPackets));
        player.feed(0, waitFor - 1);
        QTest::qWait(60);
        QCOMPARE(player.thread().takenPackets(), 0);
        QCOMPARE(player.thread().decodedFrames(), 0);

        player.feed(waitFor - 1, waitFor);
        QVERIFY(player.waitTaken(waitFor));
        QVERIFY(player.thread().decodedFrames() > 0);
        QCOMPARE(player.thread().droppedPackets(), 0);
    }

    // The stream thread never waits for room: a thread that cannot keep up
    // keeps at most MaxQueuedPackets, the newest.
    void queueIsBounded()
    {
        AudioPackets packets(playertest::mediaPath("mulaw.nut"));
        const int n = FFmpegAudioThread::MaxQueuedPackets + 40;
        QVERIFY(packets.count() >= n);
        Player player(packets);
        player.feed(0, n);   // not started yet
        QCOMPARE(player.thread().queuedPackets(), int(FFmpegAudioThread::MaxQueuedPackets));
        QCOMPARE(player.thread().droppedPackets(), 40);
        // What is left plays from packet 40 on: its pacing spans the newest packets.
        player.thread().start();
        QVERIFY(player.waitTaken(FFmpegAudioThread::MaxQueuedPackets));
        const AVRational tb = packets.timeBase();
        const double expected = double(packets.at(n - 1)->pts - packets.at(40)->pts) * tb.num / tb.den * 1000.0;
        QVERIFY2(qAbs(player.clock->sleptMs() - expected) < 50, qPrintable(QString::number(player.clock->sleptMs())));
    }

    // stop() frees what is queued and ends a thread that waits for a late
    // block at once; a thread that cannot be waited for is released, ends on
    // its own and deletes itself with its decoder.
    void stops()
    {
        AudioPackets packets(playertest::mediaPath("av.flv"));
        QVERIFY(packets.isValid());
        shiftStamps(packets, 10, 60000);   // the eleventh block is due a minute later
        AVCodecContext* decoder = packets.openDecoder();
        FFmpegAudioThread thread(decoder, packets.timeBase());
        auto device = FakeAudioDevice::create();
        thread.setSinkFactory(device->sinkFactory());
        thread.start();
        for (int i = 0; i < 50; ++i)
            thread.enqueuePacket(packets.clone(i));
        QVERIFY(QTest::qWaitFor([&] { return thread.decodedFrames() >= 11; }, 5000));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(thread.finish(1000));
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(thread.queuedPackets(), 0);
        QCOMPARE(device->destroyedOn(), &thread);
        thread.enqueuePacket(packets.clone(0));   // after the stop: freed at once
        QCOMPARE(thread.queuedPackets(), 0);
        avcodec_free_context(&decoder);
    }

    void releasedThreadDeletesItself()
    {
        AudioPackets packets(playertest::mediaPath("av.flv"), 20);
        QVERIFY(packets.isValid());
        auto clock = std::make_shared<GateClock>();
        auto device = FakeAudioDevice::create();
        auto* thread = new FFmpegAudioThread(packets.openDecoder(), packets.timeBase());
        thread->setClock(clock);
        thread->setSinkFactory(device->sinkFactory());
        QPointer<FFmpegAudioThread> alive(thread);
        thread->start();
        for (int i = 0; i < packets.count(); ++i)
            thread->enqueuePacket(packets.clone(i));
        QVERIFY(clock->entered.tryAcquire(1, 5000));
        // Stuck where the stop does not reach: the bounded wait gives up.
        QVERIFY(!thread->finish(50));
        QVERIFY(alive);
        clock->gate.release(1000);
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
        QVERIFY(!device->isStarted());
    }
};

BRENVIK_AUDIO_TEST_MAIN(TestFFmpegAudioThread)
#include "tst_ffmpegaudiothread.moc"
