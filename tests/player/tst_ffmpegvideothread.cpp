// The video decoding thread with real H.264 packets: pacing, the catch-up of
// live streams, the key-frames-only fallback, frame thinning, the pre-buffer,
// the queue bound and prompt stops.

#include "support/testenvironment.h"

#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "platform/settingsstores.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "player/playbacksync.h"
#include "playertestsupport.h"
#include "support/caseisolation.h"

#include <QElapsedTimer>
#include <QMutex>

#include <algorithm>
#include <memory>

using namespace playertest;

namespace {

enum class Stamps { Normal, None, FirstMissing, JumpForward10s, JumpBack5s, JumpForward3h, JumpBack3h, BackAsWrap };

// 3 h, and what FLV's demuxer makes of a 3 h step back: a 32-bit wrap forward.
constexpr qint64 ThreeHoursMs = 3LL * 3600 * 1000;
constexpr qint64 BackAsWrapMs = (1LL << 32) - ThreeHoursMs;

qint64 jumpOf(Stamps stamps)
{
    switch (stamps) {
    case Stamps::JumpForward10s: return 10000; // FLV: 1/1000
    case Stamps::JumpBack5s: return -5000;
    case Stamps::JumpForward3h: return ThreeHoursMs;
    case Stamps::JumpBack3h: return -ThreeHoursMs;
    case Stamps::BackAsWrap: return BackAsWrapMs;
    default: return 0;
    }
}

constexpr int JumpAt = 50;

// Rewrites the time stamps of the packets as a case asks.
void editStamps(const VideoPackets& packets, Stamps stamps)
{
    for (int i = 0; i < packets.count(); ++i) {
        AVPacket* p = packets.at(i);
        const bool clear = stamps == Stamps::None || (stamps == Stamps::FirstMissing && i == 0);
        if (clear) {
            p->pts = AV_NOPTS_VALUE;
            p->dts = AV_NOPTS_VALUE;
        } else if (i >= JumpAt) {
            p->pts += jumpOf(stamps);
            p->dts += jumpOf(stamps);
        }
    }
}

// One decoding thread over the given packets with a virtual clock; each hand-off costs `costMs`.
struct Run
{
    QList<HandedFrame> handed;
    bool keyFramesOnly = false;
    double sleptMs = 0;
};

Run decodeAll(const VideoPackets& packets, bool archive, int costMs)
{
    Run result;
    auto clock = std::make_shared<VirtualClock>();
    QMutex mutex;
    FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
    owner.setDecodedFrameHook([&](const AVFrame* frame) {
        QMutexLocker lock(&mutex);
        result.handed.append({frame->pts, frame->width, frame->height, frame->key_frame != 0, 0});
        clock->advanceMs(costMs);
    });

    AVCodecContext* decoder = packets.openDecoder();
    AVFrame* frame = av_frame_alloc();
    {
        FFmpegVideoThread thread(decoder, packets.timeBase(), frame, &owner);
        thread.setClock(clock);
        thread.setArchive(archive);
        thread.start();
        for (int i = 0; i < packets.count(); ++i) {
            AVPacket* p = packets.clone(i);
            while (!thread.enqueuePacket(p))
                QThread::msleep(1);
        }
        thread.enqueueEndOfStream();
        if (!QTest::qWaitFor([&] { return thread.endOfStreamDecoded(); }, 20000))
            qWarning("decoding did not finish");
        result.keyFramesOnly = thread.keyFramesOnly();
        thread.stop();
        thread.wait();
    }
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    result.sleptMs = clock->sleptMs();
    return result;
}

// A live server sending `leadPackets` ahead of real time (25 fps): packet k
// arrives at max(0, k - lead) x 40 ms of the virtual clock. Whoever moves the
// clock feeds what has arrived by then: the decoder's pacing sleeps, a stalled
// hand-off, a late start.
struct LiveFeed
{
    class Clock : public PacingClock
    {
    public:
        explicit Clock(LiveFeed* feed) : feed_(feed) {}
        qint64 nowMicroseconds() override { return now_.load(); }
        void sleepMicroseconds(qint64 micros, const std::atomic<bool>&) override { feed_->advanceBy(micros); }

    private:
        friend struct LiveFeed;
        LiveFeed* feed_;
        std::atomic<qint64> now_{0};
    };

    LiveFeed(const VideoPackets& p, int lead) : packets(p), leadPackets(lead), clock(std::make_shared<Clock>(this)) {}

