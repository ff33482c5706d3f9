// The online event stream's cutter on one large object: trickled in 1 KiB
// pieces, as a slow service sends it, against the same bytes appended in one
// piece. The time per byte of the trickle stays flat from 64 KiB to 1 MiB.
// Real events through the client from the stand-in's "/event/online": a
// burst of 5 000 at once (the service back after a while away) and 1 000 a
// second for five seconds, each against the same bytes cut and listed on
// this thread alone; every event must reach the list.

#include "benchsupport.h"
#include "standinbench.h"

#include "events/onlineeventstream.h"
#include "events/onlineeventsthread.h"
#include "support/stallprobe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

constexpr int Piece = 1024;

// One NUL-terminated event of `size` bytes in all, most of it one text.
QByteArray largeObject(int size)
{
    const QByteArray head = R"({"CameraID":"1","EventSubjectName":"Движение","Note":")";
    const QByteArray tail = R"("})";
    QByteArray object = head + QByteArray(size - head.size() - tail.size() - 1, 'x') + tail;
    object.append('\0');
    return object;
}

// Time column: the whole object; bytes_per_second and time_per_byte stay flat
// across the sizes when the cutter's work grows with the bytes alone.
void cut(benchmark::State& state, int piece)
{
    const QByteArray object = largeObject(int(state.range(0)));
    QList<QByteArray> pieces;
    for (int at = 0; at < object.size(); at += piece)
        pieces.append(object.mid(at, piece));
    for (auto _ : state) {
        OnlineEventStream stream;
        int objects = 0;
        for (const QByteArray& p : qAsConst(pieces))
            objects += stream.append(p).size();
        if (objects != 1) {
            state.SkipWithError("the object did not come out whole");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * object.size());
    // Seconds per byte, shown with its SI prefix (ns).
    state.counters["time_per_byte"] = benchmark::Counter(
        double(object.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TrickledObject(benchmark::State& state)
{
    cut(state, Piece);
}

void BM_OnePieceObject(benchmark::State& state)
{
    cut(state, int(state.range(0)));
}

BENCHMARK(BM_TrickledObject)
    ->ArgNames({"bytes"})
    ->ArgsProduct({benchSizes({64 << 10, 256 << 10, 1 << 20})})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OnePieceObject)
    ->ArgNames({"bytes"})
    ->ArgsProduct({benchSizes({64 << 10, 256 << 10, 1 << 20})})
    ->Unit(benchmark::kMicrosecond);

brenvik::test::StandinFixture* standin = nullptr;
const QString OnlinePath = QStringLiteral("/event/online");

QByteArray onlineEvent(int n)
{
    const QJsonObject o{{"CameraID", QString::number(1001 + n % 50)},
                        {"EventSubjectName", QStringLiteral("Движение")},
                        {"CreationDate", "2024-07-16 10:20:30"},
                        {"N", n}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + QByteArray(1, '\0');
}

QByteArray events(int from, int count)
{
    QByteArray bytes;
    for (int n = from; n < from + count; ++n)
        bytes += onlineEvent(n);
    return bytes;
}

// "/event/online" answers the next request with `count` events, `perPiece`
// of them every `gapMs` (each its own HTTP chunk), and stays open.
void feed(int count, int perPiece, int gapMs)
{
    standin->server()->setSocketHandler(OnlinePath, [=](const StandinServer::Request&, QTcpSocket* socket) {
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        auto sent = std::make_shared<int>(0);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [=] {
            const QByteArray piece = events(*sent, std::min(perPiece, count - *sent));
            *sent += std::min(perPiece, count - *sent);
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            if (*sent >= count)
                timer->stop();
        });
        timer->start(gapMs);
    });
}

// Time column: from the client's request until every event is in its list.
// gui_cpu_ms: this (the GUI) thread's processor time meanwhile;
// longest_busy_ms: its most in one stretch between two of its 10 ms ticks.
void stream(benchmark::State& state, int count, int perPiece, int gapMs)
{
    double guiMs = 0;
    double busyMs = 0;
    for (auto _ : state) {
        feed(count, perPiece, gapMs);
        OnlineEventsThread client;
        const brenvik::test::CpuProbe cpu;
        const brenvik::test::StallProbe stalls;
        client.sendOnlineEventsRequest();
        const bool all = QTest::qWaitFor([&] { return client.events().size() >= count; }, 60000);
        guiMs += double(cpu.threadCpuMs());
        busyMs = std::max(busyMs, double(stalls.longestBusyMs()));
        const bool whole = client.events().size() == count && client.droppedEvents() == 0;
        client.stop();
        standin->server()->removeHandler(OnlinePath);
        if (!all || !whole) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 of %2 events listed, %3 dropped")
                                               .arg(client.events().size())
                                               .arg(count)
                                               .arg(client.droppedEvents())));
            break;
        }
    }
    state.counters["events"] = count;
    state.counters["gui_cpu_ms"] = benchmark::Counter(guiMs, benchmark::Counter::kAvgIterations);
    state.counters["longest_busy_ms"] = busyMs;
}

// The same events cut and listed on this thread alone, in the same pieces.
void cutAndList(benchmark::State& state, int count, int perPiece)
{
    QList<QByteArray> pieces;
    for (int n = 0; n < count; n += perPiece)
        pieces.append(events(n, std::min(perPiece, count - n)));
    for (auto _ : state) {
        OnlineEventStream cutter;
        OnlineEventList list;
        for (const QByteArray& piece : qAsConst(pieces))
            list.append(cutter.append(piece));
        if (list.events().size() != count) {
            state.SkipWithError("events lost");
            break;
        }
    }
    state.counters["events"] = count;
}

constexpr int Burst = 5000;
constexpr int PerSecond = 1000;
constexpr int Seconds = 5;

void BM_OnlineBurst(benchmark::State& state)
{
    stream(state, Burst, Burst, 0);
}

void BM_OnlineBurstCutOnly(benchmark::State& state)
{
    cutAndList(state, Burst, Burst);
}

// A tenth of a second's events ten times a second.
void BM_OnlineSustained(benchmark::State& state)
{
    const int seconds = benchSmoke() ? 1 : Seconds;
    stream(state, PerSecond * seconds, PerSecond / 10, 100);
}

void BM_OnlineSustainedCutOnly(benchmark::State& state)
{
    cutAndList(state, PerSecond * (benchSmoke() ? 1 : Seconds), PerSecond / 10);
}

BENCHMARK(BM_OnlineBurst)->Iterations(benchIterations(5))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnlineBurstCutOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlineSustained)->Iterations(benchIterations(2))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnlineSustainedCutOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietDebugHandler);
    return runStandinBenchmarks(argc, argv, standin);
}
