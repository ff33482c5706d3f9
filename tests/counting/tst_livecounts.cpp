// A camera's live visitor counts through the real feed and tiles of the
// stand-in, against what its feed sent: kept across a reconnect, the hourly
// reopen, "Применить" in the modules dialog, a reopen on another tile and a
// grid change in the main window; all of 3 000 results sent at once counted
// (or the loss said in the panel); a result stamped far ahead of the stream
// holds back none after it.

#include "analytics/detectormap.h"
#include "counting/countingdetectors.h"
#include "counting/crossinglinedetector.h"
#include "counting/livecounts.h"
#include "mainwindow/mainwindow.h"
#include "player/analyticsfeedreader.h"
#include "player/analyticsmodulesdialog.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/standinstreams.h"
#include "player/videoanalyticsclient.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "support/democameras.h"
#include "support/testenvironment.h"
#include "support/tilehelpers.h"

#include "mainwindow/windowcase.h"
#include "mainwindow/windowprobes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <memory>

using brenvik::test::demoAnalytics;
using brenvik::test::NoHost;

namespace {

constexpr int Camera = 1001; // "Вход", with the visitor counter

// Feed replies of `results` results, each counting `in` and `out`, due on any frame.
QList<QByteArray> replies(int results, int in, int out, int perReply = 1)
{
    QList<QByteArray> bodies;
    while (results > 0) {
        QJsonArray events;
        for (int i = 0; i < perReply && results > 0; ++i, --results)
            events.append(QJsonObject{{"In", in}, {"Out", out}, {"PTS", 0}});
        bodies.append(QJsonDocument(events).toJson(QJsonDocument::Compact));
    }
    return bodies;
}

qint64 shownCount(const QWidget* tile, const char* label)
{
    const auto* shown = tile ? tile->findChild<QLabel*>(QLatin1String(label)) : nullptr;
    if (!shown)
        return -1;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(-?\\d+)$")).match(shown->text());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The results the panel says were lost (0 when it says nothing).
qint64 lostCount(const QWidget* tile)
{
    const auto* lost = tile ? tile->findChild<QLabel*>(QStringLiteral("lost-label")) : nullptr;
    if (!lost)
        return 0;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Потеряно: (\\d+)")).match(lost->text());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestLiveCounts : public QObject
{
    Q_OBJECT

private:
    StandinStreams standin_;
    CaseMonitors fakeScreens_;
    qint64 sentIn_ = 0;
    qint64 sentOut_ = 0;

    void send(const QList<QByteArray>& bodies, qint64 in, qint64 out)
    {
        standin_.streams()->addFeedBodies(Camera, bodies);
        sentIn_ += in;
        sentOut_ += out;
    }

    // The tile shows what the feed sent, every body taken.
    bool showsSent(const QWidget* tile) const
    {
        return standin_.streams()->feedBodiesWaiting(Camera) == 0 && shownCount(tile, "in-label") == sentIn_
               && shownCount(tile, "out-label") == sentOut_;
    }

    static void openCamera(FFmpegPlayer* tile)
    {
        tile->open(Camera, QDateTime(), QStringLiteral("Вход"), false, true, false, {}, false, false,
                   demoAnalytics(Camera), 1.0);
    }

private slots:
    void initTestCase()
    {
        const QString error = standin_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        counting::installCountingDetectors();
        setStreamAnalyticsFactory(analytics::detectorMapFactory());
    }

    void init()
    {
        resetWindowState();
        setSettingBool(keys::ShowVA, true);
        counting::clearLiveCounts();
        sentIn_ = sentOut_ = 0;
        standin_.beginCase();
        // Only what a case sends: the feed of the camera is scripted.
        standin_.streams()->addFeedBodies(Camera, {});
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FFmpegPlayer::setTimerIntervalMap(nullptr);
        FFmpegPlayer::setDialogExec(nullptr);
        fakeScreens_.remove();
        counting::clearLiveCounts();
        const bool idle = standin_.endCase();
        QVERIFY2(idle, qPrintable(standin_.lastError()));
    }

    void cleanupTestCase()
    {
        setStreamAnalyticsFactory({});
        standin_.stop();
    }

    void countsKeptAndNeverDropped_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"reconnect", "hourly reopen", "Применить", "reopen on another tile", "grid change",
                                   "3 000 results at once", "a far-future result"})
            QTest::newRow(change) << QString::fromUtf8(change);
    }
    void countsKeptAndNeverDropped()
    {
        QFETCH(QString, change);
        std::unique_ptr<MainWindow> window;
        NoHost host;
        std::unique_ptr<FFmpegPlayer> own; // a tile of its own, outside a window
        QPointer<FFmpegPlayer> tile;
        const auto ownTile = [&] {
            own = std::make_unique<FFmpegPlayer>(&host);
            own->resize(480, 300);
            own->show();
            openCamera(own.get());
            return own.get();
        };
        const auto windowTile = [&] { return window ? tileShowing(*window, Camera) : nullptr; };
        if (change == QLatin1String("grid change")) {
            fakeScreens_.install(1);
            window = std::make_unique<MainWindow>();
            window->show();
            window->gridButtons().at(1)->click(); // 2 x 2, from the first camera on
            tile = windowTile();
        } else {
            tile = ownTile();
        }
        QVERIFY(tile && tile->cameraId() == Camera);
        QTRY_VERIFY_WITH_TIMEOUT(tile->analyticsClient(), 15000);

        send(replies(10, 3, 1), 30, 10);
        QTRY_VERIFY_WITH_TIMEOUT(showsSent(tile), 15000);

        QPointer<FFmpegThread> thread = tile->streamThread();
        QPointer<VideoAnalyticsClient> feed = tile->analyticsClient();
        const auto fresh = [&](const FFmpegPlayer* t) {
            return t && t->analyticsClient() && t->analyticsClient() != feed.data() && !thread;
        };
        if (change == QLatin1String("reconnect")) {
            FFmpegPlayer::setTimerIntervalMap([](int ms) { return ms / 100; });
            standin_.streams()->dropClients();
            QTRY_VERIFY_WITH_TIMEOUT(fresh(tile), 15000);
        } else if (change == QLatin1String("hourly reopen")) {
            tile->onReconnectTimer(); // what the hourly timer calls
            QTRY_VERIFY_WITH_TIMEOUT(fresh(tile), 15000);
        } else if (change == QStringLiteral("Применить")) {
            FFmpegPlayer::setDialogExec([](QDialog* dialog) {
                QMetaObject::invokeMethod(static_cast<AnalyticsModulesDialog*>(dialog), "applyClicked");
                return int(QDialog::Accepted);
            });
            tile->analyticsButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(fresh(tile), 15000);
        } else if (change == QLatin1String("reopen on another tile")) {
            own.reset();
            tile = ownTile();
            QTRY_VERIFY_WITH_TIMEOUT(fresh(tile), 15000);
        } else if (change == QLatin1String("grid change")) {
            window->gridButtons().at(2)->click(); // 3 x 3
            QTRY_VERIFY_WITH_TIMEOUT(fresh(windowTile()), 15000);
            tile = windowTile();
        } else {
            QVERIFY(change.startsWith(QLatin1String("3 000")) || change.startsWith(QLatin1String("a far")));
        }
        // The panel of a new counter shows the camera's counts at once.
        QCOMPARE(shownCount(tile, "in-label"), sentIn_);

        if (change == QLatin1String("3 000 results at once")) {
            send(replies(3000, 1, 0, 250), 3000, 0);
            // The window is busy while they come: it gets more than may wait
            // for it at once, then more than a counter's queue holds.
            QElapsedTimer busy;
            busy.start();
            while (standin_.streams()->feedBodiesWaiting(Camera) > 0 && busy.elapsed() < 15000)
                QThread::msleep(2);
            QVERIFY(AnalyticsFeedReader::waitForIdle(15000));
            // Every count arrives, or the panel says how many results were lost.
            QTRY_VERIFY_WITH_TIMEOUT(shownCount(tile, "in-label") + lostCount(tile) == sentIn_, 15000);
            qInfo("3 000 at once: %lld counted, %lld said lost", shownCount(tile, "in-label"), lostCount(tile));
            QVERIFY(shownCount(tile, "in-label") > 30 + analytics::VideoAnalyticsDetector::MaxQueuedEvents);
            QVERIFY(lostCount(tile) > 0);
            QCOMPARE(shownCount(tile, "out-label"), sentOut_);
            return;
        }
        if (change == QLatin1String("a far-future result")) {
            const QJsonArray far{QJsonObject{{"In", 1}, {"Out", 1}, {"PTS", 4.0e15}}};
            send({QJsonDocument(far).toJson(QJsonDocument::Compact)}, 1, 1);
            send(replies(20, 1, 0), 20, 0);
        } else {
            send(replies(10, 2, 3), 20, 30);
        }
        QTRY_VERIFY_WITH_TIMEOUT(showsSent(tile), 15000);
        QCOMPARE(lostCount(tile), 0);
    }
};

BRENVIK_TEST_MAIN(TestLiveCounts)
#include "tst_livecounts.moc"
