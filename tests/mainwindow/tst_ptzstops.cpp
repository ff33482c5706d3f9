// Every PTZ move that goes out gets its "Stop", whatever ends the press, on
// the PTZ camera's tile of a real main window against the stand-in: a
// release away from the arrow, the tile deleted, the popup hidden, the
// window losing the focus, a modal box, a grid rebuild, the camera's stream
// failing. Each ends the press when the stand-in receives the move, with the
// service answering in 0, 30 and 300 ms; the service then sees the move and
// one "Stop", nothing else, and the "Stop" as soon as the queue lets it go:
// within 100 ms of the move's answer and the pause after it (a grid rebuild:
// once the new grid is built).

#include "windowprobes.h"

#include "mainwindow/mainwindow.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/streamthreadfactory.h"
#include "player/playertexts.h"
#include "player/popupframe.h"
#include "player/ptzbutton.h"
#include "player/ptzcommandqueue.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <memory>

namespace {

constexpr int PtzCamera = 2001; // "Ворота склада"
const QString PtzPath = QStringLiteral("/api/PTZ");

// The camera whose next stream ends as one whose server went away (0: none).
std::atomic<int> failingCamera{0};

// Idles as a live stream until stopped, or fails once when told to.
class FailingStreamThread : public FFmpegThread
{
public:
    explicit FailingStreamThread(const StreamThreadParams& p)
        : FFmpegThread(p.cameraId, p.start, p.lightStream, p.videoLabel, p.hasSound, p.analytics, p.speed)
    {
    }

protected:
    void run() override
    {
        while (!isStopped()) {
            int id = cameraId();
            if (failingCamera.compare_exchange_strong(id, 0)) {
                emit onError(cameraId(), QString(player::LostConnection));
                return;
            }
            msleep(2);
        }
    }
};

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new FailingStreamThread(params);
}

} // namespace

class TestPtzStops : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1);
        standin->clearOverrides();
        standin.beginCase();
    }

    void cleanup()
    {
        // What the tiles left queued is sent, and their queues end by themselves.
        QTRY_COMPARE_WITH_TIMEOUT(PtzCommandQueue::liveCount(), 0, 10000);
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        standin->clearOverrides();
        QVERIFY2(isolated, qPrintable(left));
    }

    void cleanupTestCase() { standin.stop(); }

    void everyMoveGetsItsStop_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("replyMs");
        for (const char* ending :
             {"release", "tile deleted", "popup hidden", "focus lost", "modal box", "grid rebuild", "stream failed"}) {
            for (int ms : {0, 30, 300})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 ms").arg(QLatin1String(ending)).arg(ms)))
                    << QString::fromLatin1(ending) << ms;
        }
    }
    void everyMoveGetsItsStop()
    {
        QFETCH(QString, ending);
        QFETCH(int, replyMs);
        standin->setDelay(PtzPath, replyMs);
        failingCamera = 0;
        qint64 endedAt = 0;
        QWidget elsewhere; // takes the focus in "focus lost"
        elsewhere.resize(200, 100);
        {
            MainWindow window;
            std::unique_ptr<QMessageBox> box; // goes before its window
            window.show();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            window.gridButtons().at(3)->click(); // 4 x 4
            QPointer<FFmpegPlayer> tile = tileShowing(window, PtzCamera);
            QVERIFY(tile);
            PtzButton* ptz = tile->ptzButton();
            // The button comes with the camera's PTZ information.
            QTRY_VERIFY_WITH_TIMEOUT(ptz->isVisible(), 10000);
            ptz->click();
            QVERIFY(ptz->popup()->isVisible());
            QPointer<PtzActionButton> up = ptz->upButton();

            bool ended = false;
            brenvik::test::actOnArrival(standin.server(), PtzPath, &window, [&] {
                ended = true;
                if (ending == QLatin1String("release")) {
                    QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(-40, -40)); // away from the arrow
                } else if (ending == QLatin1String("tile deleted")) {
                    delete tile.data();
                } else if (ending == QLatin1String("popup hidden")) {
                    ptz->click(); // unchecked
                } else if (ending == QLatin1String("focus lost")) {
                    elsewhere.show();
                    elsewhere.activateWindow();
                } else if (ending == QLatin1String("modal box")) {
                    box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Ошибка"),
                                                        QStringLiteral("Нет связи с сервером"), QMessageBox::Ok,
                                                        &window);
                    box->setWindowModality(Qt::ApplicationModal);
                    box->show();
                } else if (ending == QLatin1String("grid rebuild")) {
                    window.gridButtons().at(1)->click(); // 2 x 2
                } else if (ending == QLatin1String("stream failed")) {
                    failingCamera = PtzCamera;
                }
                // Once the ending has run (a grid rebuild takes its time).
                endedAt = StandinServer::monotonicMs();
            });
            QTest::mousePress(up, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
            // The press has ended where it was held (a failing stream: once the tile hears of it).
            if (ending == QLatin1String("stream failed"))
                QTRY_VERIFY_WITH_TIMEOUT(tile->ptzButton()->heldButton().isEmpty(), 10000);
            if (tile)
                QVERIFY(tile->ptzButton()->heldButton().isEmpty());
            if (ending == QLatin1String("focus lost"))
                QTRY_VERIFY(elsewhere.isActiveWindow());
            // A release that reaches the arrow afterwards adds nothing.
            if (up)
                QTest::mouseRelease(up, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(standin->requestCount(PtzPath), 2, 10000);
            box.reset();
        }
        // Every tile is gone; what they queued has been sent.
        QTRY_COMPARE_WITH_TIMEOUT(PtzCommandQueue::liveCount(), 0, 10000);
        QStringList actions;
        const QList<StandinServer::Request> requests = standin->requests(PtzPath);
        for (const StandinServer::Request& r : requests) {
            actions << r.field(QStringLiteral("Action"));
            QCOMPARE(r.field(QStringLiteral("CameraID")), QString::number(PtzCamera));
        }
        QCOMPARE(actions, (QStringList{"Up", "Stop"}));
        // The move's answer and the pause after it, then the "Stop" at once;
        // a grid rebuild sends it once the new grid is built.
        if (ending == QLatin1String("grid rebuild"))
            return;
        const qint64 stopAfter = requests.at(1).arrivalMs - std::max(endedAt, requests.at(0).arrivalMs);
        QVERIFY2(stopAfter <= replyMs + PtzButton::NextCommandDelayMs + 100,
                 qPrintable(QStringLiteral("the Stop %1 ms after the ending").arg(stopAfter)));
    }
};

BRENVIK_TEST_MAIN(TestPtzStops)
#include "tst_ptzstops.moc"
