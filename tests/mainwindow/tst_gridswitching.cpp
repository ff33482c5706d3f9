// Quick grid switching on a starved core, with the stand-in's real streams:
// a grid button every 0.2 s (1x1 to 8x8) for BRENVIK_GRID_SWITCH_SECONDS
// (120 by default). Before each click at most one grid's tiles exist beside
// the shown one, whatever the load; the allocator's bytes in use, read on a
// fresh 1x1 after a warm-up, halfway and at the end, grow by less than 1 KB
// a tile made over one half at least; and the window closes promptly.

#include "realstreams.h"
#include "windowcase.h"

#include "mainwindow/mainwindow.h"
#include "platform/memoryarenas.h"
#include "player/ffmpegplayer.h"
#include "support/caseisolation.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sched.h>

namespace {

// The tiles of the window's player area, shown or on their way out.
int aliveTiles(const MainWindow& window)
{
    return int(window.playerArea()->findChildren<FFmpegPlayer*>(QString(), Qt::FindDirectChildrenOnly).size());
}

int shownTiles(const MainWindow& window)
{
    QLayout* layout = window.playerArea()->layout();
    return layout ? layout->count() : 0;
}

// Every thread of the process on `core`; threads made later inherit it.
bool pinProcess(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    // Twice: a thread may have been made meanwhile by one not yet pinned.
    for (int pass = 0; pass < 2; ++pass) {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            // A thread that ended meanwhile is passed over.
            if (sched_setaffinity(pid_t(task.toInt()), sizeof set, &set) != 0 && errno != ESRCH)
                return false;
        }
    }
    return true;
}

// The size of every grid the window installs, as it installs it.
class GridSizes : public QObject
{
public:
    explicit GridSizes(QWidget* area) { area->installEventFilter(this); }
    int current = 0;
    int replaced = 0;  // of the grid the current one replaced
    qint64 made = 0;   // tiles of every grid installed

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            if (auto* layout = qobject_cast<QLayout*>(static_cast<QChildEvent*>(event)->child())) {
                replaced = current;
                current = layout->count();
                made += current;
            }
        }
        return false;
    }
};

// The stream threads running now: those of the tiles shown, and of closed
// ones still ending on their own with their decoders' buffers.
int streamThreads()
{
    const QStringList running = brenvik::test::programThreads();
    return int(std::count_if(running.cbegin(), running.cend(), [](const QString& thread) {
        return thread.startsWith(QLatin1String("FFmpeg")) || thread.startsWith(QLatin1String("H265"));
    }));
}

int firstUsableCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set))
            return c;
    }
    return 0;
}

} // namespace

