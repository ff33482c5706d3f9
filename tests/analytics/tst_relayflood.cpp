// The analytics relay flooded with peers while the program runs at
// `ulimit -n 1024` (relayfloodchild, a process of its own) with a wall of
// tiles on the stand-in's live streams: 1 100 connections from here on
// 127.0.0.1, more than the program has descriptors. The relay holds its 16
// and closes the rest at once; the program goes on running, its tiles go on
// playing, and a tile opened after the flood plays too.

#include "analytics/vaserver.h"
#include "platform/openfiles.h"
#include "standin/streamserver.h"
#include "support/caseisolation.h"
#include "support/streampeer.h"
#include "support/testenvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Tiles = 4;
constexpr int Flood = 1100;

QString mediaPath(const char* name)
{
    return QStringLiteral(BRENVIK_MEDIA_DIR "/") + QLatin1String(name);
}

// The child's next line that starts with `start`; empty when it ends or
// none comes within `boundMs`.
QString lineOf(QProcess& child, const QString& start, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs) {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(start))
                return line;
        }
        if (child.state() != QProcess::Running)
            return QString();
        child.waitForReadyRead(int(std::max<qint64>(1, boundMs - clock.elapsed())));
    }
    return QString();
}

// Sockets, closed with their holder.
struct Peers
{
    std::vector<int> fds;
    Peers() = default;
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;
    ~Peers()
    {
        for (int fd : fds)
            ::close(fd);
    }
};

// Sockets connecting to the port at once, without waiting for the peer.
void connectAll(quint16 port, int count, Peers* peers)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        peers->fds.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return;
    }
}

// Waits until `wanted` of the sockets have been closed by their peer (an
// end or a reset), at most `boundMs`; returns how many were. Each sends a
// byte once it is connected: a connection the listener's full queue left
// half made (a SYN cookie) is made by it, not left waiting for good.
int waitForClosed(const std::vector<int>& fds, int wanted, int boundMs)
{
    std::vector<pollfd> open;
    for (int fd : fds)
        open.push_back({fd, POLLIN | POLLOUT, 0});
    int closed = 0;
    QElapsedTimer clock;
    clock.start();
    while (closed < wanted && clock.elapsed() < boundMs) {
        if (::poll(open.data(), open.size(), 100) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < open.size();) {
            pollfd& p = open[i];
            bool gone = false;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char byte = 0;
                const ssize_t n = ::recv(p.fd, &byte, 1, 0);
                gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            } else if (p.revents & POLLOUT) {
                const char byte = 'x';
                if (::send(p.fd, &byte, 1, MSG_NOSIGNAL) == 1)
                    p.events = POLLIN;
            }
            p.revents = 0;
            if (gone) {
                ++closed;
                p = open.back();
                open.pop_back();
                continue;
            }
            ++i;
        }
    }
    return closed;
}

} // namespace

class TestRelayFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This side's own sockets: far more than the child's 1024.
        const brenvik::platform::OpenFilesLimit limit = brenvik::platform::raiseOpenFilesLimit();
        QVERIFY2(limit.soft >= Flood + 256, qPrintable(QString::number(limit.soft)));
        QVERIFY2(streams_.start(mediaPath("av.flv"), mediaPath("video.flv")), qPrintable(streams_.errorString()));
    }

    void init()
    {
        isolation_.begin();
        streams_.server()->clearRequests();
    }

    void cleanup()
    {
        QString left;
        QVERIFY2(isolation_.end(&left, {brenvik::test::streamPeer(streams_.server())}), qPrintable(left));
    }

    void floodLeavesTheWallPlaying()
    {
        QStringList urls;
        for (int i = 1; i <= Tiles; ++i)
            urls << streams_.server()->liveUrl(i);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(RELAYFLOODCHILD_PATH), urls);
        QVERIFY(child.waitForStarted(10000));
        const QString ready = lineOf(child, QStringLiteral("ready "), 120000);
        QVERIFY2(!ready.isEmpty(), qPrintable(QStringLiteral("exit %1").arg(child.exitCode())));
        const quint16 port = quint16(ready.mid(6).toUInt());
        QVERIFY(port != 0);

        Peers peers;
        connectAll(port, Flood, &peers);
        QCOMPARE(int(peers.fds.size()), Flood);
        const int refused = Flood - VAServer::MaxClients;
        const int closed = waitForClosed(peers.fds, refused, 180000);
        QCOMPARE(child.state(), QProcess::Running);
        QCOMPARE(closed, refused);

        child.write("count\n");
        const QString counts = lineOf(child, QStringLiteral("clients "), 30000);
        const QRegularExpression figures(QStringLiteral("^clients (\\d+) refused (\\d+) free (\\d+)$"));
        const QRegularExpressionMatch m = figures.match(counts);
        QVERIFY2(m.hasMatch(), qPrintable(counts));
        QCOMPARE(m.captured(1).toInt(), VAServer::MaxClients);
        // A peer may be refused twice: a flood past the listener's queue is
        // answered with SYN cookies, and a copy of its byte that comes after
        // the refusal makes its connection once more.
        QVERIFY2(m.captured(2).toInt() >= refused, qPrintable(counts));
        QVERIFY2(m.captured(3).toInt() >= VAServer::ReservedDescriptors, qPrintable(counts));

        // The wall plays on, and takes one more tile.
        child.write("play\n");
        const QString playing = lineOf(child, QStringLiteral("playing "), 120000);
        QVERIFY2(playing.startsWith(QStringLiteral("playing %1 clients %2 ").arg(Tiles + 1).arg(VAServer::MaxClients)),
                 qPrintable(playing));
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

private:
    StreamServerThread streams_;
    brenvik::test::CaseIsolation isolation_;
};

QTEST_GUILESS_MAIN(TestRelayFlood)
#include "tst_relayflood.moc"
