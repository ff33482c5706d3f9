// The program at `ulimit -n 1024` in a process of its own: its start-up
// raises the soft limit to the hard one, set to 1024 here first; a wall of
// tiles plays the given live URLs through the program's own stream threads,
// and the analytics relay listens on 127.0.0.1. Prints
//   ready <relay port>
// once every tile has shown 5 pictures. Each line "count" on standard input
// gets
//   clients <held> refused <refused> free <descriptors free>
// and the line "play" opens one more tile on the first URL (a new stream
// thread and connection after whatever came) and, once every tile has shown
// 10 pictures more than at that moment, prints
//   playing <tiles> clients <held> refused <refused> free <descriptors free>
// and exits 0; 3 when the tiles do not get there within 90 s (4 within 90 s
// of the start), 2 on a bad start.
//
//   relayfloodchild <url>...

#include "support/testenvironment.h"

#include "analytics/vaserver.h"
#include "platform/openfiles.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "service/startupvalues.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

qint64 shown(FFmpegPlayer* tile)
{
    return tile->streamThread() ? tile->streamThread()->pictureCounts().conversion.shown : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const rlimit limit{1024, 1024};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    brenvik::test::prepareEnvironment();
    // As the program's start does.
    if (brenvik::platform::raiseOpenFilesLimit().soft != 1024)
        return 2;
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    const QStringList urls = app.arguments().mid(1);
    if (urls.isEmpty())
        return 2;
    decoderType = 0;

    QWidget window;
    auto* grid = new QGridLayout(&window);
    std::vector<FFmpegPlayer*> tiles;
    const auto addTile = [&](const QString& url) {
        auto* tile = new FFmpegPlayer(nullptr);
        tile->setStreamThreadFactory([url](StreamThreadKind kind, const StreamThreadParams& params) {
            FFmpegThread* thread = createStreamThread(kind, params);
            thread->setUrlSource([url](QString*) { return url; });
            return thread;
        });
        const int n = int(tiles.size());
        grid->addWidget(tile, n / 3, n % 3);
        tiles.push_back(tile);
        tile->open(n + 1, QDateTime(), QStringLiteral("Камера %1").arg(n + 1), false, true, false, QJsonArray(),
                   false, false, QJsonObject(), 1.0);
    };
    window.resize(960, 540);
    window.show();
    for (const QString& url : urls)
        addTile(url);

    VAServer relay;
    if (!relay.listen(0, QHostAddress::LocalHost))
        return 2;
    relay.start();

    const auto counts = [&] {
        return QStringLiteral("clients %1 refused %2 free %3")
            .arg(relay.clientCount())
            .arg(relay.refusedCount())
            .arg(brenvik::platform::freeDescriptors());
    };
    const auto print = [](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };

    // Every tile at least `least[i]` pictures.
    std::vector<qint64> least(tiles.size(), 5);
    const auto reached = [&] {
        for (size_t i = 0; i < tiles.size(); ++i)
            if (shown(tiles[i]) < least[i])
                return false;
        return true;
    };
    enum class Stage { Starting, Ready, Playing } stage = Stage::Starting;
    int code = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (stage == Stage::Ready)
            return;
        if (!reached()) {
            if (clock.elapsed() < 90000)
                return;
            code = stage == Stage::Starting ? 4 : 3;
        } else if (stage == Stage::Starting) {
            stage = Stage::Ready;
            print(QStringLiteral("ready %1").arg(relay.serverPort()));
            return;
        } else {
            print(QStringLiteral("playing %1 ").arg(tiles.size()) + counts());
        }
        poll.stop();
        for (FFmpegPlayer* tile : tiles)
            tile->close();
        relay.stop();
        QCoreApplication::quit();
    });
    poll.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char bytes[256];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(bytes, int(n));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "count") {
                print(counts());
            } else if (line == "play" && stage == Stage::Ready) {
                for (size_t i = 0; i < tiles.size(); ++i)
                    least[i] = shown(tiles[i]) + 10;
                addTile(urls.first());
                least.push_back(10);
                stage = Stage::Playing;
                clock.restart();
            }
        }
    });
    app.exec();
    return code;
}