class TestGridSwitching : public QObject
{
    Q_OBJECT

    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    QProcess busyLoop;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        // The whole process and a busy loop share one core.
        const int first = firstUsableCore();
        QVERIFY2(pinProcess(first), strerror(errno));
        const QString core = QString::number(first);
        busyLoop.start(QStringLiteral("taskset"),
                       {QStringLiteral("-c"), core, QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("while :; do :; done")});
        QVERIFY(busyLoop.waitForStarted(10000));
    }
    void cleanupTestCase()
    {
        if (busyLoop.state() != QProcess::NotRunning) {
            busyLoop.kill();
            busyLoop.waitForFinished(5000);
        }
    }
    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1920, 1040)});
        standin.beginCase();
    }
    void cleanup()
    {
        fakeScreens.remove();
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        QVERIFY2(isolated, qPrintable(left));
    }

    void quickSwitchingKeepsTilesAndMemoryBounded()
    {
        const int seconds = qEnvironmentVariableIsSet("BRENVIK_GRID_SWITCH_SECONDS")
                                ? qEnvironmentVariableIntValue("BRENVIK_GRID_SWITCH_SECONDS")
                                : 120;
        RealStreams streams(*standin.server(), nullptr);
        QVERIFY2(streams.started(), qPrintable(streams.errorString()));
        auto owned = std::make_unique<MainWindow>();
        MainWindow& window = *owned;
        window.resize(1600, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QPushButton*> buttons = window.gridButtons();
        QCOMPARE(buttons.size(), 5);
        // The last button shows 8 x 8, as its menu would choose.
        buttons.last()->setProperty("grid", QStringLiteral("[8, 8, 0, 0]"));
        const int sizes[] = {1, 4, 9, 16, 64};
        // A 1 x 1 made from an 8 x 8, once the 8 x 8's tiles and their streams
        // are gone and the one tile plays: the allocator's bytes in use then.
        // A wider grid, or a closed tile's stream still ending, holds what
        // its decoders have in flight: megabytes that vary between readings.
        const auto playing = [&](int tiles) {
            if (shownTiles(window) != tiles || aliveTiles(window) != tiles)
                return false;
            const QList<FFmpegPlayer*> shown =
                window.playerArea()->findChildren<FFmpegPlayer*>(QString(), Qt::FindDirectChildrenOnly);
            return std::all_of(shown.cbegin(), shown.cend(),
                               [](const FFmpegPlayer* tile) { return tile->streamController()->isPlaying(); });
        };
        const auto freshTileBytes = [&]() -> qint64 {
            buttons.last()->click();
            if (!QTest::qWaitFor([&] { return shownTiles(window) == 64 && aliveTiles(window) == 64; }, 60000))
                return -1;
            buttons.first()->click();
            // At most the lone tile's stream, video and audio threads, and its
            // one connection to the stand-in's streams (whose sockets buffer
            // what they send in this process too).
            if (!QTest::qWaitFor([&] { return playing(1) && streamThreads() <= 3 && streams.server()->clientCount() <= 1; },
                                 60000))
                return -1;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The stand-in runs in this process: its log of requests is not the client's.
            standin.server()->clearRequests();
            brenvik::platform::releaseFreeMemory();
            // The least over the next pictures: the lone tile plays its camera's
            // full stream, and each of its pictures in flight is megabytes.
            qint64 least = -1;
            int readings = 0;
            auto* tile = window.playerArea()->findChild<FFmpegPlayer*>(QString(), Qt::FindDirectChildrenOnly);
            const QMetaObject::Connection reading =
                connect(tile->streamController(), &StreamController::picture, this, [&] {
                    const qint64 bytes = brenvik::test::heapInUseKiB() * 1024;
                    least = least < 0 ? bytes : std::min(least, bytes);
                    ++readings;
                });
            const bool read = QTest::qWaitFor([&] { return readings >= 10; }, 60000);
            disconnect(reading);
            return read ? least : -1;
        };
        // The least of three such readings: one may still hold a few
        // megabytes on their way out (a decoder's frames, a socket's buffer).
        const auto heldBytes = [&]() -> qint64 {
            qint64 least = -1;
            for (int i = 0; i < 3; ++i) {
                const qint64 bytes = freshTileBytes();
                if (bytes < 0)
                    return -1;
                least = least < 0 ? bytes : std::min(least, bytes);
            }
            return least;
        };

        int clicks = 0;
        GridSizes grids(window.playerArea());
        grids.current = shownTiles(window);
        int worstExcess = -1000;
        int checks = 0;
        // A click may come while a rebuild waits on the service in a loop of
        // its own (it is then deferred); the tiles are counted outside such waits.
        const int baseLevel = QThread::currentThread()->loopLevel();
        QString overflow;
        QElapsedTimer running;
        QTimer pace;
        pace.setInterval(200);
        connect(&pace, &QTimer::timeout, this, [&] {
            QLayout* layout = window.playerArea()->layout();
            if (QThread::currentThread()->loopLevel() == baseLevel && layout) {
                const int shown = layout->count();
                const int beforeSize = grids.replaced;
                const int alive = aliveTiles(window);
                ++checks;
                // Beside the shown grid: the one it replaced, still being deleted.
                worstExcess = std::max(worstExcess, alive - shown - beforeSize);
                if (alive > shown + beforeSize && overflow.isEmpty())
                    overflow = QStringLiteral("click %1: %2 tiles alive, %3 shown, %4 before")
                                   .arg(clicks)
                                   .arg(alive)
                                   .arg(shown)
                                   .arg(beforeSize);
            }
            buttons.at(clicks % int(std::size(sizes)))->click();
            ++clicks;
        });
        // Switching for `ms`, until the old tiles are gone.
        const auto switchFor = [&](qint64 ms) {
            running.start();
            pace.start();
            const bool ran = QTest::qWaitFor([&] { return running.elapsed() >= ms; }, int(ms) + 60000);
            pace.stop();
            return ran && QTest::qWaitFor([&] { return aliveTiles(window) == shownTiles(window); }, 60000);
        };
        // A third of the time warms what is made once and kept within bounds
        // (Qt's style and font caches, the service trace); the growth counts
        // from a fresh 1 x 1 after it, over each half of the rest. What fills
        // once (late on a starved core) grows one half; what is kept of every
        // tile grows both.
        const qint64 warmMs = seconds * 1000LL / 3;
        QVERIFY(switchFor(warmMs));
        const qint64 startBytes = heldBytes();
        const qint64 madeBefore = grids.made;
        QVERIFY(switchFor((seconds * 1000LL - warmMs) / 2));
        const qint64 middleBytes = heldBytes();
        const qint64 madeFirst = grids.made - madeBefore;
        QVERIFY(switchFor((seconds * 1000LL - warmMs) / 2));
        const qint64 endBytes = heldBytes();
        const qint64 made = grids.made - madeBefore;
        const qint64 madeSecond = made - madeFirst;
        QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
        QVERIFY2(clicks > int(std::size(sizes)) && checks > 0, qPrintable(QString::number(clicks)));
        QElapsedTimer closing;
        closing.start();
        window.close();
        owned.reset();
        const qint64 closeMs = closing.elapsed();
        // The window's own message handler keeps the log to its lines: straight to the test's output.
        std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("%1 clicks (%7 counted) in %2 s, worst excess %3 tiles, heap %4 -> %9 -> %5 MB "
                                            "over %8 tiles made, close %6 ms")
                                 .arg(clicks)
                                 .arg(seconds)
                                 .arg(worstExcess)
                                 .arg(startBytes / 1e6, 0, 'f', 1)
                                 .arg(endBytes / 1e6, 0, 'f', 1)
                                 .arg(closeMs)
                                 .arg(checks)
                                 .arg(made)
                                 .arg(middleBytes / 1e6, 0, 'f', 1)));
        // The window's close waits on the streams still ending, on the starved core.
        QVERIFY2(closeMs < 10000, qPrintable(QString::number(closeMs)));
        QVERIFY(startBytes > 0 && middleBytes > 0 && endBytes > 0);
        // Half of what 2 KB kept of every tile made would add, in one half at least.
        QVERIFY2(madeFirst >= 500 && madeSecond >= 500, qPrintable(QStringLiteral("%1 + %2").arg(madeFirst).arg(madeSecond)));
        QVERIFY2(middleBytes - startBytes <= madeFirst * 1024 || endBytes - middleBytes <= madeSecond * 1024,
                 qPrintable(QStringLiteral("%1 -> %2 -> %3 bytes over %4 + %5 tiles")
                                .arg(startBytes)
                                .arg(middleBytes)
                                .arg(endBytes)
                                .arg(madeFirst)
                                .arg(madeSecond)));
    }
};

int main(int argc, char** argv)
{
    // As the program does, before any thread exists.
    brenvik::platform::boundMemoryArenas();
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    TestGridSwitching tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_gridswitching.moc"
