// Closing tiles whose stream threads sit in a host-name lookup that never
// answers (no interrupt callback ends one): the GUI thread waits a short
// bound once for all of them, and the threads delete themselves once the
// lookup returns.

#include "support/testenvironment.h"

#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "support/caseisolation.h"
#include "support/stallprobe.h"

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <netdb.h>

namespace {

constexpr char HangingSuffix[] = ".hang.invalid";

std::atomic<int> hungLookups{0};
std::mutex hangMutex;
std::condition_variable hangEnded;
bool hangReleased = false;

void releaseLookups()
{
    std::lock_guard<std::mutex> lock(hangMutex);
    hangReleased = true;
    hangEnded.notify_all();
}

} // namespace

// The resolver of this process: names under ".hang.invalid" are looked up
// until the test lets them go, everything else goes to the system's.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result)
{
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const size_t length = node ? std::strlen(node) : 0;
    const size_t suffix = sizeof HangingSuffix - 1;
    if (length > suffix && std::strcmp(node + length - suffix, HangingSuffix) == 0) {
        hungLookups.fetch_add(1);
        std::unique_lock<std::mutex> lock(hangMutex);
        hangEnded.wait(lock, [] { return hangReleased; });
        return EAI_AGAIN;
    }
    return system ? system(node, service, hints, result) : EAI_FAIL;
}

class TestTileClose : public QObject
{
    Q_OBJECT

private:
    brenvik::test::CaseIsolation isolation_;

private slots:
    void init() { isolation_.begin(); }
    void cleanup()
    {
        // A case that failed before it let the lookups go leaves no thread in them.
        releaseLookups();
        QString left;
        QVERIFY2(isolation_.end(&left), qPrintable(left));
    }
    void sixteenHungLookupsCostOneShortWait()
    {
        constexpr int Tiles = 16;
        std::vector<std::unique_ptr<FFmpegPlayer>> tiles;
        QList<QPointer<FFmpegThread>> threads;
        for (int i = 0; i < Tiles; ++i) {
            auto tile = std::make_unique<FFmpegPlayer>(nullptr);
            tile->setStreamThreadFactory([&threads](StreamThreadKind, const StreamThreadParams& p) {
                auto* thread = new FFmpegThread(p.cameraId, p.start, p.lightStream, p.videoLabel, p.hasSound,
                                                p.analytics, p.speed);
                const QString url = QStringLiteral("http://camera%1.hang.invalid/live/%1.flv").arg(p.cameraId);
                thread->setUrlSource([url](QString*) { return url; });
                threads << thread;
                return thread;
            });
            tile->resize(200, 150);
            tile->show();
            tile->open(i + 1, QDateTime(), QStringLiteral("Камера"), false, false, false, QJsonArray(), false,
                       false, QJsonObject(), 1.0);
            tiles.push_back(std::move(tile));
        }
        QTRY_COMPARE_WITH_TIMEOUT(hungLookups.load(), Tiles, 15000);

        // How long the GUI thread was held, less its waits for a core.
        const brenvik::test::StallProbe probe;
        QTest::qWait(100);

        // As the grid closes them: every thread told first, then each tile closed.
        QTimer::singleShot(0, this, [&] {
            for (auto& tile : tiles)
                tile->streamThread()->stop();
            for (auto& tile : tiles)
                tile->close();
        });
        QTest::qWait(300);
        const qint64 longestGap = probe.longestHeldMs();
        const qint64 bound = FFmpegPlayer::DefaultThreadStopWaitMs;
        qInfo("GUI thread held %lld ms by closing %d tiles", longestGap, Tiles);
        // The bound once, with room for a busy machine; before, 16 times 5 s.
        QVERIFY2(longestGap < bound + 500, qPrintable(QString::number(longestGap)));
        for (auto& tile : tiles)
            QVERIFY(!tile->streamThread());
        tiles.clear();

        // The lookups return: the released threads end and delete themselves.
        releaseLookups();
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(threads.cbegin(), threads.cend(),
                                             [](const QPointer<FFmpegThread>& t) { return t.isNull(); }),
                                 10000);
    }
};

BRENVIK_TEST_MAIN(TestTileClose)
#include "tst_tileclose.moc"