    qint64 arrivalUs(int k) const { return qint64(std::max(0, k - leadPackets)) * 40000; }
    void advanceBy(qint64 micros)
    {
        QMutexLocker lock(&mutex);
        const qint64 end = clock->now_.load() + micros;
        while (next < packets.count() && arrivalUs(next) <= end) {
            clock->now_.store(std::max(clock->now_.load(), arrivalUs(next)));
            if (!thread->feedPacket(packets.clone(next)))
                ++droppedPackets;
            ++next;
        }
        clock->now_.store(end);
    }
    bool allFed() const
    {
        QMutexLocker lock(&mutex);
        return next >= packets.count();
    }
    int dropped() const
    {
        QMutexLocker lock(&mutex);
        return droppedPackets;
    }

    const VideoPackets& packets;
    const int leadPackets;
    std::shared_ptr<Clock> clock;
    FFmpegVideoThread* thread = nullptr;
    mutable QMutex mutex;
    int next = 0;
    int droppedPackets = 0;
};

void setMainStoreInt(const QString& key, int value)
{
    auto store = brenvik::platform::openMainStore();
    if (value < 0)
        store->remove(key);
    else
        store->setValue(key, value);
    store->sync();
}

// An archive decoding thread of a grid whose schedule another tile fixed:
// the start is due at 0 of a virtual clock. It notes each frame it shows
// (stamp from the first packet, clock) and stops when it goes.
struct ScheduledThread
{
    static constexpr qint64 StartMs = 1700000000000;

    explicit ScheduledThread(const VideoPackets& p)
        : packets(p), firstPts(p.at(0)->pts), decoder(p.openDecoder()), frame(av_frame_alloc())
    {
        sync->dueAt(StartMs, 0);
        owner.setDecodedFrameHook([this](const AVFrame* f) {
            QMutexLocker lock(&mutex);
            shown.append({f->pts - firstPts, clock->nowMicroseconds() / 1000});
        });
        thread = std::make_unique<FFmpegVideoThread>(decoder, packets.timeBase(), frame, &owner);
        thread->setClock(clock);
        thread->setArchive(true);
        thread->setPlaybackSync(sync, StartMs);
    }
    ~ScheduledThread()
    {
        thread->stop();
        thread->wait();
        thread.reset();
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
    int shownCount()
    {
        QMutexLocker lock(&mutex);
        return shown.size();
    }
    // Once the thread has shown all it was given.
    qint64 shownAt(qint64 stamp)
    {
        QMutexLocker lock(&mutex);
        for (const auto& s : shown) {
            if (s.first == stamp)
                return s.second;
        }
        return -1;
    }

    const VideoPackets& packets;
    const qint64 firstPts;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<PlaybackSync> sync = std::make_shared<PlaybackSync>(1.0);
    FFmpegThread owner{1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0};
    QMutex mutex;
    QList<QPair<qint64, qint64>> shown;
    AVCodecContext* decoder;
    AVFrame* frame;
    std::unique_ptr<FFmpegVideoThread> thread;
};

} // namespace

class TestFFmpegVideoThread : public QObject
{
    Q_OBJECT

private:
    brenvik::test::CaseIsolation isolation_;

private slots:
    void initTestCase()
    {
        FFmpegVideoThread::setIdleInterval(5);
        QVERIFY2(VideoPackets(mediaPath("video.flv"), 1).isValid(), "media fixtures missing");
    }
    void init()
    {
        brenvik::test::clearSettings();
        prebufferFrames = 0;
        isolation_.begin();
    }
    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }

    void pacingAndKeyFramesOnly_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<int>("disableKeyFramesOnly"); // -1: not set
        QTest::addColumn<int>("frameIndexFreq");       // -1: not set
        QTest::addColumn<int>("stamps");
        QTest::addColumn<int>("costMs");
        QTest::addColumn<int>("handed");
        QTest::addColumn<bool>("keyFramesOnly");
        QTest::addColumn<double>("sleptMs");

