// The stream thread's pictures: a live HTTP-FLV stream of the stand-in's
// stream server on 127.0.0.1 goes through the thread's frame converter and
// comes out as pictures of the size the tile asks for, with at most six
// waiting for the tile.

#include "support/testenvironment.h"

#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "player/ffmpegthread.h"
#include "player/ffmpegvideothread.h"
#include "playertestsupport.h"
#include "standin/streamserver.h"
#include "support/streampeer.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <memory>

using namespace playertest;

namespace {

// Checks what a running stream thread hands out through its signals: picture sizes, the thread
// they come from, how many leave without being acknowledged, and the zoom and info reports. A case
// builds a PictureRun on the server's live URL, sets the output size, starts the thread and then
// polls counters until enough has arrived. The counters fill on the decoding thread and are read
// on the test's thread, so one mutex guards them. Leaving the case destroys the PictureRun, which
// stops its thread before cleanup looks for leftovers.
constexpr int Camera = 12;

// A live stream thread whose pictures are recorded as they leave the
// decoding thread (direct connection).
class PictureRun : public QObject
{
public:
    explicit PictureRun(const QString& url)
        : thread_(std::make_unique<FFmpegThread>(Camera, QDateTime(), 0, nullptr, 0, QJsonObject(), 1.0))
    {
        // The URL is captured by value, because the source may be asked after the constructor's
        // reference has gone.
        thread_->setUrlSource([url](QString*) { return url; });
        connect(
            thread_.get(), &FFmpegThread::onFrame, this,
            [this](int id, const QPixmap& picture) {
                // This runs on whichever thread emits, while the test polls from its own; one lock
                // over all three containers keeps ids and sizes in step.
                QMutexLocker lock(&mutex_);
                ids_.append(id);
                sizes_.append(picture.size());
                // Runs under the stream's frame mutex: only note the thread here.
                emittingThreads_.insert(QThread::currentThread());
            },
            Qt::DirectConnection);
    }
    ~PictureRun() override
    {
        // Members are destroyed in reverse order, so the lists and the mutex go before thread_.
        // The thread has to finish here, or a late picture would be recorded into destroyed
        // members.
        thread_->stop();
        thread_->wait(5000);
    }

    FFmpegThread* operator->() const { return thread_.get(); }
    FFmpegThread* get() const { return thread_.get(); }

    int pictures() const
    {
        QMutexLocker lock(&mutex_);
        return sizes_.size();
    }
    QList<QSize> sizes() const
    {
        QMutexLocker lock(&mutex_);
        return sizes_;
    }
    QList<int> ids() const
    {
        QMutexLocker lock(&mutex_);
        return ids_;
    }
    bool allOnDecodingThread() const
    {
        QThread* decoding = thread_->videoDecodingThread();
        QMutexLocker lock(&mutex_);
        // Equality with a one-element set fails for a second emitting thread and also when no
        // picture has come at all.
        return decoding && emittingThreads_ == QSet<QThread*>({decoding});
    }
    int decoded() const
    {
        FFmpegVideoThread* video = thread_->videoDecodingThread();
        // Zero until the decoding thread exists, so a case can poll this straight after start.
        return video ? video->decodedFrames() : 0;
    }

private:
    std::unique_ptr<FFmpegThread> thread_;
    mutable QMutex mutex_;
    QList<int> ids_;
    QList<QSize> sizes_;
    QSet<QThread*> emittingThreads_;
};

} // namespace

class TestStreamPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FFmpegVideoThread::setIdleInterval(5);
        QVERIFY2(streams_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(streams_.errorString()));
    }
    void cleanupTestCase() { streams_.stop(); }
    void init()
    {
        brenvik::test::clearSettings();
        prebufferFrames = 0;
        isolation_.begin();
        streams_.server()->clearRequests();
    }
    void cleanup()
    {
        // The case's PictureRun is a local variable and is gone by now, even when a failed check
        // returned early.
        QString left;
        QVERIFY2(isolation_.end(&left, {brenvik::test::streamPeer(streams_.server())}), qPrintable(left));
    }

    // 640 x 360 stream; the tile acknowledges every picture.
    void picturesHaveTheRequestedSize_data()
    {
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<bool>("keepRatio");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("stretched") << QSize(320, 240) << false << QSize(320, 240);
        QTest::newRow("odd size") << QSize(333, 111) << false << QSize(333, 111);
        // The width limits here: 400 * 360 / 640 = 225.
        QTest::newRow("ratio in a square") << QSize(400, 400) << true << QSize(400, 225);
        // 600 * 360 / 640 = 337.5, and the half line is dropped.
        QTest::newRow("ratio in a tall box") << QSize(600, 800) << true << QSize(600, 337);
    }
    void picturesHaveTheRequestedSize()
    {
        QFETCH(QSize, asked);
        QFETCH(bool, keepRatio);
        QFETCH(QSize, expected);
        PictureRun run(streams_.server()->liveUrl(Camera));
        FFmpegThread* thread = run.get();
        // The context object lives on the test's thread, so the acknowledgement is queued there
        // and delivered while the QTRY macros run the event loop.
        connect(thread, &FFmpegThread::onFrame, thread, [thread](int, const QPixmap&) { thread->frameShown(); });
        run->setOutputSize(asked.width(), asked.height(), keepRatio);
        run->start();

        // Twelve is twice the six that leave unacknowledged, so getting here proves that the
        // acknowledgements count.
        QTRY_VERIFY_WITH_TIMEOUT(run.pictures() >= 12, 15000);
        for (const QSize& size : run.sizes())
            QCOMPARE(size, expected);
        QVERIFY(run.allOnDecodingThread());
        QCOMPARE(run.ids().first(), Camera);
        // The thread reports the fitted size, not the box: 400 x 225 for the 400 x 400 row.
        QCOMPARE(QSize(run->outputWidth(), run->outputHeight()), expected);
        // The played time follows the frames' time stamps in the stream's time base (1 ms in FLV).
        const double played = run->playedMilliseconds();
        QVERIFY2(played > 0, qPrintable(QString::number(played)));
        QTRY_VERIFY_WITH_TIMEOUT(run->playedMilliseconds() > played, 5000);

        // After stop no further picture leaves.
        run->stop();
        QVERIFY(run->wait(5000)); // a picture on its way when stopped has left by then
        const int atStop = run.pictures();
        QTest::qWait(300);
        QCOMPARE(run.pictures(), atStop);
    }

    // Without acknowledgements six pictures leave, then none until the tile shows one.
    void atMostSixPicturesInFlight()
    {
        PictureRun run(streams_.server()->liveUrl(Camera));
        run->setOutputSize(160, 90, false);
        run->start();

        // Decoding has to go on while pictures are held back; 20 decoded frames are well past the
        // limit of six.
        QTRY_VERIFY_WITH_TIMEOUT(run.decoded() >= 20, 15000);
        QCOMPARE(run.pictures(), 6);
        run->frameShown();
        run->frameShown();
        // Read after the acknowledgements, so the ten further frames give both freed slots time to
        // fill: 6 + 2 = 8.
        const int decoded = run.decoded();
        QTRY_VERIFY_WITH_TIMEOUT(run.decoded() >= decoded + 10, 5000);
        QCOMPARE(run.pictures(), 8);
        // Surplus acknowledgements do not open more than six slots.
        for (int i = 0; i < 20; ++i)
            run->frameShown();
        const int more = run.decoded();
        QTRY_VERIFY_WITH_TIMEOUT(run.decoded() >= more + 10, 5000);
        // Six were waiting, so six of the 20 acknowledgements count and the other 14 are lost: 8 +
        // 6 = 14.
        QCOMPARE(run.pictures(), 14);
    }

    // What the converter reports reaches the thread's own signals.
    void zoomAndStreamInfoAreReemitted()
    {
        setSettingBool(keys::ShowFps, true);
        PictureRun run(streams_.server()->liveUrl(Camera));
        FFmpegThread* thread = run.get();
        connect(thread, &FFmpegThread::onFrame, thread, [thread](int, const QPixmap&) { thread->frameShown(); });
        QList<double> zooms;
        QStringList infos;
        connect(thread, &FFmpegThread::zoomChanged, thread, [&zooms](double z) { zooms << z; });
        connect(thread, &FFmpegThread::onStreamInfo, thread, [&infos](const QString& s) { infos << s; });
        run->setOutputSize(320, 180, false);
        run->start();
        QTRY_VERIFY_WITH_TIMEOUT(run.pictures() >= 5, 15000);

        run->zoomAt(2.0, 160, 90);
        QCOMPARE(run->zoomFactor(), 2.0);
        // At factor 2 the point (160, 90) lies at (320, 180) in the enlarged picture; an offset of
        // (160, 90) keeps it in place.
        QCOMPARE(run->panOffset(), QPoint(160, 90));
        const int before = run.pictures();
        QTRY_VERIFY_WITH_TIMEOUT(run.pictures() >= before + 5, 5000);
        // Zooming changes the section shown, not the size of the picture that leaves.
        QCOMPARE(run.sizes().constLast(), QSize(320, 180));
        run->setOutputSize(320, 180, false);
        // The first size reports 1.0, zoomAt 2.0, and setting a size again 1.0, even though the
        // size is the same. Nothing waits before this check, so the last report must have come by
        // the time setOutputSize returns.
        QCOMPARE(zooms, QList<double>({1.0, 2.0, 1.0}));
        QCOMPARE(run->panOffset(), QPoint(0, 0));

        QTRY_VERIFY_WITH_TIMEOUT(!infos.isEmpty(), 5000);
        static const QRegularExpression format(QStringLiteral("^640x360 @ \\d+\\.\\dfps$"));
        QVERIFY2(format.match(infos.constLast()).hasMatch(), qPrintable(infos.constLast()));
    }

    void noStreamInfoWithoutTheSetting()
    {
        // The init step cleared the settings, so ShowFps is at its default here. No picture is
        // acknowledged, which still lets the three awaited below through.
        PictureRun run(streams_.server()->liveUrl(Camera));
        int infos = 0;
        connect(run.get(), &FFmpegThread::onStreamInfo, run.get(), [&infos](const QString&) { ++infos; });
        run->setOutputSize(160, 90, false);
        run->start();
        QTRY_VERIFY_WITH_TIMEOUT(run.pictures() >= 3, 15000);
        // Runs the event loop a little longer, so that a report still queued for this thread would
        // be counted.
        QTest::qWait(300);
        QCOMPARE(infos, 0);
    }

private:
    StreamServerThread streams_;
    brenvik::test::CaseIsolation isolation_;
};

BRENVIK_TEST_MAIN(TestStreamPictures)
#include "tst_streampictures.moc"
