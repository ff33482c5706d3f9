// The online event stream's cutter on one large object: trickled in 1 KiB
// pieces, as a slow service sends it, against the same bytes appended in one
// piece. The time per byte of the trickle stays flat from 64 KiB to 1 MiB.

#include "benchsupport.h"

#include "events/onlineeventstream.h"

#include <QList>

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

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietDebugHandler);
    return runBenchmarks(argc, argv) ? 0 : 1;
}