        // 100 packets 40 ms apart, key frames at 0, 25, 50, 75.
        const int normal = int(Stamps::Normal);
        QTest::newRow("live on time") << false << -1 << -1 << normal << 0 << 100 << false << 3960.0;
        QTest::newRow("archive keeps up") << true << -1 << -1 << normal << 30 << 100 << false << 990.0;
        // 80 ms per frame: 1040 ms late at frame 26, which is still shown; then
        // only the key frames 50 and 75 (the latter 760 ms early).
        QTest::newRow("archive lagging") << true << -1 << -1 << normal << 80 << 29 << true << 760.0;
        QTest::newRow("archive lagging, fallback disabled") << true << 1 << -1 << normal << 80 << 100 << false << 0.0;
        QTest::newRow("archive lagging, setting 0") << true << 0 << -1 << normal << 80 << 29 << true << 760.0;
        // 80 ms per frame: 1040 ms late at frame 26, which is still shown; then
        // on from the newest key frame queued (75), due 840 ms later, never thinned.
        QTest::newRow("live lagging") << false << -1 << -1 << normal << 80 << 52 << false << 840.0;
        QTest::newRow("every 3rd frame") << false << -1 << 3 << normal << 0 << 34 << false << 3960.0;
        QTest::newRow("frequency 0 counts as 1") << false << -1 << 0 << normal << 0 << 100 << false << 3960.0;
        QTest::newRow("negative frequency counts as 1") << false << -1 << -5 << normal << 0 << 100 << false << 3960.0;
        // Key-frames-only hands over every decoded frame, whatever the frequency.
        // 200 ms per shown frame: late enough at frame 34, which is shown although it is not a 3rd.
        QTest::newRow("lagging archive, every 3rd") << true << -1 << 3 << normal << 200 << 15 << true << 200.0;
        QTest::newRow("no time stamps: no pacing, no fallback")
            << true << -1 << -1 << int(Stamps::None) << 80 << 100 << false << 0.0;
        // The base is the first frame with a time stamp (40 ms), not the one without.
        QTest::newRow("first frame without time stamp")
            << false << -1 << -1 << int(Stamps::FirstMissing) << 0 << 100 << false << 3920.0;
        // A step of more than 5 s either way makes frame 50 the new base: it is shown
        // at once and the rest is paced from it (49 + 49 intervals).
        QTest::newRow("jump forward 10 s")
            << false << -1 << -1 << int(Stamps::JumpForward10s) << 0 << 100 << false << 3920.0;
        QTest::newRow("jump forward 3 h")
            << false << -1 << -1 << int(Stamps::JumpForward3h) << 0 << 100 << false << 3920.0;
        QTest::newRow("jump back 3 h") << false << -1 << -1 << int(Stamps::JumpBack3h) << 0 << 100 << false << 3920.0;
        QTest::newRow("jump back 3 h read as a 32-bit wrap")
            << false << -1 << -1 << int(Stamps::BackAsWrap) << 0 << 100 << false << 3920.0;
        QTest::newRow("archive, jump back 3 h")
            << true << -1 << -1 << int(Stamps::JumpBack3h) << 0 << 100 << false << 3920.0;
        // Under the bound: behind by 5 s after the step; a live stream catches
        // up at the newest key frame queued (75) and is paced from it.
        QTest::newRow("jump back 5 s") << false << -1 << -1 << int(Stamps::JumpBack5s) << 0 << 76 << false << 2920.0;

    }
    void pacingAndKeyFramesOnly()
    {
        QFETCH(bool, archive);
        QFETCH(int, disableKeyFramesOnly);
        QFETCH(int, frameIndexFreq);
        QFETCH(int, stamps);
        QFETCH(int, costMs);
        QFETCH(int, handed);
        QFETCH(bool, keyFramesOnly);
        QFETCH(double, sleptMs);

        setMainStoreInt(keys::DisableKeyFramesOnly, disableKeyFramesOnly);
        if (frameIndexFreq != -1)
            brenvik::platform::openMainStore()->setValue(keys::FrameIndexFreq, frameIndexFreq);

        VideoPackets packets(mediaPath("video.flv"), 100);
        QCOMPARE(packets.count(), 100);
        editStamps(packets, Stamps(stamps));

        const Run run = decodeAll(packets, archive, costMs);
        QCOMPARE(run.handed.size(), handed);
        QCOMPARE(run.keyFramesOnly, keyFramesOnly);
        QVERIFY2(qAbs(run.sleptMs - sleptMs) < 1.0, qPrintable(QString::number(run.sleptMs)));
        QCOMPARE(archivePlaybackFlag.load(), archive);

        if (keyFramesOnly) {
            // Past the switch, only key frames were handed over.
            const int firstKeyOnly = frameIndexFreq == 3 ? 13 : 27;
            for (int i = firstKeyOnly; i < run.handed.size(); ++i)
                QVERIFY2(run.handed.at(i).key, qPrintable(QString("frame %1").arg(i)));
        }
        if (frameIndexFreq == 3) {
            // The 1st, 4th, 7th ... frames; in key-frames-only mode every decoded one.
            QList<int> expected;
            for (int i = 0; i < 100 && expected.size() < handed; i += 3)
                expected << i;
            if (keyFramesOnly)
                expected = expected.mid(0, 12) << 34 << 50 << 75;
            for (int i = 0; i < run.handed.size(); ++i)
                QCOMPARE(run.handed.at(i).pts, packets.at(expected.at(i))->pts);
        }
    }

    void prebufferHoldsDecoding_data()
    {
        QTest::addColumn<int>("prebuffer");
        QTest::addColumn<int>("held"); // packets queued without any decoding
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("30") << 30 << 29;
        QTest::newRow("above the queue bound: a full queue ends it") << 500 << 99;
    }
    void prebufferHoldsDecoding()
    {
        QFETCH(int, prebuffer);
        QFETCH(int, held);
        prebufferFrames = prebuffer;

        VideoPackets packets(mediaPath("video.flv"), 101);
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        std::atomic<int> handed{0};
        owner.setDecodedFrameHook([&](const AVFrame*) { handed.fetch_add(1); });
        AVCodecContext* decoder = packets.openDecoder();
        AVFrame* frame = av_frame_alloc();
        {
            FFmpegVideoThread thread(decoder, packets.timeBase(), frame, &owner);
            thread.setClock(std::make_shared<VirtualClock>());
            thread.start();
            for (int i = 0; i < held; ++i)
                QVERIFY(thread.enqueuePacket(packets.clone(i)));
            QTest::qWait(100);
            QCOMPARE(thread.decodedFrames(), 0);
            QCOMPARE(thread.queuedPackets(), held);

            QVERIFY(thread.enqueuePacket(packets.clone(held)));
            QTRY_COMPARE_WITH_TIMEOUT(handed.load(), held + 1, 5000);
            thread.stop();
            QVERIFY(thread.wait(2000));
        }
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }

    // A network stall behind an archive stream: the frames after it come late and
    // only key frames are decoded; once the decoder has taken all that has arrived,
    // full decoding resumes at the next key frame, paced from it. A key frame
    // taken while what came behind it still waits in the demuxer's buffer (the
    // burst after the stall, being read) does not end it; one taken once the
    // demuxer has read all it received since the late picture does.
    void keyFramesOnlyEndsOnceCaughtUp_data()
    {
        QTest::addColumn<int>("stallBefore");     // the first packet after the stall
        QTest::addColumn<QList<int>>("moreBehind"); // packets fed with more unread behind them
        QTest::addColumn<int>("resumeAt");        // the key frame full decoding resumes at
        QTest::addColumn<int>("pacedIntervals");
        QList<int> burst;
        for (int i = 49; i < 75; ++i)
            burst << i;
        // Frames 1 to 29, and 51 to 99 paced from frame 50: 29 + 49 intervals of 40 ms.
        QTest::newRow("picture after the stall") << 30 << QList<int>{} << 50 << 78;
        // Frames 1 to 48, and 76 to 99 paced from frame 75.
        QTest::newRow("key frame after the stall, burst unread") << 49 << burst << 75 << 72;
        QTest::newRow("key frames first of what came together") << 49 << QList<int>{49, 50, 75} << 75 << 72;
    }
    void keyFramesOnlyEndsOnceCaughtUp()
    {
        QFETCH(int, stallBefore);
        QFETCH(QList<int>, moreBehind);
        QFETCH(int, resumeAt);
        QFETCH(int, pacedIntervals);
        VideoPackets packets(mediaPath("video.flv"), 100);
        QCOMPARE(packets.count(), 100);
        auto clock = std::make_shared<VirtualClock>();
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        QMutex mutex;
        QList<qint64> shown;
        owner.setDecodedFrameHook([&](const AVFrame* frame) {
            QMutexLocker lock(&mutex);
            shown.append(frame->pts);
        });
        AVCodecContext* decoder = packets.openDecoder();
        AVFrame* frame = av_frame_alloc();
        bool leftKeyFramesOnly = false;
        {
            FFmpegVideoThread thread(decoder, packets.timeBase(), frame, &owner);
            thread.setClock(clock);
            thread.setArchive(true);
            thread.start();
            // Packets arrive one by one, each once the decoder has taken the one before.
            bool wentKeyFramesOnly = false;
            for (int i = 0; i < packets.count(); ++i) {
                if (i == stallBefore) {
                    // Every picture before the stall is paced first: a clock
                    // moved under one still being paced makes it the late one.
                    QVERIFY(QTest::qWaitFor([&] { return thread.pictureCounts().handedOver == i; }, 10000));
                    clock->advanceMs(2500);
                }
                QVERIFY(thread.feedPacket(packets.clone(i), moreBehind.contains(i) ? 1 << 20 : 0));
                QVERIFY(QTest::qWaitFor([&] { return thread.queuedPackets() == 0; }, 5000));
                if (i > stallBefore && i < resumeAt)
                    wentKeyFramesOnly = wentKeyFramesOnly || thread.keyFramesOnly();
            }
            thread.enqueueEndOfStream();
            QVERIFY(QTest::qWaitFor([&] { return thread.endOfStreamDecoded(); }, 10000));
            QVERIFY(wentKeyFramesOnly);
            leftKeyFramesOnly = !thread.keyFramesOnly();
            thread.stop();
            thread.wait();
        }
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
        QVERIFY(leftKeyFramesOnly);
        QList<qint64> expected;
        for (int i = 0; i < 100; ++i) {
            const bool key = packets.at(i)->flags & AV_PKT_FLAG_KEY;
            if (i <= stallBefore || i >= resumeAt || key)
                expected << packets.at(i)->pts;
        }
        QCOMPARE(shown, expected);
        QVERIFY2(qAbs(clock->sleptMs() - pacedIntervals * 40.0) < 1.0, qPrintable(QString::number(clock->sleptMs())));
    }

    // Which steps between two stamps move the pacing's base: an archive on
    // a grid's schedule takes steps forward of up to an hour as time passing
    // (key frames only at x1/16 are 16 s apart).
    void pacingSteps_data()
    {
        QTest::addColumn<double>("maxStepForwardMs"); // 0: the default
        QTest::addColumn<double>("stepMs");
        QTest::addColumn<int>("reanchors");

        QTest::newRow("default: forward 8 s") << 0.0 << 8000.0 << 1;
        QTest::newRow("default: forward 4 s") << 0.0 << 4000.0 << 0;
        QTest::newRow("schedule: forward 16 s") << 3600000.0 << 16000.0 << 0;
        QTest::newRow("schedule: forward 2 h") << 3600000.0 << 7200000.0 << 1;
        QTest::newRow("schedule: back 6 s") << 3600000.0 << -6000.0 << 1;
    }
    void pacingSteps()
    {
        QFETCH(double, maxStepForwardMs);
        QFETCH(double, stepMs);
        QFETCH(int, reanchors);
        PacingBase pacing;
        if (maxStepForwardMs > 0)
            pacing.setMaxStepForwardMs(maxStepForwardMs);
        VirtualClock clock;
        QCOMPARE(pacing.delayMs(100000.0, clock), 0.0);
        const double delay = pacing.delayMs(100000.0 + stepMs, clock);
        QCOMPARE(pacing.reanchors(), reanchors);
        // Moved: due at once; kept: due by the step.
        QCOMPARE(delay, reanchors ? 0.0 : stepMs);
    }

    // An archive tile on a grid's schedule that falls behind it (a stall):
    // key frames only, then the key frame it reaches, with nothing more read,
    // holds the grid back so far (the other tiles wait) and the tile plays
    // on that schedule; further behind than the grid waits for, it plays on
    // from there.
    void keyFramesOnlyBackOnTheSchedule_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<qint64>("heldBackMs");
        QTest::addColumn<qint64>("lateByMs"); // frames 50 on, against the schedule first fixed

        // Stalled after frame 29 (1160 ms): the key frame reached is 50, at 2000 ms.
        QTest::newRow("within the grid's wait") << 2500 << qint64(1660) << qint64(1660);
        QTest::newRow("beyond it") << 4000 << qint64(0) << qint64(3160);
    }
    void keyFramesOnlyBackOnTheSchedule()
    {
        QFETCH(int, stallMs);
        QFETCH(qint64, heldBackMs);
        QFETCH(qint64, lateByMs);
        constexpr int StallBefore = 30;
        VideoPackets packets(mediaPath("video.flv"), 100);
        QCOMPARE(packets.count(), 100);
        ScheduledThread run(packets);
        run.thread->start();
        // Each packet once the one before has been paced and shown.
        qint64 paced = 0;
        for (int i = 0; i < packets.count(); ++i) {
            if (i == StallBefore)
                run.clock->advanceMs(stallMs);
            QVERIFY(run.thread->feedPacket(packets.clone(i)));
            const bool key = packets.at(i)->flags & AV_PKT_FLAG_KEY;
            paced += (i <= StallBefore || i >= 50 || key) ? 1 : 0;
            QVERIFY(QTest::qWaitFor([&] { return run.shownCount() == paced; }, 5000));
        }
        QCOMPARE(run.sync->heldBackUs(), heldBackMs * 1000);
        QList<qint64> stamps;
        for (const auto& s : qAsConst(run.shown))
            stamps << s.first;
        QList<qint64> expected;
        for (int i = 0; i < 100; ++i) {
            if (i <= StallBefore || i >= 50)
                expected << packets.at(i)->pts - run.firstPts;
        }
        QCOMPARE(stamps, expected);
        for (const auto& s : qAsConst(run.shown)) {
            const qint64 late = s.first < StallBefore * 40 ? 0 : s.first >= 50 * 40 ? lateByMs : s.second - s.first;
            QVERIFY2(s.second - s.first == late,
                     qPrintable(QStringLiteral("picture at %1 ms shown at %2 ms").arg(s.first).arg(s.second)));
        }
    }

    // An archive tile whose stream starts after the grid's schedule: one that
    // has read all it was sent holds the grid back and plays on time from its
    // first picture; one with more read catches up on its own; one later than
    // the grid waits for catches up on key frames first.
    void lateStartHoldsTheGridBack_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("readAhead");        // 30 packets queued before decoding starts
        QTest::addColumn<qint64>("heldBackMs");
        QTest::addColumn<qint64>("frame30ShownAtMs");

        QTest::newRow("all read: the grid waits for it") << 500 << false << qint64(500) << qint64(1700);
        QTest::newRow("more read: it catches up") << 500 << true << qint64(0) << qint64(1200);
        // Beyond the bound at first: key frames only up to 25 (1000 ms), which
        // then holds the grid back by 1.5 s.
        QTest::newRow("later than the bound") << 2500 << false << qint64(1500) << qint64(2700);
    }
    void lateStartHoldsTheGridBack()
    {
        QFETCH(int, lateMs);
        QFETCH(bool, readAhead);
        QFETCH(qint64, heldBackMs);
        QFETCH(qint64, frame30ShownAtMs);
        VideoPackets packets(mediaPath("video.flv"), 60);
        QCOMPARE(packets.count(), 60);
        ScheduledThread run(packets);
        run.clock->advanceMs(lateMs);
        int fed = 0;
        if (readAhead) {
            for (; fed < 30; ++fed)
                QVERIFY(run.thread->feedPacket(packets.clone(fed)));
        }
        run.thread->start();
        for (; fed < packets.count(); ++fed) {
            QVERIFY(QTest::qWaitFor([&] { return run.thread->queuedPackets() == 0; }, 5000));
            QVERIFY(run.thread->feedPacket(packets.clone(fed)));
        }
        run.thread->enqueueEndOfStream();
        QVERIFY(QTest::qWaitFor([&] { return run.thread->endOfStreamDecoded(); }, 10000));

        QCOMPARE(run.sync->heldBackUs(), heldBackMs * 1000);
        // The first picture is shown at once, late as it is.
        QCOMPARE(run.shownAt(0), qint64(lateMs));
        QCOMPARE(run.shownAt(30 * 40), frame30ShownAtMs);
    }

    // A full queue frees what the stream thread feeds it up to the next key frame,
    // and bounds its bytes as well as its packets.
    void fullQueueDropsUpToTheNextKeyFrame()
    {
        VideoPackets packets(mediaPath("video.flv"), 60); // key frames at 0, 25, 50
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        FFmpegVideoThread thread(nullptr, packets.timeBase(), nullptr, &owner);
        for (int i = 0; i < FFmpegVideoThread::MaxQueuedPackets; ++i)
            QVERIFY(thread.feedPacket(packets.clone(1)));
        QVERIFY(!thread.feedPacket(packets.clone(2)));
        QCOMPARE(thread.queuedPackets(), FFmpegVideoThread::MaxQueuedPackets);

        // Bytes: one huge packet fits an empty queue; a second one does not.
        FFmpegVideoThread big(nullptr, packets.timeBase(), nullptr, &owner);
        auto sized = [&](int index, int bytes) {
            AVPacket* p = packets.clone(index);
            av_grow_packet(p, bytes - p->size);
            return p;
        };
        const int huge = int(FFmpegVideoThread::MaxQueuedBytes * 3 / 4);
        QVERIFY(big.feedPacket(sized(0, huge)));
        QVERIFY(!big.feedPacket(sized(1, huge)));
        QVERIFY(!big.feedPacket(packets.clone(2))); // small, but behind a dropped one
        QVERIFY(big.feedPacket(packets.clone(25)));  // the next key frame fits
        QCOMPARE(big.queuedPackets(), 2);
        QCOMPARE(big.queuedBytes(), qint64(huge + packets.at(25)->size));
        big.stop();
        QCOMPARE(big.queuedBytes(), 0);
    }

    // A live stream behind by the whole queue (it came 4 s before decoding
    // started): after the first picture it drops to the newest key frame
    // queued, with no broken reference, and shows every picture from there.
    void behindLiveDropsToTheNewestKeyFrame()
    {
        VideoPackets packets(mediaPath("bframes.flv"), 200);
        QVERIFY(packets.isValid());
        QCOMPARE(packets.count(), 200);
        int newestKey = 0;
        for (int i = 0; i < FFmpegVideoThread::MaxQueuedPackets; ++i) {
            if (packets.at(i)->flags & AV_PKT_FLAG_KEY)
                newestKey = i;
        }
        QVERIFY(newestKey > 0);
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        std::atomic<int> handed{0};
        std::atomic<int> broken{0};
        owner.setDecodedFrameHook([&](const AVFrame* f) {
            handed.fetch_add(1);
            if ((f->flags & AV_FRAME_FLAG_CORRUPT) || f->decode_error_flags)
                broken.fetch_add(1);
        });
        AVCodecContext* decoder = packets.openDecoder();
        AVFrame* frame = av_frame_alloc();
        VideoPictureCounts counts;
        int catchUps = 0;
        {
            auto clock = std::make_shared<VirtualClock>();
            FFmpegVideoThread thread(decoder, packets.timeBase(), frame, &owner);
            thread.setClock(clock);
            for (int i = 0; i < FFmpegVideoThread::MaxQueuedPackets; ++i)
                QVERIFY(thread.feedPacket(packets.clone(i)));
            clock->advanceMs(4000);
            thread.start();
            QVERIFY(QTest::qWaitFor([&] { return thread.queuedPackets() == 0; }, 20000));
            for (int i = FFmpegVideoThread::MaxQueuedPackets; i < packets.count(); ++i) {
                QVERIFY(thread.feedPacket(packets.clone(i)));
                QVERIFY(QTest::qWaitFor([&] { return thread.queuedPackets() == 0; }, 20000));
            }
            thread.enqueueEndOfStream();
            QTRY_VERIFY_WITH_TIMEOUT(thread.endOfStreamDecoded(), 20000);
            counts = thread.pictureCounts();
            catchUps = thread.catchUps();
            thread.stop();
            thread.wait();
        }
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
        QCOMPARE(broken.load(), 0);
        QCOMPARE(catchUps, 1);
        // What stood in front of the key frame, less the packet or two taken before the first picture came out.
        QVERIFY2(counts.droppedToKeyFrame >= newestKey - 5 && counts.droppedToKeyFrame < newestKey,
                 qPrintable(QString::number(counts.droppedToKeyFrame)));
        // Every picture from the key frame on, and the few before the catch-up.
        const int fromKey = packets.count() - newestKey;
        QVERIFY2(handed.load() >= fromKey && handed.load() <= fromKey + 5, qPrintable(QString::number(handed.load())));
    }

    // A live server that sends 1 s ahead of real time, against the virtual
    // clock: a start 2.4 s late (the probe), a decoder that stalls for 2.5 s
    // (a short CPU), a late start under the catch-up bound, and the plain
    // stream. Behind, the decoder drops to the newest key frame queued; then
    // every picture is decoded and handed over on time. Nothing is thinned.
    void liveStreamCatchesUpAndShowsEveryPicture_data()
    {
        QTest::addColumn<int>("lateStartMs");
        QTest::addColumn<int>("stallAt");   // -1: none
        QTest::addColumn<bool>("caughtUp");
        QTest::newRow("sent 1 s ahead") << 0 << -1 << false;
        QTest::newRow("start under load") << 2400 << -1 << true;
        QTest::newRow("decoder stalls 2.5 s") << 0 << 60 << true;
        // Late by less than the bound: decoded at once until on time.
        QTest::newRow("start 0.8 s late") << 800 << -1 << false;
    }
    void liveStreamCatchesUpAndShowsEveryPicture()
    {
        QFETCH(int, lateStartMs);
        QFETCH(int, stallAt);
        QFETCH(bool, caughtUp);

        VideoPackets packets(mediaPath("bframes.flv"), 200);
        QCOMPARE(packets.count(), 200);
        LiveFeed feed(packets, 25);
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        struct Shown
        {
            qint64 pts;
            qint64 nowUs;
        };
        QMutex mutex;
        QList<Shown> shown;
        owner.setDecodedFrameHook([&](const AVFrame* f) {
            QMutexLocker lock(&mutex);
            shown.append({f->pts, feed.clock->nowMicroseconds()});
            if (shown.size() == stallAt)
                feed.advanceBy(2500 * 1000);
        });
        AVCodecContext* decoder = packets.openDecoder();
        AVFrame* frame = av_frame_alloc();
        VideoPictureCounts counts;
        {
            FFmpegVideoThread thread(decoder, packets.timeBase(), frame, &owner);
            thread.setClock(feed.clock);
            feed.thread = &thread;
            feed.advanceBy(qint64(lateStartMs) * 1000);
            thread.start();
            QVERIFY(QTest::qWaitFor([&] { return feed.allFed(); }, 20000));
            thread.enqueueEndOfStream();
            QVERIFY(QTest::qWaitFor([&] { return thread.endOfStreamDecoded(); }, 20000));
            counts = thread.pictureCounts();
            thread.stop();
            thread.wait();
        }
        av_frame_free(&frame);
        avcodec_free_context(&decoder);

        QCOMPARE(feed.dropped(), 0);
        QCOMPARE(counts.droppedToKeyFrame > 0, caughtUp);
        QCOMPARE(counts.packets + counts.droppedToKeyFrame, qint64(packets.count()));
        QCOMPARE(counts.handedOver, counts.decoded);
        // The last 2.4 s: every picture, each exactly when due (the first
        // packet came at 0 and is due then).
        const qint64 firstPts = packets.at(0)->pts;
        constexpr int Last = 60;
        QMutexLocker lock(&mutex);
        QVERIFY(shown.size() > Last);
        // Every picture but those in front of the key frame caught up to (and the few the decoder held then).
        QVERIFY2(shown.size() + counts.droppedToKeyFrame >= packets.count() - (caughtUp ? 4 : 0),
                 qPrintable(QString::number(shown.size())));
        for (int i = shown.size() - Last; i < shown.size(); ++i) {
            const Shown& s = shown.at(i);
            const qint64 dueUs = (s.pts - firstPts) * 1000; // FLV: 1/1000
            QVERIFY2(qAbs(s.nowUs - dueUs) < 1000,
                     qPrintable(QString("picture %1 at %2 us, due %3 us").arg(i).arg(s.nowUs).arg(dueUs)));
        }
        QList<qint64> lastStamps;
        for (int i = shown.size() - Last; i < shown.size(); ++i)
            lastStamps << shown.at(i).pts;
        QList<qint64> expected;
        for (int i = 0; i < packets.count(); ++i)
            expected << packets.at(i)->pts;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(lastStamps, expected.mid(expected.size() - Last));
    }

    void queueIsBoundedAndStopEmptiesIt()
    {
        VideoPackets packets(mediaPath("video.flv"), 1);
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        FFmpegVideoThread thread(nullptr, packets.timeBase(), nullptr, &owner);
        for (int i = 0; i < FFmpegVideoThread::MaxQueuedPackets; ++i)
            QVERIFY(thread.enqueuePacket(packets.clone(0)));
        AVPacket* refused = packets.clone(0);
        QVERIFY(!thread.enqueuePacket(refused));
        av_packet_free(&refused);
        QCOMPARE(thread.queuedPackets(), FFmpegVideoThread::MaxQueuedPackets);

        thread.stop();
        QCOMPARE(thread.queuedPackets(), 0);
        AVPacket* late = packets.clone(0);
        QVERIFY(!thread.enqueuePacket(late));
        av_packet_free(&late);
        thread.stop(); // a second stop does nothing
    }

    // The 4 s wait after a step under the jump bound is cut short by stop().
    void stopEndsALongPacingSleep()
    {
        VideoPackets packets(mediaPath("video.flv"), 10);
        for (int i = 5; i < packets.count(); ++i)
            packets.at(i)->pts += 4000;
        FFmpegThread owner(1, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0);
        std::atomic<int> handed{0};
        owner.setDecodedFrameHook([&](const AVFrame*) { handed.fetch_add(1); });
        AVCodecContext* decoder = packets.openDecoder();
        AVFrame* frame = av_frame_alloc();
        {
            FFmpegVideoThread thread(decoder, packets.timeBase(), frame, &owner);
            thread.start();
            for (int i = 0; i < packets.count(); ++i)
                QVERIFY(thread.enqueuePacket(packets.clone(i)));
            QTRY_COMPARE_WITH_TIMEOUT(handed.load(), 5, 5000);
            QTest::qWait(100); // now in the long sleep before frame 6
            QElapsedTimer timer;
            timer.start();
            thread.stop();
            QVERIFY(thread.wait(3000));
            QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(handed.load(), 5); // nothing is handed over after the stop
        }
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
};

BRENVIK_TEST_MAIN(TestFFmpegVideoThread)
#include "tst_ffmpegvideothread.moc"
