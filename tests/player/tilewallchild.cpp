// A wall of camera tiles in a process of its own, so that its peak memory is
// the wall's alone: one tile per URL in a square grid, each playing its
// stream through the stream thread the decoder option picks (0 software,
// 1 GPU), until every tile has shown `count` pictures ("pictures") or has
// met `count` errors ("errors": the reconnect timers run at a hundredth of
// their time; "backoff": at their own). Then it prints per tile
//   tile <index> shown <pictures> errors <all> in-a-row <n> refused <n> first-error <ms> text <label>
// (refused: its trace lines "picture too large" or "no media", among the
// trace's last lines; first-error: from the open, -1 when none) and at the end
//   peak <VmHWM kB> base <kB before the tiles opened> cpu <ms of process CPU time from the open>
// and exits 0; 3 when the count is not reached within 90 s.
//
//   tilewallchild 0|1 pictures|errors|backoff <count> <url>...

#include "support/testenvironment.h"

#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "player/streamcontroller.h"
#include "service/apitrace.h"
#include "service/startupvalues.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

int refusals(int cameraId)
{
    const QString camera = QStringLiteral("(CameraID=%1): ").arg(cameraId);
    int n = 0;
    for (const QString& line : apiTraceLines())
        n += line.contains(camera)
                     && (line.contains(QLatin1String("picture too large")) || line.contains(QLatin1String("no media")))
                 ? 1
                 : 0;
    return n;
}

qint64 cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char** argv)
{
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    decoderType = args.at(1).toInt();
    const bool untilErrors = args.at(2) == QLatin1String("errors") || args.at(2) == QLatin1String("backoff");
    const int count = args.at(3).toInt();
    const QStringList urls = args.mid(4);
    if (args.at(2) == QLatin1String("errors"))
        FFmpegPlayer::setTimerIntervalMap([](int ms) { return std::max(1, ms / 100); });

    QWidget window;
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const int side = int(std::ceil(std::sqrt(double(urls.size()))));
    std::vector<FFmpegPlayer*> tiles;
    std::vector<int> errors(size_t(urls.size()), 0);
    std::vector<qint64> firstError(size_t(urls.size()), -1);
    QElapsedTimer sinceOpen;
    for (int i = 0; i < urls.size(); ++i) {
        auto* tile = new FFmpegPlayer(nullptr);
        const QString url = urls.at(i);
        // The program's own threads, pointed at the URL in place of the web API's answer.
        tile->setStreamThreadFactory([url](StreamThreadKind kind, const StreamThreadParams& params) {
            FFmpegThread* thread = createStreamThread(kind, params);
            thread->setUrlSource([url](QString*) { return url; });
            return thread;
        });
        QObject::connect(tile->streamController(), &StreamController::error, &app,
                         [&errors, &firstError, &sinceOpen, i](int, const QString&) {
                             if (errors[size_t(i)]++ == 0)
                                 firstError[size_t(i)] = sinceOpen.elapsed();
                         });
        grid->addWidget(tile, i / side, i % side);
        tiles.push_back(tile);
    }
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;

    const qint64 base = brenvik::test::resetPeakResidentKiB();
    const qint64 cpuAtOpen = cpuMs();
    sinceOpen.start();
    for (int i = 0; i < int(tiles.size()); ++i)
        tiles[size_t(i)]->open(i + 1, QDateTime(), QStringLiteral("Камера %1").arg(i + 1), false, true, false,
                               QJsonArray(), false, false, QJsonObject(), 1.0);

    auto shown = [](FFmpegPlayer* tile) {
        return tile->streamThread() ? tile->streamThread()->pictureCounts().conversion.shown : 0;
    };
    auto reached = [&] {
        for (int i = 0; i < int(tiles.size()); ++i) {
            const qint64 n = untilErrors ? errors[size_t(i)] : shown(tiles[size_t(i)]);
            if (n < count)
                return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    int code = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool done = reached();
        if (!done && clock.elapsed() < 90000)
            return;
        code = done ? 0 : 3;
        poll.stop();
        for (int i = 0; i < int(tiles.size()); ++i) {
            FFmpegPlayer* tile = tiles[size_t(i)];
            std::printf("tile %d shown %lld errors %d in-a-row %d refused %d first-error %lld text %s\n", i,
                        shown(tile), errors[size_t(i)], tile->streamController()->reconnectAttempts(), refusals(i + 1),
                        firstError[size_t(i)], tile->videoLabel()->text().simplified().toUtf8().constData());
        }
        std::printf("peak %lld base %lld cpu %lld\n", brenvik::test::peakResidentKiB(), base, cpuMs() - cpuAtOpen);
        std::fflush(stdout);
        for (FFmpegPlayer* tile : tiles)
            tile->close();
        QCoreApplication::quit();
    });
    poll.start(20);
    app.exec();
    return code;
}
